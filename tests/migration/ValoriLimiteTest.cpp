// Values at the edge of what a table file keeps, through a whole run on a generated
// installation. A date or time of 0.0 is written as a value and read back as null, so a run
// that meets one (kept as the file has it, or made by a conversion through text) must expect
// the null the file will hold, and end. A BCD number at the currency limits must come back as
// it was; one beyond them must stop the run at the check, before anything changes, naming the
// file, the record and the field.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ArchivioDemo.h"
#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Collation.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "platform/Application.h"
#include "platform/Text.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "support/ConversioneProva.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

namespace fs = std::filesystem;
using test::FileValue;
using test::kNull;
using test::StoredField;
using test::TableFileBuilder;

using VistaProva = test::VistaRegistrata;

// A field of a document table as a file stores it, when not as the table declares it.
struct TCampoNelFile {
  const char* nome;
  const char* tipo;  // the stored type name
  int dimensione;
};

class ValoriLimiteTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { SetUserDefaultLocale("it_IT"); }

  ValoriLimiteTest() : app(display) {
    app.SetTitle("Quenipor");
    vista.backup = TextFromPath(cartella_backup.path());
    demo::TParametriArchivio parametri;
    parametri.cartella = installazione.path();
    parametri.clienti = 6;
    parametri.dichiarazioni = 12;
    parametri.righe_documento = 4;
    parametri.righe_elenco = 2;
    parametri.seme = 7;
    demo::GeneraArchivio(parametri);
    new TDcArchivi(&app);
    documenti = new TDcDocumentiGas(&app);
  }

  // Replaces "Tabelle\<file>" by one in the layout of `tabella` (with `diverso` in place of the
  // declared field of its name, and `in_piu` after the declared ones), holding one record per
  // entry of `valori`: IdDichiarazione 1, 2, ..., its value in `campo`, every other field null.
  void ScriviFile(const std::string& file, const char* tabella, int versione,
                  std::optional<TCampoNelFile> diverso, std::optional<TCampoNelFile> in_piu,
                  const std::string& campo, const std::vector<FileValue>& valori) {
    TFieldDefs& dichiarati =
        dynamic_cast<TmtMemTable*>(documenti->FindComponent(tabella))->FieldDefs();
    TableFileBuilder builder(versione);
    std::vector<std::string> campi;
    for (int i = 0; i < dichiarati.Count(); ++i) {
      const TFieldDef& d = *dichiarati.Items(i);
      if (diverso && SameText(d.Name(), diverso->nome)) {
        builder.Field(diverso->nome, diverso->tipo, diverso->dimensione);
      } else {
        builder.Field(d.Name(), FieldTypeNames[d.DataType()], d.Size());
      }
      campi.push_back(d.Name());
    }
    if (in_piu) {
      builder.Field(in_piu->nome, in_piu->tipo, in_piu->dimensione);
      campi.push_back(in_piu->nome);
    }
    for (size_t r = 0; r < valori.size(); ++r) {
      std::vector<FileValue> record(campi.size(), kNull);
      for (size_t i = 0; i < campi.size(); ++i) {
        if (campi[i] == "IdDichiarazione") record[i] = static_cast<int>(r + 1);
        if (campi[i] == campo) record[i] = valori[r];
      }
      builder.Record(record);
    }
    test::WriteFile(installazione / "Tabelle" / file, builder.Bytes());
  }

  // The values of `campo` in "Tabelle\<file>", by record, as the engine reads them back.
  std::vector<std::optional<double>> Valori(const std::string& file, const std::string& campo) {
    TmtMemTable tabella(nullptr);
    TmtBinaryStreamFormat formato(nullptr);
    tabella.LoadFromFileViaFormat(installazione / "Tabelle" / file, &formato);
    std::vector<std::optional<double>> valori;
    TField* f = tabella.FieldByName(campo);
    for (tabella.First(); !tabella.Eof(); tabella.Next()) {
      valori.push_back(f->IsNull()              ? std::nullopt
                       : f->DataType() == ftBCD ? std::optional<double>(f->AsFloat())
                                                : std::optional<double>(f->AsDateTime()));
    }
    return valori;
  }

  void Converti() {
    TConversione conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();
    conversione.BtnConvertiClick();
  }

  void EsitoRiuscito() {
    for (const test::RecordedBox& box : display.boxes) {
      ADD_FAILURE() << "box \"" << Cp1252ToUtf8(box.caption) << "\": " << Cp1252ToUtf8(box.text);
    }
    ASSERT_FALSE(vista.stati.empty());
    EXPECT_EQ(vista.stati.back(), "Conversione terminata.");
    EXPECT_TRUE(fs::exists(installazione / "Versione1.1.0.ver"));
  }

  test::TempDir installazione;
  test::TempDir cartella_backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  VistaProva vista;
  TDcDocumentiGas* documenti = nullptr;
};

// One date or time that ends as 0.0 in memory, where the file keeps its table's layout (the
// value carried exactly) or the import rewrites it (the value carried through its text).
struct TCasoZero {
  const char* nome;
  const char* file;
  const char* tabella;
  const char* campo;
  std::optional<TCampoNelFile> nel_file;  // the field as the file stores it, when retyped
  FileValue zero;                         // what ends as 0.0
  FileValue altro;                        // an ordinary value beside it
  double altro_dopo;                      // that value's date-time after the run
};

