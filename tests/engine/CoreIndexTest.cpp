/*
 * Checks that a memory table's indexes put records in the right order, follow later edits and find
 * keys. The tests load rows with indexes switched off or on, pick an order through SortOn, an
 * index name or field names, then read back either a column as text or positions straight from the
 * TmtIndex. Row order is what the table falls back to when no index is selected or a sort fails.
 * An integer column holding the load position often stands in for the record id, so many expected
 * orders are lists of those numbers.
 */
#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <optional>
#include <random>

#include "CoreTestSupport.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Ansi;
using test::Column;
using Rows = std::vector<std::string>;

// Gives each test a fresh table plus work records to search with. The module is declared before
// the table pointer because the pointer's initializer calls it.
class IndexTest : public ::testing::Test {
 protected:
  test::Module module;
  TmtMemTable* t = module.Table(
      "Clienti",
      {{"Nome", ftString, 64}, {"N", ftInteger}, {"Dati", ftBytes, 4}, {"Note", ftMemo}});

  // Appends names with N = 0, 1, 2... as a file load does: no index kept up to date, so the
  // records carry no index position.
  void Load(const std::vector<const char*>& names) {
    t->SetEnableIndexes(false);
    int n = 0;
    for (const char* name : names) {
      t->Append();
      // A null name leaves the field unset, which Column shows as "<null>". N still advances for
      // that row, so it stays equal to the load position.
      if (name != nullptr) t->FieldByName("Nome")->SetAsString(name);
      t->FieldByName("N")->SetAsInteger(n++);
      t->Post();
    }
    t->SetEnableIndexes(true);
  }

  // A work record holding `value` in field `name`.
  TmtRecord* Key(const char* name, const TVariant& value) {
    // Only the named field is filled in. The record comes from the table's own store and is
    // remembered in keys_, so a test must not free it itself.
    TmtRecord* key = t->Common()._InternalAllocRecord();
    t->PopulateField(key, t->FieldByName(name), value);
    keys_.push_back(key);
    return key;
  }

  // Runs before the fixture's members are destroyed, so the store that handed out the records
  // still exists when they go back to it.
  void TearDown() override {
    for (TmtRecord* k : keys_) t->Common()._InternalFreeRecord(k, true, false);
  }

 private:
  std::vector<TmtRecord*> keys_;
};

TEST_F(IndexTest, ItalianTextSortsAsAnItalianReaderExpects) {
  t->Open();
  // The temporary strings behind the c_str() pointers live until the end of this full expression,
  // so they are valid for the whole of Load.
  Load({"zeta", Ansi("Àlfa").c_str(), "alfa", nullptr, "Bruno", Ansi("éclair").c_str(), "Eco"});
  // Case and accents decide only between words that are otherwise equal: "alfa" comes just before
  // "Àlfa", and "éclair" before "Eco" because l precedes o.
  t->SortOn("Nome", 0);
  EXPECT_EQ(Column(t, "Nome"),
            (Rows{"<null>", "alfa", Ansi("Àlfa"), "Bruno", Ansi("éclair"), "Eco", "zeta"}));
  t->SortOn("Nome:D", 0);  // nulls stay first
  EXPECT_EQ(Column(t, "Nome"),
            (Rows{"<null>", "zeta", "Eco", Ansi("éclair"), "Bruno", Ansi("Àlfa"), "alfa"}));
  // By code, capitals precede small letters and accented letters follow z, so "Eco" moves ahead of
  // "alfa" and "éclair" goes last.
  t->SortOn("Nome:L", 0);  // character codes
  EXPECT_EQ(Column(t, "Nome"),
            (Rows{"<null>", "Bruno", "Eco", "alfa", "zeta", Ansi("Àlfa"), Ansi("éclair")}));
  // An empty field list drops the sort and returns to row order, so N reads 0 to 6 again.
  t->SortOn("", 0);
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  EXPECT_EQ(Column(t, "N"), (Rows{"0", "1", "2", "3", "4", "5", "6"}));
}

