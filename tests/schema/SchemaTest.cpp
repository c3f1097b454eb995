/*
 * Checks the tables that two data modules create in their constructors: that they open empty,
 * which index is current, which labels, types and sizes their fields carry, and how a master link
 * fills and filters rows. Each test gets a new application with both modules, finds tables by
 * component name, and, where the stored form matters, sends a table through a memory stream into a
 * blank one. The expected names, types and sizes are literals, so a changed declaration needs a
 * matching change here.
 */
#include <gtest/gtest.h>

#include <memory>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/Index.h"
#include "engine/MemTable.h"
#include "platform/Application.h"
#include "schema/DataArchivi.h"
#include "schema/DataDocumentiGas.h"
#include "schema/ModuleDeclaration.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

class SchemaTest : public ::testing::Test {
 protected:
  SchemaTest() : app(display) {
    archivi = new TDcArchivi(&app);
    documenti = new TDcDocumentiGas(&app);
  }

  // Searches archivi first and turns to documenti only when nothing there casts to a table, so a
  // name present in both would give the one from archivi.
  TmtMemTable* Table(const char* name) {
    if (auto* t = dynamic_cast<TmtMemTable*>(archivi->FindComponent(name))) return t;
    return ModuleTable(*documenti, name);
  }

  // The field definitions a table file written from `table` carries.
  std::unique_ptr<TmtMemTable> SavedAndReloaded(TmtMemTable* table) {
    // Saving uses the SaveFormat of archivi even for a table of documenti, while loading uses a
    // newly built binary format, so the two must agree on the layout. The copy is made without an
    // owner, which leaves the unique_ptr as the only one to delete it.
    TMemoryStream stream;
    table->SaveToStreamViaFormat(stream, archivi->SaveFormat);
    auto copy = std::make_unique<TmtMemTable>(nullptr);
    TmtBinaryStreamFormat format(nullptr);
    copy->LoadFromStreamViaFormat(stream, &format);
    return copy;
  }

  // Must stay above app, which takes it in its constructor and is destroyed before it.
  test::RecordingErrorDisplay display;
  TApplication app;
  TDcArchivi* archivi;
  TDcDocumentiGas* documenti;
};

TEST_F(SchemaTest, EveryTableIsOpenAndEmptyRightAfterCreation) {
  int tables = 0;
  for (TComponent* module :
       {static_cast<TComponent*>(archivi), static_cast<TComponent*>(documenti)}) {
    for (int i = 0; i < module->ComponentCount(); ++i) {
      auto* table = dynamic_cast<TmtMemTable*>(module->Components(i));
      // The modules may hold components that are no tables; the cast gives null for those and they
      // are not counted.
      if (table == nullptr) continue;
      ++tables;
      EXPECT_TRUE(table->Active()) << table->Name();
      EXPECT_EQ(table->RecordCount(), 0) << table->Name();
      EXPECT_EQ(table->FieldDefs().Count(), table->FieldCount()) << table->Name();
    }
  }
  // Only the sum is compared, 32 tables over both modules, so a table moved from one module to the
  // other would pass.
  EXPECT_EQ(tables, 11 + 21);
  EXPECT_TRUE(display.boxes.empty());
}

TEST_F(SchemaTest, IndexSettingsNamingAMissingFieldLeaveTheRowOrderIndexCurrent) {
  for (const char* name :
       {"TabellaDistributori", "TabellaCaldaie", "TabellaNorme", "TabellaApparecchiature",
        "TabellaMateriali", "TabellaLegenda", "TabellaApparecchiaturePresets"}) {
    TmtMemTable* table = Table(name);
    ASSERT_NE(table->CurrentIndex(), nullptr) << name;
    EXPECT_EQ(table->CurrentIndex()->Name(), "__MT__ROWORDER") << name;
  }
  // The contrast to the loop above: here the named index itself is current.
  EXPECT_EQ(archivi->TabellaDichiarazioni->CurrentIndex()->Name(), "IndiceClienteDichiarazione");
}

