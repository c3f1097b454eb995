/*
 * Checks the memory table as a dataset: opening and loading, navigation, editing, bookmarks,
 * versions, events, attached tables, calculated fields and the order in which linked components go
 * away. The tests mostly fill tables with AppendRow and read them back with Column, looking into
 * Common() where record ids or statuses matter. Column walks from the first record to the end, so
 * it moves the cursor, and a test that needs a certain record afterwards must position itself
 * again. Tables belong to their Module, which frees them when it is destroyed.
 */
#include "CoreTestSupport.h"
#include "engine/BinaryStreamFormat.h"

namespace qp {
namespace {

using test::Column;
using test::FieldSpec;

using Rows = std::vector<std::string>;

TEST(TableTest, OpensFromDefinitionsOrFromFieldObjects) {
  test::Module m;
  // Definitions only: one field object per definition, destroyed again at close.
  TmtMemTable* byDefs = m.Table("A", {});
  byDefs->FieldDefs().Add("Nome", ftString, 10);
  byDefs->FieldDefs().Add("Eta", ftSmallint);
  byDefs->Open();
  ASSERT_EQ(byDefs->FieldCount(), 2);
  EXPECT_EQ(byDefs->Fields(1)->DataType(), ftSmallint);
  // FieldNo counts from 1 while Fields() counts from 0.
  EXPECT_EQ(byDefs->Fields(1)->FieldNo(), 2);
  EXPECT_EQ(byDefs->Fields(0)->Owner(), byDefs);
  byDefs->Close();
  EXPECT_EQ(byDefs->FieldCount(), 0);
  EXPECT_EQ(byDefs->FieldDefs().Count(), 2);

  // Field objects: definitions rebuilt from them, stale ones dropped.
  TmtMemTable* byFields = m.Table("B", {{"Codice", ftInteger}, {"Descrizione", ftString, 30}});
  byFields->FieldDefs().Add("Vecchio", ftFloat);
  byFields->Open();
  ASSERT_EQ(byFields->FieldDefs().Count(), 2);
  EXPECT_EQ(byFields->FieldDefs().Items(1)->Name(), "Descrizione");
  EXPECT_EQ(byFields->FieldDefs().Items(1)->Size(), 30);
  byFields->Close();
  EXPECT_EQ(byFields->FieldCount(), 2);  // design-time fields stay
}

TEST(TableTest, ActiveWhileLoadingOpensInLoaded) {
  test::Module m;
  m.BeginLoading();
  TmtMemTable* t = m.Table("T", {{"N", ftInteger}});
  t->BeginLoading();
  // During loading the request is only remembered; the table opens when loading ends.
  t->SetActive(true);
  EXPECT_FALSE(t->Active());
  t->EndLoading();
  m.EndLoading();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->RecordCount(), 0);
  EXPECT_TRUE(t->Eof());
  // The container loading is enough to hold the opening back.
  m.BeginLoading();
  TmtMemTable* u = m.Table("U", {{"N", ftInteger}});
  u->SetActive(true);
  EXPECT_FALSE(u->Active());
  // The table's own EndLoading opens it even though the container is still loading; the module's
  // call below only closes its own BeginLoading.
  u->EndLoading();
  EXPECT_TRUE(u->Active());
  m.EndLoading();
}

TEST(TableTest, AppendPostAndNavigate) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 20}, {"N", ftInteger}});
  t->Append();
  t->FieldByName("Nome")->SetAsString("Primo");
  t->FieldByName("N")->SetAsInteger(1);
  t->Post();
  TmtRecord* first = t->Common().RecordAt(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->UniqueRecordID, 0);
  EXPECT_EQ(first->VersionStatus, usUnmodified);
  EXPECT_EQ(t->RecordCount(), 1);
  // RecNo counts from 1, RecordAt from 0. The posted record stays current, so both point at the
  // same row here.
  EXPECT_EQ(t->RecNo(), 1);
  test::AppendRow(t, {"Secondo", "2"});
  EXPECT_EQ(t->Common().RecordAt(1)->RecordID, 1);
  // Insert goes before the current record in row order.
  t->First();
  // Moves to "Secondo", so that the insert lands between the two existing rows.
  t->Next();
  t->Insert();
  t->FieldByName("Nome")->SetAsString("Inserito");
  t->Post();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Inserito");
  EXPECT_EQ(Column(t, "Nome"), (Rows{"Primo", "Inserito", "Secondo"}));
  t->Last();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Secondo");
  EXPECT_EQ(t->RecNo(), 3);
  t->Prior();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Inserito");
  t->SetRecNo(1);
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Primo");
  // Next past the end keeps the last record.
  t->Last();
  t->Next();
  EXPECT_TRUE(t->Eof());
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Secondo");
}

