// The whole migration on a generated installation of an older release, run headlessly the way
// the dialog runs it: every table file must end in the current layout with every record it
// held (no record lost, none changed beyond what the new layout demands), the customers in
// name order, the renames done, the backup written and the marker left; a phase that fails
// must stop the run before the marker.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "ArchivioDemo.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Collation.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Component.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/Tasks.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "shell/Startup.h"
#include "support/ConversioneProva.h"
#include "support/ForwardingFileSystem.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using demo::TFileAtteso;
using demo::TManifesto;
using demo::TParametriArchivio;
using demo::TValoreAtteso;
using demo::TVarianteArchivio;
using test::Ansi;

using TRecord = std::vector<TValoreAtteso>;

using VistaProva = test::VistaRegistrata;

// A table file as the engine reads it back: its fields and its records in file order.
struct TFileLetto {
  std::vector<demo::TCampoAtteso> campi;
  std::vector<TRecord> record;
};

TFileLetto Leggi(const fs::path& percorso) {
  TmtMemTable tabella(nullptr);
  TmtBinaryStreamFormat formato(nullptr);
  tabella.LoadFromFileViaFormat(percorso, &formato);
  TFileLetto letto;
  TFieldDefs& defs = tabella.FieldDefs();
  for (int i = 0; i < defs.Count(); ++i) {
    letto.campi.push_back(
        {defs.Items(i)->Name(), defs.Items(i)->DataType(), defs.Items(i)->Size()});
  }
  for (tabella.First(); !tabella.Eof(); tabella.Next()) {
    TRecord r;
    for (int i = 0; i < tabella.FieldCount(); ++i) {
      TField* campo = tabella.Fields(i);
      r.push_back(campo->IsNull() ? TValoreAtteso() : TValoreAtteso(campo->AsString()));
    }
    letto.record.push_back(std::move(r));
  }
  return letto;
}

std::string Testo(const TValoreAtteso& v) {
  return v ? "\"" + Cp1252ToUtf8(*v) + "\"" : std::string("null");
}

// A record in a message: the first fields, which identify it in every table of the archive.
std::string Descrivi(const TFileAtteso& atteso, const TRecord& r) {
  std::string s = "{";
  for (size_t i = 0; i < r.size() && i < 3; ++i) {
    s += (i ? ", " : "") + atteso.campi[i].nome + "=" + Testo(r[i]);
  }
  return s + (r.size() > 3 ? ", ...}" : "}");
}

// Every difference between the expected state of a file and what is on disk, in words; empty
// when there is none.
std::string Differenze(const TFileAtteso& atteso, const TFileLetto& letto) {
  std::ostringstream out;
  bool campi_uguali = atteso.campi.size() == letto.campi.size();
  for (size_t i = 0; campi_uguali && i < atteso.campi.size(); ++i) {
    const auto& a = atteso.campi[i];
    const auto& l = letto.campi[i];
    campi_uguali = a.nome == l.nome && a.tipo == l.tipo && a.dimensione == l.dimensione;
  }
  if (!campi_uguali) {
    out << "fields differ: expected";
    for (const auto& c : atteso.campi)
      out << " " << c.nome << ":" << int(c.tipo) << ":" << c.dimensione;
    out << "; found";
    for (const auto& c : letto.campi)
      out << " " << c.nome << ":" << int(c.tipo) << ":" << c.dimensione;
    return out.str();
  }

  // The same records at all, whatever their order: which are missing, which came from nowhere.
  std::multiset<TRecord> attesi(atteso.record.begin(), atteso.record.end());
  std::multiset<TRecord> trovati(letto.record.begin(), letto.record.end());
  if (attesi != trovati) {
    std::vector<TRecord> mancanti, estranei;
    std::set_difference(attesi.begin(), attesi.end(), trovati.begin(), trovati.end(),
                        std::back_inserter(mancanti));
    std::set_difference(trovati.begin(), trovati.end(), attesi.begin(), attesi.end(),
                        std::back_inserter(estranei));
    out << atteso.record.size() << " records expected, " << letto.record.size() << " found; "
        << mancanti.size() << " missing, " << estranei.size() << " not expected.";
    // Each missing record next to the unexpected one closest to it: which fields changed.
    std::vector<size_t> volte(atteso.campi.size(), 0);
    std::vector<std::string> esempio(atteso.campi.size());
    std::vector<bool> usato(estranei.size(), false);
    for (size_t m = 0; m < mancanti.size() && m < 500; ++m) {
      size_t migliore = estranei.size(), uguali_max = 0;
      for (size_t e = 0; e < estranei.size(); ++e) {
        if (usato[e]) continue;
        size_t uguali = 0;
        for (size_t c = 0; c < atteso.campi.size(); ++c) uguali += mancanti[m][c] == estranei[e][c];
        if (migliore == estranei.size() || uguali > uguali_max) migliore = e, uguali_max = uguali;
      }
      if (migliore == estranei.size() || 2 * uguali_max < atteso.campi.size()) continue;
      usato[migliore] = true;
      for (size_t c = 0; c < atteso.campi.size(); ++c) {
        if (mancanti[m][c] == estranei[migliore][c] || volte[c]++ > 0) continue;
        esempio[c] = Descrivi(atteso, mancanti[m]) + ": expected " + Testo(mancanti[m][c]) +
                     ", found " + Testo(estranei[migliore][c]);
      }
    }
    for (size_t c = 0; c < atteso.campi.size(); ++c) {
      if (volte[c] > 0) {
        out << "\n  " << atteso.campi[c].nome << " changed in " << volte[c] << " records, e.g. "
            << esempio[c];
      }
    }
    for (size_t i = 0; i < mancanti.size() && i < 3; ++i)
      out << "\n  missing " << Descrivi(atteso, mancanti[i]);
    for (size_t i = 0; i < estranei.size() && i < 3; ++i)
      out << "\n  not expected " << Descrivi(atteso, estranei[i]);
    return out.str();
  }

  if (atteso.campo_ordinamento.empty()) {
    for (size_t r = 0; r < atteso.record.size(); ++r) {
      if (atteso.record[r] != letto.record[r]) {
        out << "records out of order from position " << r << ": expected "
            << Descrivi(atteso, atteso.record[r]) << ", found "
            << Descrivi(atteso, letto.record[r]);
        return out.str();
      }
    }
  } else {
    const size_t k = static_cast<size_t>(atteso.IndiceCampo(atteso.campo_ordinamento));
    for (size_t r = 1; r < letto.record.size(); ++r) {
      const TValoreAtteso& prima = letto.record[r - 1][k];
      const TValoreAtteso& dopo = letto.record[r][k];
      const bool in_ordine = !prima || (dopo && std::stoll(*prima) <= std::stoll(*dopo));
      if (!in_ordine) {
        out << "not in " << atteso.campo_ordinamento << " order at position " << r << ": "
            << Testo(prima) << " before " << Testo(dopo);
        return out.str();
      }
    }
  }
  return out.str();
}