TEST_F(IndexTest, EqualKeysKeepRecordIdOrder) {
  t->Open();
  std::vector<const char*> names;
  // The 40 rows cycle through b, a and null, giving 14, 13 and 13 records with equal keys,
  // interleaved in load order.
  for (int i = 0; i < 40; ++i) names.push_back(i % 3 == 0 ? "b" : (i % 3 == 1 ? "a" : nullptr));
  Load(names);
  t->SortOn("Nome", 0);
  // N was given out in load order, so within one key value ascending N means ascending record id.
  // Each group is collected separately in cursor order and must come out sorted.
  std::vector<int> ids_a, ids_b, ids_null;
  t->First();
  std::string previous = "";
  while (!t->Eof()) {
    const int n = t->FieldByName("N")->AsInteger();
    if (t->FieldByName("Nome")->IsNull()) {
      ids_null.push_back(n);
    } else {
      (t->FieldByName("Nome")->AsString() == "a" ? ids_a : ids_b).push_back(n);
    }
    t->Next();
  }
  ASSERT_EQ(ids_null.size() + ids_a.size() + ids_b.size(), 40u);
  EXPECT_TRUE(std::is_sorted(ids_null.begin(), ids_null.end()));
  EXPECT_TRUE(std::is_sorted(ids_a.begin(), ids_a.end()));
  EXPECT_TRUE(std::is_sorted(ids_b.begin(), ids_b.end()));
  EXPECT_EQ(Column(t, "Nome").front(), "<null>");
  EXPECT_EQ(Column(t, "Nome").back(), "b");
  // Descending turns the tie order round as well.
  t->SortOn("Nome:D", 0);
  // Nulls lead in descending order too, so the first two rows are both null. Their N values are 38
  // and then 35, the reverse of the ascending order.
  t->First();
  t->Next();
  const int second_null = t->FieldByName("N")->AsInteger();
  t->First();
  EXPECT_GT(t->FieldByName("N")->AsInteger(), second_null);
}

// Sorting computes a byte key per value; the keys must order every type exactly as its values
// compare: signs, extremes, -0 and 0, infinities, nulls first (also descending), equal keys by
// record id (turned round when descending), text by character codes with and without case.
TEST(SortKeyTest, EveryTypeSortsAsItsValuesCompare) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Tag", ftInteger},
                                 {"Piccolo", ftSmallint},
                                 {"Parola", ftWord},
                                 {"Intero", ftInteger},
                                 {"Reale", ftFloat},
                                 {"Vero", ftBoolean},
                                 {"Giorno", ftDate},
                                 {"Testo", ftString, 12}});
  t->Open();
  const double inf = std::numeric_limits<double>::infinity();
  // An empty optional or a null text leaves that field null. The row's position in the array
  // becomes its Tag, and the expected lists below are made of those tags.
  struct Values {
    std::optional<int> piccolo, parola, intero;
    std::optional<double> reale;
    std::optional<bool> vero;
    std::optional<double> giorno;
    const char* testo;
  } rows[] = {
      {7, 65535, INT32_MAX, 1e300, {}, 40000.0, "b"},
      {-32768, 0, INT32_MIN, -inf, true, -1000.0, "B"},
      {{}, 300, 0, 0.0, false, 0.0, "\xE0"},
      {0, {}, -1, -0.0, true, {}, "a"},  // equal to 0: after it by record id
      {-1, 1, {}, {}, false, 40000.0, nullptr},
      {7, 300, 5, -1e-300, true, 10.0, "AB"},
      {32767, 2, 5, inf, false, -700000.0, "b"},
  };
  // As a file load does: no index kept up to date, so equal keys fall to the record ids.
  t->SetEnableIndexes(false);
  int tag = 0;
  for (const Values& v : rows) {
    t->Append();
    t->FieldByName("Tag")->SetAsInteger(tag++);
    if (v.piccolo) t->FieldByName("Piccolo")->SetAsInteger(*v.piccolo);
    if (v.parola) t->FieldByName("Parola")->SetAsInteger(*v.parola);
    if (v.intero) t->FieldByName("Intero")->SetAsInteger(*v.intero);
    if (v.reale) t->FieldByName("Reale")->SetAsFloat(*v.reale);
    if (v.vero) t->FieldByName("Vero")->SetAsBoolean(*v.vero);
    if (v.giorno) t->FieldByName("Giorno")->SetAsDateTime(*v.giorno);
    if (v.testo != nullptr) t->FieldByName("Testo")->SetAsString(v.testo);
    t->Post();
  }
  t->SetEnableIndexes(true);
  // For example, Intero ascending is null (4), the minimum (1), -1 (3), 0 (2), the two fives (5,
  // 6) and the maximum (0). With :D the null stays in front while the rest turns round, the equal
  // fives included: 4, 0, 6, 5, 2, 3, 1. In the last case only Piccolo is descending, so Vero
  // still runs null, false, true.
  struct Case {
    const char* fields;
    Rows tags;
  } cases[] = {
      {"Piccolo", {"2", "1", "4", "3", "0", "5", "6"}},
      {"Parola", {"3", "1", "4", "6", "2", "5", "0"}},
      {"Intero", {"4", "1", "3", "2", "5", "6", "0"}},
      {"Intero:D", {"4", "0", "6", "5", "2", "3", "1"}},
      {"Reale", {"4", "1", "5", "2", "3", "0", "6"}},
      {"Vero", {"0", "2", "4", "6", "1", "3", "5"}},
      {"Giorno", {"3", "6", "1", "2", "5", "0", "4"}},
      {"Testo:L", {"4", "5", "1", "3", "0", "6", "2"}},
      {"Testo:LC", {"4", "3", "5", "0", "1", "6", "2"}},
      {"Vero;Piccolo:D", {"0", "2", "6", "4", "5", "3", "1"}},
  };
  for (const Case& c : cases) {
    t->SortOn(c.fields, 0);
    EXPECT_EQ(Column(t, "Tag"), c.tags) << c.fields;
  }
  // A float that is not a number compares equal to every value: the sort still keeps every
  // record, whatever their order.
  t->Last();
  t->Edit();
  t->FieldByName("Reale")->SetAsFloat(std::numeric_limits<double>::quiet_NaN());
  t->Post();
  t->SortOn("Reale", 0);
  Rows tags = Column(t, "Tag");
  // The order with a NaN is not fixed, so the tags are sorted first and only their completeness is
  // compared. They are single digits, so text order is number order.
  std::sort(tags.begin(), tags.end());
  EXPECT_EQ(tags, (Rows{"0", "1", "2", "3", "4", "5", "6"}));
}

