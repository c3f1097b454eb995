// What the document register fuzzer does with one input, shared with the test that replays the
// seed corpus and the regression inputs in the normal build.
//
// The input is the register "Presets\DocRegister.ini" of an installation that exists only in
// memory. It is read by CaricaRegistro into a fresh registry against the real data modules
// (DcArchivi and DcDocumentiGas, owned by an application object, as at start-up). Reading may
// stop only with the conversion error of a count that is no integer; any other error escaping
// is a finding. Whatever the outcome, these must hold for the documents registered:
// - an entry's table, when resolved, is a component of one of the two data modules, and its
//   file name is one the phases may follow (MotivoFileTabellaRifiutato has nothing against it);
// - a similarity's table, when resolved, is a component of one of the two data modules;
// - no registered entry keeps its module.
// When the counts the register states add up to little, the registry is also compared, field
// by field, with what a plain reading gives: every element from 1 to each count, looked up one
// by one. Any difference (documents, order, entries, the error raised, the number of boxes
// shown, the register's names each entry keeps) is a finding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "migration/register/RegistrazioneDocumenti.h"
#include "migration/tables/Supporto.h"
#include "platform/Application.h"
#include "platform/CommaText.h"
#include "platform/ErrorDisplay.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/IniFile.h"
#include "platform/SysUtils.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace qp::fuzz {

// Above this sum of the stated counts the plain reading, which walks every element, is not
// run: it would spend the fuzzer's time on lookups of keys that are not there.
inline constexpr int64_t kElementiRiferimento = 4096;

[[noreturn]] inline void Finding(const std::string& what) {
  std::fprintf(stderr, "register reader: %s\n", what.c_str());
  std::abort();
}

inline void Check(bool condition, const std::string& what) {
  if (!condition) Finding(what);
}

// A read-only file, all in memory.
class MemoryFileHandle : public FileHandle {
 public:
  explicit MemoryFileHandle(std::string_view bytes) : bytes_(bytes) {}
  int64_t Read(void* buffer, int64_t count) override {
    const int64_t n = std::min<int64_t>(count, static_cast<int64_t>(bytes_.size()) - pos_);
    if (n <= 0) return 0;
    std::copy_n(bytes_.data() + pos_, n, static_cast<char*>(buffer));
    pos_ += n;
    return n;
  }
  int64_t Write(const void*, int64_t) override { return 0; }
  int64_t Seek(int64_t offset, SeekOrigin origin) override {
    const int64_t base = origin == SeekOrigin::Begin     ? 0
                         : origin == SeekOrigin::Current ? pos_
                                                         : static_cast<int64_t>(bytes_.size());
    if (base + offset < 0) return -1;
    return pos_ = base + offset;
  }
  int64_t Size() override { return static_cast<int64_t>(bytes_.size()); }
  bool Truncate(int64_t) override { return false; }
  bool Sync() override { return true; }

 private:
  std::string_view bytes_;
  int64_t pos_ = 0;
};

// An installation folder that holds only its register: nothing can be written, renamed or
// listed, so a reader that tried to touch anything else would find nothing there.
class RegisterOnlyFileSystem : public FileSystem {
 public:
  RegisterOnlyFileSystem(Path installazione, std::string_view registro)
      : installazione_(std::move(installazione)),
        registro_path_(installazione_ / "Presets" / "DocRegister.ini"),
        registro_(registro) {}

  const Path& Installazione() const { return installazione_; }

  std::unique_ptr<FileHandle> Open(const Path& path, FileMode mode) override {
    if (mode != FileMode::OpenRead || path != registro_path_) return nullptr;
    return std::make_unique<MemoryFileHandle>(registro_);
  }
  FileKind Kind(const Path& path, bool) override {
    if (path == registro_path_) return FileKind::Regular;
    if (path == installazione_ || path == installazione_ / "Presets") return FileKind::Directory;
    return FileKind::Missing;
  }
  bool RenameNoReplace(const Path&, const Path&) override { return false; }
  bool RenameReplace(const Path&, const Path&) override { return false; }
  bool RemoveFile(const Path&) override { return false; }
  bool RemoveDirectory(const Path&) override { return false; }
  bool CreateDirectories(const Path&) override { return false; }
  bool ReadDirectory(const Path&, std::vector<DirEntry>& entries) override {
    entries.clear();
    return true;
  }
  bool ModifiedTime(const Path&, std::time_t&) override { return false; }
  bool FileSize(const Path&, int64_t&) override { return false; }
  Path Resolve(const Path& path) override { return path; }
  Path Canonical(const Path& path) override { return path; }