// How many records a table file holds, and how many more it keeps marked deleted.
struct TConteggio {
  int64_t record = 0;
  int64_t cancellati = 0;
};

TConteggio Conta(const fs::path& percorso) {
  TmtMemTable tabella(nullptr);
  TmtBinaryStreamFormat formato(nullptr);
  tabella.LoadFromFileViaFormat(percorso, &formato);
  return {tabella.RecordCount(), tabella.Common().MarkedDeletedCount()};
}

// The driver with a fault put after the fix-up, just before the second save, where only the
// run's final verification can still see it; or with the fix-up left out.
class ConversioneGuasta : public TConversione {
 public:
  using TConversione::TConversione;
  std::function<void(TApplication&)> guasto;
  bool salta_conversione = false;

  bool ConvertiTabelle() override {
    const bool riuscita = salta_conversione || TConversione::ConvertiTabelle();
    if (guasto) guasto(Applicazione());
    return riuscita;
  }
};

class EndToEndTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUserDefaultLocale("it_IT"); }

  EndToEndTest() : app(display) {
    app.SetTitle("Quenipor");
    vista.backup = TextFromPath(cartella_backup.path());
  }

  // A generated installation with the data modules and the driver over it, as start-up
  // creates them, and the window made.
  void Prepara(TVarianteArchivio variante, uint32_t seme) {
    TParametriArchivio parametri;
    parametri.cartella = installazione.path();
    parametri.clienti = 80;
    parametri.dichiarazioni = 240;
    parametri.righe_documento = 30;
    parametri.seme = seme;
    parametri.variante = variante;
    manifesto = demo::GeneraArchivio(parametri);
    new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    conversione = std::make_unique<ConversioneGuasta>(app, installazione.path() / "", vista);
    conversione->FormCreate();
  }

  fs::path Percorso(const std::string& relativo) const { return installazione.path() / relativo; }

  // Every file and folder of the installation but the run's own log folder, with its bytes.
  std::map<std::string, std::string> Istantanea() const {
    return test::IstantaneaInstallazione(installazione.path());
  }

  // Checks every file of the manifest; also that each file a phase handles holds every field
  // its table declares, with the declared type and size.
  void VerificaFile() {
    TDcArchivi archivi(nullptr);
    TDcDocumentiGas documenti(nullptr);
    for (const TFileAtteso& atteso : manifesto.file) {
      SCOPED_TRACE(atteso.percorso);
      ASSERT_TRUE(fs::is_regular_file(Percorso(atteso.percorso)));
      if (atteso.byte_invariati) {
        EXPECT_TRUE(test::ReadFile(Percorso(atteso.percorso)) == *atteso.byte_invariati)
            << "a file that no phase may write has changed";
      }
      const TFileLetto letto = Leggi(Percorso(atteso.percorso));
      EXPECT_EQ(Differenze(atteso, letto), "");
      if (atteso.tabella.empty()) continue;
      auto* tabella = dynamic_cast<TmtMemTable*>(archivi.FindComponent(atteso.tabella));
      if (tabella == nullptr)
        tabella = dynamic_cast<TmtMemTable*>(documenti.FindComponent(atteso.tabella));
      ASSERT_NE(tabella, nullptr) << atteso.tabella;
      TFieldDefs& dichiarati = tabella->FieldDefs();
      for (int i = 0; i < dichiarati.Count(); ++i) {
        const TFieldDef* d = dichiarati.Items(i);
        const auto trovato =
            std::find_if(letto.campi.begin(), letto.campi.end(),
                         [&](const auto& c) { return SameText(c.nome, d->Name()); });
        ASSERT_NE(trovato, letto.campi.end()) << "field " << d->Name() << " missing";
        EXPECT_EQ(trovato->tipo, d->DataType()) << d->Name();
        EXPECT_EQ(trovato->dimensione, d->Size()) << d->Name();
      }
    }
  }

  // Every table file of the data folders, under the name it has once the renames are done,
  // with its records.
  std::map<std::string, TConteggio> ContaTabelle() const {
    std::map<std::string, TConteggio> conteggi;
    for (const char* cartella : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
      for (const auto& voce : fs::directory_iterator(installazione / cartella)) {
        std::string nome = voce.path().filename().string();
        if (nome == "DocRegister.ini") continue;
        for (const demo::TRinominaAttesa& r : manifesto.rinomine) {
          if (nome == r.vecchio && !r.vecchio_resta) nome = r.nuovo;
        }
        conteggi[std::string(cartella) + "/" + nome] = Conta(voce.path());
      }
    }
    return conteggi;
  }

  // Every table file on disk is one the manifest knows.
  void VerificaNessunFileEstraneo() {
    for (const char* cartella : {"Tabelle", "AllegatiObbligatori", "Presets"}) {
      for (const auto& voce : fs::directory_iterator(installazione / cartella)) {
        const std::string nome = voce.path().filename().string();
        if (nome == "DocRegister.ini") continue;
        EXPECT_NE(manifesto.Trova(std::string(cartella) + "/" + nome), nullptr)
            << "unexpected file " << cartella << "/" << nome;
      }
    }
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  VistaProva vista;
  std::unique_ptr<ConversioneGuasta> conversione;
  TManifesto manifesto;
};

