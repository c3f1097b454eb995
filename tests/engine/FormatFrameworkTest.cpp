// The stream format framework: flag defaults and Assign, what a save switches off and puts
// back, file and stream handling, compression hooks, and saves that fail part-way.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "FailingFileSystem.h"
#include "FormatTestSupport.h"
#include "TableFileBuilder.h"
#include "engine/BinaryStreamFormat.h"
#include "engine/MemTable.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using test::Hex;
using test::TableFileBuilder;

// Saves small in-memory tables through stream format objects into bytes or files, loads the result
// into a second table, and compares record text or raw bytes. The fixture supplies the two halves
// of that loop: one helper builds an open, filled table and the other walks a table back into a
// list of strings. Tables and formats belong to the fixture's root component, so no test deletes
// them. Tests that need failing file operations swap the file system inside a block, so the checks
// after the block look at the real folder.
class StreamFormatTest : public test::FormatFixture {
 protected:
  // Fields are created before Open and records appended after it. Gruppo gets 1, 0, 1, 0 in turn,
  // because group starts at 1 and is taken modulo 2 before it grows, so {"c", "a", "b"} yields
  // groups 1, 0, 1.
  TmtMemTable* Names(std::initializer_list<const char*> names, const char* table_name = "Nomi") {
    TmtMemTable* t = NewTable(table_name);
    CreateField(t, ftString, "Nome", 20);
    CreateField(t, ftInteger, "Gruppo");
    t->Open();
    int group = 1;
    for (const char* n : names) {
      AddRecord(t, [&] {
        t->Fields(0)->SetAsString(n);
        t->Fields(1)->SetAsInteger(group++ % 2);
      });
    }
    return t;
  }
  // Walks with the table's own cursor, so it sees records in the table's current order and only
  // those a filter lets through, and it leaves the cursor at the end of the table.
  static std::vector<std::string> Column(TmtMemTable* t) {
    std::vector<std::string> out;
    for (t->First(); !t->Eof(); t->Next()) out.push_back(t->Fields(0)->AsString());
    return out;
  }
};

// ---------------------------------------------------------------------------------------------
// Flags.

TEST_F(StreamFormatTest, NewBinaryFormatHasTheDocumentedDefaults) {
  TmtBinaryStreamFormat* f = NewFormat();
  EXPECT_EQ(f->sfUsingIndex, TmtStreamFlagsUsingIndex{sfSaveUsingIndex});
  EXPECT_EQ(f->sfData, (TmtStreamFlagsData{sfSaveData, sfLoadData}));
  EXPECT_TRUE(f->sfCalculated.Empty());
  EXPECT_TRUE(f->sfLookup.Empty());
  EXPECT_EQ(f->sfNonVisible, (TmtStreamFlagsNonVisible{sfSaveNonVisible, sfLoadNonVisible}));
  EXPECT_EQ(f->sfBlobs, (TmtStreamFlagsBlobs{sfSaveBlobs, sfLoadBlobs}));
  EXPECT_EQ(f->sfDef, (TmtStreamFlagsDef{sfSaveDef, sfLoadDef}));
  EXPECT_EQ(f->sfIndexDef, (TmtStreamFlagsIndexDef{sfSaveIndexDef, sfLoadIndexDef}));
  EXPECT_EQ(f->sfFiltered, TmtStreamFlagsFiltered{sfSaveFiltered});
  EXPECT_EQ(f->sfIgnoreRange, TmtStreamFlagsIgnoreRange{sfSaveIgnoreRange});
  EXPECT_EQ(f->sfIgnoreMasterDetail, TmtStreamFlagsIgnoreMasterDetail{sfSaveIgnoreMasterDetail});
  EXPECT_TRUE(f->sfDeltas.Empty());
  EXPECT_TRUE(f->sfDontFilterDeltas.Empty());
  EXPECT_TRUE(f->sfAppend.Empty());
  EXPECT_EQ(f->sfFieldKind, TmtStreamFlagsFieldKind{sfSaveFieldKind});
  EXPECT_EQ(f->sfFromStart, TmtStreamFlagsFromStart{sfLoadFromStart});
  EXPECT_EQ(f->BufferSize(), 16384);
  EXPECT_EQ(f->Version(), "3.00");
  // The setter is accepted without an error but does not change what Version reports, so code
  // cannot use it to mark a file as another version.
  f->SetVersion("9.99");
  EXPECT_EQ(f->Version(), "3.00");

  // The base format is built on the stack with no owner, outside the component tree. It reports a
  // version of its own, which shows that 3.00 comes from the binary format.
  TmtCustomStreamFormat base(nullptr);
  EXPECT_EQ(base.Version(), "1.00");
}

