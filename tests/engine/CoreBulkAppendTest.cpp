// Appending in a bulk scope leaves a table exactly as appending record by record does: every
// index with the same records in the same order (equal keys, descending and case-insensitive
// fields included), the same positions in the records, the same current record, the same
// saved bytes; unique keys refused by the same post.
#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "CoreTestSupport.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/BulkAppend.h"
#include "platform/Stream.h"

namespace qp {
namespace {

using test::Column;
using Rows = std::vector<std::string>;

struct Row {
  std::optional<std::string> nome;
  int n;
  double valore;
};

// Rows with many equal keys: names that differ only in letter case, nulls, repeated numbers.
std::vector<Row> MakeRows(int count, int seed) {
  const char* names[] = {"rossi",   "Rossi", "ROSSI",     "bianchi",
                         "Bianchi", "verdi", "\xC0lvaro", "alvaro"};
  std::vector<Row> rows;
  for (int i = 0; i < count; ++i) {
    const int k = (i * 7919 + seed * 104729) % 1009;
    Row r;
    if (k % 9 != 0) r.nome = names[k % 8];
    r.n = k % 13;
    r.valore = (k % 5) * 0.5;
    rows.push_back(r);
  }
  return rows;
}

class BulkAppendTest : public ::testing::Test {
 protected:
  test::Module module;

  // A table with sorted indexes of every kind the archive's layouts use and more.
  TmtMemTable* Declare(const std::string& name, const char* current_index,
                       bool with_unique = false) {
    TmtMemTable* t = module.Table(
        name,
        {{"Nome", ftString, 20}, {"N", ftInteger}, {"Valore", ftFloat}, {"Codice", ftInteger}});
    t->IndexDefs().Add("PerNome", "Nome", ixCaseInsensitive);
    t->IndexDefs().Add("PerNomeDecrescente", "Nome", ixDescending);
    t->IndexDefs().Add("PerValoreEN", "Valore;N:D", 0);
    t->IndexDefs().Add("PerN", "N", ixDescending | ixCaseInsensitive);
    if (with_unique) t->IndexDefs().Add("PerCodice", "Codice", ixUnique);
    t->SetIndexName(current_index);
    t->Open();
    return t;
  }

  static void Append(TmtMemTable* t, const Row& r, int codice) {
    t->Append();
    if (r.nome) t->FieldByName("Nome")->SetAsString(*r.nome);
    t->FieldByName("N")->SetAsInteger(r.n);
    t->FieldByName("Valore")->SetAsFloat(r.valore);
    t->FieldByName("Codice")->SetAsInteger(codice);
    t->Post();
  }

  // What record-by-record upkeep leaves and a reader can see: every index's records, the
  // records' positions, the current position and record, the bytes a save writes.
  static std::string State(TmtMemTable* t) {
    std::string s;
    for (int i = 0; i < t->Indexes().Count(); ++i) {
      TmtIndex* index = t->Indexes().Get(i);
      s += index->Name() + (index->IsUpdated() ? ":" : " (out of date):");
      for (int p = 0; p < index->Count(); ++p)
        s += " " + std::to_string(index->Record(p)->RecordID);
      s += "\n";
    }
    s += "RecordNo:";
    for (TmtRecord* r : t->Common().Records()) {
      s += " " + (r ? std::to_string(r->RecordNo) + "/" + std::to_string(r->UniqueRecordID) : "-");
    }
    s += "\ncursor " + std::to_string(t->CursorPosition()) + ", RecNo " +
         std::to_string(t->RecNo()) + ", N " + t->FieldByName("N")->AsString() + ", Codice " +
         t->FieldByName("Codice")->AsString() + "\n";
    TMemoryStream stream;
    TmtBinaryStreamFormat format(nullptr);
    t->SaveToStreamViaFormat(stream, &format);
    s += "saved " + std::to_string(stream.Size()) + " bytes: " + stream.ToString();
    return s;
  }
};

TEST_F(BulkAppendTest, IndexesPositionsAndFilesAreThoseOfRecordByRecordUpkeep) {
  enum Order { kAsMade, kAscending, kDescending };
  struct Case {
    const char* current_index;  // "" keeps the row-order index current
    int before;                 // records appended record by record first
    int appended;               // then in one scope
    Order order = kAsMade;      // of the records appended in the scope, by number
  } cases[] = {
      // Many records into few: sorted and merged.
      {"PerNome", 0, 2000},
      {"PerNomeDecrescente", 60, 2000},
      {"PerValoreEN", 25, 1500},
      {"", 10, 2000},
      // Records coming in the order of some index's key or in its reverse, equal keys many.
      {"PerN", 0, 1500, kAscending},
      {"PerNome", 30, 1500, kAscending},
      {"PerN", 20, 1500, kDescending},
      {"", 0, 1500, kDescending},
      // A few records into many: inserted one by one at the end of the scope.
      {"PerN", 3000, 7},
      {"PerNome", 500, 40},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current_index) + " " + std::to_string(c.before) + "+" +
                 std::to_string(c.appended) + " order " + std::to_string(c.order));
    const std::vector<Row> first = MakeRows(c.before, 1);
    std::vector<Row> then = MakeRows(c.appended, 2);
    if (c.order != kAsMade) {
      // By number: the descending index on it takes them latest first in its own order (or
      // in the reverse of it), with many equal keys; the other indexes out of order.
      std::stable_sort(then.begin(), then.end(), [&](const Row& a, const Row& b) {
        return c.order == kAscending ? a.n < b.n : b.n < a.n;
      });
    }
    TmtMemTable* one_by_one = Declare("Uno" + std::to_string(k), c.current_index);
    TmtMemTable* bulk = Declare("Tutti" + std::to_string(k), c.current_index);
    ++k;
    for (const Row& r : first) {
      Append(one_by_one, r, 0);
      Append(bulk, r, 0);
    }
    for (const Row& r : then) Append(one_by_one, r, 0);
    {
      TmtBulkAppend scope(*bulk);
      for (const Row& r : then) Append(bulk, r, 0);
      scope.Finish();
    }
    EXPECT_EQ(State(bulk), State(one_by_one));
  }
}