struct TCasoCompleto {
  const char* nome;
  TVarianteArchivio variante;
  uint32_t seme;
  // The box the register's reading shows when the window is made (empty: none).
  std::string box_registro = {};
};

void PrintTo(const TCasoCompleto& caso, std::ostream* os) { *os << caso.nome; }

class MigrazioneCompletaTest : public EndToEndTest,
                               public ::testing::WithParamInterface<TCasoCompleto> {};

TEST_P(MigrazioneCompletaTest, EveryFileEndsInItsLayoutWithEveryRecord) {
  Prepara(GetParam().variante, GetParam().seme);
  if (!GetParam().box_registro.empty()) {
    ASSERT_EQ(display.boxes.size(), 1u);
    EXPECT_EQ(display.boxes[0].caption, "Registro documenti");
    EXPECT_NE(display.boxes[0].text.find(GetParam().box_registro), std::string::npos)
        << display.boxes[0].text;
    display.boxes.clear();
  }
  const std::map<std::string, TConteggio> prima = ContaTabelle();
  conversione->BtnConvertiClick();

  for (const test::RecordedBox& box : display.boxes) {
    ADD_FAILURE() << "box \"" << Cp1252ToUtf8(box.caption) << "\": " << Cp1252ToUtf8(box.text);
  }
  ASSERT_FALSE(vista.stati.empty());
  EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
  EXPECT_FALSE(vista.converti_abilitato);

  VerificaFile();
  VerificaNessunFileEstraneo();
  // No file ends with fewer records than it came with; only records marked deleted, which the
  // engine never shows, may be gone.
  const std::map<std::string, TConteggio> dopo = ContaTabelle();
  for (const auto& [nome, conteggio] : prima) {
    ASSERT_TRUE(dopo.count(nome)) << nome;
    EXPECT_GE(dopo.at(nome).record, conteggio.record) << nome;
  }

  for (const demo::TRinominaAttesa& r : manifesto.rinomine) {
    EXPECT_TRUE(fs::exists(installazione / "Tabelle" / r.nuovo)) << r.nuovo;
    EXPECT_EQ(fs::exists(installazione / "Tabelle" / r.vecchio), r.vecchio_resta) << r.vecchio;
  }
  ASSERT_TRUE(fs::is_regular_file(installazione / "Versione1.1.0.ver"));
  EXPECT_EQ(fs::file_size(installazione / "Versione1.1.0.ver"), 0u);
  ASSERT_TRUE(fs::is_regular_file(cartella_backup / "TarvelonicaBackup1.1.0.qbz"));
  EXPECT_GT(fs::file_size(cartella_backup / "TarvelonicaBackup1.1.0.qbz"), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Varianti, MigrazioneCompletaTest,
    ::testing::Values(TCasoCompleto{"Completa", TVarianteArchivio::Completa, 7},
                      TCasoCompleto{"AltroSeme", TVarianteArchivio::Completa, 20261215},
                      TCasoCompleto{"TabellaSuDueFile", TVarianteArchivio::TabellaSuDueFile, 11},
                      TCasoCompleto{"ElementoSuFileAltrui", TVarianteArchivio::ElementoSuFileAltrui,
                                    13, "il file 'Norme.dat' della tabella TabellaAllegatoA"}),
    [](const auto& info_caso) { return std::string(info_caso.param.nome); });

// With no thread to be had (the saves in blocks, the save beside the import, the backup's
// compression and its verification would each take some) the run ends the same, every file in
// its layout.
TEST_F(EndToEndTest, WithoutAThreadTheRunEndsTheSame) {
  Prepara(TVarianteArchivio::Completa, 7);
  ScopedThreadLimit no_threads(0);
  conversione->BtnConvertiClick();
  for (const test::RecordedBox& box : display.boxes) {
    ADD_FAILURE() << "box \"" << Cp1252ToUtf8(box.caption) << "\": " << Cp1252ToUtf8(box.text);
  }
  ASSERT_FALSE(vista.stati.empty());
  EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
  VerificaFile();
  VerificaNessunFileEstraneo();
  EXPECT_TRUE(fs::is_regular_file(cartella_backup / "TarvelonicaBackup1.1.0.qbz"));
}

// The generated archive really is what the migration must cope with: without this the checks
// above could pass on an archive that needs no work.
TEST_F(EndToEndTest, GeneratedArchiveNeedsTheMigration) {
  Prepara(TVarianteArchivio::Completa, 7);
  int in_vecchio_layout = 0;
  bool accenti = false;
  bool nulli = false;
  for (const TFileAtteso& atteso : manifesto.file) {
    if (atteso.tabella.empty() || !fs::exists(Percorso(atteso.percorso))) continue;
    const TFileLetto prima = Leggi(Percorso(atteso.percorso));
    if (Differenze(atteso, prima).rfind("fields differ", 0) == 0) ++in_vecchio_layout;
    for (const TRecord& r : prima.record) {
      for (const TValoreAtteso& v : r) {
        nulli = nulli || !v;
        accenti =
            accenti || (v && std::any_of(v->begin(), v->end(), [](char c) { return c & 0x80; }));
      }
    }
  }
  EXPECT_GE(in_vecchio_layout, 15);
  EXPECT_TRUE(accenti);
  EXPECT_TRUE(nulli);
  // Some files keep records marked deleted, in every way a run treats a file: converted, saved
  // again in their own layout, left alone.
  for (const char* file : {"Tabelle/Clienti.dat", "Tabelle/Norme.dat", "Presets/Caldaie.tpa"}) {
    EXPECT_GT(Conta(Percorso(file)).cancellati, 0) << file;
  }
  for (const demo::TRinominaAttesa& r : manifesto.rinomine) {
    EXPECT_TRUE(fs::exists(installazione / "Tabelle" / r.vecchio)) << r.vecchio;
    EXPECT_EQ(fs::exists(installazione / "Tabelle" / r.nuovo), r.vecchio_resta) << r.nuovo;
  }
  EXPECT_FALSE(fs::exists(installazione / "Tabelle" / "Legenda.dat"));
  // The customers are not in name order yet: the sort has records to move.
  const TFileAtteso* clienti = manifesto.Trova("Tabelle/Clienti.dat");
  ASSERT_NE(clienti, nullptr);
  const TFileLetto clienti_prima = Leggi(Percorso("Tabelle/Clienti.dat"));
  const auto colonna = std::find_if(clienti_prima.campi.begin(), clienti_prima.campi.end(),
                                    [](const auto& c) { return c.nome == "Denominazione"; });
  ASSERT_NE(colonna, clienti_prima.campi.end());
  std::vector<TValoreAtteso> nomi_prima, nomi_dopo;
  for (size_t r = 0; r < clienti_prima.record.size(); ++r) {
    nomi_prima.push_back(
        clienti_prima.record[r][static_cast<size_t>(colonna - clienti_prima.campi.begin())]);
    nomi_dopo.push_back(clienti->Valore(r, "Denominazione"));
  }
  EXPECT_NE(nomi_prima, nomi_dopo);

  // The same seed gives the same bytes.
  test::TempDir altra;
  TParametriArchivio parametri;
  parametri.cartella = altra.path();
  parametri.clienti = 80;
  parametri.dichiarazioni = 240;
  parametri.righe_documento = 30;
  parametri.seme = 7;
  demo::GeneraArchivio(parametri);
  for (const TFileAtteso& atteso : manifesto.file) {
    if (!fs::exists(Percorso(atteso.percorso))) continue;
    EXPECT_TRUE(test::ReadFile(altra.path() / atteso.percorso) ==
                test::ReadFile(Percorso(atteso.percorso)))
        << atteso.percorso;
  }
}

// A declarations' file the current release wrote (its layout, its index definitions) is left
// alone by the import and loaded as it is; the save must still write it in customer order, the
// order its table's IndexFieldNames chooses.
TEST_F(EndToEndTest, DeclarationsAlreadyInTheCurrentLayoutComeOutInCustomerOrder) {
  Prepara(TVarianteArchivio::DichiarazioniNelFormatoCorrente, 17);
  const TFileAtteso* atteso = manifesto.Trova("Tabelle/Dichiarazioni.dat");
  ASSERT_NE(atteso, nullptr);
  const TFileLetto prima = Leggi(Percorso(atteso->percorso));
  ASSERT_EQ(Differenze(*atteso, prima).rfind("not in IdCliente order", 0), 0u)
      << "the file must start out of customer order, in the current layout";

  conversione->BtnConvertiClick();
  ASSERT_EQ(vista.stati.back(), "Conversione terminata.");
  EXPECT_EQ(Differenze(*atteso, Leggi(Percorso(atteso->percorso))), "");
}

// A program that writes a table file during the run (a Tarvelonica left open) would lose its
// change under the converted file. Where the platform lets the run keep other writers away
// (Windows) the write is refused and the run goes through; elsewhere the run stops before its
// commit, naming the file, and the archive keeps what that program wrote.
TEST_F(EndToEndTest, AFileChangedByAnotherProgramDuringTheRunStopsItWithNothingChanged) {
  Prepara(TVarianteArchivio::Completa, 7);
  const fs::path caldaie = Percorso("Tabelle/Caldaie.dat");
  bool scritto = false;
  conversione->guasto = [&](TApplication&) {
    std::ofstream altro(caldaie, std::ios::binary | std::ios::app);
    scritto = static_cast<bool>(altro << "x" << std::flush);
  };
  std::map<std::string, std::string> prima = Istantanea();
  prima["Tabelle/Caldaie.dat"] += "x";
  conversione->BtnConvertiClick();
  if (!scritto) {
    EXPECT_TRUE(CurrentFileSystem().OpenReadDeniesWriters()) << "only a guard refuses the write";
    ASSERT_EQ(vista.stati.back(), "Conversione terminata.");
    VerificaFile();
    return;
  }
  ASSERT_EQ(vista.stati.back(), "Errore nella conversione.");
  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].text.rfind("Tabelle\\Caldaie.dat: un altro programma lo ha "
                                        "modificato durante la conversione.",
                                        0),
            0u)
      << display.boxes[0].text;
  EXPECT_TRUE(Istantanea() == prima);
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
}