TEST_F(StreamFormatTest, BufferSizeHasAFloor) {
  TmtBinaryStreamFormat* f = NewFormat();
  // 16384 is both the default and the lowest size kept. Zero, negative values and 16383 are raised
  // to it, while 16384 itself and 65536 pass unchanged, which pins the boundary from both sides.
  for (auto [given, kept] :
       {std::pair{0, 16384}, {-5, 16384}, {16383, 16384}, {16384, 16384}, {65536, 65536}}) {
    f->SetBuffSize(given);
    EXPECT_EQ(f->BufferSize(), kept) << given;
  }
}

TEST_F(StreamFormatTest, AssignCopiesTheFifteenFlagSetsOnly) {
  TmtBinaryStreamFormat* from = NewFormat();
  // Each set below is given a value other than its default, so a set that Assign failed to copy
  // would still hold the default in the target and fail its comparison. When a flag set is added,
  // give it a non-default value here too.
  from->sfData = {sfLoadData};
  from->sfCalculated = {sfSaveCalculated};
  from->sfLookup = {sfSaveLookup, sfLoadLookup};
  from->sfNonVisible = {};
  from->sfBlobs = {sfLoadBlobs};
  from->sfDef = {sfSaveDef};
  from->sfIndexDef = {};
  from->sfFiltered = {};
  from->sfIgnoreRange = {};
  from->sfIgnoreMasterDetail = {};
  from->sfDeltas = {sfSaveDeltas};
  from->sfDontFilterDeltas = {sfSaveDontFilterDeltas};
  from->sfAppend = {sfSaveInsert};
  from->sfFieldKind = {sfLoadFieldKind};
  from->sfFromStart = {};
  from->sfUsingIndex = {};
  from->SetBuffSize(100000);
  bool called = false;
  // The source needs a handler of its own, or the later check that the target has none would hold
  // even if Assign copied events.
  from->OnBeforeSave = [&](TmtCustomStreamFormat*) { called = true; };

  TmtBinaryStreamFormat* to = NewFormat();
  to->Assign(from);
  EXPECT_EQ(to->sfData, from->sfData);
  EXPECT_EQ(to->sfCalculated, from->sfCalculated);
  EXPECT_EQ(to->sfLookup, from->sfLookup);
  EXPECT_EQ(to->sfNonVisible, from->sfNonVisible);
  EXPECT_EQ(to->sfBlobs, from->sfBlobs);
  EXPECT_EQ(to->sfDef, from->sfDef);
  EXPECT_EQ(to->sfIndexDef, from->sfIndexDef);
  EXPECT_EQ(to->sfFiltered, from->sfFiltered);
  EXPECT_EQ(to->sfIgnoreRange, from->sfIgnoreRange);
  EXPECT_EQ(to->sfIgnoreMasterDetail, from->sfIgnoreMasterDetail);
  EXPECT_EQ(to->sfDeltas, from->sfDeltas);
  EXPECT_EQ(to->sfDontFilterDeltas, from->sfDontFilterDeltas);
  EXPECT_EQ(to->sfAppend, from->sfAppend);
  EXPECT_EQ(to->sfFieldKind, from->sfFieldKind);
  EXPECT_EQ(to->sfFromStart, from->sfFromStart);
  // Not the binary format's own settings, not the events.
  EXPECT_EQ(to->sfUsingIndex, TmtStreamFlagsUsingIndex{sfSaveUsingIndex});
  EXPECT_EQ(to->BufferSize(), 16384);
  EXPECT_FALSE(to->OnBeforeSave);

  // A source of another class, or none, raises a conversion error whose text names both classes. A
  // null source is called "a nil" in the message.
  TmtMemTable* not_a_format = NewTable("Tabella");
  EXPECT_THROW_MSG(to->Assign(not_a_format), EConvertError,
                   "Cannot assign a TmtMemTable to a TmtBinaryStreamFormat");
  EXPECT_THROW_MSG(to->Assign(nullptr), EConvertError,
                   "Cannot assign a nil to a TmtBinaryStreamFormat");
}