 private:
  Path installazione_;
  Path registro_path_;
  std::string_view registro_;
};

class CountingDisplay : public ErrorDisplay {
 public:
  void ShowMessageBox(const std::string&, const std::string&, TMsgIcon) override { ++boxes; }
  size_t boxes = 0;
};

// The application object with the two data modules, as start-up makes them. Made once per
// process: reading a register only looks components up, so one input cannot leave anything
// behind for the next (the count of boxes is reset for each input).
struct Installazione {
  CountingDisplay display;
  TApplication app{display};
  TDcArchivi* archivi = new TDcArchivi(&app);
  TDcDocumentiGas* documenti = new TDcDocumentiGas(&app);

  Installazione() {
    archivi->SetName("DcArchivi");
    documenti->SetName("DcDocumentiGas");
  }
  bool IsModule(const TComponent* c) const { return c == archivi || c == documenti; }
};

// One document as the plain reading expects it.
struct DocumentoAtteso {
  std::string id, descrizione, descrizione_ridotta, campi_data, categoria;
  std::vector<TDocReg> elementi;
};

struct LetturaAttesa {
  std::vector<DocumentoAtteso> documenti;
  std::optional<std::string> errore;  // the conversion error's message
  size_t boxes = 0;
};

// The sum of the counts up to the first one that is no integer (where reading stops), or
// nothing when it exceeds `limite`.
inline std::optional<int64_t> SommaElementi(const TIniFile& ini, int64_t limite) {
  int64_t somma = 0;
  for (const std::string& sezione : ini.ReadSections()) {
    int32_t numero = 0;
    if (!TryStrToInt(ini.ReadString(sezione, "NumeroElementi", "0"), numero)) break;
    if (numero > 0) somma += numero;
    if (somma > limite) return std::nullopt;
  }
  return somma;
}

// The register read one element at a time, every element from 1 to its section's count.
inline LetturaAttesa LetturaSemplice(const Installazione& inst, const TIniFile& ini) {
  LetturaAttesa out;
  std::set<std::string> sezioni_lette;
  for (const std::string& sezione : ini.ReadSections()) {
    const bool prima_lettura = sezioni_lette.insert(UpperCaseAscii(sezione)).second;
    int32_t numero = 0;
    try {
      numero = StrToInt(ini.ReadString(sezione, "NumeroElementi", "0"));
    } catch (const EConvertError& e) {
      out.errore = e.Message();
      return out;
    }
    if (numero <= 0) continue;
    DocumentoAtteso doc{ini.ReadString(sezione, "Id", ""),
                        ini.ReadString(sezione, "Descrizione", ""),
                        ini.ReadString(sezione, "DescrizioneRidotta", ""),
                        ini.ReadString(sezione, "CampiData", ""),
                        ini.ReadString(sezione, "Categoria", ""),
                        {}};
    for (int32_t n = 1; n <= numero; ++n) {
      const std::string s = std::to_string(n);
      const std::string nome_tabella = ini.ReadString(sezione, "Tabella" + s, "");
      if (nome_tabella.empty() || nome_tabella == "0") continue;
      const std::string nome_modulo = ini.ReadString(sezione, "Modulo" + s, "");
      TComponent* modulo = CercaComponente(nome_modulo, &inst.app);
      TDocReg e;
      e.Nomi = {n, nome_modulo, nome_tabella};
      for (const std::string& voce :
           SplitCommaText(ini.ReadString(sezione, "Similitudini" + s, ""))) {
        e.Similitudini.push_back({TestoPrima(voce, ".", false),
                                  CercaComponente("Tabella" + TestoDopo(voce, "."), modulo)});
      }
      e.Form = ini.ReadString(sezione, "Form" + s, "");
      e.FileTabella = ini.ReadString(sezione, "FileTabella" + s, "");
      if (MotivoFileTabellaRifiutato(e.FileTabella).empty()) {
        e.Tabella = CercaComponente(nome_tabella, modulo);
      } else if (prima_lettura) {
        ++out.boxes;
      }
      doc.elementi.push_back(std::move(e));
    }
    out.documenti.push_back(std::move(doc));
  }
  return out;
}