TEST(TableTest, EditCancelAndCheckBrowseMode) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 20}});
  test::AppendRow(t, {"Uno"});
  test::AppendRow(t, {"Due"});
  t->First();
  t->Edit();
  t->FieldByName("Nome")->SetAsString("Cambiato");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Uno");
  // Cancelling an insert brings back the record shown before.
  t->Next();
  t->Append();
  t->FieldByName("Nome")->SetAsString("Nuovo");
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "Due");
  EXPECT_EQ(t->RecordCount(), 2);
  // A modified edit is posted by CheckBrowseMode, an unmodified insert is dropped.
  t->Edit();
  t->FieldByName("Nome")->SetAsString("Postato");
  t->CheckBrowseMode();
  t->Append();
  t->CheckBrowseMode();
  EXPECT_EQ(Column(t, "Nome"), (Rows{"Uno", "Postato"}));
  // Edit on an empty table inserts.
  t->EmptyTable();
  t->Edit();
  EXPECT_EQ(t->State(), dsInsert);
  t->Cancel();
  EXPECT_TRUE(t->IsEmpty());
}

TEST(TableTest, EmptyTableResetsIdsAndInvalidatesBookmarks) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Nome", ftString, 20}, {"N", ftInteger}});
  t->IndexDefs().Add("PerNome", "Nome", 0);
  t->Open();
  for (const char* n : {"c", "a", "b"}) test::AppendRow(t, {n});
  t->First();
  TBookmark mark = t->GetBookmark();
  EXPECT_TRUE(t->BookmarkValid(mark));
  // Taken before the table is emptied, to show that emptying gives the store a new DataID while
  // the table stays open with its fields and indexes.
  const int32_t data_id = t->Common().DataID();
  t->EmptyTable();
  EXPECT_TRUE(t->Active());
  EXPECT_EQ(t->FieldCount(), 2);
  // PerNome is the only definition added here; the second index is one the table keeps by itself.
  EXPECT_EQ(t->Indexes().Count(), 2);
  EXPECT_EQ(t->RecordCount(), 0);
  t->First();
  EXPECT_TRUE(t->Eof());
  EXPECT_FALSE(t->BookmarkValid(mark));
  EXPECT_NE(t->Common().DataID(), data_id);
  EXPECT_FAILS_WITH(t->GotoBookmark(mark), EMemTableError, "Bookmark -200 not found.");
  test::AppendRow(t, {"z"});
  EXPECT_EQ(t->Common().RecordAt(0)->RecordID, 0);
  EXPECT_EQ(t->Common().RecordAt(0)->UniqueRecordID, 0);
  // The index is still maintained.
  t->SetIndexName("PerNome");
  test::AppendRow(t, {"a"});
  EXPECT_EQ(Column(t, "Nome"), (Rows{"a", "z"}));
}