// A format given another's settings writes what that one writes, record order included.
TEST_F(StreamFormatTest, AssignSettingsWritesWhatTheSourceWrites) {
  // The store holds c, a, b while the sort on Nome reads a, b, c, so a target that missed the
  // index setting would write its records in another order and the bytes would differ.
  TmtMemTable* t = Names({"c", "a", "b"});
  t->SortOn("Nome", 0);  // index order differs from store order
  TmtBinaryStreamFormat* from = NewFormat();
  from->sfUsingIndex = {};
  from->sfIndexDef = {};
  from->SetBuffSize(100000);
  from->OnBeforeSave = [](TmtCustomStreamFormat*) {};
  const std::string expected = SaveBytes(t, from);
  // Guards the comparison below: if the chosen settings gave the same bytes as the defaults, an
  // AssignSettings that copied nothing would pass as well. ASSERT stops the test there, since the
  // rest would prove nothing.
  ASSERT_NE(expected, SaveBytes(t));  // the settings chosen do change the bytes

  TmtBinaryStreamFormat* to = NewFormat();
  to->AssignSettings(*from);
  EXPECT_EQ(SaveBytes(t, to), expected);
  // Unlike Assign, AssignSettings also carries over the buffer size and the index setting. Events
  // stay behind in both cases.
  EXPECT_EQ(to->BufferSize(), 100000);
  EXPECT_FALSE(to->OnBeforeSave);
}

// The load members of these sets feed only the load field map, which the binary format does
// not use: a load gives the same table whatever they say.
TEST_F(StreamFormatTest, LoadMembersDoNotChangeWhatALoadGives) {
  const std::string bytes = SaveBytes(Names({"a", "b", "c"}));
  TmtBinaryStreamFormat* odd = NewFormat();
  // Each set here differs from its default in its load member: sfData, sfNonVisible, sfBlobs and
  // sfIndexDef lose it, while sfCalculated, sfLookup, sfDeltas and sfFieldKind gain it. The save
  // members stay as they are by default.
  odd->sfData = {sfSaveData};
  odd->sfCalculated = {sfLoadCalculated};
  odd->sfLookup = {sfLoadLookup};
  odd->sfNonVisible = {sfSaveNonVisible};
  odd->sfBlobs = {sfSaveBlobs};
  odd->sfIndexDef = {sfSaveIndexDef};
  odd->sfDeltas = {sfLoadDeltas};
  odd->sfFieldKind = {sfSaveFieldKind, sfLoadFieldKind};
  TmtMemTable* plain = NewTable("Normale");
  TmtMemTable* other = NewTable("Strana");
  LoadBytes(plain, bytes);
  LoadBytes(other, bytes, odd);
  // Saving both tables again with default formats compares all that a save writes, field
  // definitions as well as records. The column check after it rules out two tables that match only
  // because both came out empty.
  EXPECT_EQ(SaveBytes(plain), SaveBytes(other));
  EXPECT_EQ(Column(other), (std::vector<std::string>{"a", "b", "c"}));
}

TEST_F(StreamFormatTest, SaveSelectionFollowsKindsVisibilityAndBlobs) {
  // One field of each sort, in the order the expected lists use: 0 plain data, 1 internally
  // calculated, 2 calculated, 3 memo, 4 hidden integer.
  TmtMemTable* t = NewTable();
  CreateField(t, ftString, "Dato", 10);
  CreateField(t, ftInteger, "Interno", 0, fkInternalCalc);
  CreateField(t, ftInteger, "Calcolato", 0, fkCalculated);
  CreateField(t, ftMemo, "Note");
  TField* hidden = CreateField(t, ftInteger, "Nascosto");
  hidden->SetVisible(false);
  t->Open();
  struct Case {
    std::function<void(TmtBinaryStreamFormat*)> set;
    // Holds one entry per table field: the field's own index when it is saved, -1 when it is left
    // out. With default flags the calculated field at index 2 is left out, which gives 0, 1, -1,
    // 3, 4.
    std::vector<int> selection;
  } cases[] = {
      {[](TmtBinaryStreamFormat*) {}, {0, 1, -1, 3, 4}},
      {[](TmtBinaryStreamFormat* f) { f->sfCalculated = {sfSaveCalculated}; }, {0, 1, 2, 3, 4}},
      {[](TmtBinaryStreamFormat* f) { f->sfData = {}; }, {-1, -1, -1, 3, -1}},
      {[](TmtBinaryStreamFormat* f) { f->sfBlobs = {}; }, {0, 1, -1, -1, 4}},
      {[](TmtBinaryStreamFormat* f) { f->sfNonVisible = {}; }, {0, 1, -1, 3, -1}},
  };
  // The cases show which flag rules which field. Emptying sfData drops 0, 1 and 4 but keeps the
  // memo, which follows sfBlobs instead. The hidden field needs both sfData and sfNonVisible, so
  // it becomes -1 when either is empty.
  for (const Case& c : cases) {
    TmtBinaryStreamFormat* f = NewFormat();
    c.set(f);
    // The selection is worked out directly, without a save, so the case needs neither a stream nor
    // any records.
    f->DetermineSaveFields(*t);
    EXPECT_EQ(f->SaveFields(), c.selection);
  }
}