TEST_F(IndexTest, SortIndexFollowsLaterChanges) {
  t->Open();
  Load({"m", "c", "x"});
  t->SortOn("Nome", 0);
  // The new row goes to its sorted place, not to the end: c, d, m, x puts "d" at RecNo 2, counted
  // from 1.
  test::AppendRow(t, {"d"});
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "d");
  EXPECT_EQ(t->RecNo(), 2);
  // The first record is "c". Changing its key to "z" moves it from the front of the index to the
  // back.
  t->First();
  t->Edit();
  t->FieldByName("Nome")->SetAsString("z");
  t->Post();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "z");  // still on the edited record
  EXPECT_EQ(Column(t, "Nome"), (Rows{"d", "m", "x", "z"}));
  t->Last();
  t->Delete();
  EXPECT_EQ(Column(t, "Nome"), (Rows{"d", "m", "x"}));
}

TEST_F(IndexTest, SortOnAClosedTableChangesNothing) {
  // The call returns without an error, but no sort index is made and row order stays current.
  t->SortOn("Nome", 0);
  EXPECT_EQ(t->SortIndex(), nullptr);
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
}

TEST_F(IndexTest, FieldsThatCannotBeIndexed) {
  t->Open();
  EXPECT_FAILS_WITH(t->SortOn("Dati", 0), EMemTableError, "Can't index on field Dati");
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  // The message for a field that can't be indexed uses its display label, so the label is made
  // different from the name here. A field that doesn't exist fails in the lookup instead, with
  // another exception type and the name as given.
  t->FieldByName("Note")->SetDisplayLabel("Annotazioni");
  // One unsuitable field is enough to refuse the whole list, and the message names that field, not
  // the valid "Nome" before it.
  EXPECT_FAILS_WITH(t->SortOn("Nome;Note", 0), EMemTableError, "Can't index on field Annotazioni");
  EXPECT_FAILS_WITH(t->AddIndex("PerNote", "Note", 0), EMemTableError,
                    "Can't index on field Annotazioni");
  EXPECT_EQ(t->IndexDefs().Count(), 0);  // the failed definition is taken back
  EXPECT_FAILS_WITH(t->SortOn("Manca", 0), EDatabaseError, "Clienti: Field 'Manca' not found");
}

