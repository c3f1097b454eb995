// Keys that repeat under a unique index a file is loaded with stop the run in its check, before
// anything changes, naming the file, the index, the record and the value; without the check
// the load phase would stop on them after the renames and the first save.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "migration/driver/Conversione.h"
#include "migration/tables/SupportoTabelle.h"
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
using test::TableFileBuilder;

using VistaMuta = test::VistaRegistrata;

// One customer as stored: its key values and its status (3: marked deleted).
struct Cliente {
  // Goes into "IdCliente", as the next one goes into "Denominazione"; every other column of the
  // record is written null.
  FileValue id;
  FileValue denominazione;
  int stato = 0;
};

// Each case writes one Clienti.dat and puts it to two judges: a plain load into a separate data
// module, and a whole conversion through the form. The table's index definitions and
// `unico_dichiarato` have to be set alike for both, or their answers could not be compared.
class ControlloDuplicatiTest : public ::testing::Test {
 protected:
  ControlloDuplicatiTest() : app(display) {
    app.SetTitle("Quenipor");
    // Kept because ScriviClienti reads the column layout from its table and each case resets that
    // table's index definitions.
    archivi = new TDcArchivi(&app);
    new TDcDocumentiGas(&app);
    fs::create_directories(installazione / "Tabelle");
    vista.backup = TextFromPath(backup.path());
  }

  // "Clienti.dat" in its table's layout (or without "Via", which the import then rewrites),
  // with one stored index definition when `indice` names one.
  void ScriviClienti(const std::vector<Cliente>& clienti, const std::string& indice,
                     const std::string& campi, unsigned opzioni, bool senza_via = false) {
    TmtMemTable& tabella = *archivi->TabellaClienti;
    TableFileBuilder file(251);
    std::vector<std::string> nomi;
    for (int i = 0; i < tabella.FieldCount(); ++i) {
      const TField& f = *tabella.Fields(i);
      // The name is skipped in `nomi` as well, which keeps the values built below in step with the
      // stored columns.
      if (senza_via && f.FieldName() == "Via") continue;
      file.Field(test::StoredField(f.FieldName(), FieldTypeNames[f.DataType()], f.Size()));
      nomi.push_back(f.FieldName());
    }
    // With no name the file stores no index at all, which is how a case leaves the table's own
    // definitions in force.
    if (!indice.empty()) file.Index(indice, campi, opzioni);
    for (const Cliente& c : clienti) {
      std::vector<FileValue> valori;
      for (const std::string& nome : nomi) {
        valori.push_back(nome == "IdCliente"       ? c.id
                         : nome == "Denominazione" ? c.denominazione
                                                   : FileValue(kNull));
      }
      // Records are stored in the order of the vector, so the record numbers in the expected
      // messages are positions in `clienti` counted from 1.
      file.Record(valori, c.stato);
    }
    file.WriteTo(installazione / "Tabelle" / "Clienti.dat");
  }

  // Whether the load phase's own load of the file, into its table through the data module's
  // format, fails.
  bool IlCaricamentoFallisce() {
    // An application, display and data module of its own keep this trial load away from the ones
    // the conversion is about to use.
    test::RecordingErrorDisplay altro_display;
    TApplication altra(altro_display);
    auto* moduli = new TDcArchivi(&altra);
    // Repeats on the new module what the test adds to `archivi`; without it the load would not
    // know of the table's unique index and would accept the repeated key.
    if (unico_dichiarato) {
      moduli->TabellaClienti->IndexDefs().Add("IdUnico", "IdCliente", ixUnique);
    }
    try {
      CaricaSeEsiste(*moduli->TabellaClienti, installazione.path(), "Clienti.dat", true,
                     *moduli->SaveFormat);
      return false;
    } catch (const std::exception&) {
      // Any standard exception counts, not only one about a duplicate: the answer tells that the
      // load fails, not why.
      return true;
    }
  }

  // Present after a run that went through and absent after one that was stopped, so the test reads
  // the outcome from it.
  fs::path Marcatore() const { return installazione / "Versione1.1.0.ver"; }

  test::TempDir installazione;
  test::TempDir backup;
  test::RecordingErrorDisplay display;
  TApplication app;
  TDcArchivi* archivi;
  VistaMuta vista;
  // Copied from the case before IlCaricamentoFallisce is called, which has no other way to know of
  // it.
  bool unico_dichiarato = false;
};