// ---------------------------------------------------------------------------------------------
// What a save switches off and puts back.

TEST_F(StreamFormatTest, FilteredTableSavesEveryRecordAndStaysFiltered) {
  TmtMemTable* t = Names({"uno", "due", "tre"});
  t->OnFilterRecord = [](TDataSet* ds, bool& accept) {
    accept = ds->Fields(0)->AsString() != "due";
  };
  t->SetFiltered(true);
  // Confirms that the filter really hides "due" before the save; otherwise finding three records
  // in the copy would say nothing about the save lifting the filter.
  ASSERT_EQ(t->RecordCount(), 2);
  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, SaveBytes(t));
  EXPECT_EQ(Column(back), (std::vector<std::string>{"uno", "due", "tre"}));
  EXPECT_TRUE(t->Filtered());
  EXPECT_EQ(t->RecordCount(), 2);

  TmtBinaryStreamFormat* keep_filter = NewFormat();
  // With sfFiltered empty the save leaves the filter in force and writes the two records it lets
  // through. The copy is loaded a second time here and then holds two records, not five, so a load
  // replaces what the table held.
  keep_filter->sfFiltered = {};
  LoadBytes(back, SaveBytes(t, keep_filter));
  EXPECT_EQ(Column(back), (std::vector<std::string>{"uno", "tre"}));
}

TEST_F(StreamFormatTest, DetailTableSavesAllItsRecordsAndKeepsItsLink) {
  TmtMemTable* master = NewTable("Clienti");
  CreateField(master, ftInteger, "IdCliente");
  master->Open();
  for (int id : {1, 2}) AddRecord(master, [&] { master->Fields(0)->SetAsInteger(id); });
  auto* source = new TDataSource(&root_);
  source->SetDataSet(master);

  TmtMemTable* detail = NewTable("Dichiarazioni");
  CreateField(detail, ftInteger, "IdCliente");
  CreateField(detail, ftString, "Numero", 10);
  detail->IndexDefs().Add("IxCliente", "IdCliente", 0);
  detail->SetIndexFieldNames("IdCliente");
  detail->SetMasterSource(source);
  detail->SetMasterFields("IdCliente");
  detail->Open();
  // Adding the master records left its cursor on the last one, id 2. Going back to the first makes
  // id 1 current, so of the three detail records with ids 1, 2, 1 the link shows two.
  master->First();
  for (auto [id, n] : {std::pair{1, "a"}, {2, "b"}, {1, "c"}}) {
    AddRecord(detail, [&] {
      detail->Fields(0)->SetAsInteger(id);
      detail->Fields(1)->SetAsString(n);
    });
  }
  ASSERT_EQ(detail->RecordCount(), 2);

  TmtMemTable* back = NewTable("Copia");
  LoadBytes(back, SaveBytes(detail));
  EXPECT_EQ(back->RecordCount(), 3);
  EXPECT_TRUE(detail->MasterDetailActive());
  EXPECT_EQ(detail->RecordCount(), 2);
  // Moving the master is the real proof that the link was put back: the detail has to follow to id
  // 2, which has one record. A check of the flag alone would miss a link that no longer follows.
  master->Next();
  EXPECT_EQ(detail->RecordCount(), 1);
}