TEST(TableTest, BookmarksFindTheirRecordInAnyOrder) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 20}});
  for (const char* n : {"c", "a", "b"}) test::AppendRow(t, {n});
  t->First();
  t->Next();
  const TBookmark a = t->GetBookmark();
  t->Next();
  const TBookmark b = t->GetBookmark();
  // The result follows the current order: "a" is the second row and "b" the third, so the first
  // bookmark comes earlier and gives -1.
  EXPECT_EQ(t->CompareBookmarks(a, b), -1);
  t->SortOn("Nome", 0);
  EXPECT_EQ(t->CompareBookmarks(a, b), -1);  // "a" before "b" by name too
  t->GotoBookmark(b);
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "b");
  t->Delete();
  EXPECT_FALSE(t->BookmarkValid(b));
  // A bookmark whose record is gone cannot be ordered, so the comparison gives 0 even though `a`
  // is still valid.
  EXPECT_EQ(t->CompareBookmarks(a, b), 0);
}

TEST(TableTest, CloseDiscardsRecords) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"N", ftInteger}});
  test::AppendRow(t, {"1"});
  t->Close();
  // A closed table refuses to count instead of answering 0. After reopening, the count is 0 and
  // the record ids start from 0 again.
  EXPECT_FAILS_WITH(t->RecordCount(), EDatabaseError,
                    "Cannot perform this operation on a closed dataset");
  t->Open();
  EXPECT_EQ(t->RecordCount(), 0);
  test::AppendRow(t, {"2"});
  EXPECT_EQ(t->Common().RecordAt(0)->RecordID, 0);
}

TEST(TableTest, VersioningKeepsDeletedRecordsHidden) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Nome", ftString, 20}});
  t->SetEnableVersioning(true);
  t->Open();
  for (const char* n : {"a", "b", "c"}) test::AppendRow(t, {n});
  // With versioning on, a posted record counts as inserted; without it the same post gives
  // usUnmodified. IsFiltered stays false until a deleted record has to be hidden.
  EXPECT_EQ(t->Common().RecordAt(0)->VersionStatus, usInserted);
  EXPECT_FALSE(t->IsFiltered());
  t->First();
  t->Next();
  t->Edit();
  t->FieldByName("Nome")->SetAsString("B");
  t->Post();
  // Inserted since the last checkpoint: one version is enough.
  EXPECT_EQ(t->GetVersionCount(), 1);
  EXPECT_EQ(t->GetVersionStatus(0), usInserted);
  // From here each post keeps the previous version. Version 0 is the newest, so "BB" is at 0 as
  // modified and "B" at 1 as inserted.
  t->SetVersioningMode(mtvmAllSinceCheckPoint);
  t->Edit();
  t->FieldByName("Nome")->SetAsString("BB");
  t->Post();
  EXPECT_EQ(t->GetVersionCount(), 2);
  EXPECT_EQ(t->GetVersionStatus(0), usModified);
  EXPECT_EQ(t->GetVersionStatus(1), usInserted);
  EXPECT_EQ(t->GetVersionFieldData(t->FieldByName("Nome"), 1).AsString(), "B");
  // An index past the oldest version gives the oldest one: 9 reads the same "B" as 1.
  EXPECT_EQ(t->GetVersionFieldData(t->FieldByName("Nome"), 9).AsString(), "B");
  // Deleting only marks the record. It keeps its place at RecordAt(1) and its data, but the
  // default view skips it, so the cursor moves on to "c" and the count drops to 2.
  t->Delete();
  EXPECT_EQ(t->FieldByName("Nome")->AsString(), "c");
  EXPECT_EQ(t->RecordCount(), 2);
  EXPECT_TRUE(t->IsFiltered());
  EXPECT_EQ(t->Common().MarkedDeletedCount(), 1);
  EXPECT_EQ(t->Common().RecordAt(1)->VersionStatus, usDeleted);
  EXPECT_EQ(Column(t, "Nome"), (Rows{"a", "c"}));
  t->SetStatusFilter(UpdateStatusBit(usDeleted));
  EXPECT_EQ(Column(t, "Nome"), (Rows{"BB"}));
  // The status bits combine: "a" and "c" still count as inserted and "BB" as deleted, so all three
  // rows show in their old order.
  t->SetStatusFilter(UpdateStatusBit(usDeleted) | UpdateStatusBit(usInserted));
  EXPECT_EQ(Column(t, "Nome"), (Rows{"a", "BB", "c"}));
}