TEST_F(EndToEndTest, FailingFixUpStopsTheRunWithoutMarker) {
  Prepara(TVarianteArchivio::DataCompilazioneSenzaData, 3);
  const auto prima = Istantanea();
  conversione->BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].caption, "Quenipor");
  EXPECT_EQ(display.boxes[0].text, "TabellaAllegatiObbligatori: Field 'Data' not found.");
  EXPECT_EQ(display.boxes[0].icon, TMsgIcon::Error);
  EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
  EXPECT_EQ(display.boxes[1].text,
            Ansi("Si è verificato un errore in fase di conversione delle tabelle.\n\nNessun file "
                 "dell'archivio è stato modificato. Il backup '") +
                TextFromPath(cartella_backup.path() / "TarvelonicaBackup1.1.0.qbz") +
                Ansi("' contiene l'archivio com'era prima della conversione."));
  EXPECT_EQ(display.boxes[1].icon, TMsgIcon::Error);
  ASSERT_FALSE(vista.stati.empty());
  EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
  EXPECT_EQ(std::count(vista.stati.begin(), vista.stati.end(),
                       "Salvataggio tabelle in corso (fase 2)..."),
            0);
  EXPECT_TRUE(vista.converti_abilitato);
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));

  // Nothing of the archive changed, the file that stopped the run included.
  EXPECT_TRUE(Istantanea() == prima);
  const TFileAtteso* obbligatori = manifesto.Trova("Tabelle/AllegatiObbligatori.dat");
  ASSERT_NE(obbligatori, nullptr);
  ASSERT_TRUE(obbligatori->byte_invariati.has_value());
  EXPECT_TRUE(test::ReadFile(Percorso(obbligatori->percorso)) == *obbligatori->byte_invariati);
}