// A table may be saved on another thread only when the save can run nothing but the engine's
// own work on that table's records.
TEST_F(StreamFormatTest, OnlyATableNothingElseReachesMaySaveOnAnotherThread) {
  // These handlers have empty bodies on purpose. That one is assigned is enough to refuse another
  // thread, whatever it does, because the engine cannot know what a handler touches.
  const auto accetta = [](TDataSet*, bool&) {};
  const auto campo = [](TDataSet*, int, TField*) {};
  const auto notifica = [](TDataSet*) {};
  struct Caso {
    const char* nome;
    std::function<void(TmtMemTable&)> cambia;
  };
  const Caso casi[] = {
      {"closed", [](TmtMemTable& t) { t.Close(); }},
      {"in edit", [](TmtMemTable& t) { t.Edit(); }},
      {"OnSave", [](TmtMemTable& t) { t.OnSave = [](TDataSet*, auto, TStream&) {}; }},
      {"OnSaveRecord", [&](TmtMemTable& t) { t.OnSaveRecord = accetta; }},
      {"OnSaveField", [&](TmtMemTable& t) { t.OnSaveField = campo; }},
      {"OnProgress", [](TmtMemTable& t) { t.OnProgress = [](TDataSet*, int, auto) {}; }},
      {"OnCompressField",
       [](TmtMemTable& t) {
         t.OnCompressField = [](TDataSet*, TField*, const std::string&, std::string&) {};
       }},
      {"OnCompareFields",
       [](TmtMemTable& t) {
         t.OnCompareFields = [](TDataSet*, TField*, TField*, TFieldType, auto, const void*,
                                const void*, bool&, int&) {};
       }},
      {"OnFilterIndex",
       [](TmtMemTable& t) { t.OnFilterIndex = [](TDataSet*, TmtIndex*, bool&) {}; }},
      {"OnFilterRecord", [&](TmtMemTable& t) { t.OnFilterRecord = accetta; }},
      {"OnCalcFields", [&](TmtMemTable& t) { t.OnCalcFields = notifica; }},
      {"BeforeScroll", [&](TmtMemTable& t) { t.BeforeScroll = notifica; }},
      {"AfterScroll", [&](TmtMemTable& t) { t.AfterScroll = notifica; }},
      {"a data source shows it",
       [&](TmtMemTable& t) { (new TDataSource(&root_))->SetDataSet(&t); }},
      {"a detail of another table",
       [&](TmtMemTable& t) {
         // The data source created here shows the master table, not the table under test, so this
         // case differs from the one before it: the refusal comes from the table being a detail.
         auto* fonte = new TDataSource(&root_);
         fonte->SetDataSet(Names({"m"}, "Master"));
         t.SetMasterSource(fonte);
         t.SetMasterFields("Gruppo");
       }},
  };
  for (const Caso& caso : casi) {
    SCOPED_TRACE(caso.nome);
    // A new table for every case, checked as allowed before the change, ties the refusal to that
    // one change and not to something an earlier case left behind.
    TmtMemTable* t = Names({"a", "b"});
    EXPECT_TRUE(t->CanSaveOnAnotherThread());
    caso.cambia(*t);
    EXPECT_FALSE(t->CanSaveOnAnotherThread());
  }
  // A calculated field; two tables on one store.
  TmtMemTable* calcolata = NewTable("Calcolata");
  CreateField(calcolata, ftInteger, "N");
  // No OnCalcFields handler is set here; the presence of a calculated field is enough for the
  // refusal.
  CreateField(calcolata, ftInteger, "Doppio", 0, fkCalculated);
  calcolata->Open();
  EXPECT_FALSE(calcolata->CanSaveOnAnotherThread());
  TmtMemTable* proprietaria = NewTable("Proprietaria");
  CreateField(proprietaria, ftInteger, "N");
  TmtMemTable* attaccata = NewTable("Attaccata");
  // The attached table creates no fields of its own and works on the other table's store. Both
  // sides must refuse, since a save of either reads records that the other can change.
  attaccata->SetAttachedTo(proprietaria);
  proprietaria->Open();
  attaccata->Open();
  EXPECT_FALSE(proprietaria->CanSaveOnAnotherThread());
  EXPECT_FALSE(attaccata->CanSaveOnAnotherThread());
}