inline void CheckSameEntries(const std::vector<TDocReg>& got, const std::vector<TDocReg>& want,
                             const std::string& where) {
  Check(got.size() == want.size(),
        where + ": " + std::to_string(got.size()) + " entries, not " + std::to_string(want.size()));
  for (size_t k = 0; k < got.size(); ++k) {
    const std::string at = where + ", entry " + std::to_string(k);
    const TDocReg& g = got[k];
    const TDocReg& w = want[k];
    Check(g.Form == w.Form && g.FileTabella == w.FileTabella, at + ": other texts");
    Check(g.Tabella == w.Tabella, at + ": other table");
    Check(g.Nomi.Numero == w.Nomi.Numero && g.Nomi.Modulo == w.Nomi.Modulo &&
              g.Nomi.Tabella == w.Nomi.Tabella,
          at + ": other register names");
    Check(g.Similitudini.size() == w.Similitudini.size(), at + ": other similarity count");
    for (size_t i = 0; i < g.Similitudini.size(); ++i) {
      Check(g.Similitudini[i].Chiave == w.Similitudini[i].Chiave &&
                g.Similitudini[i].Tabella == w.Similitudini[i].Tabella,
            at + ": other similarity " + std::to_string(i));
    }
  }
}

inline void CheckLikePlainReading(const TDocumenti& registro,
                                  const std::optional<std::string>& errore, size_t boxes,
                                  const LetturaAttesa& attesa) {
  Check(errore == attesa.errore, "the error differs from a plain reading's");
  Check(boxes == attesa.boxes,
        std::to_string(boxes) + " boxes, a plain reading shows " + std::to_string(attesa.boxes));
  const auto& elenco = registro.Elenco();
  Check(elenco.size() == attesa.documenti.size(), std::to_string(elenco.size()) +
                                                      " documents, a plain reading registers " +
                                                      std::to_string(attesa.documenti.size()));
  for (size_t i = 0; i < elenco.size(); ++i) {
    const TDocRegistrato& d = *elenco[i].Documento;
    const DocumentoAtteso& w = attesa.documenti[i];
    const std::string where = "document " + std::to_string(i);
    Check(elenco[i].Id == w.id && d.Id == w.id && d.Descrizione == w.descrizione &&
              d.DescrizioneRidotta == w.descrizione_ridotta && d.CampiData == w.campi_data &&
              d.Categoria == w.categoria,
          where + ": other texts");
    CheckSameEntries(d.Elementi, w.elementi, where);
  }
}

inline void CheckReferences(const Installazione& inst, const TDocumenti& registro) {
  for (const TDocumenti::TVoce& voce : registro.Elenco()) {
    for (const TDocReg& e : voce.Documento->Elementi) {
      Check(e.Modulo == nullptr, "a registered entry keeps its module");
      if (e.Tabella != nullptr) {
        Check(inst.IsModule(e.Tabella->Owner()), "an entry's table is no data module's");
        Check(MotivoFileTabellaRifiutato(e.FileTabella).empty(),
              "an entry keeps its table with the refused file '" + e.FileTabella + "'");
      }
      for (const TSimilitudine& s : e.Similitudini) {
        Check(s.Tabella == nullptr || inst.IsModule(s.Tabella->Owner()),
              "a similarity's table is no data module's");
      }
    }
  }
}

// Reads the register of `installazione` (through the current file system) into `registro`
// with the data modules of `inst`, and runs every check above on what it registered.
inline void ReadAndCheckRegister(Installazione& inst, const Path& installazione,
                                 TDocumenti& registro) {
  inst.display.boxes = 0;
  std::optional<std::string> errore;
  try {
    Check(registro.CaricaRegistro(inst.app, installazione), "CaricaRegistro gave false");
  } catch (const EConvertError& e) {
    errore = e.Message();
  } catch (const Exception& e) {
    Finding("unexpected error: " + e.Message());
  }
  CheckReferences(inst, registro);

  const TIniFile ini(installazione / "Presets" / "DocRegister.ini");
  if (SommaElementi(ini, kElementiRiferimento)) {
    CheckLikePlainReading(registro, errore, inst.display.boxes, LetturaSemplice(inst, ini));
  }
}

// The application object and data modules that every input of this process reads against.
inline Installazione& InstallazioneDelProcesso() {
  static Installazione inst;
  return inst;
}

// Returns the number of registered entries that have a table.
inline size_t ReadRegisterFromBytes(const uint8_t* data, size_t size) {
  RegisterOnlyFileSystem fs("/Tarvelonica/",
                            std::string_view(reinterpret_cast<const char*>(data), size));
  ScopedFileSystem scoped(fs);
  TDocumenti registro;
  ReadAndCheckRegister(InstallazioneDelProcesso(), fs.Installazione(), registro);

  size_t con_tabella = 0;
  for (const TDocumenti::TVoce& voce : registro.Elenco()) {
    for (const TDocReg& e : voce.Documento->Elementi) con_tabella += e.Tabella != nullptr;
  }
  return con_tabella;
}

}  // namespace qp::fuzz