TEST_F(EndToEndTest, SecondStartIsRefusedByTheMarker) {
  Prepara(TVarianteArchivio::Completa, 5);
  conversione->BtnConvertiClick();
  ASSERT_TRUE(display.boxes.empty());
  const std::string clienti = test::ReadFile(installazione / "Tabelle/Clienti.dat");

  // "Converti" again in the same window.
  conversione->BtnConvertiClick();
  ASSERT_EQ(display.boxes.size(), 1u);
  EXPECT_EQ(display.boxes[0].caption, Ansi("Conversione già effettuata"));
  EXPECT_EQ(display.boxes[0].text, kTestoGiaConvertito);

  // A new start of the program.
  test::RecordingErrorDisplay altro_display;
  TApplication altra_app(altro_display);
  bool finestra_creata = false;
  AvviaTarvelonica(
      altra_app, installazione.path() / "",
      [&](TApplication&, const Path&) { finestra_creata = true; }, [](TApplication&) {});
  EXPECT_FALSE(finestra_creata);
  ASSERT_EQ(altro_display.boxes.size(), 1u);
  EXPECT_EQ(altro_display.boxes[0].caption, Ansi("Conversione già effettuata"));

  EXPECT_TRUE(test::ReadFile(installazione / "Tabelle/Clienti.dat") == clienti);
}

