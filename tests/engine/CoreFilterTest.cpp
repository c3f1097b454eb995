#include "CoreTestSupport.h"
#include "platform/Text.h"

namespace qp {
namespace {

using test::AppendRow;
using test::Column;
using Rows = std::vector<std::string>;

// TabellaClienti and TabellaDichiarazioni as the archive module links them: the detail's
// current index is on IdCliente, its master source shows the customers.
class MasterDetailTest : public ::testing::Test {
 protected:
  test::Module module;
  TmtMemTable* clienti =
      module.Table("TabellaClienti", {{"IdCliente", ftInteger}, {"Denominazione", ftString, 64}});
  TDataSource* source = module.Source(clienti);
  TmtMemTable* dichiarazioni = module.Table(
      "TabellaDichiarazioni", {{"IdDichiarazione", ftInteger}, {"IdCliente", ftInteger}});

  void SetUp() override {
    dichiarazioni->IndexDefs().Add("IndiceClienteDichiarazione", "IdCliente", 0);
    dichiarazioni->SetIndexFieldNames("IdCliente");
    dichiarazioni->SetMasterSource(source);
    dichiarazioni->SetMasterFields("IdCliente");
    dichiarazioni->Open();
    // Loaded records: 1 and 2 for customer 5, 3 for customer 7, 4 without a customer.
    dichiarazioni->SetMasterDetailActive(false);
    AppendRow(dichiarazioni, {"1", "5"});
    AppendRow(dichiarazioni, {"2", "5"});
    AppendRow(dichiarazioni, {"3", "7"});
    AppendRow(dichiarazioni, {"4", ""});
    dichiarazioni->SetMasterDetailActive(true);
  }
};

TEST_F(MasterDetailTest, BeforeAnyMasterChangeEveryRecordShows) {
  EXPECT_EQ(dichiarazioni->CurrentIndex()->Name(), "IndiceClienteDichiarazione");
  EXPECT_TRUE(dichiarazioni->IsFiltered());
  EXPECT_EQ(dichiarazioni->RecordCount(), 4);
}

TEST_F(MasterDetailTest, DetailShowsAndFillsTheMastersValue) {
  clienti->Open();
  AppendRow(clienti, {"5", "Rossi"});
  AppendRow(clienti, {"7", "Bianchi"});
  clienti->First();
  // Records posted while the index is kept up to date go before their equal keys.
  EXPECT_EQ(Column(dichiarazioni, "IdDichiarazione"), (Rows{"2", "1"}));
  dichiarazioni->Append();
  EXPECT_EQ(dichiarazioni->FieldByName("IdCliente")->AsInteger(), 5);
  dichiarazioni->FieldByName("IdDichiarazione")->SetAsInteger(9);
  dichiarazioni->Post();
  EXPECT_EQ(dichiarazioni->RecordCount(), 3);
  clienti->Next();
  EXPECT_EQ(Column(dichiarazioni, "IdDichiarazione"), (Rows{"3"}));
  // Changing the master's link field moves the detail with it.
  clienti->Edit();
  clienti->FieldByName("IdCliente")->SetAsInteger(5);
  EXPECT_EQ(Column(dichiarazioni, "IdDichiarazione"), (Rows{"9", "2", "1"}));
  clienti->Cancel();
  // A save-like pass with the link switched off sees everything.
  dichiarazioni->SetMasterDetailActive(false);
  EXPECT_EQ(dichiarazioni->RecordCount(), 5);
  dichiarazioni->SetMasterDetailActive(true);
}

TEST_F(MasterDetailTest, EmptyMasterShowsOnlyRecordsWithoutALink) {
  clienti->Open();
  EXPECT_EQ(Column(dichiarazioni, "IdDichiarazione"), (Rows{"4"}));
  dichiarazioni->Append();
  EXPECT_TRUE(dichiarazioni->FieldByName("IdCliente")->IsNull());
  dichiarazioni->Cancel();
  clienti->Close();  // the link goes inactive; the last key stays
  EXPECT_EQ(Column(dichiarazioni, "IdDichiarazione"), (Rows{"4"}));
}

TEST_F(MasterDetailTest, MasterLinkNeedsDetailOrIndexFields) {
  // As TabellaModelli: a master source but neither detail fields nor index fields.
  TmtMemTable* modelli =
      module.Table("TabellaModelli", {{"IdDichiarazione", ftInteger}, {"Nome", ftString, 16}});
  modelli->SetMasterSource(source);
  modelli->SetMasterFields("IdCliente");
  modelli->Open();
  AppendRow(modelli, {"1", "a"});
  AppendRow(modelli, {"2", "b"});
  clienti->Open();
  AppendRow(clienti, {"5", "Rossi"});
  clienti->First();
  EXPECT_FALSE(modelli->IsFiltered());
  EXPECT_EQ(Column(modelli, "Nome"), (Rows{"a", "b"}));
  modelli->Append();
  EXPECT_TRUE(modelli->FieldByName("IdDichiarazione")->IsNull());
  modelli->Cancel();
  // Explicit detail fields make the link effective.
  modelli->SetDetailFields("IdDichiarazione");
  clienti->Refresh();
  EXPECT_EQ(Column(modelli, "Nome"), Rows{});
}

TEST_F(MasterDetailTest, SelfReferenceIsRefused) {
  TDataSource* own = module.Source(dichiarazioni);
  EXPECT_FAILS_WITH(dichiarazioni->SetMasterSource(own), EDatabaseError,
                    "Selfreferencing master/detail relations not allowed.");
  // Closing the loop through the master is refused too.
  TDataSource* detail_source = module.Source(dichiarazioni);
  EXPECT_FAILS_WITH(clienti->SetMasterSource(detail_source), EDatabaseError,
                    "Selfreferencing master/detail relations not allowed.");
}

// A detail walked in the order of its link finds its master's records without looking at
// the others: whatever the master's key (none, the lowest, one no detail has, the highest),
// forwards and backwards, with a filter of its own on top, in an ascending or a descending
// index, on numbers or on texts compared without case, it shows exactly the records a look at
// every record finds.
TEST(MasterDetailWalkTest, ShowsExactlyTheMastersRecordsInIndexOrder) {
  struct Case {
    const char* name;
    TFieldType type;
    TIndexOptions options;
  };
  for (const Case& c :
       {Case{"numbers", ftInteger, 0}, Case{"numbers descending", ftInteger, ixDescending},
        Case{"texts without case", ftString, ixCaseInsensitive | ixDescending}}) {
    SCOPED_TRACE(c.name);
    test::Module module;
    TmtMemTable* master = module.Table("Master", {{"Chiave", c.type, 12}});
    TDataSource* source = module.Source(master);
    TmtMemTable* detail = module.Table("Dettaglio", {{"Id", ftInteger}, {"Chiave", c.type, 12}});
    detail->IndexDefs().Add("PerChiave", "Chiave", c.options);
    detail->SetIndexName("PerChiave");
    detail->SetMasterSource(source);
    detail->SetMasterFields("Chiave");
    detail->Open();
    detail->SetMasterDetailActive(false);
    // Keys 10 to 58, even ones only, and nulls; texts in mixed case.
    const auto key_text = [&](int k) {
      if (c.type == ftInteger) return std::to_string(k);
      return std::string(k % 3 == 0 ? "CHIAVE-" : "chiave-") + std::to_string(k);
    };
    for (int i = 0; i < 2000; ++i) {
      const int k = 10 + (i * 7919) % 25 * 2;
      AppendRow(detail, {std::to_string(i), i % 11 == 0 ? "" : key_text(k)});
    }
    detail->SetMasterDetailActive(true);
    detail->OnFilterRecord = [](TDataSet* ds, bool& accept) {
      accept = ds->FieldByName("Id")->AsInteger() % 3 != 0;
    };
    master->Open();
    for (const std::string& key : {std::string(), key_text(8), key_text(10), key_text(31),
                                   key_text(44), key_text(58), key_text(70)}) {
      for (bool filtered : {false, true}) {
        SCOPED_TRACE("key '" + key + "'" + (filtered ? ", filtered" : ""));
        detail->SetFiltered(filtered);
        master->Append();
        if (!key.empty()) master->FieldByName("Chiave")->SetAsString(key);
        master->Post();
        // Every record, looked at one by one with the link switched off.
        detail->SetMasterDetailActive(false);
        Rows expected;
        for (detail->First(); !detail->Eof(); detail->Next()) {
          TField* f = detail->FieldByName("Chiave");
          const bool same =
              key.empty() ? f->IsNull()
                          : !f->IsNull() && UpperCaseAscii(f->AsString()) == UpperCaseAscii(key);
          if (same) expected.push_back(detail->FieldByName("Id")->AsString());
        }
        detail->SetMasterDetailActive(true);
        EXPECT_EQ(Column(detail, "Id"), expected);
        Rows backwards;
        for (detail->Last(); !detail->Bof(); detail->Prior()) {
          backwards.push_back(detail->FieldByName("Id")->AsString());
        }
        EXPECT_EQ(Rows(backwards.rbegin(), backwards.rend()), expected);
        EXPECT_EQ(detail->RecordCount(), static_cast<int>(expected.size()));
      }
    }
  }
}

TEST(FilterTest, FilteredNeedsAHandler) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"N", ftInteger}});
  for (int i = 1; i <= 5; ++i) AppendRow(t, {std::to_string(i)});
  t->SetFiltered(true);
  EXPECT_FALSE(t->IsFiltered());
  EXPECT_EQ(t->RecordCount(), 5);
  t->OnFilterRecord = [](TDataSet* ds, bool& accept) {
    accept = ds->FieldByName("N")->AsInteger() % 2 == 1;
  };
  t->SetFiltered(true);
  EXPECT_EQ(t->RecordCount(), 3);
  EXPECT_EQ(Column(t, "N"), (Rows{"1", "3", "5"}));
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 5);
  t->SetFiltered(false);
  EXPECT_EQ(t->RecordCount(), 5);
  // Forced, the handler decides even with Filtered off.
  EXPECT_FALSE(t->FilterRecord(t->Common().RecordAt(1), true));
  EXPECT_TRUE(t->FilterRecord(t->Common().RecordAt(1), false));
}

