// The check, before anything changes: every file the run will touch is read as the import will
// read it, every value it carries is tried, and the staged run must fit on the disk.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/phases/Fasi.h"
#include "migration/plan/VerificaConversione.h"
#include "migration/tables/SupportoTabelle.h"
#include "platform/Tasks.h"

namespace qp {

using fasi::ElencoProblemi;
using fasi::PerOgniFile;

namespace {

// Reads the file as the import will, tries every value the run carries and works out what the
// file must hold afterwards; keeps in `record` what the import will rewrite the file from.
// Returns why the run cannot handle it; empty when it can.
std::string EsaminaEProva(const TPianoConversione& piano, TFilePiano& file,
                          std::unique_ptr<TmtMemTable>& record) {
  try {
    std::unique_ptr<TmtMemTable> letta =
        LeggiFile(file, TProva::FileScritti, piano.ConversioneScrittaIn(file));
    if (file.esame.da_convertire) record = std::move(letta);
  } catch (const std::exception& errore) {
    return NomeRelativo(piano, file.attuale) + ": " + DescriviErrore(errore);
  }
  const TEsameFile& esame = file.esame;
  if (!esame.chiave_duplicata.empty()) {
    return NomeRelativo(piano, file.attuale) + ": " + esame.chiave_duplicata;
  }
  if (esame.valori_non_convertibili == 0) return {};
  std::string problema = NomeRelativo(piano, file.attuale) + ": ";
  for (const TEsameFile::TSegnalazione& s : esame.segnalazioni) {
    if (s.errore) {
      problema += s.testo;
      break;
    }
  }
  if (esame.valori_non_convertibili > 1) {
    problema += " (e altri " + std::to_string(esame.valori_non_convertibili - 1) +
                " valori non convertibili)";
  }
  return problema;
}

// What the check finds of one file: why the run cannot handle it, or the records the import
// will rewrite it from (none when it reads them from the file itself).
struct TEsitoEsame {
  std::string problema;
  std::unique_ptr<TmtMemTable> record;
};

// The check of one file of the plan. It reads and changes nothing but `file` (and the tables
// it reads the file into), so files may be checked on several threads at once.
TEsitoEsame Esamina(const TPianoConversione& piano, TFilePiano& file) {
  TEsitoEsame esito;
  if (!file.problema.empty()) {
    esito.problema = file.problema;
  } else if (file.esiste) {
    esito.problema = EsaminaEProva(piano, file, esito.record);
  }
  return esito;
}

// What a staged run writes beside the archive before its commit: a new image of every file it
// writes, at most half as large again as the file is now (fields the new layouts add), and one
// image more while a save replaces one. An estimate, on the safe side, of space the commit
// then gives back by removing the originals set aside.
int64_t SpazioRichiesto(const TPianoConversione& piano) {
  constexpr int64_t kMargine = 1 << 20;  // the journal, folders, a file created empty
  FileSystem& fs = CurrentFileSystem();
  int64_t totale = kMargine;
  int64_t massimo = 0;
  for (const TFilePiano& file : piano.file) {
    if (!file.Scritto()) continue;
    int64_t dimensione = 0;
    if (!file.esiste || !fs.FileSize(file.attuale, dimensione)) dimensione = 0;
    const int64_t immagine = dimensione + dimensione / 2 + 64 * 1024;
    totale += immagine;
    massimo = std::max(massimo, immagine);
  }
  return totale + massimo;
}

std::string Megabyte(int64_t byte) { return std::to_string((byte + (1 << 20) - 1) >> 20) + " MB"; }

// Why a run's staging folder would not fit on the disk of the installation, where it lives;
// empty when it would (or when the free space cannot be known, and the run finds out as it
// writes).
std::string SpazioInsufficiente(const TPianoConversione& piano, const Path& installazione) {
  int64_t liberi = 0;
  if (!CurrentFileSystem().FreeSpace(installazione, liberi)) return {};
  const int64_t richiesti = SpazioRichiesto(piano);
  if (liberi >= richiesti) return {};
  return "Spazio su disco insufficiente: la conversione richiede circa " + Megabyte(richiesti) +
         " liberi sul disco della cartella di installazione, dove ne restano " + Megabyte(liberi) +
         "; liberare spazio e riprovare";
}

}  // namespace

bool TConversione::ControllaArchivi() {
  piano_.reset();
  memoria_.Azzera();
  return EseguiFase([this] {
    if (!errore_registro_.empty()) {
      throw EErroreFile(std::string(kRegistroDocumenti) + ": " + errore_registro_);
    }
    piano_ = PreparaPiano(applicazione_, cartella_installazione_, registro_);
    TPianoConversione& piano = *piano_;
    // Each file is read on whichever thread is free, the largest first; what is found is
    // then taken in the plan's order, so the problems come in the order one thread would
    // find them. The records read are kept for the import anyway, so holding every result
    // until the end costs no memory.
    std::vector<TEsitoEsame> esiti =
        PerOgniFile<TEsitoEsame>(piano, &TFilePiano::attuale, Lavoratori(),
                                 [&](TFilePiano& file) { return Esamina(piano, file); });
    std::vector<std::string> problemi;
    for (size_t i = 0; i < esiti.size(); ++i) {
      if (!esiti[i].problema.empty()) {
        problemi.push_back(std::move(esiti[i].problema));
      } else if (esiti[i].record) {
        memoria_.TieniLettura(i, std::move(esiti[i].record));
      }
    }
    if (transito_ != nullptr) {
      if (std::string spazio = SpazioInsufficiente(*piano_, cartella_installazione_);
          !spazio.empty()) {
        problemi.push_back(std::move(spazio));
      }
    }
    if (!problemi.empty()) throw EErroreFile(ElencoProblemi(problemi));
  });
}

}  // namespace qp