// Reading, editing and deleting inside the scope put the indexes in order first; appending
// goes on afterwards.
TEST_F(BulkAppendTest, UsesInsideTheScopeSeeTheOrderedTable) {
  const std::vector<Row> rows = MakeRows(900, 3);
  TmtMemTable* one_by_one = Declare("Uno", "PerNome");
  TmtMemTable* bulk = Declare("Tutti", "PerNome");
  auto work = [&](TmtMemTable* t, bool in_scope) {
    std::optional<TmtBulkAppend> scope;
    if (in_scope) scope.emplace(*t);
    for (int i = 0; i < 600; ++i) Append(t, rows[static_cast<size_t>(i)], i);
    Rows seen = Column(t, "Codice");
    t->SetIndexName("PerValoreEN");
    t->Last();
    t->Edit();
    t->FieldByName("Nome")->SetAsString("Zanardi");
    t->Post();
    t->First();
    t->Delete();
    t->SetIndexName("PerNome");
    for (int i = 600; i < 900; ++i) Append(t, rows[static_cast<size_t>(i)], i);
    if (scope) scope->Finish();
    seen.push_back(State(t));
    return seen;
  };
  EXPECT_EQ(work(bulk, true), work(one_by_one, false));
}

TEST_F(BulkAppendTest, UniqueKeysAreRefusedByThePostThatRepeatsThem) {
  TmtMemTable* one_by_one = Declare("Uno", "PerNomeDecrescente", /*with_unique=*/true);
  TmtMemTable* bulk = Declare("Tutti", "PerNomeDecrescente", /*with_unique=*/true);
  const std::vector<Row> rows = MakeRows(1200, 4);
  auto work = [&](TmtMemTable* t, bool in_scope) {
    std::optional<TmtBulkAppend> scope;
    if (in_scope) scope.emplace(*t);
    for (int i = 0; i < 1000; ++i) Append(t, rows[static_cast<size_t>(i)], i);
    EXPECT_FAILS_WITH(Append(t, rows[1000], 17), EMemTableError,
                      "Duplicate index value. Operation aborted.");
    EXPECT_EQ(t->State(), dsInsert);
    EXPECT_EQ(t->RecordCount(), 1000);
    t->Cancel();
    for (int i = 1000; i < 1200; ++i) Append(t, rows[static_cast<size_t>(i)], i);
    if (scope) scope->Finish();
    return State(t);
  };
  EXPECT_EQ(work(bulk, true), work(one_by_one, false));
}

TEST_F(BulkAppendTest, AFailedFinishKeepsEveryRecordAndLeavesTheIndexesToARebuild) {
  TmtMemTable* t = Declare("T", "PerNome");
  {
    TmtBulkAppend scope(*t);
    for (const Row& r : MakeRows(300, 5)) Append(t, r, 0);
    t->SetLocaleID(0x0FFF);  // no collation for it
    EXPECT_FAILS_WITH(scope.Finish(), EMemTableError, "Invalid locale. 4095");
  }
  TmtIndex* by_name = t->GetIndexByName("PerNome");
  EXPECT_EQ(by_name->Count(), 300);
  EXPECT_FALSE(by_name->IsUpdated());
  t->SetLocaleID(1024);
  t->UpdateIndexes();
  EXPECT_TRUE(by_name->IsUpdated());
  const Rows names = Column(t, "Nome");
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names.front(), "<null>");
  EXPECT_EQ(names.back(), "verdi");
}

