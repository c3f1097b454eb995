/*
 * Builds small in-memory tables through a test module and checks their record store from below,
 * reading layout numbers, record headers and stored blocks beside the values the fields give. A
 * typical test defines fields, sets storage options or an index before opening, appends rows, and
 * then compares what the table shows with what its TmtCommon holds. The error tests check the
 * exception and its message, and several also check that the table stays usable. Where a failure
 * could leave the store locked, a second thread tries the lock.
 */
#include <chrono>
#include <future>
#include <thread>

#include "CoreTestSupport.h"

namespace qp {
namespace {

using test::FieldSpec;

// Whether another thread can take the store's lock right now (the lock is re-entrant, so the
// test thread itself would always get it).
bool LockIsFree(TmtCommon& store) {
  // The explicit launch policy matters: a deferred task would run on the calling thread, and its
  // wait would report deferred, never ready.
  auto taken = std::async(std::launch::async, [&store] {
    store.Lock();
    store.Unlock();
    return true;
  });
  return taken.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
}

TEST(RecordStoreTest, LayoutPlacesFieldsWithoutGaps) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 8}, {"Numero", ftInteger}});
  TmtCommon& s = t->Common();
  // The string takes 10 bytes, its 8 characters, the NUL and one byte more; the integer takes 4
  // plus one, so 10 + 5 = 15. Changing either width moves every offset checked below.
  EXPECT_EQ(s.FixedRecordSize(), 15);
  EXPECT_EQ(s.FieldOffset(0), 0);
  EXPECT_EQ(s.FieldOffset(1), 10);
  EXPECT_EQ(s.VarLengthCount(), 0);
  // With no var-length fields the cursor part begins right where the fixed fields end.
  EXPECT_EQ(s.StartCursor(), 15);
  EXPECT_EQ(s.DataRecordSize(), 15 + kCursorEntrySize);
  EXPECT_EQ(s.TotalRecordSize(), s.DataRecordSize() + static_cast<int>(sizeof(TmtRecord)));
}

TEST(RecordStoreTest, PerformanceDecidesWhereLongStringsLive) {
  struct Case {
    TmtPerformance performance;
    int size;
    bool var_length;
  } cases[] = {
      {mtpfFast, 512, false},    {mtpfBalanced, 512, true}, {mtpfSmall, 512, true},
      {mtpfBalanced, 12, false}, {mtpfSmall, 12, false},    {mtpfFast, 12, false},
  };
  for (const Case& c : cases) {
    test::Module m;
    TmtMemTable* t = m.Table("T", {{"Testo", ftString, c.size}, {"N", ftInteger}});
    t->SetPerformance(c.performance);
    t->Open();
    // Field numbers here count from 1, so 1 is Testo, while FieldOffset above counts from 0. Size
    // 12 stays in the record under each setting; 512 leaves it unless the table is mtpfFast.
    EXPECT_EQ(t->Common().IsVarLengthField(1), c.var_length) << c.size;
    EXPECT_EQ(t->Common().IsCompressedField(1), c.var_length && c.performance == mtpfSmall);
    // The value survives post, fetch and a second edit whatever the storage.
    const std::string text(static_cast<size_t>(c.size), 'x');
    test::AppendRow(t, {text, "1"});
    test::AppendRow(t, {"breve", "2"});
    t->First();
    t->Edit();
    // Only N changes, so the edit and post must carry the untouched text over, also when it lives
    // in a block outside the record.
    t->FieldByName("N")->SetAsInteger(10);
    t->Post();
    EXPECT_EQ(test::Column(t, "Testo"), (std::vector<std::string>{text, "breve"}));
    t->First();
    t->Edit();
    t->FieldByName("Testo")->Clear();
    t->Post();
    EXPECT_TRUE(t->FieldByName("Testo")->IsNull());
  }
}