TEST(TableTest, AutoIncAndRecordTags) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Id", ftAutoInc}, {"Nome", ftString, 10}});
  t->SetAutoIncMinValue(10);
  t->Open();
  // The empty text leaves Id null, and the post fills it from the counter, which starts at the
  // minimum value of 10.
  test::AppendRow(t, {"", "a"});
  test::AppendRow(t, {"", "b"});
  EXPECT_EQ(Column(t, "Id"), (Rows{"10", "11"}));
  t->Append();
  t->FieldByName("Id")->SetAsInteger(50);  // an explicit value raises the counter
  t->Post();
  test::AppendRow(t, {"", "d"});
  EXPECT_EQ(t->FieldByName("Id")->AsInteger(), 51);
  // The tag goes into the current record itself, the fourth row, and is therefore found at index 3
  // in the store. With no current record there is nothing to read it from, so the getter throws.
  t->SetRecordTag(7);
  EXPECT_EQ(t->GetRecordTag(), 7);
  EXPECT_EQ(t->Common().RecordAt(3)->RecordTag, 7);
  t->EmptyTable();
  EXPECT_FAILS_WITH(t->GetRecordTag(), EMemTableError, "No current record.");
}

TEST(TableTest, EventsRunAroundTheEditCycle) {
  test::Module m;
  TmtMemTable* t = m.OpenTable("T", {{"Nome", ftString, 10}, {"N", ftInteger}});
  std::vector<std::string> log;
  // Runs inside Append, before AppendRow sets its values. The row gives only Nome, so the default
  // of 99 in N survives the post.
  t->OnNewRecord = [&](TDataSet* ds) {
    log.push_back("new");
    ds->FieldByName("N")->SetAsInteger(99);
  };
  t->BeforePost = [&](TDataSet*) { log.push_back("beforepost"); };
  t->AfterPost = [&](TDataSet*) { log.push_back("afterpost"); };
  t->AfterDelete = [&](TDataSet*) { log.push_back("afterdelete"); };
  int progress_calls = 0;
  t->OnProgress = [&](TDataSet*, int, TmtProgressCode) { ++progress_calls; };
  test::AppendRow(t, {"a"});
  EXPECT_EQ(t->FieldByName("N")->AsInteger(), 99);
  t->Delete();
  EXPECT_EQ(log, (Rows{"new", "beforepost", "afterpost", "afterdelete"}));
  t->EmptyTable();
  EXPECT_EQ(progress_calls, 0);  // mtpcEmpty is not in the default flags
  t->SetProgressFlags(ProgressBit(mtpcEmpty));
  t->EmptyTable();
  // The row was already deleted, so even emptying a table without records reports progress twice.
  EXPECT_EQ(progress_calls, 2);
}

