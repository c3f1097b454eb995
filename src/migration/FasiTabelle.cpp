// The table phases of the driver: bring every stored table file into its target layout, save
// the tables, load them back, patch one of them and save them again.
//
// Two rules keep every stored record safe through the saves. A table is written to a file only
// while it holds that very file's records (it was filled from it by the import or loaded from
// it), so a table the import left alone (its file already had the target layout) never replaces
// that file with an empty table, and a table that the register binds to several files never
// gives one file another file's records. A file that does not exist yet is created holding no
// record, in the table's layout.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/Conversione.h"
#include "migration/DescrizioneErrore.h"
#include "migration/ImmagineTabella.h"
#include "migration/PianoConversione.h"
#include "migration/SalvataggioInDisparte.h"
#include "migration/Supporto.h"
#include "migration/SupportoTabelle.h"
#include "migration/VerificaConversione.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace qp {

namespace {

// Runs what a phase does to one file; an error is raised again naming the file.
template <typename Azione>
void SulFile(const TPianoConversione& piano, const Path& percorso, Azione azione) {
  try {
    azione();
  } catch (const std::exception& errore) {
    throw EErroreFile(NomeRelativo(piano, percorso) + ": " + DescriviErrore(errore));
  }
}

// One line of a list of problems, ended as the standard error display ends a message.
std::string ConPunto(std::string riga) {
  if (!riga.empty() && riga.back() > '.') riga += '.';
  return riga;
}

// The problems that stop a run, one per line; a long list is cut short.
std::string ElencoProblemi(const std::vector<std::string>& problemi) {
  constexpr size_t kMostrati = 10;
  std::string testo;
  for (size_t i = 0; i < problemi.size() && i < kMostrati; ++i) {
    testo += (i == 0 ? "" : "\n") + ConPunto(problemi[i]);
  }
  if (problemi.size() > kMostrati) {
    testo += "\n... e altri " + std::to_string(problemi.size() - kMostrati) + " problemi.";
  }
  return testo;
}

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
      throw EErroreFile("Presets\\DocRegister.ini: " + errore_registro_);
    }
    piano_ = PreparaPiano(applicazione_, cartella_installazione_, registro_);
    std::vector<std::string> problemi;
    for (size_t i = 0; i < piano_->file.size(); ++i) {
      TFilePiano& file = piano_->file[i];
      if (!file.problema.empty()) {
        problemi.push_back(file.problema);
      } else if (file.esiste) {
        std::unique_ptr<TmtMemTable> record;
        if (std::string problema = EsaminaEProva(*piano_, file, record); !problema.empty()) {
          problemi.push_back(std::move(problema));
        } else if (record) {
          memoria_.TieniLettura(i, std::move(record));
        }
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

bool TConversione::VerificaTabelle() {
  return EseguiFase([this] {
    TPianoConversione& piano = Piano();
    std::vector<std::string> problemi;
    for (TFilePiano& file : piano.file) {
      if (!file.Scritto()) continue;
      // In a staged run the originals are still on the disk underneath, for the details.
      VerificaFile(file, disco_);
      if (!file.verifica.riuscita) {
        problemi.push_back(NomeRelativo(piano, file.percorso) + ": " + file.verifica.differenza);
      }
    }
    if (!problemi.empty()) {
      throw EErroreFile(
          "La verifica dei file convertiti ha trovato differenze rispetto agli "
          "originali:\n" +
          ElencoProblemi(problemi));
    }
  });
}

bool TConversione::FileUgualeATabella(TmtMemTable& tabella, TmtCustomStreamFormat& formato,
                                      const Path& file) {
  if (memoria_.ImmagineNota(tabella, file)) return true;
  if (!ImmagineUguale(tabella, formato, file)) return false;
  memoria_.RicordaImmagine(tabella, file);
  return true;
}

void TConversione::Importa(const TRigaImportazione& riga) {
  // Until the import has finished, the table may hold some records of a file and not others.
  memoria_.DimenticaOrigine(*riga.tabella);
  const Path* ultimo_riscritto = nullptr;
  for (const TRigaImportazione::TFileRiga& file : riga.file) {
    const TFilePiano& esaminato = Piano().file[file.indice];
    const bool in_memoria = memoria_.HaLettura(file.indice);
    // The check has read it already and found the table's layout in it: nothing to do.
    const bool gia_convertito = !in_memoria && esaminato.tabella == riga.tabella &&
                                esaminato.esame.esaminato && !esaminato.esame.da_convertire;
    // Only work in memory, on another table and another file, goes on beside a save on its
    // own thread; a file to read waits for that save, so that files are read and written in
    // the order of a run that saves each file in place.
    if (!(in_memoria || gia_convertito) ||
        !memoria_.AccantoAlSalvataggio(*riga.tabella, file.percorso)) {
      ConcludiSalvataggio();
    }
    memoria_.DimenticaTabella(*riga.tabella);
    memoria_.DimenticaFile(file.percorso);
    if (gia_convertito) continue;
    SulFile(Piano(), file.percorso, [&] {
      if (in_memoria) {
        CopiaLettura(*riga.tabella, file.indice);
      } else if (ImportaFileTabella(*riga.tabella, file.percorso)) {
        ultimo_riscritto = &file.percorso;
      }
    });
    if (in_memoria) {
      ConcludiSalvataggio();
      SulFile(Piano(), file.percorso, [&] { SalvaImportata(*riga.tabella, file.percorso); });
      ultimo_riscritto = &file.percorso;
    }
  }
  if (ultimo_riscritto == nullptr) return;
  if (memoria_.TabellaInSalvataggio() == riga.tabella) {
    // That last file is still being saved; the table holds its records once the save is done.
    memoria_.OrigineDopoSalvataggio();
  } else {
    memoria_.RicordaOrigine(*riga.tabella, *ultimo_riscritto);
  }
}

void TConversione::CopiaLettura(TmtMemTable& tabella, size_t indice) {
  const std::unique_ptr<TmtMemTable> origine = memoria_.PrendiLettura(indice);
  CopiaPerNome(*origine, tabella);
}

void TConversione::SalvaImportata(TmtMemTable& tabella, const Path& percorso) {
  // Written through the data module's format, a default binary format like the one the import
  // would make for itself: the saves after it can then know the file holds the table's image.
  TmtBinaryStreamFormat& formato = *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
  // A second thread pays only with a second core to run it.
  if (std::thread::hardware_concurrency() >= 2 &&
      TSalvataggioInDisparte::Possibile(tabella, formato)) {
    try {
      memoria_.AffidaSalvataggio(
          std::make_unique<TSalvataggioInDisparte>(tabella, percorso, formato), false);
      return;
    } catch (const std::system_error&) {
      // No thread to be had: the save is made here instead.
    }
  }
  tabella.SaveToFileViaFormat(percorso, &formato);
  memoria_.RicordaImmagine(tabella, percorso);
}

void TConversione::ConcludiSalvataggio() {
  if (!memoria_.SalvataggioInCorso()) return;
  const Path percorso = memoria_.FileInSalvataggio();
  SulFile(Piano(), percorso, [&] { memoria_.ConcludiSalvataggio(); });
}

TPianoConversione& TConversione::Piano() {
  if (!piano_) piano_ = PreparaPiano(applicazione_, cartella_installazione_, registro_);
  return *piano_;
}

void TConversione::SalvaTabella(TmtMemTable& tabella, const Path& percorso) {
  TmtBinaryStreamFormat& formato = *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
  if (memoria_.ContieneRecordDi(tabella, percorso)) {
    // A file that holds this very image already keeps it: nothing to write or to flush.
    if (FileUgualeATabella(tabella, formato, percorso)) return;
    memoria_.DimenticaFile(percorso);
    tabella.SaveToFileViaFormat(percorso, &formato);
    memoria_.RicordaImmagine(tabella, percorso);
    return;
  }
  if (FileExists(percorso)) return;  // the file keeps its own records
  memoria_.DimenticaFile(percorso);
  // Only the layout: the records the table holds belong to another file, if any.
  TmtSaveRecordEvent precedente =
      std::exchange(tabella.OnSaveRecord, [](TDataSet*, bool& accetta) { accetta = false; });
  struct Ripristina {
    TmtMemTable& tabella;
    TmtSaveRecordEvent& precedente;
    ~Ripristina() { tabella.OnSaveRecord = std::move(precedente); }
  } ripristina{tabella, precedente};
  tabella.SaveToFileViaFormat(percorso, &formato);
}

bool TConversione::ImportaTabelle() {
  // A run starts from the files, also a phase run on its own.
  memoria_.DimenticaTabelleEFile();
  return EseguiFase([this] {
    try {
      for (const TRigaImportazione& riga : Piano().importazioni) Importa(riga);
    } catch (...) {
      // The file being saved on its own thread was taken up before what failed here: if its
      // save failed too, that is the error to show.
      ConcludiSalvataggio();
      throw;
    }
    ConcludiSalvataggio();
  });
}

bool TConversione::SalvaTabelle() {
  return EseguiFase([this] {
    const TPianoConversione& piano = Piano();
    for (const TPassoTabella& passo : piano.salvataggi) {
      const Path percorso = piano.tabelle / PathFromText(passo.nome);
      SulFile(piano, percorso, [&] { SalvaTabella(*passo.tabella, percorso); });
    }
  });
}

bool TConversione::CaricaTabelle() {
  return EseguiFase([this] {
    const TPianoConversione& piano = Piano();
    TmtBinaryStreamFormat& formato =
        *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
    // The tables this step has read a file into, unsorted, with the file's size and time
    // then. The step changes a table's records only by loading into it (or into a table on
    // its store), so reading the same unchanged file into it again would give it the records
    // it holds.
    TNoteImmagini lette_qui;
    for (const TPassoTabella& passo : piano.caricamenti) {
      const Path percorso = piano.tabelle / PathFromText(passo.nome);
      if (!FileExists(percorso)) continue;
      // A table that holds the file's records exactly as the file stores them (the run wrote
      // the file from it, or this step read it) would get them back unchanged: it is not read
      // again. A table to be sorted is: where the sort puts records of equal keys depends on
      // how the table came by its records, and the customers' file must come out as it always
      // has.
      const bool gia_letta = passo.campi_ordinamento.empty() &&
                             memoria_.ContieneRecordDi(*passo.tabella, percorso) &&
                             (lette_qui.Vale(*passo.tabella, percorso) ||
                              FileUgualeATabella(*passo.tabella, formato, percorso));
      // A load that fails part-way leaves the table with part of a file: it then holds no
      // file's records, and no save may write it.
      if (!gia_letta) {
        memoria_.DimenticaOrigine(*passo.tabella);
        memoria_.DimenticaTabella(*passo.tabella);
      }
      SulFile(piano, percorso, [&] {
        if (gia_letta) {
          if (passo.ordina) ValoreMassimo(*passo.tabella, passo.campo_chiave);
          return;
        }
        // What this load changes: the records of every table on the table's store.
        lette_qui.DimenticaSe(
            [&](const TmtMemTable& letta) { return &letta.Common() == &passo.tabella->Common(); });
        if (passo.ordina) {
          CaricaOrdina(*passo.tabella, cartella_installazione_, passo.nome, passo.campi_ordinamento,
                       passo.campo_chiave, true, formato);
        } else {
          CaricaSeEsiste(*passo.tabella, cartella_installazione_, passo.nome, true, formato);
        }
        if (passo.campi_ordinamento.empty()) lette_qui.Annota(*passo.tabella, percorso);
      });
      memoria_.RicordaOrigine(*passo.tabella, percorso);
    }
  });
}

bool TConversione::ConvertiTabelle() {
  return EseguiFase([this] {
    TmtMemTable& tabella =
        *CercaModulo<TDcDocumentiGas>(applicazione_, "DcDocumentiGas").TabellaAllegatiObbligatori;
    memoria_.DimenticaTabella(tabella);
    tabella.First();
    while (!tabella.Eof()) {
      // Tested for every record, as a file's own layout decides whether the field exists.
      if (CampoDefinito(tabella, "DataCompilazione")) {
        // Both fields are looked up first, so a layout without "Data" fails before the
        // record is put in edit mode.
        TField* compilazione = tabella.FieldByName("DataCompilazione");
        TField* data = tabella.FieldByName("Data");
        tabella.Edit();
        if (compilazione->IsNull()) {
          data->Clear();
        } else {
          data->SetAsDateTime(compilazione->AsDateTime());
        }
        tabella.Post();
      }
      tabella.Next();
    }
  });
}

}  // namespace qp