// A compressed field stores what the table's compression hook makes of the value and shows
// what its decompression hook makes of that; without hooks the value is stored as it is.
TEST(RecordStoreTest, CompressedFieldsGoThroughTheTablesHooks) {
  for (const bool with_hooks : {true, false}) {
    SCOPED_TRACE(with_hooks);
    test::Module m;
    TmtMemTable* t = m.Table("T", {{"Testo", ftString, 40}, {"N", ftInteger}});
    t->SetPerformance(mtpfSmall);
    if (with_hooks) {
      // Reversed, with a marker that shows the hook ran.
      t->OnCompressField = [](TDataSet*, TField*, const std::string& in, std::string& out) {
        // The input includes the NUL: "abc" arrives as 4 bytes and leaves as '#', NUL, 'c', 'b',
        // 'a', 5 bytes in all.
        out = "#" + std::string(in.rbegin(), in.rend());
      };
      t->OnDecompressField = [](TDataSet*, TField*, const std::string& in, std::string& out) {
        // Stopping one short of rend drops the leading marker while reversing back. An empty input
        // has no marker, and stepping back from rend would then give an invalid range, hence the
        // separate case.
        out = in.empty() ? in : std::string(in.rbegin(), in.rend() - 1);
      };
    }
    t->Open();
    test::AppendRow(t, {"abc", "1"});
    test::AppendRow(t, {std::string(40, 'z'), "2"});
    EXPECT_EQ(test::Column(t, "Testo"), (std::vector<std::string>{"abc", std::string(40, 'z')}));

    TmtCommon& store = t->Common();
    const TmtVarLengthBlock* block = store.GetVarLengthBlock(store.RecordAt(0), 1);
    ASSERT_NE(block, nullptr);
    const std::string stored(reinterpret_cast<const char*>(block->Bytes()),
                             static_cast<size_t>(block->Length()));
    // Strings are stored with their terminating NUL.
    EXPECT_EQ(stored, with_hooks ? std::string("#\0cba", 5) : std::string("abc\0", 4));
  }
}

TEST(RecordStoreTest, DeletedSlotsAreReusedLastFreedFirst) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"N", ftInteger}});
  for (int i = 0; i < 3; ++i) test::AppendRow(t, {std::to_string(i)});
  TmtCommon& s = t->Common();
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(s.RecordAt(i)->RecordID, i);
    EXPECT_EQ(s.RecordAt(i)->UniqueRecordID, i);
    EXPECT_EQ(s.RecordAt(i)->VersionStatus, usUnmodified);
  }
  t->First();
  t->Next();
  t->Delete();  // RecordID 1
  EXPECT_EQ(s.DeletedRecordCount(), 1);
  test::AppendRow(t, {"9"});
  ASSERT_NE(s.RecordAt(1), nullptr);
  // The slot number comes back but the unique number does not: ids 0 to 2 are spent, so the new
  // row gets RecordID 1 with UniqueRecordID 3. Code that must tell the old row from the new one
  // can't rely on RecordID.
  EXPECT_EQ(s.RecordAt(1)->RecordID, 1);
  EXPECT_EQ(s.RecordAt(1)->UniqueRecordID, 3);
  EXPECT_EQ(s.RecordCount(), 3);
  EXPECT_EQ(s.DeletedRecordCount(), 0);
  // The row-order view shows the reused slot where it was appended.
  EXPECT_EQ(test::Column(t, "N"), (std::vector<std::string>{"0", "2", "9"}));
}

TEST(RecordStoreTest, NullsCompareFirstUnlessSkipped) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"A", ftInteger}, {"B", ftInteger}});
  TmtCommon& s = t->Common();
  // Held for all the raw record calls below, and declared after the module so that it is released
  // before the module is destroyed.
  TmtLockGuard guard(s);
  TmtRecord* key = s._InternalAllocRecord();
  TmtRecord* rec = s._InternalAllocRecord();
  TmtFieldList list;
  list.Add(t->Fields(0), 0);
  list.Add(t->Fields(1), 0);
  t->PopulateField(rec, t->Fields(0), TVariant(int32_t{1}));
  t->PopulateField(rec, t->Fields(1), TVariant(int32_t{5}));
  // The key's A is left null and its B equals the record's, so only the treatment of nulls can
  // decide the result.
  t->PopulateField(key, t->Fields(1), TVariant(int32_t{5}));
  EXPECT_EQ(s._InternalCompareRecords(list, 0, key, rec, false, false, chBreakNE), -1);
  // With the fifth argument true the null A is passed over, and 5 against 5 in B gives 0.
  EXPECT_EQ(s._InternalCompareRecords(list, 0, key, rec, true, false, chBreakNE), 0);
  EXPECT_EQ(s._InternalCompareRecords(list, 0, rec, key, false, false, chBreakNE), 1);
  list.PutVal(0, mtcoDescending);  // nulls stay first in descending order
  EXPECT_EQ(s._InternalCompareRecords(list, 0, key, rec, false, false, chBreakNE), -1);
  EXPECT_EQ(s._InternalCompareRecords(list, 0, nullptr, rec, false, false, chBreakNE), 0);
  // These records were never posted to the table, so the test frees them itself. The checks above
  // are EXPECT, not ASSERT, so a mismatch still reaches these lines.
  s._InternalFreeRecord(key, true, false);
  s._InternalFreeRecord(rec, true, false);
}