// ---------------------------------------------------------------------------------------------
// Appending straight into the store.

// Sets a row's fields in the record being filled, as Append does between Append and Post.
void Fill(TmtMemTable* t, const Row& r, int codice) {
  if (r.nome) t->FieldByName("Nome")->SetAsString(*r.nome);
  t->FieldByName("N")->SetAsInteger(r.n);
  t->FieldByName("Valore")->SetAsFloat(r.valore);
  t->FieldByName("Codice")->SetAsInteger(codice);
}

// Records appended in the store leave what Append and Post leave: indexes, positions, ids,
// version status, the current record, the saved bytes; with or without a bulk scope around.
TEST_F(BulkAppendTest, InTheStoreLeavesWhatAppendAndPostLeave) {
  struct Case {
    const char* current_index;
    int before;
    int appended;
    bool in_bulk;
    bool versions;
  } cases[] = {
      {"PerNome", 0, 1500, true, false}, {"PerNomeDecrescente", 40, 1200, true, true},
      {"", 10, 800, true, false},        {"PerValoreEN", 30, 300, false, false},
      {"", 0, 200, false, true},         {"PerN", 2000, 5, true, false},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current_index) + " " + std::to_string(c.before) + "+" +
                 std::to_string(c.appended) + (c.in_bulk ? " in bulk" : "") +
                 (c.versions ? " with versions" : ""));
    const std::vector<Row> first = MakeRows(c.before, 6);
    const std::vector<Row> then = MakeRows(c.appended, 7);
    TmtMemTable* posted = Declare("Post" + std::to_string(k), c.current_index);
    TmtMemTable* stored = Declare("Deposito" + std::to_string(k), c.current_index);
    ++k;
    for (TmtMemTable* t : {posted, stored}) {
      t->SetEnableVersioning(c.versions);
      for (const Row& r : first) Append(t, r, 0);
      t->DisableControls();
    }
    {
      std::optional<TmtBulkAppend> bulk;
      if (c.in_bulk) bulk.emplace(*posted);
      for (size_t i = 0; i < then.size(); ++i) Append(posted, then[i], static_cast<int>(i));
      if (bulk) bulk->Finish();
    }
    {
      std::optional<TmtBulkAppend> bulk;
      if (c.in_bulk) bulk.emplace(*stored);
      ASSERT_TRUE(TmtStoreAppend::Possible(*stored));
      TmtStoreAppend scope(*stored);
      for (size_t i = 0; i < then.size(); ++i) {
        scope.Append([&] { Fill(stored, then[i], static_cast<int>(i)); });
      }
      scope.Finish();
      if (bulk) bulk->Finish();
    }
    for (TmtMemTable* t : {posted, stored}) t->EnableControls();
    EXPECT_EQ(stored->State(), dsBrowse);
    EXPECT_EQ(stored->Modified(), posted->Modified());
    std::string versions_posted, versions_stored;
    for (TmtRecord* r : posted->Common().Records())
      versions_posted += std::to_string(r->VersionStatus);
    for (TmtRecord* r : stored->Common().Records())
      versions_stored += std::to_string(r->VersionStatus);
    EXPECT_EQ(versions_stored, versions_posted);
    EXPECT_EQ(State(stored), State(posted));
  }
}

// A new detail record starts with its master's link values, in the store as through Append.
TEST_F(BulkAppendTest, InTheStoreADetailRecordTakesItsMastersLinkValues) {
  TmtMemTable* clienti = module.OpenTable("Clienti", {{"IdCliente", ftInteger}});
  for (const char* id : {"3", "7", "9"}) test::AppendRow(clienti, {id});
  TDataSource* source = module.Source(clienti);
  std::vector<std::string> seen;
  for (bool in_store : {false, true}) {
    TmtMemTable* dichiarazioni = module.Table(in_store ? "InDeposito" : "ConPost",
                                              {{"IdCliente", ftInteger}, {"Nota", ftString, 8}});
    dichiarazioni->IndexDefs().Add("IndiceClienteDichiarazione", "IdCliente", 0);
    dichiarazioni->SetIndexFieldNames("IdCliente");
    dichiarazioni->SetMasterSource(source);
    dichiarazioni->SetMasterFields("IdCliente");
    dichiarazioni->Open();
    clienti->First();
    clienti->Next();  // IdCliente 7
    dichiarazioni->DisableControls();
    if (in_store) {
      TmtStoreAppend scope(*dichiarazioni);
      scope.Append([&] { dichiarazioni->FieldByName("Nota")->SetAsString("uno"); });
      scope.Append([&] {
        dichiarazioni->FieldByName("IdCliente")->SetAsInteger(9);  // its own value wins
        dichiarazioni->FieldByName("Nota")->SetAsString("due");
      });
    } else {
      for (const char* nota : {"uno", "due"}) {
        dichiarazioni->Append();
        if (std::string(nota) == "due") dichiarazioni->FieldByName("IdCliente")->SetAsInteger(9);
        dichiarazioni->FieldByName("Nota")->SetAsString(nota);
        dichiarazioni->Post();
      }
    }
    dichiarazioni->EnableControls();
    dichiarazioni->SetMasterDetailActive(false);
    std::string rows;
    for (dichiarazioni->First(); !dichiarazioni->Eof(); dichiarazioni->Next()) {
      rows += dichiarazioni->FieldByName("IdCliente")->AsString() + ":" +
              dichiarazioni->FieldByName("Nota")->AsString() + " ";
    }
    seen.push_back(rows);
  }
  EXPECT_EQ(seen[0], "7:uno 9:due ");
  EXPECT_EQ(seen[1], seen[0]);
}