// Destroying a module with an open master/detail pair: the data source goes first (it was
// made last) and the detail, still open, lets go of it; then each table closes while it is
// still whole and is removed exactly once.
TEST(TableTest, DestroyingTheModuleClosesAndFreesOpenLinkedTables) {
  Rows log;
  // Logs removals from outside the module. It has no owner and is declared before the module, so
  // it is still alive to hear each component go.
  class Watcher : public TComponent {
   public:
    explicit Watcher(Rows& log) : TComponent(nullptr), log_(log) {}

   protected:
    void Notification(TComponent* component, TOperation operation) override {
      if (operation == TOperation::opRemove) log_.push_back(component->Name() + " removed");
    }

   private:
    Rows& log_;
  } watcher(log);

  auto m = std::make_unique<test::Module>();
  TmtMemTable* master = m->OpenTable("Master", {{"Id", ftInteger}});
  TmtMemTable* detail = m->Table("Detail", {{"IdMaster", ftInteger}});
  TDataSource* source = m->Source(master);
  // The log shows names, and the Source helper, unlike Table, does not set one.
  source->SetName("SourceMaster");
  detail->SetMasterSource(source);
  detail->SetMasterFields("Id");
  detail->SetDetailFields("IdMaster");
  detail->Open();
  test::AppendRow(master, {"1"});
  test::AppendRow(detail, {"1"});
  for (TComponent* c : {static_cast<TComponent*>(master), static_cast<TComponent*>(detail),
                        static_cast<TComponent*>(source)}) {
    // Registers the watcher with each component; without this it would not be told of removals,
    // since it does not own them.
    watcher.FreeNotification(c);
  }
  master->BeforeClose = [&](TDataSet*) { log.push_back("Master closing"); };
  // Reads the link at the moment of closing, which tells whether the data source had already let
  // go by then.
  detail->BeforeClose = [&](TDataSet*) {
    log.push_back(detail->MasterSource() == nullptr ? "Detail closing unlinked"
                                                    : "Detail closing linked");
  };

  // Comparing the whole log checks the order and also that nothing closes or is removed twice,
  // since an extra entry would make it differ.
  m.reset();
  EXPECT_EQ(log, (Rows{"SourceMaster removed", "Detail closing unlinked", "Detail removed",
                       "Master closing", "Master removed"}));
}

TEST(TableTest, ReferencesToComponentsOfAnotherContainerClearWhenTheyGo) {
  // Two containers, so that the referenced components can be destroyed while the table pointing at
  // them lives on.
  auto tables = std::make_unique<test::Module>();
  auto others = std::make_unique<test::Module>();
  TmtMemTable* master = others->OpenTable("Master", {{"Id", ftInteger}});
  TmtMemTable* detail = tables->Table("Detail", {{"Id", ftInteger}});
  detail->SetMasterSource(others->Source(master));
  detail->SetMasterFields("Id");
  // `others` owns the format and frees it. The table refers to it through two properties, and both
  // must be cleared, or one would be left dangling.
  auto* format = new TmtBinaryStreamFormat(others.get());
  detail->SetDefaultFormat(format);
  detail->SetPersistentFormat(format);
  others.reset();
  EXPECT_EQ(detail->MasterSource(), nullptr);
  EXPECT_EQ(detail->DefaultFormat(), nullptr);
  EXPECT_EQ(detail->PersistentFormat(), nullptr);
  detail->Open();  // the table still works on its own
  test::AppendRow(detail, {"1"});
  EXPECT_EQ(detail->RecordCount(), 1);
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(AttachTest, AttachedTablesShareRecordsWithTheirOwnOrder) {
  test::Module m;
  TmtMemTable* owner = m.Table("Owner", {{"Nome", ftString, 10}});
  // The owner takes one of the entries itself, so 2 leaves room for a single attached table.
  owner->SetAttachMaxCount(2);
  owner->Open();
  for (const char* n : {"c", "a", "b"}) test::AppendRow(owner, {n});
  TmtMemTable* view = m.Table("View", {});
  EXPECT_FAILS_WITH(view->SetAttachedTo(view), EMemTableError,
                    "Cant attach memorytable to it self.");
  view->SetAttachedTo(owner);
  // Attachments go one level deep: a table that is itself attached cannot be the target of
  // another.
  EXPECT_FAILS_WITH(m.Table("Other", {})->SetAttachedTo(view), EMemTableError,
                    "Cant attach to another table which itself is an attachment.");
  EXPECT_FAILS_WITH(view->SetStandalone(true), EMemTableError,
                    "Table is attached to another table.");
  view->Open();
  // Both tables use the very same store object; only the order of the rows belongs to each cursor,
  // so sorting the view leaves the owner's order alone.
  EXPECT_EQ(&view->Common(), &owner->Common());
  view->SortOn("Nome", 0);
  EXPECT_EQ(Column(view, "Nome"), (Rows{"a", "b", "c"}));
  EXPECT_EQ(Column(owner, "Nome"), (Rows{"c", "a", "b"}));
  // A record posted through one cursor appears in both orders.
  test::AppendRow(view, {"0"});
  EXPECT_EQ(Column(owner, "Nome"), (Rows{"c", "a", "b", "0"}));
  EXPECT_EQ(Column(view, "Nome"), (Rows{"0", "a", "b", "c"}));
  view->First();
  view->Delete();
  EXPECT_EQ(owner->RecordCount(), 3);
  // Closing the owner discards the records and closes the view.
  owner->Close();
  EXPECT_FALSE(view->Active());
  view->Open();  // opens the owner first
  EXPECT_TRUE(owner->Active());
  EXPECT_EQ(view->RecordCount(), 0);
}

TEST(AttachTest, DestroyingTheOwnerLeavesTheViewAStoreOfItsOwn) {
  test::Module m;
  TmtMemTable* owner = m.Table("Owner", {{"N", ftInteger}});
  owner->Open();
  TmtMemTable* view = m.Table("View", {});
  // No free attach entry, and a new one cannot be made while a table is open.
  EXPECT_FAILS_WITH(view->SetAttachedTo(owner), EMemTableError,
                    "Table must be closed for this operation.");
  EXPECT_EQ(view->AttachedTo(), nullptr);
  // The refused attach must change nothing: the view still holds entry 0 of its own store.
  EXPECT_EQ(view->Common().AttachedTable(0), view);  // still in its own store
  owner->Close();
  // With the owner closed, attaching makes the missing entry itself, which raises the maximum to
  // 2.
  view->SetAttachedTo(owner);
  EXPECT_EQ(owner->AttachMaxCount(), 2);
  view->Open();
  test::AppendRow(owner, {"1"});
  // The module owns this table too, so its destructor must also take it off the module's list, or
  // the module would free it again at the end.
  delete owner;
  EXPECT_EQ(view->AttachedTo(), nullptr);
  EXPECT_FALSE(view->Active());
  // The view was created without fields, so N must outlast the owner it came from. The owner's row
  // "1" does not: only "5" is found in the view's new store.
  view->Open();
  test::AppendRow(view, {"5"});
  EXPECT_EQ(Column(view, "N"), (Rows{"5"}));
}

}  // namespace
}  // namespace qp

