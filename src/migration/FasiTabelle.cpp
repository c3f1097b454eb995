// The table phases of the driver: bring every stored table file into its target layout, save
// the tables, load them back, patch one of them and save them again.
//
// Two rules keep every stored record safe through the saves. A table is written to a file only
// while it holds that very file's records (it was filled from it by the import or loaded from
// it), so a table the import left alone (its file already had the target layout) never replaces
// that file with an empty table, and a table that the register binds to several files never
// gives one file another file's records. A file that does not exist yet is created holding no
// record, in the table's layout.
#include <utility>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/Conversione.h"
#include "migration/RegistrazioneDocumenti.h"
#include "migration/SupportoTabelle.h"
#include "migration/TabelleMigrazione.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"

namespace qp {

namespace {

// The module of that name among the application's components; a missing one is a fault of
// the program's start-up, reported like any other error of the phase.
template <typename Modulo>
Modulo& CercaModulo(const TApplication& applicazione, const char* nome) {
  auto* modulo = dynamic_cast<Modulo*>(applicazione.FindComponent(nome));
  if (modulo == nullptr) throw EInvalidOperation(std::string("Modulo mancante: ") + nome);
  return *modulo;
}

// Runs a phase's steps; an error ends the phase, is shown in the standard error display and
// makes the phase report failure.
template <typename Passi>
bool EseguiFase(const TApplication& applicazione, Passi passi) {
  try {
    passi();
    return true;
  } catch (const std::exception& errore) {
    applicazione.ShowException(errore);
    return false;
  }
}

}  // namespace

std::vector<RigaImportazione> RigheImportazione(const TDcArchivi& archivi,
                                                const TDcDocumentiGas& documenti,
                                                const Path& cartella_installazione) {
  const Path tabelle = CartellaTabelle(cartella_installazione);
  const Path presets = cartella_installazione / "Presets";
  const Path allegati = cartella_installazione / "AllegatiObbligatori";
  return {
      {archivi.TabellaClienti, tabelle / "Clienti.dat", true},
      {archivi.TabellaDichiarazioni, tabelle / "Dichiarazioni.dat", true},
      {archivi.TabellaDistributori, tabelle / "Distributori.dat", true},
      {archivi.TabellaCaldaie, tabelle / "Caldaie.dat", true},
      {archivi.TabellaNorme, tabelle / "Norme.dat", true},
      {archivi.TabellaImpresa, tabelle / "ElencoTecnici.dat", true},
      // The models are saved and loaded like the others, so they too are brought into the
      // target layout first.
      {archivi.TabellaModelli, tabelle / "Modelli.dat", true},
      {documenti.TabellaApparecchiaturePresets, presets / "*.tpa", false},
      {documenti.TabellaMaterialiPresets, presets / "*.tpm", false},
      {documenti.TabellaApparecchiature, allegati / "Apparecchiature*.dat", false},
      {documenti.TabellaMateriali, allegati / "Materiali*.dat", false},
  };
}

// Every registry entry whose table was resolved and that names a file, in registry order
// (documents in registration order, entries in order), less the excluded ones. An entry without
// a file name names no file to read or write.
template <typename Azione>
void TConversione::PerOgniElemento(Azione azione) {
  for (const std::string& id : registro_.ElencoDocumenti()) {
    for (const TDocReg& elemento : registro_.ElementiDocumento(id)) {
      auto* tabella = dynamic_cast<TmtMemTable*>(elemento.Tabella);
      if (tabella == nullptr || elemento.FileTabella.empty()) continue;
      if (esclusi_.count(&elemento) != 0) continue;
      azione(*tabella, elemento.FileTabella);
    }
  }
}

void TConversione::EscludiFileCondivisi() {
  esclusi_.clear();
  // File name, as Windows tells names apart -> the table that owns it.
  std::map<std::string, const TComponent*> proprietari;
  const auto chiave = [](const std::string& nome) { return WindowsNameKey(Cp1252ToUtf8(nome)); };
  auto* archivi = dynamic_cast<TDcArchivi*>(applicazione_.FindComponent("DcArchivi"));
  auto* documenti = dynamic_cast<TDcDocumentiGas*>(applicazione_.FindComponent("DcDocumentiGas"));
  if (archivi != nullptr && documenti != nullptr) {
    for (const RigaImportazione& riga :
         RigheImportazione(*archivi, *documenti, cartella_installazione_)) {
      if (riga.salvata) proprietari[chiave(TextFromPath(riga.schema.filename()))] = riga.tabella;
    }
    proprietari[chiave("AllegatiObbligatori.dat")] = documenti->TabellaAllegatiObbligatori;
  }
  for (const std::string& id : registro_.ElencoDocumenti()) {
    for (const TDocReg& elemento : registro_.ElementiDocumento(id)) {
      if (elemento.Tabella == nullptr || elemento.FileTabella.empty()) continue;
      const auto [it, nuovo] =
          proprietari.emplace(chiave(elemento.FileTabella), elemento.Tabella);
      if (nuovo || it->second == elemento.Tabella) continue;
      if (esclusi_.insert(&elemento).second) {
        applicazione_.MessageBox(
            "Documento '" + id + "': il file '" + elemento.FileTabella + "' della tabella " +
                elemento.Tabella->Name() + " appartiene gi\xE0 alla tabella " +
                it->second->Name() + "; l'elemento viene ignorato e il file resta a quella tabella.",
            "Registro documenti");
      }
    }
  }
}

void TConversione::RicordaOrigine(const TmtMemTable& tabella, const Path& file) {
  origine_[&tabella] = TextFromPath(CurrentFileSystem().Resolve(file));
}

bool TConversione::ContieneRecordDi(const TmtMemTable& tabella, const Path& file) const {
  const auto it = origine_.find(&tabella);
  return it != origine_.end() &&
         SameText(it->second, TextFromPath(CurrentFileSystem().Resolve(file)));
}

void TConversione::Importa(TmtMemTable& tabella, const Path& schema) {
  // Until the import has finished, the table may hold some records of a file and not others.
  origine_.erase(&tabella);
  const std::vector<Path> riscritti = ImportaFileTabelle(schema, tabella);
  if (!riscritti.empty()) RicordaOrigine(tabella, riscritti.back());
}

void TConversione::SalvaTabella(TmtMemTable& tabella, const Path& percorso) {
  TmtBinaryStreamFormat& formato = *CercaModulo<TDcArchivi>(applicazione_, "DcArchivi").SaveFormat;
  if (ContieneRecordDi(tabella, percorso)) {
    tabella.SaveToFileViaFormat(percorso, &formato);
    return;
  }
  if (FileExists(percorso)) return;  // the file keeps its own records
  // Only the layout: the records the table holds belong to another file, if any.
  TmtSaveRecordEvent precedente = std::exchange(
      tabella.OnSaveRecord, [](TDataSet*, bool& accetta) { accetta = false; });
  struct Ripristina {
    TmtMemTable& tabella;
    TmtSaveRecordEvent& precedente;
    ~Ripristina() { tabella.OnSaveRecord = std::move(precedente); }
  } ripristina{tabella, precedente};
  tabella.SaveToFileViaFormat(percorso, &formato);
}

bool TConversione::ImportaTabelle() {
  // A run starts from the files: what an earlier, failed run left in the tables belongs to no
  // file any more.
  origine_.clear();
  return EseguiFase(applicazione_, [this] {
    auto& archivi = CercaModulo<TDcArchivi>(applicazione_, "DcArchivi");
    auto& documenti = CercaModulo<TDcDocumentiGas>(applicazione_, "DcDocumentiGas");
    for (const RigaImportazione& riga :
         RigheImportazione(archivi, documenti, cartella_installazione_)) {
      Importa(*riga.tabella, riga.schema);
    }
    const Path tabelle = CartellaTabelle(cartella_installazione_);
    PerOgniElemento([&](TmtMemTable& tabella, const std::string& file) {
      Importa(tabella, tabelle / PathFromText(file));
    });
  });
}

bool TConversione::SalvaTabelle() {
  return EseguiFase(applicazione_, [this] {
    auto& archivi = CercaModulo<TDcArchivi>(applicazione_, "DcArchivi");
    const Path tabelle = CartellaTabelle(cartella_installazione_);
    SalvaTabella(*archivi.TabellaClienti, tabelle / "Clienti.dat");
    SalvaTabella(*archivi.TabellaDichiarazioni, tabelle / "Dichiarazioni.dat");
    PerOgniElemento([&](TmtMemTable& tabella, const std::string& file) {
      SalvaTabella(tabella, tabelle / PathFromText(file));
    });
    SalvaTabella(*archivi.TabellaModelli, tabelle / "Modelli.dat");
    SalvaTabella(*archivi.TabellaImpresa, tabelle / "ElencoTecnici.dat");
    SalvaTabella(*archivi.TabellaDistributori, tabelle / "Distributori.dat");
    SalvaTabella(*archivi.TabellaCaldaie, tabelle / "Caldaie.dat");
    SalvaTabella(*archivi.TabellaNorme, tabelle / "Norme.dat");
  });
}

bool TConversione::CaricaTabelle() {
  return EseguiFase(applicazione_, [this] {
    auto& archivi = CercaModulo<TDcArchivi>(applicazione_, "DcArchivi");
    auto& documenti = CercaModulo<TDcDocumentiGas>(applicazione_, "DcDocumentiGas");
    TmtBinaryStreamFormat& formato = *archivi.SaveFormat;
    const Path tabelle = CartellaTabelle(cartella_installazione_);
    // A load that fails part-way leaves the table with part of a file: it then holds no
    // file's records, and no save may write it.
    auto carica = [&](TmtMemTable& tabella, const std::string& file) {
      const Path percorso = tabelle / PathFromText(file);
      if (!FileExists(percorso)) return;
      origine_.erase(&tabella);
      CaricaSeEsiste(tabella, cartella_installazione_, file, true, formato);
      RicordaOrigine(tabella, percorso);
    };
    auto carica_ordina = [&](TmtMemTable& tabella, const std::string& file,
                             std::string_view ordinamento, std::string_view chiave) {
      const Path percorso = tabelle / file;
      if (!FileExists(percorso)) return;
      origine_.erase(&tabella);
      CaricaOrdina(tabella, cartella_installazione_, file, ordinamento, chiave, true, formato);
      RicordaOrigine(tabella, percorso);
    };
    // The sort makes the second save write the customers in name order.
    carica_ordina(*archivi.TabellaClienti, "Clienti.dat", "Denominazione", "IdCliente");
    carica_ordina(*archivi.TabellaDichiarazioni, "Dichiarazioni.dat", "", "IdDichiarazione");
    PerOgniElemento(carica);
    carica(*archivi.TabellaModelli, "Modelli.dat");
    carica(*archivi.TabellaImpresa, "ElencoTecnici.dat");
    carica(*archivi.TabellaDistributori, "Distributori.dat");
    carica(*archivi.TabellaCaldaie, "Caldaie.dat");
    carica(*documenti.TabellaAllegatiObbligatori, "AllegatiObbligatori.dat");
    carica(*archivi.TabellaNorme, "Norme.dat");
  });
}

bool TConversione::ConvertiTabelle() {
  return EseguiFase(applicazione_, [this] {
    TmtMemTable& tabella =
        *CercaModulo<TDcDocumentiGas>(applicazione_, "DcDocumentiGas").TabellaAllegatiObbligatori;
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
