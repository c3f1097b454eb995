#include "cli/CliComuni.h"

#include <cstdio>
#include <filesystem>

#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/transaction/GiornaleConversione.h"
#include "platform/Console.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "shell/Startup.h"

namespace qp::cli {

namespace {

constexpr size_t kDimensioneBuffer = 1 << 16;

}  // namespace

Path PercorsoDaArgomento(const std::string& argomento) {
  return Path(std::u8string(argomento.begin(), argomento.end()));
}

std::string TestoPercorso(const Path& percorso) {
  const std::u8string u8 = percorso.u8string();
  return Utf8ToCp1252(std::string(u8.begin(), u8.end()));
}

std::string Utf8(std::string_view cp1252) { return Cp1252ToUtf8(cp1252); }

void ScriviErrore(std::string_view cp1252) {
  WriteStandard(StandardStream::kError, Cp1252ToUtf8(cp1252));
}

TUscita::TUscita(const Path& file) : file_(file) {
  if (file_.empty()) return;
  handle_ = CurrentFileSystem().Open(file_, FileMode::Create);
  if (!handle_) {
    throw ECliErrore("impossibile creare il file '" + TestoPercorso(file_) + "'.");
  }
}

TUscita::~TUscita() {
  try {
    Svuota();
  } catch (...) {
    // A destructor that runs while an error is on its way out must not hide it.
  }
}

void TUscita::Scrivi(std::string_view utf8) {
  buffer_.append(utf8);
  if (buffer_.size() >= kDimensioneBuffer) Svuota();
}

void TUscita::ScriviAnsi(std::string_view cp1252) { Scrivi(Cp1252ToUtf8(cp1252)); }

void TUscita::Svuota() {
  if (buffer_.empty()) return;
  const auto dimensione = static_cast<int64_t>(buffer_.size());
  bool ok;
  if (handle_) {
    ok = handle_->Write(buffer_.data(), dimensione) == dimensione;
  } else {
    ok = WriteStandard(StandardStream::kOutput, buffer_);
  }
  buffer_.clear();
  if (!ok) {
    throw ECliErrore(handle_ ? "scrittura non riuscita sul file '" + TestoPercorso(file_) + "'."
                             : std::string("scrittura non riuscita sullo standard output."));
  }
}

void TUscita::Chiudi() {
  Svuota();
  if (handle_) {
    if (!handle_->Sync()) {
      throw ECliErrore("scrittura non riuscita sul file '" + TestoPercorso(file_) + "'.");
    }
    handle_.reset();
  } else if (!FlushStandard(StandardStream::kOutput)) {
    throw ECliErrore("scrittura non riuscita sullo standard output.");
  }
}

TFileTabellaLetto LeggiFileTabella(const Path& percorso) {
  if (!FileExists(percorso)) {
    throw ECliErrore("il file '" + TestoPercorso(percorso) + "' non esiste.");
  }
  TFileTabellaLetto letto;
  letto.tabella = std::make_unique<TmtMemTable>(nullptr);
  // The default flags of a new binary format: the file's own fields and index definitions
  // replace the table's, as when the migration reads a file it has not seen before.
  TmtBinaryStreamFormat formato(nullptr);
  try {
    letto.tabella->LoadFromFileViaFormat(percorso, &formato);
  } catch (const std::exception& errore) {
    throw ECliErrore("il file '" + TestoPercorso(percorso) +
                     "' non \xE8 una tabella leggibile: " + errore.what());
  }
  // The reader keeps the version of the last file it read.
  letto.versione = formato.FileVersion();
  return letto;
}

std::string NomeTipo(TFieldType tipo) {
  const auto i = static_cast<size_t>(tipo);
  return i < FieldTypeNames.size() ? FieldTypeNames[i] : "?";
}

std::string NomeGenere(TFieldKind genere) {
  const auto i = static_cast<size_t>(genere);
  return i < FieldKindNames.size() ? FieldKindNames[i] : "?";
}

std::string NomeStato(TUpdateStatus stato) {
  switch (stato) {
    case usUnmodified:
      return "non modificato";
    case usModified:
      return "modificato";
    case usInserted:
      return "inserito";
    case usDeleted:
      return "cancellato";
  }
  return "?";
}

std::string NomiOpzioniIndice(uint32_t opzioni) {
  static constexpr std::pair<uint32_t, const char*> kNomi[] = {
      {ixPrimary, "primario"},       {ixUnique, "univoco"},
      {ixDescending, "discendente"}, {ixCaseInsensitive, "senza distinzione di maiuscole"},
      {ixExpression, "espressione"},
  };
  std::string testo;
  for (const auto& [bit, nome] : kNomi) {
    if ((opzioni & bit) == 0) continue;
    if (!testo.empty()) testo += ", ";
    testo += nome;
  }
  return testo.empty() ? "-" : testo;
}

// The installation folder named on the command line, refused unless it holds Tarvelonica.exe.
Path CartellaInstallazione(const std::string& argomento) {
  const Path installazione = AbsolutePath(PercorsoDaArgomento(argomento));
  // "C:\x\" and "/x/" would give an empty file name below.
  Path cartella = installazione.has_filename() ? installazione : installazione.parent_path();
  if (!FileExists(cartella / kFileTarvelonica)) {
    throw ECliErrore(Virgolettato(TestoPercorso(cartella)) +
                     " non \xE8 una cartella di installazione di Tarvelonica (manca " +
                     kFileTarvelonica + ").");
  }
  return cartella;
}

void RecuperaInstallazione(const Path& cartella) {
  const TRecupero recupero = Recupera(CurrentFileSystem(), cartella, cartella / kCartellaTransito);
  if (recupero.esito == TRecupero::Esito::Niente) return;
  if (recupero.esito == TRecupero::Esito::NonRiuscita) throw ECliErrore(recupero.messaggio);
  WriteStandard(StandardStream::kError,
                Utf8(std::string(kCaptionRecupero) + ": " + recupero.messaggio + "\n"));
}

}  // namespace qp::cli