void PrintTo(const TCasoZero& caso, std::ostream* os) { *os << caso.nome; }

class DataZeroTest : public ValoriLimiteTest, public ::testing::WithParamInterface<TCasoZero> {};

TEST_P(DataZeroTest, EndsAsNullAndTheRunCompletes) {
  const TCasoZero& caso = GetParam();
  ScriviFile(caso.file, caso.tabella, 251, caso.nel_file, std::nullopt, caso.campo,
             {caso.zero, caso.altro});
  Converti();
  EsitoRiuscito();
  const std::vector<std::optional<double>> dopo = Valori(caso.file, caso.campo);
  ASSERT_EQ(dopo.size(), 2u);
  EXPECT_EQ(dopo[0], std::nullopt);
  ASSERT_TRUE(dopo[1].has_value());
  EXPECT_NEAR(*dopo[1], caso.altro_dopo, 1e-9);
}

constexpr double kOra = 8.5 / 24;  // 08:30

INSTANTIATE_TEST_SUITE_P(
    Casi, DataZeroTest,
    ::testing::Values(
        // Kept in the table's layout: stored values that a field holds as 0.0.
        TCasoZero{"DataDiMezzoGiorno", "AllegatoG.dat", "TabellaAllegatoG", "DataControllo",
                  std::nullopt, 0.5, 39462.0, 39462.0},
        TCasoZero{"OraUnSoffioPrimaDiMezzanotte", "AllegatoG.dat", "TabellaAllegatoG", "OraArrivo",
                  std::nullopt, 0.9999999999, kOra, kOra},
        TCasoZero{"IstanteDiUnNanoGiorno", "AllegatoI.dat", "TabellaAllegatoI", "Data",
                  std::nullopt, 1e-9, 39462.5, 39462.5},
        // Rewritten by the import: texts and values that convert to 0.0.
        TCasoZero{"TestoMezzanotteInOra", "AllegatoG.dat", "TabellaAllegatoG", "OraArrivo",
                  TCampoNelFile{"OraArrivo", "String", 8}, "00:00:00", "08:30:00", kOra},
        TCasoZero{"TestoMezzanotteCortoInOra", "AllegatoG.dat", "TabellaAllegatoG", "OraArrivo",
                  TCampoNelFile{"OraArrivo", "String", 8}, "00:00", "08:30", kOra},
        TCasoZero{"TestoDelPrimoGiornoInData", "AllegatoG.dat", "TabellaAllegatoG", "DataControllo",
                  TCampoNelFile{"DataControllo", "String", 10}, "30/12/1899", "15/01/2008",
                  39462.0},
        TCasoZero{"TestoDelPrimoGiornoInDataOra", "AllegatoI.dat", "TabellaAllegatoI", "Data",
                  TCampoNelFile{"Data", "String", 19}, "30/12/1899", "15/01/2008 12:00:00",
                  39462.5},
        TCasoZero{"MezzoSecondoInDataOra", "AllegatoI.dat", "TabellaAllegatoI", "Data",
                  TCampoNelFile{"Data", "Time", 0}, 0.5 / 86400, kOra, kOra}),
    [](const auto& info_caso) { return std::string(info_caso.param.nome); });

// The doubles nearest the currency limits, in a BCD field the file has besides its table's
// layout (kept, and saved again since the run writes the current format version).
TEST_F(ValoriLimiteTest, BcdAtTheCurrencyLimitsComesBackAsItWas) {
  const double limite = 922337203685477.58;
  const std::vector<std::optional<double>> valori = {limite, -limite, 0.3, std::nullopt};
  ScriviFile("AllegatoG.dat", "TabellaAllegatoG", 250, std::nullopt,
             TCampoNelFile{"Importo", "BCD", 0}, "Importo", {limite, -limite, 0.3, kNull});
  Converti();
  EsitoRiuscito();
  const std::string scritto = test::ReadFile(installazione / "Tabelle" / "AllegatoG.dat");
  EXPECT_EQ(scritto.substr(4, 3), std::string("\x03\xFB\x00", 3)) << "not written again";
  EXPECT_EQ(Valori("AllegatoG.dat", "Importo"), valori);
}

TEST_F(ValoriLimiteTest, BcdBeyondTheCurrencyLimitsStopsTheRunBeforeAnyChange) {
  ScriviFile("AllegatoG.dat", "TabellaAllegatoG", 251, std::nullopt,
             TCampoNelFile{"Importo", "BCD", 0}, "Importo", {12.5, 1e300});
  const std::string prima = test::ReadFile(installazione / "Tabelle" / "AllegatoG.dat");
  Converti();
  ASSERT_EQ(display.boxes.size(), 2u);
  EXPECT_EQ(display.boxes[0].text,
            "Tabelle\\AllegatoG.dat: record 2, campo Importo: '1E300' is not a valid BCD value "
            "for field 'Importo'");
  EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
  EXPECT_EQ(vista.stati.back(), "Errore nella conversione.");
  EXPECT_EQ(test::ReadFile(installazione / "Tabelle" / "AllegatoG.dat"), prima);
  EXPECT_FALSE(fs::exists(installazione / "Versione1.1.0.ver"));
  EXPECT_FALSE(fs::exists(cartella_backup / "TarvelonicaBackup1.1.0.qbz"));
}

}  // namespace
}  // namespace qp