// ---------------------------------------------------------------------------------------------
// The run proves what it wrote: a fault anywhere between the first read of a file and its last
// save stops the run before the marker, naming the file and what differs.

TmtMemTable& Tabella(TApplication& app, const char* modulo, const char* nome) {
  return *dynamic_cast<TmtMemTable*>(app.FindComponent(modulo)->FindComponent(nome));
}

// Moves to the first record whose `campo` has a value.
TField& PrimoValore(TmtMemTable& tabella, const char* campo) {
  for (tabella.First(); tabella.FieldByName(campo)->IsNull(); tabella.Next()) {
  }
  return *tabella.FieldByName(campo);
}

struct TCasoGuasto {
  const char* nome;
  std::function<void(TApplication&)> guasto;
  bool salta_conversione;
  std::string differenza;  // what the box must say
};

void PrintTo(const TCasoGuasto& caso, std::ostream* os) { *os << caso.nome; }

class VerificaFinaleTest : public EndToEndTest,
                           public ::testing::WithParamInterface<TCasoGuasto> {};

TEST_P(VerificaFinaleTest, AFaultBeforeTheLastSaveStopsTheRunNamingTheFile) {
  Prepara(TVarianteArchivio::Completa, 7);
  const auto prima = Istantanea();
  conversione->guasto = GetParam().guasto;
  conversione->salta_conversione = GetParam().salta_conversione;
  conversione->BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].caption, "Quenipor");
  EXPECT_EQ(display.boxes[0].text.rfind("La verifica dei file convertiti ha trovato differenze "
                                        "rispetto agli originali:\n",
                                        0),
            0u)
      << display.boxes[0].text;
  EXPECT_NE(display.boxes[0].text.find(GetParam().differenza), std::string::npos)
      << display.boxes[0].text;
  EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
  EXPECT_EQ(display.boxes[1].text.rfind(
                Ansi("Si è verificato un errore in fase di verifica delle tabelle convertite: la "
                     "conversione non è stata completata.\n\nNessun file dell'archivio è stato "
                     "modificato."),
                0),
            0u)
      << display.boxes[1].text;
  EXPECT_TRUE(Istantanea() == prima) << "the archive is as it was";
  EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
  EXPECT_TRUE(vista.converti_abilitato);
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
  // The summary in the "Debug" folder keeps the verdict.
  const std::string riepilogo =
      test::ReadFile(installazione / "Debug" / "RiepilogoConversione.log");
  EXPECT_NE(riepilogo.find("verifica: NON SUPERATA: " +
                           GetParam().differenza.substr(GetParam().differenza.find(": ") + 2)),
            std::string::npos)
      << riepilogo;
}

INSTANTIATE_TEST_SUITE_P(
    Guasti, VerificaFinaleTest,
    ::testing::Values(
        TCasoGuasto{"RecordPerso",
                    [](TApplication& app) {
                      TmtMemTable& clienti = Tabella(app, "DcArchivi", "TabellaClienti");
                      clienti.Last();
                      clienti.Delete();
                    },
                    false,
                    "Tabelle\\Clienti.dat: 80 record nel file originale, 79 in quello convertito"},
        TCasoGuasto{"RecordAggiunto",
                    [](TApplication& app) {
                      TmtMemTable& norme = Tabella(app, "DcArchivi", "TabellaNorme");
                      norme.Append();
                      norme.FieldByName("Norma")->SetAsString("UNI 7129");
                      norme.Post();
                    },
                    false,
                    "Tabelle\\Norme.dat: 30 record nel file originale, 31 in quello convertito"},
        TCasoGuasto{"TestoCambiato",
                    [](TApplication& app) {
                      TmtMemTable& clienti = Tabella(app, "DcArchivi", "TabellaClienti");
                      TField& nome = PrimoValore(clienti, "Denominazione");
                      clienti.Edit();
                      nome.SetAsString(nome.AsString() + "x");
                      clienti.Post();
                    },
                    false,
                    "Tabelle\\Clienti.dat: i valori dei campi Denominazione non corrispondono"},
        // In the table the fix-up has just changed, which the last save writes again.
        TCasoGuasto{"NumeroCambiatoNellUltimoBit",
                    [](TApplication& app) {
                      TmtMemTable& allegati =
                          Tabella(app, "DcDocumentiGas", "TabellaAllegatiObbligatori");
                      TField& portata = PrimoValore(allegati, "PortataImpianto");
                      allegati.Edit();
                      portata.SetAsFloat(std::nextafter(portata.AsFloat(), 1e300));
                      allegati.Post();
                    },
                    false,
                    "Tabelle\\AllegatiObbligatori.dat: i valori dei campi PortataImpianto non "
                    "corrispondono"},
        TCasoGuasto{"ValoriScambiatiTraRecord",
                    [](TApplication& app) {
                      // Two different descriptions trade places: each column keeps its values.
                      TmtMemTable& norme = Tabella(app, "DcArchivi", "TabellaNorme");
                      TField& descrizione = PrimoValore(norme, "Descrizione");
                      const std::string primo = descrizione.AsString();
                      int passi = 0;
                      do {
                        norme.Next();
                        ++passi;
                      } while (descrizione.IsNull() || descrizione.AsString() == primo);
                      const std::string secondo = descrizione.AsString();
                      norme.Edit();
                      descrizione.SetAsString(primo);
                      norme.Post();
                      for (; passi > 0; --passi) norme.Prior();
                      norme.Edit();
                      descrizione.SetAsString(secondo);
                      norme.Post();
                    },
                    false, "Tabelle\\Norme.dat: i record non corrispondono"},
        TCasoGuasto{"ConversioneMancata",
                    {},
                    true,
                    "Tabelle\\AllegatiObbligatori.dat: i valori dei campi Data non corrispondono"}),
    [](const auto& info_caso) { return std::string(info_caso.param.nome); });

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// What a run does to the files, phase by phase: which files it opens to read and which it
// writes (a new image put in place of a file), and every write that left a file with the very
// bytes it held. A phase sees it as a layer over the file system it works through (a run's
// staging one), so names are the table files' own. The check and the verification read files
// on several threads: what is noted is noted under a lock.
struct DiscoOsservato {
  std::mutex mutex;
  std::map<std::string, std::multiset<std::string>> letti;    // phase -> file names
  std::map<std::string, std::multiset<std::string>> scritti;  // phase -> file names
  std::vector<std::string> scritture_inutili;