TEST(RecordStoreTest, ConfigurationErrors) {
  test::Module m;
  TmtMemTable* empty = m.Table("Vuota", {});
  EXPECT_FAILS_WITH(empty->Open(), EMemTableError, "There must be at least one field");
  EXPECT_FALSE(empty->Active());
  EXPECT_TRUE(LockIsFree(empty->Common()));

  TmtMemTable* cursor = m.Table("Cursore", {});
  cursor->FieldDefs().Add("Bad", ftCursor);
  EXPECT_THROW(cursor->Open(), EDatabaseError);  // no field object class for a cursor
  // A failed open must leave the table closed and reusable: replacing the definitions is enough
  // for the next open to succeed.
  cursor->FieldDefs().Clear();
  cursor->FieldDefs().Add("Ok", ftInteger);
  cursor->Open();
  EXPECT_EQ(cursor->FieldCount(), 1);
  // The table has one field and this index counts from 0, so 1 is the first value out of range.
  EXPECT_FAILS_WITH(cursor->Common().GetModifiedFlag(1), ERangeError, "Out of range (1)");
  // The table is open here, yet 0 is reported as a bad argument: the value is checked before the
  // open state, which only the valid 2 gets as far as.
  EXPECT_FAILS_WITH(cursor->SetAttachMaxCount(0), EMemTableError, "Invalid argument.");
  EXPECT_FAILS_WITH(cursor->SetAttachMaxCount(2), EMemTableError,
                    "Table must be closed for this operation.");
  EXPECT_EQ(cursor->Version(), "3.01");
  // Setting the version is accepted without an error and changes nothing.
  cursor->SetVersion("9.99");
  EXPECT_EQ(cursor->Version(), "3.01");
}

TEST(RecordStoreTest, LayoutRefusesUnsupportedTypes) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Ok", ftInteger}});
  t->Open();
  t->Close();
  // A definition the layout cannot store.
  t->FieldDefs().Add("Cur", ftCursor);
  // Called directly because opening with a cursor definition already fails for want of a field
  // class, before this message could appear.
  EXPECT_FAILS_WITH(t->Common().LayoutRecord(), EMemTableError,
                    "Fielddef Cur Datatype 22 not supported.");
  EXPECT_TRUE(LockIsFree(t->Common()));
}

TEST(RecordStoreTest, LocaleIdSplitsAndJoins) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"N", ftInteger}});
  EXPECT_EQ(t->LocaleID(), 1024);
  // The low 10 bits hold the language, the next 6 the sublanguage, and the sort id starts at bit
  // 16: 0x0410 gives 0x10 and 1, with 5 above. Clearing sort and language leaves 1 shifted by 10,
  // which is the default 1024.
  t->SetLocaleID(0x00050410);
  EXPECT_EQ(t->LanguageID(), 0x10);
  EXPECT_EQ(t->SubLanguageID(), 1);
  EXPECT_EQ(t->SortID(), 5);
  t->SetSortID(0);
  t->SetLanguageID(0);
  EXPECT_EQ(t->LocaleID(), 1024);
}

TEST(RecordStoreTest, FailedPostReleasesTheLockAndStaysInInsert) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Codice", ftInteger}});
  t->IndexDefs().Add("Unico", "Codice", ixUnique);
  t->Open();
  test::AppendRow(t, {"1"});
  t->Append();
  t->FieldByName("Codice")->SetAsInteger(1);
  EXPECT_FAILS_WITH(t->Post(), EMemTableError, "Duplicate index value. Operation aborted.");
  EXPECT_EQ(t->State(), dsInsert);
  EXPECT_TRUE(LockIsFree(t->Common()));
  // Since the refused post keeps the insert open, correcting the key and posting again is enough;
  // no second Append is needed.
  t->FieldByName("Codice")->SetAsInteger(2);
  t->Post();
  EXPECT_EQ(t->RecordCount(), 2);
  // The same in edit state: the record keeps its stored key until a good post.
  t->Edit();
  t->FieldByName("Codice")->SetAsInteger(1);
  EXPECT_FAILS_WITH(t->Post(), EMemTableError, "Duplicate index value. Operation aborted.");
  EXPECT_EQ(t->State(), dsEdit);
  EXPECT_TRUE(LockIsFree(t->Common()));
  // Cancel drops the refused 1, so the field and the stored rows must both show 2 again.
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Codice")->AsInteger(), 2);
  EXPECT_EQ(test::Column(t, "Codice"), (std::vector<std::string>{"1", "2"}));
}

}  // namespace
}  // namespace qp