TEST_F(ControlloDuplicatiTest, RepeatedKeysUnderTheLoadsUniqueIndexesStopTheCheck) {
  constexpr unsigned kUnico = test::kIndexUnique;
  struct Caso {
    const char* nome;
    std::vector<Cliente> clienti;
    // Several fields are separated by ";", and a field may carry option letters after ":". The
    // message lists the names without the letters and separated by commas: "Denominazione:C" is
    // reported as "Denominazione".
    std::string indice, campi;
    unsigned opzioni;
    bool unico_dichiarato;  // the table declares a unique index and the file stores none
    bool senza_via;         // the import rewrites the file
    std::string atteso;     // the box's text after the file's name; empty: the run goes through
  };
  // The message names the first record, in file order, whose key was already met, and then the
  // record that had it. With the keys 5, 7, 9, 7, 5 that is record 4 (value 7, like record 2) and
  // not record 5 (value 5, like record 1), even though the index is descending. With two fields
  // the whole pair has to repeat: 1;A, 1;B and 2;A all differ, and only the fourth record, 1;A
  // again, is a duplicate.
  const Caso casi[] = {
      {"letter case ignored by the index",
       {{1, "Rossi"}, {2, "Bianchi"}, {3, "ROSSI"}},
       "IxNome",
       "Denominazione",
       kUnico | test::kIndexCaseInsensitive,
       false,
       false,
       "valore duplicato nell'indice univoco IxNome (campi Denominazione): record 3, valore "
       "\"ROSSI\" (come il record 1)"},
      {"letter case ignored by the field's option letter",
       {{1, "Rossi"}, {2, "ROSSI"}},
       "IxNome",
       "Denominazione:C",
       kUnico,
       false,
       false,
       "valore duplicato nell'indice univoco IxNome (campi Denominazione): record 2, valore "
       "\"ROSSI\" (come il record 1)"},
      {"letter case counts",
       {{1, "Rossi"}, {2, "ROSSI"}},
       "IxNome",
       "Denominazione",
       kUnico,
       false,
       false,
       ""},
      {"the earliest repeat of several",
       {{5, "a"}, {7, "b"}, {9, "c"}, {7, "d"}, {5, "e"}},
       "IxId",
       "IdCliente",
       kUnico | test::kIndexDescending,
       false,
       false,
       "valore duplicato nell'indice univoco IxId (campi IdCliente): record 4, valore \"7\" "
       "(come il record 2)"},
      {"two fields",
       {{1, "A"}, {1, "B"}, {2, "A"}, {1, "A"}},
       "IxDoppio",
       "IdCliente;Denominazione",
       kUnico,
       false,
       false,
       "valore duplicato nell'indice univoco IxDoppio (campi IdCliente, Denominazione): record "
       "4, valore \"1;A\" (come il record 1)"},
      {"a record marked deleted is in the load's index too",
       {{1, "Rossi"}, {2, "Verdi", 3}, {3, "Verdi"}},
       "IxNome",
       "Denominazione",
       kUnico,
       false,
       false,
       "valore duplicato nell'indice univoco IxNome (campi Denominazione): record 3, valore "
       "\"Verdi\" (come il record 2)"},
      {"not unique", {{1, "Rossi"}, {2, "Rossi"}}, "IxNome", "Denominazione", 0, false, false, ""},
      {"the table's own unique index, the file storing none",
       {{1, "Rossi"}, {1, "Verdi"}},
       "",
       "",
       0,
       true,
       false,
       "valore duplicato nell'indice univoco IdUnico (campi IdCliente): record 2, valore \"1\" "
       "(come il record 1)"},
      {"the file's index replaces the table's",
       {{1, "Rossi"}, {1, "Verdi"}},
       "IxNome",
       "Denominazione",
       kUnico,
       true,
       false,
       ""},
      {"a file the import rewrites: read whole, its own unique index refuses it",
       {{1, "Rossi"}, {2, "Rossi"}},
       "IxNome",
       "Denominazione",
       kUnico,
       false,
       true,
       "Duplicate index value. Operation aborted. (indice IxNome, campi Denominazione, valore "
       "\"Rossi\")"},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    fs::remove(Marcatore());
    // A case that goes through can leave its marker and backup here, and the next stopped case
    // checks that neither exists.
    fs::remove(backup / "TarvelonicaBackup1.1.0.qbz");
    display.boxes.clear();
    unico_dichiarato = caso.unico_dichiarato;
    // Starts each case from the same definitions, whatever the cases before it added or loaded.
    archivi->TabellaClienti->IndexDefs().Clear();
    // Covers the same field as "IdUnico", yet the case with the ids 1 and 1 expects the message to
    // name "IdUnico". When the file stores "IxNome", the same two ids go through, as neither
    // definition of the table is then applied.
    archivi->TabellaClienti->IndexDefs().Add("IndiceClienti", "IdCliente", ixPrimary);
    if (caso.unico_dichiarato) {
      archivi->TabellaClienti->IndexDefs().Add("IdUnico", "IdCliente", ixUnique);
    }
    ScriviClienti(caso.clienti, caso.indice, caso.campi, caso.opzioni, caso.senza_via);
    // What the check says agrees with what the load itself would do.
    if (!caso.senza_via) {
      EXPECT_EQ(IlCaricamentoFallisce(), !caso.atteso.empty());
    }
    // Taken after the file is written and the trial load is done, so that only what the conversion
    // does can make a difference.
    const auto prima = test::IstantaneaInstallazione(installazione.path());

    TConversione conversione(app, installazione.path() / "", vista);
    conversione.FormCreate();
    conversione.BtnConvertiClick();

    if (caso.atteso.empty()) {
      EXPECT_TRUE(fs::exists(Marcatore()));
      // No box is expected on a run that goes through; one that appears fails the test with its
      // own text, which tells why.
      for (const test::RecordedBox& b : display.boxes) ADD_FAILURE() << b.text;
      continue;
    }
    // The first box carries the duplicate found, the second the general error. A wrong count ends
    // the whole test, as the lines below index both boxes.
    ASSERT_EQ(display.boxes.size(), 2u);
    EXPECT_EQ(display.boxes[0].text, "Tabelle\\Clienti.dat: " + caso.atteso);
    EXPECT_EQ(display.boxes[1].caption, "Errore conversione");
    EXPECT_EQ(test::IstantaneaInstallazione(installazione.path()), prima);
    // The stop comes before the backup is made, not just before the tables change.
    EXPECT_FALSE(fs::exists(backup / "TarvelonicaBackup1.1.0.qbz"));
    EXPECT_FALSE(fs::exists(Marcatore()));
  }
}

}  // namespace
}  // namespace qp