TEST(FilterTest, HandlerErrorsReachTheCaller) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"N", ftInteger}});
  AppendRow(t, {"1"});
  t->OnFilterRecord = [](TDataSet*, bool&) { throw EMemTableError("filtro rotto"); };
  EXPECT_FAILS_WITH(t->SetFiltered(true), EMemTableError, "filtro rotto");
  EXPECT_EQ(t->State(), dsBrowse);  // the filter state does not stick
  t->OnFilterRecord = nullptr;
  EXPECT_EQ(t->RecordCount(), 1);
}

TEST(FilterTest, RangesOnTheCurrentIndex) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"N", ftInteger}, {"Nome", ftString, 10}});
  t->IndexDefs().Add("PerN", "N", 0);
  t->Open();
  for (int i : {5, 1, 4, 2, 3}) AppendRow(t, {std::to_string(i)});
  AppendRow(t, {"", "senza"});
  t->SetIndexName("PerN");
  t->SetRange({TVariant(int32_t{2})}, {TVariant(int32_t{4})});
  EXPECT_TRUE(t->RangeActive());
  EXPECT_EQ(Column(t, "N"), (Rows{"2", "3", "4"}));
  // A null end leaves that side open.
  t->SetRange({TVariant(int32_t{4})}, {TVariant()});
  EXPECT_EQ(Column(t, "N"), (Rows{"4", "5"}));
  t->CancelRange();
  EXPECT_FALSE(t->RangeActive());
  EXPECT_EQ(t->RecordCount(), 6);
}

}  // namespace
}  // namespace qp