// A record whose filling fails, or whose key a unique index already holds, is not appended;
// the table goes on as before.
TEST_F(BulkAppendTest, InTheStoreAFailedRecordIsNotAppended) {
  TmtMemTable* t = Declare("T", "PerNome", /*with_unique=*/true);
  const std::vector<Row> rows = MakeRows(10, 8);
  t->DisableControls();
  {
    TmtStoreAppend scope(*t);
    for (int i = 0; i < 5; ++i) scope.Append([&] { Fill(t, rows[static_cast<size_t>(i)], i); });
    EXPECT_FAILS_WITH(scope.Append([&] {
      Fill(t, rows[5], 5);
      t->FieldByName("N")->SetAsString("cinque");
    }),
                      EConvertError, "'cinque' is not a valid integer value for field 'N'");
    EXPECT_FAILS_WITH(scope.Append([&] { Fill(t, rows[6], 3); }), EMemTableError,
                      "Duplicate index value. Operation aborted.");
    EXPECT_EQ(t->State(), dsBrowse);
    scope.Append([&] { Fill(t, rows[7], 7); });
  }
  t->EnableControls();
  EXPECT_EQ(t->RecordCount(), 6);
  t->SetIndexName("PerCodice");
  EXPECT_EQ(Column(t, "Codice"), (Rows{"0", "1", "2", "3", "4", "7"}));
}

// Only a table whose post has nothing else to do is filled in the store.
TEST_F(BulkAppendTest, InTheStoreOnlyWhenNothingElseHappensOnAPost) {
  struct Case {
    const char* name;
    std::function<void(TmtMemTable&)> make;
  };
  const auto nothing = [](TDataSet*) {};
  const Case cases[] = {
      {"controls enabled", [](TmtMemTable& t) { t.EnableControls(); }},
      {"in edit", [](TmtMemTable& t) { t.Edit(); }},
      {"read only", [](TmtMemTable& t) { t.SetReadOnly(true); }},
      {"BeforeInsert", [&](TmtMemTable& t) { t.BeforeInsert = nothing; }},
      {"OnNewRecord", [&](TmtMemTable& t) { t.OnNewRecord = nothing; }},
      {"AfterInsert", [&](TmtMemTable& t) { t.AfterInsert = nothing; }},
      {"BeforeScroll", [&](TmtMemTable& t) { t.BeforeScroll = nothing; }},
      {"AfterScroll", [&](TmtMemTable& t) { t.AfterScroll = nothing; }},
      {"BeforePost", [&](TmtMemTable& t) { t.BeforePost = nothing; }},
      {"AfterPost", [&](TmtMemTable& t) { t.AfterPost = nothing; }},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TmtMemTable* t = module.OpenTable("T" + std::to_string(k++), {{"N", ftInteger}});
    test::AppendRow(t, {"1"});
    t->DisableControls();
    EXPECT_TRUE(TmtStoreAppend::Possible(*t));
    c.make(*t);
    EXPECT_FALSE(TmtStoreAppend::Possible(*t));
  }
  TmtMemTable* calculated = module.Table("Calcolata", {{"N", ftInteger}});
  CreateField(calculated, ftInteger, "Doppio", 0, fkCalculated);
  TmtMemTable* counted = module.Table("Contata", {{"Id", ftAutoInc}});
  TmtMemTable* owner = module.Table("Proprietaria", {{"N", ftInteger}});
  TmtMemTable* attached = module.Table("Attaccata", {});
  attached->SetAttachedTo(owner);
  owner->Open();
  for (TmtMemTable* t : {calculated, counted, attached}) {
    SCOPED_TRACE(t->Name());
    t->Open();
    t->DisableControls();
    EXPECT_FALSE(TmtStoreAppend::Possible(*t));
  }
  owner->DisableControls();
  EXPECT_FALSE(TmtStoreAppend::Possible(*owner));
}

}  // namespace
}  // namespace qp