  class Strato : public test::ForwardingFileSystem {
   public:
    Strato(DiscoOsservato& disco, std::string fase, FileSystem& sotto)
        : ForwardingFileSystem(sotto), disco_(disco), fase_(std::move(fase)) {}
    std::unique_ptr<FileHandle> Open(const Path& p, FileMode m) override {
      if (m == FileMode::OpenRead && EFileDiTabella(p)) {
        const std::lock_guard<std::mutex> lock(disco_.mutex);
        disco_.letti[fase_].insert(p.filename().string());
      }
      return target().Open(p, m);
    }
    bool RenameReplace(const Path& from, const Path& to) override {
      if (EFileDiTabella(to)) {
        const bool inutile = target().FileExists(to) && Contenuto(from) == Contenuto(to);
        const std::lock_guard<std::mutex> lock(disco_.mutex);
        disco_.scritti[fase_].insert(to.filename().string());
        if (inutile) disco_.scritture_inutili.push_back(fase_ + ": " + to.filename().string());
      }
      return target().RenameReplace(from, to);
    }

   private:
    std::string Contenuto(const Path& p) {
      std::string byte;
      if (std::unique_ptr<FileHandle> f = target().Open(p, FileMode::OpenRead)) {
        char blocco[65536];
        for (int64_t n; (n = f->Read(blocco, sizeof blocco)) > 0;) {
          byte.append(blocco, static_cast<size_t>(n));
        }
      }
      return byte;
    }
    static bool EFileDiTabella(const Path& p) {
      const std::string estensione = p.extension().string();
      return estensione == ".dat" || estensione == ".tpa" || estensione == ".tpm";
    }
    DiscoOsservato& disco_;
    std::string fase_;
  };
};

// The driver telling the file system which phase is running, and counting the loads of the
// data modules' tables in the load phase.
class ConversioneOsservata : public TConversione {
 public:
  ConversioneOsservata(TApplication& app, const Path& cartella, TVistaConversione& vista,
                       DiscoOsservato& disco)
      : TConversione(app, cartella, vista), disco_(disco) {}
  std::map<std::string, int> caricamenti;  // table name -> loads from a file

  bool ImportaTabelle() override {
    return In("import", [this] { return TConversione::ImportaTabelle(); });
  }
  bool SalvaTabelle() override {
    return In(++salvataggi_ == 1 ? "save 1" : "save 2",
              [this] { return TConversione::SalvaTabelle(); });
  }
  bool CaricaTabelle() override {
    std::vector<TmtMemTable*> tabelle;
    for (const char* modulo : {"DcArchivi", "DcDocumentiGas"}) {
      TComponent* m = Applicazione().FindComponent(modulo);
      for (int i = 0; i < m->ComponentCount(); ++i) {
        if (auto* t = dynamic_cast<TmtMemTable*>(m->Components(i))) {
          const std::string nome = t->Name();
          t->OnLoad = [this, nome](TDataSet*, TmtMemTableStorageType, TStream&) {
            ++caricamenti[nome];
          };
          tabelle.push_back(t);
        }
      }
    }
    const bool riuscita = In("load", [this] { return TConversione::CaricaTabelle(); });
    for (TmtMemTable* t : tabelle) t->OnLoad = nullptr;
    return riuscita;
  }
  bool VerificaTabelle() override {
    return In("verification", [this] { return TConversione::VerificaTabelle(); });
  }