TEST_F(StreamFormatTest, SaveRunsItsStepsAndEventsInOrder) {
  TmtMemTable* t = Names({"a"});
  std::vector<std::string> log;
  t->OnSave = [&](TDataSet*, TmtMemTableStorageType type, TStream&) {
    log.push_back(type == TmtMemTableStorageType::mtstStream ? "OnSave stream" : "OnSave file");
  };
  t->OnProgress = [&](TDataSet* ds, int percent, TmtProgressCode code) {
    auto* table = static_cast<TmtMemTable*>(ds);
    // The suffix records whether the table was in its save state when the event fired. Both
    // reports of 0 percent carry it and the one of 100 percent does not, so the table has already
    // left that state when completion is announced.
    log.push_back("progress " + std::to_string(percent) + (code == mtpcSave ? " save" : " load") +
                  (table->TableState() == mtstSave ? " (saving)" : ""));
  };
  TmtBinaryStreamFormat* f = NewFormat();
  f->OnBeforeSave = [&](TmtCustomStreamFormat* sender) {
    EXPECT_EQ(sender, f);
    log.push_back("OnBeforeSave");
  };
  f->OnAfterSave = [&](TmtCustomStreamFormat*) { log.push_back("OnAfterSave"); };
  SaveBytes(t, f);
  EXPECT_EQ(log, (std::vector<std::string>{"OnSave stream", "progress 0 save (saving)",
                                           "OnBeforeSave", "progress 0 save (saving)",
                                           "OnAfterSave", "progress 100 save"}));
  EXPECT_EQ(t->TableState(), mtstBrowse);
}

// ---------------------------------------------------------------------------------------------
// Streams and files.

TEST_F(StreamFormatTest, ClosedTableOrMissingFormat) {
  TmtMemTable* t = NewTable();
  CreateField(t, ftString, "Nome", 20);
  TMemoryStream stream;
  EXPECT_THROW_MSG(t->SaveToStreamViaFormat(stream, NewFormat()), EDatabaseError,
                   "Cannot perform this operation on a closed dataset");
  t->Open();
  // A null format passed in and a missing default format raise the same error, for loading as well
  // as saving. The table is open by now, so the closed-table error cannot come first.
  EXPECT_THROW_MSG(t->SaveToStreamViaFormat(stream, nullptr), EMemTableError,
                   "No format specified.");
  EXPECT_THROW_MSG(t->SaveToStream(stream), EMemTableError, "No format specified.");
  EXPECT_THROW_MSG(t->LoadFromStream(stream), EMemTableError, "No format specified.");
  t->SetDefaultFormat(NewFormat());
  t->SaveToStream(stream);
  EXPECT_EQ(stream.ToString().substr(0, 4), "TPF0");
}

TEST_F(StreamFormatTest, FilesThatCannotBeOpenedOrCreated) {
  test::TempDir dir;
  TmtMemTable* t = Names({"a"});
  const Path missing_folder = dir / "manca" / "x.dat";
  EXPECT_THROW_MSG(t->SaveToFileViaFormat(missing_folder, NewFormat()), EFCreateError,
                   "Cannot create file " + TextFromPath(missing_folder));
  const Path missing = dir / "manca.dat";
  EXPECT_THROW_MSG(t->LoadFromFileViaFormat(missing, NewFormat()), EFOpenError,
                   "Cannot open file " + TextFromPath(missing));
  // The file could not be opened, so the load failed before it touched the table, and the old
  // record is still there.
  EXPECT_EQ(Column(t), std::vector<std::string>{"a"});
}

