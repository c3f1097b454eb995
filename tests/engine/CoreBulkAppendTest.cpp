// Appending in a bulk scope leaves a table exactly as appending record by record does: every
// index with the same records in the same order (equal keys, descending and case-insensitive
// fields included), the same positions in the records, the same current record, the same
// saved bytes; unique keys refused by the same post.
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
  struct Case {
    const char* current_index;  // "" keeps the row-order index current
    int before;                 // records appended record by record first
    int appended;               // then in one scope
  } cases[] = {
      // Many records into few: sorted and merged.
      {"PerNome", 0, 2000},
      {"PerNomeDecrescente", 60, 2000},
      {"PerValoreEN", 25, 1500},
      {"", 10, 2000},
      // A few records into many: inserted one by one at the end of the scope.
      {"PerN", 3000, 7},
      {"PerNome", 500, 40},
  };
  int k = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.current_index) + " " + std::to_string(c.before) + "+" +
                 std::to_string(c.appended));
    const std::vector<Row> first = MakeRows(c.before, 1);
    const std::vector<Row> then = MakeRows(c.appended, 2);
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

}  // namespace
}  // namespace qp