TEST_F(SchemaTest, DisplayLabelsReachTheTableFiles) {
  // In the last two rows the expected label is the field name itself, although the same field in
  // the two preset tables carries a different label.
  struct Case {
    const char* table;
    const char* field;
    const char* label;
  } cases[] = {
      {"TabellaArticoliInFattura", "Quantita", "QUANTc"},
      {"TabellaApparecchiaturePresets", "QuantitaArticolo", "QUANTc"},
      {"TabellaMaterialiPresets", "QuantitaArticolo", "QUANTc"},
      {"TabellaApparecchiature", "QuantitaArticolo", "QuantitaArticolo"},
      {"TabellaMateriali", "QuantitaArticolo", "QuantitaArticolo"},
  };
  for (const auto& c : cases) {
    auto copy = SavedAndReloaded(Table(c.table));
    EXPECT_EQ(copy->FieldByName(c.field)->DisplayLabel(), c.label) << c.table;
  }
}

TEST_F(SchemaTest, AttachmentsAAndCWriteTheSameDefinitions) {
  auto a = SavedAndReloaded(Table("TabellaAllegatoA"));
  auto c = SavedAndReloaded(Table("TabellaAllegatoC"));
  // Fatal on purpose: with unequal counts the loop below could ask c for a field past its end.
  // Fields are compared by position, so a different order fails too.
  ASSERT_EQ(a->FieldCount(), c->FieldCount());
  for (int i = 0; i < a->FieldCount(); ++i) {
    EXPECT_EQ(a->Fields(i)->FieldName(), c->Fields(i)->FieldName());
    EXPECT_EQ(a->Fields(i)->DataType(), c->Fields(i)->DataType());
    EXPECT_EQ(a->Fields(i)->Size(), c->Fields(i)->Size());
    EXPECT_EQ(a->Fields(i)->DisplayWidth(), c->Fields(i)->DisplayWidth());
  }
}

TEST_F(SchemaTest, DeclarationsThatDifferFromTheirNeighbours) {
  struct Case {
    const char* table;
    const char* field;
    TFieldType type;
    int size;
    int position;  // -1: anywhere; -2: last
  } cases[] = {
      {"TabellaAllegatoH1", "IdDichiarazione", ftString, 20, 0},
      {"TabellaAllegatoH1", "Anno", ftString, 4, -1},
      {"TabellaAllegatoH", "Anno", ftInteger, 0, -1},
      {"TabellaAllegatoE", "IdDichiarazione", ftInteger, 0, -2},
      {"TabellaDichiarazione4690", "IdDichiarazione", ftInteger, 0, -2},
      {"TabellaRapportoProva", "IdDichiarazione", ftInteger, 0, -2},
      {"TabellaRapportoProva", "IdCliente", ftInteger, 0, 0},
      {"TabellaAllegatiObbligatori", "DicPrecGasData", ftDateTime, 0, -1},
      {"TabellaAllegatiObbligatori", "DicPrecCaminoData", ftDate, 0, -1},
      {"TabellaAllegatiObbligatori", "Data", ftDate, 0, -2},
      {"TabellaAllegatiObbligatori", "SoloPredisposizione", ftFloat, 0, -1},
      {"TabellaSchedaImpianto", "Data", ftDate, 0, -1},
      {"TabellaAllegatoB", "Data", ftDateTime, 0, -1},
      {"TabellaImpresa", "Civico", ftString, 4, -1},
      {"TabellaClienti", "Civico", ftString, 8, -1},
  };
  for (const auto& c : cases) {
    TmtMemTable* table = Table(c.table);
    TField* field = table->FieldByName(c.field);
    EXPECT_EQ(field->DataType(), c.type) << c.table << "." << c.field;
    EXPECT_EQ(field->Size(), c.size) << c.table << "." << c.field;
    // Position -2 wants the last place, so in a table of 12 fields the index must be 11; 0 or more
    // is the exact index; -1 enters neither branch.
    if (c.position == -2) {
      EXPECT_EQ(field->Index(), table->FieldCount() - 1) << c.table;
    } else if (c.position >= 0) {
      EXPECT_EQ(field->Index(), c.position) << c.table;
    }
  }
  TmtMemTable* h1 = Table("TabellaAllegatoH1");
  for (int i = 1; i <= 31; ++i) {
    const std::string name = "CB" + std::to_string(i);
    EXPECT_EQ(h1->FieldByName(name)->DataType(), ftSmallint) << name;
  }
  auto order = [this](const char* table) {
    TmtMemTable* t = Table(table);
    // The result keeps this order, so element 1 is Raccomandazioni and element 2 Prescrizioni. H1
    // expects 0 < 1 < 2 below, while G1 expects the last two swapped.
    return std::vector<int>{t->FieldByName("Osservazioni")->Index(),
                            t->FieldByName("Raccomandazioni")->Index(),
                            t->FieldByName("Prescrizioni")->Index()};
  };
  const auto h1_order = order("TabellaAllegatoH1");
  EXPECT_TRUE(h1_order[0] < h1_order[1] && h1_order[1] < h1_order[2]);
  const auto g1_order = order("TabellaAllegatoG1");
  EXPECT_TRUE(g1_order[0] < g1_order[2] && g1_order[2] < g1_order[1]);
}