TEST_F(StreamFormatTest, FileRoundTripCallsOnSaveAndOnLoadWithFileStorage) {
  test::TempDir dir;
  TmtMemTable* t = Names({"a", "b"});
  std::vector<TmtMemTableStorageType> storage;
  t->OnSave = [&](TDataSet*, TmtMemTableStorageType s, TStream&) { storage.push_back(s); };
  t->OnLoad = [&](TDataSet*, TmtMemTableStorageType s, TStream&) { storage.push_back(s); };
  t->SaveToFileViaFormat(dir / "Nomi.dat", NewFormat());
  // The file must hold exactly the bytes of a stream save. The expected bytes come from a table
  // with another name, so the comparison also shows that the table's name is not part of the
  // image. That second table has no handlers, so it adds nothing to the storage list.
  EXPECT_EQ(test::ReadFile(dir / "Nomi.dat"), SaveBytes(Names({"a", "b"}, "Altri")));
  t->LoadFromFileViaFormat(dir / "Nomi.dat", NewFormat());
  EXPECT_EQ(Column(t), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(storage, (std::vector<TmtMemTableStorageType>{TmtMemTableStorageType::mtstFile,
                                                          TmtMemTableStorageType::mtstFile}));
  // Nothing is left beside the file.
  EXPECT_EQ(RealFileSystem().ListDirectory(dir.path()).size(), 1u);
}

// An appending save adds a second complete image after the first. A file holds one image, so
// loading such a file reports it as damaged; read from a stream one after the other, both
// images are there.
TEST_F(StreamFormatTest, AppendingSaveAddsASecondImageAfterTheFirst) {
  test::TempDir dir;
  const Path file = dir / "Due.dat";
  TmtBinaryStreamFormat* append = NewFormat();
  append->sfAppend = {sfSaveAppend};
  Names({"primo"}, "A")->SaveToFileViaFormat(file, append);  // does not exist yet: created
  const std::string first = test::ReadFile(file);
  Names({"secondo"}, "B")->SaveToFileViaFormat(file, append);
  const std::string both = test::ReadFile(file);
  EXPECT_EQ(both.substr(0, first.size()), first);
  EXPECT_EQ(both.size(), 2 * first.size() + 2);  // "secondo" is two bytes longer than "primo"

  TmtMemTable* back = NewTable("Copia");
  EXPECT_THROW_MSG(back->LoadFromFileViaFormat(file, NewFormat()), EReadError,
                   "Invalid stream format: the table ends after " + std::to_string(first.size()) +
                       " of " + std::to_string(both.size()) + " bytes");

  TmtBinaryStreamFormat* here = NewFormat();
  // Without the from-start flag a load begins at the stream's current position. The first load
  // must leave the stream just after the first image, not after whatever was read ahead into a
  // buffer, or the second load would miss the start of the next one.
  here->sfFromStart = {};
  TMemoryStream stream;
  stream.Assign(both);
  back->LoadFromStreamViaFormat(stream, here);
  EXPECT_EQ(Column(back), std::vector<std::string>{"primo"});
  back->LoadFromStreamViaFormat(stream, here);
  EXPECT_EQ(Column(back), std::vector<std::string>{"secondo"});
}

TEST_F(StreamFormatTest, LoadFromStartOrFromTheCurrentPosition) {
  const std::string one = SaveBytes(Names({"uno"}, "A"));
  const std::string two = SaveBytes(Names({"due"}, "B"));
  TMemoryStream stream;
  stream.Assign(one);
  // The position is put in the middle of the image on purpose: with default flags the load goes
  // back to the start, so it still finds the signature.
  stream.SetPosition(static_cast<int64_t>(one.size()) / 2);
  TmtMemTable* t = NewTable("Copia");
  t->LoadFromStreamViaFormat(stream, NewFormat());
  EXPECT_EQ(Column(t), std::vector<std::string>{"uno"});

  stream.Assign(one + two);
  stream.SetPosition(static_cast<int64_t>(one.size()));
  TmtBinaryStreamFormat* here = NewFormat();
  here->sfFromStart = {};
  t->LoadFromStreamViaFormat(stream, here);
  EXPECT_EQ(Column(t), std::vector<std::string>{"due"});
}

TEST_F(StreamFormatTest, CompressionHooksSeeEveryByte) {
  TmtMemTable* t = Names({"a", "b"});
  const std::string plain = SaveBytes(t);
  // A "compressor" that reverses the bytes.
  auto reverse = [](TStream& from, TStream& to) {
    // Rewinds first, so the result does not depend on where the source stream stands when the hook
    // is called. Reversing twice restores the bytes, so the same helper serves both directions.
    from.SetPosition(0);
    std::string bytes(static_cast<size_t>(from.Size()), '\0');
    from.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    std::string reversed(bytes.rbegin(), bytes.rend());
    to.WriteBuffer(reversed.data(), static_cast<int64_t>(reversed.size()));
  };
  TmtBinaryStreamFormat* f = NewFormat();
  f->OnCompress = [&](TmtCustomMemTable* ds, TStream& from, TStream& to) {
    EXPECT_EQ(ds, t);
    reverse(from, to);
  };
  f->OnDeCompress = [&](TmtCustomMemTable*, TStream& from, TStream& to) { reverse(from, to); };
  TMemoryStream stream;
  t->SaveToStreamViaFormat(stream, f);
  EXPECT_EQ(stream.ToString(), std::string(plain.rbegin(), plain.rend()));
  TmtMemTable* back = NewTable("Copia");
  back->LoadFromStreamViaFormat(stream, f);
  EXPECT_EQ(Column(back), (std::vector<std::string>{"a", "b"}));

  // A handler that writes nothing leaves the file empty.
  test::TempDir dir;
  // An empty result is accepted as it is: the save neither raises an error nor falls back to the
  // uncompressed bytes.
  f->OnCompress = [](TmtCustomMemTable*, TStream&, TStream&) {};
  t->SaveToFileViaFormat(dir / "Vuoto.dat", f);
  EXPECT_EQ(test::ReadFile(dir / "Vuoto.dat"), "");
}

// ---------------------------------------------------------------------------------------------
// Failures.

// A save to a file that fails part-way keeps the old file and leaves nothing beside it.
TEST_F(StreamFormatTest, FailedFileSaveKeepsTheOldFile) {
  test::TempDir dir;
  const Path file = dir / "Clienti.dat";
  test::WriteFile(file, "vecchio contenuto");
  TmtMemTable* t = NewTable();
  CreateField(t, ftString, "Nome", 200);
  t->Open();
  // 400 records of 150 characters make at least 60,000 bytes, more than three buffers of 16,384
  // (49,152). The image is therefore too large to go out in one write, and the failures come at
  // different depths of the save.
  for (int i = 0; i < 400; ++i)
    AddRecord(t, [&] { t->Fields(0)->SetAsString(std::string(150, 'x')); });

  for (int fail_at : {1, 2, 3}) {
    SCOPED_TRACE(fail_at);
    test::FailingFileSystem failing(fail_at);
    {
      ScopedFileSystem scope(failing);
      EXPECT_THROW_MSG(t->SaveToFileViaFormat(file, NewFormat()), EWriteError,
                       "Stream write error");
    }
    EXPECT_EQ(test::ReadFile(file), "vecchio contenuto");
    EXPECT_EQ(RealFileSystem().ListDirectory(dir.path()).size(), 1u);
    // The exception leaves through the save, so these check that the table is back in browse state
    // and its controls are enabled again. A table left in its save state would be of no use to the
    // program afterwards.
    EXPECT_EQ(t->TableState(), mtstBrowse);
    EXPECT_FALSE(t->ControlsDisabled());
  }
  // A failing rename is reported too, and the old file survives it.
  test::FailingFileSystem no_rename;
  // Here the writes succeed and the last step fails, when the new file should take the old one's
  // place. The error names the target file, and the finished new data must not stay behind in the
  // folder.
  no_rename.fail_renames = true;
  {
    ScopedFileSystem scope(no_rename);
    EXPECT_THROW_MSG(t->SaveToFileViaFormat(file, NewFormat()), EFCreateError,
                     "Cannot create file " + TextFromPath(file));
  }
  EXPECT_EQ(test::ReadFile(file), "vecchio contenuto");
  EXPECT_EQ(RealFileSystem().ListDirectory(dir.path()).size(), 1u);

  // The same table saves normally once the real file system is back, so the failures above left
  // nothing in it that blocks a later save.
  t->SaveToFileViaFormat(file, NewFormat());
  EXPECT_EQ(test::ReadFile(file), SaveBytes(t));
}

// After a failed save or load the store's lock is free for other threads.
TEST_F(StreamFormatTest, FailuresReleaseTheLock) {
  TmtMemTable* t = Names({"a"});
  test::FailingFileSystem failing(1);
  test::TempDir dir;
  {
    ScopedFileSystem scope(failing);
    EXPECT_THROW(t->SaveToFileViaFormat(dir / "x.dat", NewFormat()), EWriteError);
  }
  // Three failures at different points: while writing a file, at the end of a stream that holds
  // nothing but the signature, and at a field whose type name is unknown. Each path has to release
  // the lock on its own way out.
  EXPECT_THROW(LoadBytes(t, "TPF0"), EReadError);
  EXPECT_THROW(LoadBytes(t, TableFileBuilder().Field("N", "Nope").Bytes()), EMemTableError);

  std::atomic<bool> got_lock{false};
  // The attempt has to come from a second thread, because a lock that lets its holder in again
  // would not show that this thread still has it.
  std::thread other([&] {
    t->Lock();
    t->Unlock();
    got_lock = true;
  });
  // Polls for at most 200 times 10 ms, about two seconds, so a lock left taken becomes a failed
  // check and not a test run that hangs.
  for (int i = 0; i < 200 && !got_lock; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(got_lock) << "the store's lock was left taken";
  // Joining is right only when the flag is set: the thread sets it as its last step, so join
  // returns at once. If the lock was never free, join would wait forever. The check above is
  // EXPECT and not ASSERT because returning early would destroy a joinable thread, which ends the
  // program.
  if (got_lock) {
    other.join();
  } else {
    other.detach();
  }
}

}  // namespace
}  // namespace qp