TEST_F(IndexTest, IndexSelectionByFieldNamesAndName) {
  t->IndexDefs().Add("IndiceNome", "Nome", 0);
  t->SetIndexFieldNames("IdCliente");  // no such field, no such index: nothing happens
  t->Open();
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  Load({"b", "a"});
  // Field names are matched without regard to case, and the existing index on that field is
  // selected.
  t->SetIndexFieldNames("NOME");
  EXPECT_EQ(t->CurrentIndex()->Name(), "IndiceNome");
  EXPECT_EQ(t->IndexName(), "IndiceNome");
  EXPECT_EQ(Column(t, "Nome"), (Rows{"a", "b"}));
  t->SetIndexFieldNames("");
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  EXPECT_EQ(t->IndexName(), "");
  // Selecting by name also ignores case, while the index keeps the spelling it was defined with.
  t->SetIndexName("indicenome");
  EXPECT_EQ(t->CurrentIndex()->Name(), "IndiceNome");
  t->DeleteIndex("INDICENOME");  // letter case counts here
  EXPECT_EQ(t->IndexDefs().Count(), 1);
  t->DeleteIndex("IndiceNome");
  EXPECT_EQ(t->IndexDefs().Count(), 0);
  // Deleting removed the definition. After this update the index is gone as well, and the table,
  // which had it selected, is back in row order.
  t->UpdateIndexes();
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  EXPECT_EQ(t->GetIndexByName("IndiceNome"), nullptr);
  EXPECT_FAILS_WITH(t->AddIndex("X", "", 0), EMemTableError,
                    "Missing Name or FieldNames in IndexDef!");
  t->AddIndex("Y", "N", 0);
  // Names that differ only in case count as duplicates, even though the two indexes cover
  // different fields.
  EXPECT_FAILS_WITH(t->AddIndex("y", "Nome", 0), EMemTableError, "Duplicate index name 'y'");
}

TEST_F(IndexTest, UniqueIndexesRefuseDuplicatesOnly) {
  // Uniqueness follows the index's own comparison: "ROSSI" clashes with "Rossi" only when the
  // index ignores case.
  struct Case {
    TIndexOptions options;
    const char* second;
    bool refused;
  } cases[] = {
      {ixUnique, "Rossi", true},
      {ixUnique, "ROSSI", false},
      {ixUnique | ixCaseInsensitive, "ROSSI", true},
      {ixUnique | ixCaseInsensitive, "Verdi", false},
  };
  for (const Case& c : cases) {
    test::Module m;
    TmtMemTable* u = m.Table("U", {{"Nome", ftString, 20}, {"N", ftInteger}});
    u->IndexDefs().Add("Unico", "Nome", c.options);
    u->Open();
    test::AppendRow(u, {"Rossi", "1"});
    u->Append();
    u->FieldByName("Nome")->SetAsString(c.second);
    if (c.refused) {
      EXPECT_FAILS_WITH(u->Post(), EMemTableError, "Duplicate index value. Operation aborted.");
      // Drops the pending record that Post refused, which leaves the count at 1.
      u->Cancel();
    } else {
      u->Post();
    }
    EXPECT_EQ(u->RecordCount(), c.refused ? 1 : 2) << c.second;
    // Editing a record without changing its key is accepted.
    u->First();
    // The key is already in the unique index, held by this very record, so the check must not take
    // the record for a duplicate of itself.
    u->Edit();
    u->FieldByName("N")->SetAsInteger(5);
    u->Post();
    EXPECT_EQ(u->FieldByName("N")->AsInteger(), 5);
  }
}