TEST_F(SchemaTest, DeclarationsLinkOnlyWhereAMasterSourceIsSet) {
  TmtMemTable* clienti = archivi->TabellaClienti;
  TmtMemTable* dichiarazioni = archivi->TabellaDichiarazioni;
  TmtMemTable* modelli = archivi->TabellaModelli;
  for (int id : {1, 2}) {
    clienti->Append();
    clienti->FieldByName("IdCliente")->SetAsInteger(id);
    clienti->Post();
  }
  // Ids 0, 1 and 2 match none of the declarations added below (10, 20 and 21), so filtering by
  // declaration id would hide these rows.
  for (int i = 0; i < 3; ++i) {
    modelli->Append();
    modelli->FieldByName("IdDichiarazione")->SetAsInteger(i);
    modelli->Post();
  }
  // Declarations arrive for both customers; each append takes the current customer's id.
  clienti->First();
  // IdCliente is not set by hand in these appends: declaration 10 falls to customer 1, and after
  // Next the declarations 20 and 21 fall to customer 2.
  dichiarazioni->Append();
  dichiarazioni->FieldByName("IdDichiarazione")->SetAsInteger(10);
  dichiarazioni->Post();
  clienti->Next();
  for (int i = 0; i < 2; ++i) {
    dichiarazioni->Append();
    dichiarazioni->FieldByName("IdDichiarazione")->SetAsInteger(20 + i);
    dichiarazioni->Post();
  }
  EXPECT_EQ(dichiarazioni->RecordCount(), 2);  // only customer 2's
  EXPECT_EQ(dichiarazioni->FieldByName("IdCliente")->AsInteger(), 2);
  EXPECT_EQ(modelli->RecordCount(), 3);  // the link on Modelli matches no field

  auto saved = SavedAndReloaded(dichiarazioni);
  EXPECT_EQ(saved->RecordCount(), 3);          // a save ignores the link
  EXPECT_EQ(dichiarazioni->RecordCount(), 2);  // and the link holds afterwards

  // Tables with MasterFields but no master source show everything and fill nothing.
  TmtMemTable* allegato_a = Table("TabellaAllegatoA");
  // Customer 2 is still current here, so a working link would have filled IdCliente.
  allegato_a->Append();
  allegato_a->FieldByName("IdDichiarazione")->SetAsInteger(5);
  allegato_a->Post();
  EXPECT_TRUE(allegato_a->FieldByName("IdCliente")->IsNull());
  EXPECT_EQ(allegato_a->RecordCount(), 1);
}

}  // namespace
}  // namespace qp