namespace qp {
namespace {

TEST(CalcFieldTest, CalculatedFieldsLiveInTheCalculatedPart) {
  test::Module m;
  TmtMemTable* t = m.Table("T", {{"Nome", ftString, 20}});
  // Created directly because the Table helper has no way to ask for a calculated field.
  CreateField(t, ftInteger, "Lunghezza", 0, fkCalculated);
  t->OnCalcFields = [](TDataSet* ds) {
    ds->FieldByName("Lunghezza")
        ->SetAsInteger(static_cast<int32_t>(ds->FieldByName("Nome")->AsString().size()));
  };
  t->Open();
  EXPECT_EQ(t->FieldDefs().Count(), 1);  // no definition for a calculated field
  EXPECT_LE(t->FieldByName("Lunghezza")->FieldNo(), 0);
  // 5 bytes, the same as a stored integer takes. The calculated part begins where the fixed part
  // ends, so it does not shift the stored fields.
  EXPECT_EQ(t->Common().CalcRecordSize(), 5);
  EXPECT_EQ(t->Common().StartCalculated(), t->Common().FixedRecordSize());
  test::AppendRow(t, {"abc"});
  test::AppendRow(t, {"abcdef"});
  EXPECT_EQ(Column(t, "Lunghezza"), (Rows{"3", "6"}));
  // Column left the cursor on the last row, "abcdef". The length follows the edited text before
  // any post, and cancelling brings back 6.
  t->Edit();
  t->FieldByName("Nome")->SetAsString("x");
  EXPECT_EQ(t->FieldByName("Lunghezza")->AsInteger(), 1);  // recomputed on change
  t->Cancel();
  EXPECT_EQ(t->FieldByName("Lunghezza")->AsInteger(), 6);
}

}  // namespace
}  // namespace qp