TEST_F(IndexTest, SearchFindsTheFirstOfEqualKeysSequentialOrBinary) {
  // The two counts lie on either side of the switch from sequential to binary search. Keys are i /
  // 3, so each value fills three positions and 4 sits at 12, 13 and 14; both methods must return
  // 12.
  for (int count : {20, 21}) {
    test::Module m;
    TmtMemTable* s = m.Table("S", {{"Codice", ftInteger}});
    s->IndexDefs().Add("PerCodice", "Codice", 0);
    s->Open();
    // Appended from the highest key down, so the index order differs from the row order.
    for (int i = count - 1; i >= 0; --i) test::AppendRow(s, {std::to_string(i / 3)});
    int comparisons = 0;
    // Set only after the rows are in, so the comparisons made while inserting are not counted.
    s->OnCompareFields = [&](TDataSet*, TField*, TField*, TFieldType, TmtMemTableCompareOptions,
                             const void* a, const void* b, bool&, int& result) {
      ++comparisons;
      // The values arrive as untyped pointers; copying the four bytes avoids any assumption about
      // alignment.
      int32_t x = 0, y = 0;
      std::memcpy(&x, a, 4);
      std::memcpy(&y, b, 4);
      result = x < y ? -1 : (x > y ? 1 : 0);
    };
    TmtIndex* index = s->GetIndexByName("PerCodice");
    ASSERT_TRUE(index->IsUpdated());
    // This record belongs to the store of s, not to the fixture's table, so Key can't be used and
    // it is freed by hand before the module goes.
    TmtRecord* key = s->Common()._InternalAllocRecord();
    s->PopulateField(key, s->Fields(0), TVariant(int32_t{4}));
    bool found = false;
    EXPECT_EQ(index->Search(nullptr, key, false, false, found), 12) << count;
    EXPECT_TRUE(found);
    // Sequential reaches position 12 through every record before it; binary halves.
    if (count == 20) {
      // Twelve smaller records and then the match make 13. The counter is never reset, so it has
      // to be checked before the searches below add to it.
      EXPECT_EQ(comparisons, 13);
    } else {
      EXPECT_LT(comparisons, 10);
    }
    // Past the largest key, an exact search gives -1.
    s->PopulateField(key, s->Fields(0), TVariant(int32_t{100}));
    EXPECT_EQ(index->Search(nullptr, key, false, false, found), -1);
    EXPECT_FALSE(found);
    // With the nearest flag set, a key below all others gives position 0 although nothing matched.
    // A caller has to look at found, since the position alone can't tell the two apart.
    s->PopulateField(key, s->Fields(0), TVariant(int32_t{-1}));
    EXPECT_EQ(index->Search(nullptr, key, false, true, found), 0);  // nearest: before all
    EXPECT_FALSE(found);
    s->Common()._InternalFreeRecord(key, true, false);
  }
}

TEST_F(IndexTest, PartialAndCaseInsensitiveKeys) {
  t->Open();
  Load({"Rossetti", "Rossi", "Bianchi", "rossi"});
  TmtCommon& store = t->Common();
  // Set by CompareFields: false when a partial key matched only the beginning of the value, true
  // when it covered the whole. "Ros" and "Rossi" against "Rossi" both compare as 0, and only this
  // flag separates them.
  bool full = true;
  const char rossi[] = "Rossi";
  EXPECT_EQ(CompareFields("Ros", rossi, ftString, 1024, mtcoPartialKey, full, &store), 0);
  EXPECT_FALSE(full);
  EXPECT_EQ(CompareFields("Rossi", rossi, ftString, 1024, mtcoPartialKey, full, &store), 0);
  EXPECT_TRUE(full);
  EXPECT_NE(CompareFields("Ros", rossi, ftString, 1024, 0, full, &store), 0);
  EXPECT_EQ(CompareFields("ROSSI", rossi, ftString, 1024, mtcoCaseInsensitive, full, &store), 0);
  EXPECT_NE(CompareFields("ROSSI", rossi, ftString, 1024, 0, full, &store), 0);
  EXPECT_EQ(CompareFields("ROSSI", rossi, ftString, 1024, mtcoCaseInsensitive | mtcoIgnoreLocale,
                          full, &store),
            0);

  // The P option lets a key match by its beginning, so "Ross" fits Rossetti, Rossi and rossi, and
  // the search must return the first of them.
  t->SortOn("Nome:P", 0);
  bool found = false;
  const int p =
      t->CurrentIndex()->Search(nullptr, Key("Nome", TVariant("Ross")), false, false, found);
  EXPECT_TRUE(found);
  // Stops the test here if nothing was found, because p is used as a record position next.
  ASSERT_GE(p, 0);
  EXPECT_EQ(t->CurrentIndex()->Record(p)->RecordID, 0);  // "Rossetti", the first match
  // Ignoring case, the order is Bianchi, Rossetti, Rossi, rossi. The key equals the last two, and
  // the first of them is at position 2.
  t->SortOn("Nome:C", 0);
  EXPECT_EQ(t->CurrentIndex()->Search(nullptr, Key("Nome", TVariant("ROSSI")), false, false, found),
            2);
  EXPECT_TRUE(found);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(LocaleTest, LocaleIdsChooseTheCollation) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 20}});
  for (const char* n : {"\xE4pfel", "zebra", "apfel"}) test::AppendRow(t, {n});
  // The same field list is sorted again after each change of locale, so SortOn has to apply the
  // new collation rather than keep the earlier order.
  t->SetLocaleID(0x041D);  // Swedish: a-umlaut after z
  t->SortOn("Nome", 0);
  EXPECT_EQ(test::Column(t, "Nome"), (Rows{"apfel", "zebra", "\xE4pfel"}));
  t->SetLocaleID(0x0407);  // German: a-umlaut with a
  t->SortOn("Nome", 0);
  EXPECT_EQ(test::Column(t, "Nome"), (Rows{"apfel", "\xE4pfel", "zebra"}));
  // An unknown id is accepted here and fails only when a sort needs it; 4095 in the message is
  // 0x0FFF in decimal. The earlier sort is then no longer current, but no record is lost.
  t->SetLocaleID(0x0FFF);
  EXPECT_FAILS_WITH(t->SortOn("Nome", 0), EMemTableError, "Invalid locale. 4095");
  EXPECT_EQ(t->CurrentIndex(), t->Indexes().RowOrderIndex());
  EXPECT_EQ(t->RecordCount(), 3);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