 private:
  bool In(const char* fase, const std::function<bool()>& passo) {
    DiscoOsservato::Strato strato(disco_, fase, CurrentFileSystem());
    const ScopedFileSystem in_fase(strato);
    return passo();
  }
  DiscoOsservato& disco_;
  int salvataggi_ = 0;
};

// The check's reading of a file is the run's one reading of it before the import; a file is
// written only when its bytes change, and the load phase reads back only the tables whose
// records the run does not already hold as their file stores them.
TEST_F(EndToEndTest, FilesAreReadAndWrittenOnlyAsOftenAsTheResultNeeds) {
  Prepara(TVarianteArchivio::Completa, 7);
  DiscoOsservato disco;
  ConversioneOsservata osservata(app, installazione.path() / "", vista, disco);
  osservata.FormCreate();
  osservata.BtnConvertiClick();
  ASSERT_EQ(vista.stati.back(), "Conversione terminata.");
  VerificaFile();

  EXPECT_THAT(disco.scritture_inutili, ::testing::IsEmpty());
  // The import works from what the check read.
  EXPECT_THAT(disco.letti["import"], ::testing::IsEmpty());
  // The first save follows the import: it only makes the file that was missing.
  EXPECT_THAT(disco.scritti["save 1"], ::testing::ElementsAre("Legenda.dat"));
  // Converted by the import and left as they are since: written once, never loaded again, and
  // not even read to compare, as the run knows what they hold.
  for (const char* file : {"Caldaie.dat", "Dichiarazioni.dat", "AllegatoA.dat"}) {
    EXPECT_EQ(disco.scritti["import"].count(file), 1u) << file;
    EXPECT_EQ(disco.scritti["save 2"].count(file), 0u) << file;
    for (const char* fase : {"save 1", "load", "save 2"}) {
      EXPECT_EQ(disco.letti[fase].count(file), 0u) << fase << ": " << file;
    }
  }
  EXPECT_EQ(osservata.caricamenti["TabellaCaldaie"], 0);
  EXPECT_EQ(osservata.caricamenti["TabellaDichiarazioni"], 0);
  // Loaded as the phases say: the customers to be sorted, the files the import left alone.
  EXPECT_EQ(osservata.caricamenti["TabellaClienti"], 1);
  EXPECT_EQ(osservata.caricamenti["TabellaNorme"], 1);
  EXPECT_EQ(osservata.caricamenti["TabellaAllegatiObbligatori"], 1);
  // The plan loads that table twice; the second time it holds what the first gave it, and the
  // file is not even read to compare.
  EXPECT_EQ(disco.letti["load"].count("AllegatiObbligatori.dat"), 1u);
  // Every file written is read back once more by the verification.
  for (const auto& [fase, scritti] : disco.scritti) {
    for (const std::string& file : scritti) {
      EXPECT_GE(disco.letti["verification"].count(file), 1u) << fase << ": " << file;
    }
  }
}

// The file system the import works through, except that a converted image cannot be put in
// the place of one file.
class DiscoCheRifiuta : public test::ForwardingFileSystem {
 public:
  DiscoCheRifiuta(std::string nome, FileSystem& sotto)
      : ForwardingFileSystem(sotto), nome_(std::move(nome)) {}
  bool RenameReplace(const Path& from, const Path& to) override {
    if (to.filename().string() == nome_) return false;
    return target().RenameReplace(from, to);
  }

 private:
  std::string nome_;
};

// A converted file that cannot be written stops the import naming that file, though the
// import may have gone on to the next file's records while it was being written: neither file
// changes, and the run ends without the marker.
TEST_F(EndToEndTest, AConvertedFileThatCannotBeWrittenStopsTheImportNamingIt) {
  Prepara(TVarianteArchivio::Completa, 7);
  class ImportCheFallisce : public TConversione {
   public:
    using TConversione::TConversione;
    bool ImportaTabelle() override {
      DiscoCheRifiuta disco("AllegatoA.dat", CurrentFileSystem());
      const ScopedFileSystem scope(disco);
      return TConversione::ImportaTabelle();
    }
  } conversione_import(app, installazione.path() / "", vista);
  conversione_import.FormCreate();
  const fs::path allegato_a = installazione / "Tabelle" / "AllegatoA.dat";
  const auto prima = Istantanea();
  conversione_import.BtnConvertiClick();

  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].text,
            "Tabelle\\AllegatoA.dat: Cannot create file " + TextFromPath(allegato_a) + ".");
  EXPECT_EQ(display.boxes[1].text.rfind(
                Ansi("Si è verificato un errore in fase di importazione delle tabelle.\n\nNessun "
                     "file dell'archivio è stato modificato."),
                0),
            0u)
      << display.boxes[1].text;
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
  EXPECT_TRUE(Istantanea() == prima) << "the archive is as it was";
}

}  // namespace
}  // namespace qp