// Sorting uses collation keys computed once per record; the result must be exactly the order
// that the record comparison gives, also with case folding, descending fields and nulls.
TEST(SortKeyTest, SortedOrderIsTheComparisonOrder) {
  // Words that differ only in case, accent or a space, plus an empty one, so that the finer levels
  // of the collation decide. The literal "\xE9" is kept apart from "cole" because c is a hex digit
  // and would be read as part of the escape.
  const char* const parts[] = {"rossi",
                               "Rossi",
                               "ROSSI",
                               "r\xF2ssi",
                               "R\xF2ssi",
                               "de luca",
                               "De Luca",
                               "deluca",
                               "\xC0lvaro",
                               "alvaro",
                               "Alvaro",
                               "",
                               "z",
                               "\xE9"
                               "cole",
                               "ecole",
                               "Ecole",
                               "nicol\xF2",
                               "nicolo"};
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Nome", ftString, 40}, {"Altro", ftString, 10}});
  t->Open();
  t->SetEnableIndexes(false);
  // A fixed seed makes the same rows on each run, so a failure can be repeated.
  std::mt19937 rng(42);
  for (int i = 0; i < 400; ++i) {
    t->Append();
    // About one name in ten stays null, and half of the others get a second word. With so few
    // words to draw from, equal names recur and the order among ties is tested too.
    if (rng() % 10 != 0) {
      std::string name = parts[rng() % std::size(parts)];
      if (rng() % 2) name += std::string(" ") + parts[rng() % std::size(parts)];
      t->FieldByName("Nome")->SetAsString(name);
    }
    if (rng() % 3 != 0) t->FieldByName("Altro")->SetAsString(parts[rng() % std::size(parts)]);
    t->Post();
  }
  t->SetEnableIndexes(true);
  for (const char* fields :
       {"Nome", "Nome:C", "Nome:D", "Nome:DC", "Nome;Altro:D", "Altro;Nome:C"}) {
    t->SortOn(fields, 0);
    TmtIndex* index = t->CurrentIndex();
    // Checked first, because a sort that lost records could still leave the remaining neighbours
    // in order.
    ASSERT_EQ(index->Count(), 400);
    // Comparing neighbours is enough for a consistent order. The result must be strictly below 0:
    // two records with equal fields still have to be told apart, so a 0 would mean the tie was
    // left undecided.
    for (int i = 1; i < index->Count(); ++i) {
      ASSERT_LT(index->CompareRecords(index->FieldList(), index->Record(i - 1), index->Record(i),
                                      true, false),
                0)
          << fields << " at " << i;
    }
  }
}

}  // namespace
}  // namespace qp
