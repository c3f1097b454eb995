#include "engine/MemTable.h"

#include <algorithm>
#include <cstring>

#include "engine/FastPaths.h"
#include "engine/StreamFormat.h"
#include "platform/Application.h"
#include "platform/Exceptions.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"
#include "platform/SysUtils.h"

namespace qp {

namespace {

// Sets a TableState for a scope.
class TableStateScope {
 public:
  // The old state is read in the initialiser list, before the body overwrites it, so nested scopes
  // unwind to the state each one found.
  TableStateScope(TmtCustomMemTable& t, TmtState s) : t_(t), saved_(t.TableState()) {
    t_.SetTableState(s);
  }
  ~TableStateScope() { t_.SetTableState(saved_); }
  TableStateScope(const TableStateScope&) = delete;
  TableStateScope& operator=(const TableStateScope&) = delete;

 private:
  TmtCustomMemTable& t_;
  TmtState saved_;
};

// Pairs DisableControls with EnableControls, so the controls come back even when the scope is left
// by an exception.
class ControlsOff {
 public:
  explicit ControlsOff(TDataSet& ds) : ds_(ds) { ds_.DisableControls(); }
  ~ControlsOff() { ds_.EnableControls(); }
  ControlsOff(const ControlsOff&) = delete;
  ControlsOff& operator=(const ControlsOff&) = delete;

 private:
  TDataSet& ds_;
};

// Swaps the last extension on a copy of the path: "stock.dat" with ".$$$" gives "stock.$$$" in the
// same directory.
Path WithExtension(Path p, const std::string& ext) {
  p.replace_extension(ext);
  return p;
}

}  // namespace

// --- Construction ----------------------------------------------------------------------------

TmtCustomMemTable::TmtCustomMemTable(TComponent* owner) : TDataSet(owner), master_link_(this) {
  // own_common_ only holds ownership and is null while the table is attached to another; common_
  // is the pointer the rest of the code works through, whoever owns the store.
  own_common_ = std::make_unique<TmtCommon>(this);
  common_ = own_common_.get();
  common_->AttachTable(this);
  indexes_ = std::make_unique<TmtIndexes>(this);
  current_index_ = indexes_->RowOrderIndex();
  // Both handlers capture `this`, which holds because master_link_ is a member and goes with the
  // table.
  master_link_.OnMasterChange = [this] { MasterChanged(); };
  master_link_.OnMasterDisable = [this] { MasterDisabled(); };
}

TmtCustomMemTable::~TmtCustomMemTable() {
  MarkDestroying();
  // Tables attached to this one's store get stores of their own first.
  if (own_common_ != nullptr) {
    // SetAttachedTo(nullptr) closes the other table and detaches it from this store, so it has to
    // run while the store still exists. Slots of the attach list can be null.
    for (int i = 0; i < own_common_->GetAttachMaxCount(); ++i) {
      TmtCustomMemTable* t = own_common_->AttachedTable(i);
      if (t == nullptr || t == this) continue;
      try {
        t->SetAttachedTo(nullptr);
      } catch (...) {  // a destructor cannot report; the table is detached either way
      }
    }
  }
  // The save comes before Close because InternalClose empties an owned store. Once it has
  // succeeded, persistent_saved_ makes any further save during closing return at once.
  if (Active()) {
    try {
      SavePersistent();
    } catch (...) {  // a destructor cannot report; the records go either way
    }
    try {
      Close();
    } catch (...) {
    }
  }
  DestroyComponents();
  master_link_.SetDataSource(nullptr);
  // Key records are freed through common_, so this comes before the table leaves the store.
  FreeKeyRecords();
  if (common_ != nullptr) common_->DeAttachTable(this);
}

void TmtCustomMemTable::Loaded() { TDataSet::Loaded(); }

void TmtCustomMemTable::Notification(TComponent* component, TOperation operation) {
  TDataSet::Notification(component, operation);
  if (operation != TOperation::opRemove) return;
  // One component may fill several roles, such as a format that is both persistent and default, so
  // each pointer is tested by itself.
  if (component == MasterSource()) master_link_.SetDataSource(nullptr);
  if (component == persistent_format_) persistent_format_ = nullptr;
  if (component == default_format_) default_format_ = nullptr;
}

// Switches the table to `store`. Its sorted indexes and sort index belong to the former store's
// records and are dropped; the row-order index stays and becomes current. The table must be closed
// and out of its former store by now.
void TmtCustomMemTable::JoinStore(TmtCommon* store) {
  common_ = store;
  common_->AttachTable(this);
  indexes_->Clear();
  current_index_ = indexes_->RowOrderIndex();
  sort_index_ = nullptr;
}

void TmtCustomMemTable::SetAttachedTo(TmtCustomMemTable* table) {
  // Passing null to a table that is not attached also ends here, so it keeps its own store and
  // stays open.
  if (table == attached_to_) return;
  if (table == this) throw EMemTableError("Cant attach memorytable to it self.");
  // Attachment is one level deep: the target must own its store, so common_ of an attached table
  // is the store of attached_to_ itself.
  if (table != nullptr && table->attached_to_ != nullptr) {
    throw EMemTableError("Cant attach to another table which itself is an attachment.");
  }
  Close();
  if (table != nullptr) {
    // A full attach list fails here, leaving this table where it was.
    table->Common().AttachTable(this);
    table->Common().DeAttachTable(this);
  }
  // An attached table just leaves the store it shared. A table that owns its store first sends the
  // others away, because own_common_ is destroyed or replaced below.
  if (attached_to_ != nullptr) {
    common_->DeAttachTable(this);
  } else if (table != nullptr) {
    // Leaving an own store: whoever shares it gets a store of its own.
    for (int i = 0; i < own_common_->GetAttachMaxCount(); ++i) {
      TmtCustomMemTable* t = own_common_->AttachedTable(i);
      if (t != nullptr && t != this) t->SetAttachedTo(nullptr);
    }
    own_common_->DeAttachTable(this);
  }
  if (table != nullptr) {
    TmtCommon* store = &table->Common();
    // If the table had a store of its own, common_ refers to a destroyed object from here until
    // JoinStore sets it, so nothing in between may use it.
    own_common_.reset();
    attached_to_ = table;
    JoinStore(store);
    FieldDefs().Assign(table->FieldDefs());
  } else {
    own_common_ = std::make_unique<TmtCommon>(this);
    attached_to_ = nullptr;
    JoinStore(own_common_.get());
  }
}

// Formats may live in another container and go first: the table hears of it and forgets them.
void TmtCustomMemTable::SetPersistentFormat(TmtCustomStreamFormat* f) {
  persistent_format_ = f;
  if (f != nullptr) FreeNotification(f);
}
void TmtCustomMemTable::SetDefaultFormat(TmtCustomStreamFormat* f) {
  default_format_ = f;
  if (f != nullptr) FreeNotification(f);
}

void TmtCustomMemTable::SetStandalone(bool v) {
  if (Active()) throw EMemTableError("Table must be closed for this operation.");
  if (attached_to_ != nullptr) throw EMemTableError("Table is attached to another table.");
  common_->SetStandalone(v);
}

// --- Table lifetime --------------------------------------------------------------------------

TField* TmtCustomMemTable::CreateFieldForDef(const TFieldDef& def) {
  TField* f = CreateFieldOfType(this, def.DataType(), def.Size());
  f->SetFieldName(def.Name());
  f->SetRequired(def.Required());
  f->SetDataSet(this);
  return f;
}

void TmtCustomMemTable::CreateTable() {
  common_->CloseTables(nullptr);
  if (FieldDefs().Count() > kmtMaxFields) {
    throw Exception("Too many fielddefs. Please raise MT_MAX_FIELDS value.");
  }
  // Without definitions the layout is taken from the existing data fields, which must happen
  // before DestroyAllFields removes them. Two fkData fields and one calculated field give two
  // definitions, so the calculated one is not created again.
  if (FieldDefs().Count() == 0) {
    for (int i = 0; i < FieldCount(); ++i) {
      TField* f = Fields(i);
      if (f->FieldKind() == fkData) {
        FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
      }
    }
  }
  DestroyIndexes();
  DestroyAllFields();
  for (int i = 0; i < FieldDefs().Count(); ++i) CreateFieldForDef(*FieldDefs().Items(i));
  CreateIndexes();
  ResetAutoInc();
}

void TmtCustomMemTable::DeleteTable() {
  common_->CloseTables(nullptr);
  DestroyAllFields();
}

// Picks the first ftAutoInc field as the one that is numbered automatically; further ones are left
// to the caller. Must run after the field objects exist, hence its place after CreateFields in
// InternalOpen.
void TmtCustomMemTable::ResetAutoInc() {
  auto_inc_field_ = nullptr;
  for (int i = 0; i < FieldCount(); ++i) {
    if (Fields(i)->DataType() == ftAutoInc) {
      auto_inc_field_ = Fields(i);
      break;
    }
  }
  // One below the minimum, because DoOnNewRecord hands out the maximum plus one: with a minimum of
  // 1 the maximum becomes 0 and the first record gets 1.
  common_->SetAutoIncMax(common_->AutoIncMin() - 1);
}

void TmtCustomMemTable::EmptyTable() {
  Progress(0, mtpcEmpty);
  {
    // Declared before the guard and so destroyed after it: the store is unlocked by the time the
    // controls come back.
    ControlsOff controls(*this);
    TmtLockGuard guard(*common_);
    for (int i = 0; i < common_->GetAttachMaxCount(); ++i) {
      TmtCustomMemTable* t = common_->AttachedTable(i);
      // The store is shared, so the tables attached to it lose their records too. A closed table
      // is skipped, since InternalClose already emptied its indexes.
      if (t == nullptr || !t->Active()) continue;
      TableStateScope state(*t, mtstEmpty);
      t->CheckBrowseMode();
      t->ClearBuffers();
      t->DataEvent(deDataSetChange);
      // References and cursor go table by table before the store frees the records below; the
      // other order would leave indexes pointing at freed memory.
      t->indexes_->EmptyAll();
      t->cursor_position_ = -1;
    }
    common_->_InternalEmpty();
  }
  Progress(100, mtpcEmpty);
}

const std::vector<TmtRecord*>& TmtCustomMemTable::CurrentRecords() {
  // Without this, records appended in bulk would still stand at the end, outside the index order.
  // The reference returned is the index's own vector, so a later insertion or deletion changes it
  // under the caller.
  current_index_->Settle();
  return current_index_->References();
}

void TmtCustomMemTable::BeginBulkAppend() {
  // The depth is raised even on a closed table, so each call needs its EndBulkAppend. Just the
  // outermost call on an open table starts deferring.
  if (bulk_depth_++ == 0 && cursor_open_) indexes_->DeferSortedIndexes();
}

void TmtCustomMemTable::EndBulkAppend() {
  // Nested calls unwind here: a depth of 2 drops to 1 and returns, a depth of 1 drops to 0 and
  // settles the indexes.
  if (--bulk_depth_ > 0) return;
  TmtLockGuard guard(*common_);
  indexes_->EndDeferral();
  // The record shown is the one it was, now at its final position.
  if (cursor_open_ && State() == dsBrowse) Resync();
}

void TmtCustomMemTable::Progress(int percent, TmtProgressCode code) {
  if (OnProgress && (progress_flags_ & ProgressBit(code)) != 0) OnProgress(this, percent, code);
}

// --- Open and close --------------------------------------------------------------------------

void TmtCustomMemTable::InternalOpen() {
  // The owner opens first, because the record layout is made by its opening: LayoutRecord below is
  // skipped for an attached table.
  if (attached_to_ != nullptr && !attached_to_->Active()) attached_to_->Open();
  TmtLockGuard guard(*common_);
  if (attached_to_ != nullptr) {
    // The owner's layout holds; this table only binds its fields to it.
    FieldDefs().Assign(attached_to_->FieldDefs());
  } else if (!DefaultFields()) {
    // Field objects made before opening define the layout.
    FieldDefs().Clear();
    for (int i = 0; i < FieldCount(); ++i) {
      TField* f = Fields(i);
      if (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) {
        FieldDefs().Add(f->FieldName(), f->DataType(), f->Size(), f->Required());
      }
    }
  } else if (FieldDefs().Count() == 0) {
    throw EMemTableError("There must be at least one field");
  }
  try {
    if (DefaultFields()) CreateFields();
    // Needs the field objects, so it follows CreateFields, which makes them when the fields come
    // from the definitions.
    ResetAutoInc();
    BindFields(true);
    if (attached_to_ == nullptr) common_->LayoutRecord();
    cursor_position_ = -1;
    reposition_target_ = -1;
    // Nothing from an earlier opening may be reached before the indexes are rebuilt.
    indexes_->Clear();
    indexes_->EmptyAll();
    indexes_->MarkAllDirty();
    sort_index_ = nullptr;
    // Clear removed the indexes of an earlier opening, so each definition gets a new one here.
    // Their content comes later, when DoAfterOpen calls UpdateIndexes.
    for (int i = 0; i < index_defs_.Count(); ++i) indexes_->Add(*index_defs_.Items(i));
    current_index_ = indexes_->RowOrderIndex();
    index_field_list_.Clear();
    cursor_open_ = true;
    BuildLinkLists();
  } catch (...) {
    // A failure, for instance a link field that BuildFieldList cannot find, puts the table back as
    // closed: fields unbound, just the row-order index left, and the exception passed on.
    cursor_open_ = false;
    indexes_->Clear();
    current_index_ = indexes_->RowOrderIndex();
    BindFields(false);
    DestroyFields();
    throw;
  }
}

void TmtCustomMemTable::BuildLinkLists() {
  // The two lists name fields of different datasets: the first those of the master, the second
  // those of this table. Either stays empty when its names are not set, and the master's also when
  // there is no master dataset.
  master_field_list_.Clear();
  if (MasterSource() != nullptr && MasterSource()->DataSet() != nullptr &&
      !MasterFields().empty()) {
    BuildFieldList(MasterSource()->DataSet(), master_field_list_, MasterFields());
  }
  detail_field_list_.Clear();
  if (!detail_field_names_.empty()) BuildFieldList(this, detail_field_list_, detail_field_names_);
}

void TmtCustomMemTable::DoAfterOpen() {
  // A nested call, made while the load or the inherited step below is running, returns at once.
  // The Reset object lowers the flag on an exception too, so a failed load does not block the next
  // opening.
  if (in_after_open_) return;
  in_after_open_ = true;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{in_after_open_};
  before_close_done_ = false;
  // The order matters: indexes are brought up to date, the chosen one becomes current, the file is
  // loaded, and the inherited step comes last, so that it finds the records already loaded.
  common_->MarkIndexesDirty();
  UpdateIndexes();
  ApplyIndexSelection();
  LoadPersistent();
  TDataSet::DoAfterOpen();
}

void TmtCustomMemTable::ApplyIndexSelection() {
  // Field names win over an index name: with both set, index_name_ is not looked at.
  if (!index_field_names_.empty()) {
    SetIndexFieldNames(index_field_names_);
  } else if (!index_name_.empty()) {
    SetIndexName(index_name_);
  }
}

void TmtCustomMemTable::DoBeforeClose() {
  // An edit not yet posted is dropped here, so the save below writes posted records.
  if (State() == dsEdit || State() == dsInsert) Cancel();
  // SavePersistent can throw and leave the table open. The flag keeps a second attempt to close
  // from running the inherited step again; InternalClose and the next opening lower it.
  if (!before_close_done_) {
    before_close_done_ = true;
    TDataSet::DoBeforeClose();
  }
  SavePersistent();
}

void TmtCustomMemTable::InternalClose() {
  TmtLockGuard guard(*common_);
  // The records go with their owner, so the other tables are closed and this table's references
  // dropped before the store is emptied. An attached table skips this and leaves the records to
  // the owner.
  if (common_->Owner() == this) {
    common_->CloseTables(this);
    indexes_->EmptyAll();
    common_->_InternalEmpty();
  }
  indexes_->Clear();
  // Clear keeps the row-order index, so its references still have to be dropped separately.
  indexes_->EmptyAll();
  current_index_ = indexes_->RowOrderIndex();
  sort_index_ = nullptr;
  cursor_open_ = false;
  cursor_position_ = -1;
  range_active_ = false;
  index_field_list_.Clear();
  master_field_list_.Clear();
  detail_field_list_.Clear();
  BindFields(false);
  FreeKeyRecords();
  DestroyFields();
  before_close_done_ = false;
}

void TmtCustomMemTable::FreeKeyRecords() {
  // Taken by reference so that each slot itself becomes null, which lets both the closing and the
  // destructor call this without freeing a record twice.
  for (TmtRecord*& r : key_records_) {
    if (r != nullptr) common_->_InternalFreeRecord(r, true, false);
    r = nullptr;
  }
}

// --- Buffers ---------------------------------------------------------------------------------

TRecordBuffer TmtCustomMemTable::AllocRecordBuffer() {
  TmtLockGuard guard(*common_);
  // A buffer is a record of the store's own layout, not a separate format. That is what lets
  // FetchRecordInto fill it from a stored record and InternalPost move its values back.
  return common_->_InternalAllocRecord();
}

void TmtCustomMemTable::FreeRecordBuffer(TRecordBuffer& buffer) {
  if (buffer == nullptr) return;
  common_->_InternalFreeRecord(buffer, true, false);
  buffer = nullptr;
}

void TmtCustomMemTable::InternalInitRecord(TRecordBuffer buffer) {
  TmtLockGuard guard(*common_);
  // Blocks of variable length go first, while the record still refers to them; then the rest is
  // cleared.
  common_->_InternalFreeRecordVarLengths(buffer);
  common_->_InternalClearRecord(buffer);
}

uint8_t& TmtCustomMemTable::CursorFlagRef(TmtRecord* buffer) const {
  return buffer->Data()[common_->StartCursor() + attach_index_ * kCursorEntrySize +
                        static_cast<int>(sizeof(void*))];
}

TmtRecord* TmtCustomMemTable::StoreRecordOf(TmtRecord* buffer) const {
  if (buffer == nullptr) return nullptr;
  // A stored record is its own answer. For a buffer, RecordID finds the slot and UniqueRecordID
  // confirms it is still the same record: if the record is gone or the slot now holds another one,
  // the result is null.
  if (buffer->InStore()) return buffer;
  TmtRecord* r = common_->RecordAt(buffer->RecordID);
  return (r != nullptr && r->UniqueRecordID == buffer->UniqueRecordID) ? r : nullptr;
}

void TmtCustomMemTable::FetchRecordInto(TmtRecord* buffer, int position) {
  TmtRecord* source = current_index_->Record(position);
  common_->_InternalFreeRecordVarLengths(buffer);
  common_->_InternalClearRecord(buffer);
  common_->_InternalMoveRecord(source, buffer);
  buffer->RecordFlags = 0;
  buffer->RecordNo = position;
  // The cursor entry holds the store record's pointer itself.
  std::memcpy(buffer->Data() + common_->StartCursor() + attach_index_ * kCursorEntrySize, &source,
              sizeof source);  // NOLINT(bugprone-sizeof-expression)
  CursorFlagRef(buffer) = bfCurrent;
  if (recalc_on_fetch_ && HasCalcFields()) CalculateFields(buffer);
}

TGetResult TmtCustomMemTable::GetRecord(TRecordBuffer buffer, TGetMode mode) {
  TmtLockGuard guard(*common_);
  const int n = current_index_->Count();
  switch (mode) {
    case TGetMode::gmCurrent:
      // Reads the record at the cursor without moving it. A position outside the index, or a
      // record that no longer passes the filter, is an error and not a reason to look further.
      if (cursor_position_ < 0 || cursor_position_ >= n) return TGetResult::grError;
      if (!FilterRecord(current_index_->Record(cursor_position_), false)) {
        return TGetResult::grError;
      }
      break;
    case TGetMode::gmNext: {
      // Settling changes the order but not the number of records, so `n` still holds, and the
      // cursor follows the record it stood on.
      current_index_->Settle();
      bool ok = false;
      if (cursor_position_ < -1) cursor_position_ = -1;
      // Outside the master's run no record passes the filter: the walk skips to it, and
      // stops after it.
      int first = 0;
      int last = n;
      // `first` is the run's first position and `last` the one behind it. For a run of 10 to 20, a
      // cursor at -1 is raised to 9, so the walk tests 10 to 19; a cursor already inside the run
      // is not moved back.
      if (MasterKeyRun(first, last)) cursor_position_ = std::max(cursor_position_, first - 1);
      while (cursor_position_ < last - 1) {
        ++cursor_position_;
        if (FilterRecord(current_index_->Record(cursor_position_), false)) {
          ok = true;
          break;
        }
      }
      if (!ok) {
        // Left behind the last record, so that a following gmPrior starts with the final one.
        cursor_position_ = n;
        return TGetResult::grEOF;
      }
      break;
    }
    case TGetMode::gmPrior: {
      current_index_->Settle();
      bool ok = false;
      if (cursor_position_ > n) cursor_position_ = n;
      int first = 0;
      int last = n;
      // The mirror of gmNext: with 100 records and a run of 10 to 20, a cursor at 100 is lowered
      // to 20, so the walk tests 19 down to 10.
      if (MasterKeyRun(first, last)) cursor_position_ = std::min(cursor_position_, last);
      while (cursor_position_ > first) {
        --cursor_position_;
        if (FilterRecord(current_index_->Record(cursor_position_), false)) {
          ok = true;
          break;
        }
      }
      if (!ok) {
        // Left before the first record, so that a following gmNext starts at position 0.
        cursor_position_ = -1;
        return TGetResult::grBOF;
      }
      break;
    }
  }
  FetchRecordInto(buffer, cursor_position_);
  return TGetResult::grOK;
}

// Both place the cursor outside the records, as GetRecord moves before it reads: from -1 gmNext
// comes to 0, and from Count gmPrior comes to Count - 1.
void TmtCustomMemTable::InternalFirst() { cursor_position_ = -1; }
void TmtCustomMemTable::InternalLast() { cursor_position_ = current_index_->Count(); }

int TmtCustomMemTable::GetRecordCount() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  TmtLockGuard guard(*common_);
  // Without a filter the index size is the answer. With one, each record is tested, so the cost
  // grows with the table. Neither needs the order, so pending records need not be settled.
  if (!IsFiltered()) return current_index_->Count();
  int count = 0;
  for (TmtRecord* r : current_index_->References())
    if (FilterRecord(r, false)) ++count;
  return count;
}

int TmtCustomMemTable::GetRecNo() {
  if (!Active() || IsEmpty()) return -1;
  TmtRecord* b = ActiveBuffer();
  // RecordNo is the zero-based position in the current index, so the first record gives 1. Records
  // hidden by a filter still take up numbers. A negative RecordNo means no position yet.
  if (b == nullptr || b->RecordNo < 0) return -1;
  return b->RecordNo + 1;
}

void TmtCustomMemTable::SetRecNoValue(int n) {
  const int current = GetRecNo();
  // Moves by the difference: from record 3 to 7 is MoveBy(4). A number outside the index is
  // ignored without an error.
  if (n >= 1 && n <= current_index_->Count() && n != current) MoveBy(n - current);
}

// --- Post, delete, cancel --------------------------------------------------------------------

void TmtCustomMemTable::DoBeforeInsert() {
  // Read before the insertion begins, while the active buffer is still the record the user stands
  // on. InternalPost passes it to the indexes as the insertion position.
  insert_rec_no_ = GetRecNo();
  TDataSet::DoBeforeInsert();
}

std::vector<TVariant> TmtCustomMemTable::MasterLinkValues() {
  std::vector<TVariant> values;
  if (master_link_.Active() && !master_link_.Fields().empty() && LinkList().GetCount() > 0) {
    const int n = std::min(LinkList().GetCount(), static_cast<int>(master_link_.Fields().size()));
    values.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
      values.push_back(master_link_.Fields()[static_cast<size_t>(i)]->AsVariant());
    }
  }
  return values;
}

void TmtCustomMemTable::SetLinkValues(const std::vector<TVariant>& values) {
  for (size_t i = 0; i < values.size(); ++i) {
    LinkList().Get(static_cast<int>(i))->SetAsVariant(values[i]);
  }
}

void TmtCustomMemTable::SetMasterLinkValues() { SetLinkValues(MasterLinkValues()); }

void TmtCustomMemTable::DoOnNewRecord() {
  // A detail record starts with its master's link values.
  SetMasterLinkValues();
  TDataSet::DoOnNewRecord();
  // Comes after the inherited step, so the number replaces a value set there. The maximum is not
  // raised yet: with 7 the record shows 8, and if it is cancelled the next one shows 8 again.
  // PopulateField is used because it does not check for read-only fields.
  if (!ignore_auto_inc_population_ && auto_inc_field_ != nullptr) {
    TmtLockGuard guard(*common_);
    PopulateField(ActiveBuffer(), auto_inc_field_, TVariant(common_->AutoIncMax() + 1));
  }
}

void TmtCustomMemTable::DoBeforePost() {
  TDataSet::DoBeforePost();
  // Raises the counter to what is really posted: with a maximum of 7, posting 20 makes the next
  // number 21, while posting 5 changes nothing. Read after the inherited step, so a value changed
  // there counts.
  if (auto_inc_field_ != nullptr && !auto_inc_field_->IsNull()) {
    const int32_t v = auto_inc_field_->AsInteger();
    if (v > common_->AutoIncMax()) common_->SetAutoIncMax(v);
  }
}

void TmtCustomMemTable::InternalPost() {
  TmtLockGuard guard(*common_);
  TmtRecord* buffer = ActiveBuffer();
  if (State() == dsEdit) {
    TmtRecord* stored = nullptr;
    if (cursor_position_ >= 0 && cursor_position_ < current_index_->Count()) {
      stored = current_index_->Record(cursor_position_);
    }
    // The cursor may no longer stand on the edited record; then the stored one is looked up by its
    // IDs. If it is gone, the post fails.
    if (stored == nullptr || stored->RecordID != buffer->RecordID) stored = StoreRecordOf(buffer);
    if (stored == nullptr) throw EMemTableError("Invalid record ");
    // Checked before anything changes, so a duplicate key leaves store and indexes as they were.
    // `stored` is passed along so that the record does not clash with itself.
    indexes_->CheckRecordUniqueness(buffer, stored);
    if (Modified()) {
      // Outside mtvmAllSinceCheckPoint just the first edit keeps a copy: it finds usUnmodified and
      // sets usModified, so a second edit adds none. In that mode each modified post adds a
      // version to the chain.
      if (common_->EnableVersioning() && (common_->VersioningMode() == mtvmAllSinceCheckPoint ||
                                          buffer->VersionStatus == usUnmodified)) {
        TmtRecord* older = common_->_InternalCopyRecord(stored, true);
        older->RecordFlags |= kmtrfInTable;
        buffer->VersionStatus = usModified;
        buffer->OlderVersion = older;
      }
      common_->SetIsDataModified(true);
    }
    // The indexes hear of the edit while `stored` still has the old values and `buffer` the new
    // ones; after the transfer the old key would be lost.
    common_->ReflectToIndexes(this, mtiuhEdit, stored, buffer, cursor_position_);
    common_->_InternalTransferRecord(buffer, stored);
    // FetchRecordInto cleared the buffer's flags, so the stored record is marked as in the table
    // again after the values have moved.
    stored->RecordFlags |= kmtrfInTable;
    stored->TransactionLevel = common_->GetTransactionLevel();
  } else {
    indexes_->CheckRecordUniqueness(buffer, nullptr);
    // The buffer's values move into the new record rather than being copied and freed.
    PostNewRecord(common_->_InternalTakeRecord(buffer),
                  GetBookmarkFlag(buffer) == bfEOF ? -1 : insert_rec_no_);
  }
  common_->ClearModifiedFlags();
}

// Takes over `record`: it ends up in the store or is freed. Used by InternalPost and AppendInStore
// alike, after the uniqueness check.
void TmtCustomMemTable::PostNewRecord(TmtRecord* record, int position) {
  record->RecordNo = -1;
  record->OlderVersion = nullptr;
  try {
    common_->AppendRecord(record);
  } catch (...) {
    // If the append failed after the record had entered the store, the store owns it, and freeing
    // it here would free it twice.
    if (!record->InStore()) common_->_InternalFreeRecord(record, true, false);
    throw;
  }
  record->TransactionLevel = common_->GetTransactionLevel();
  // The indexes are told after the append, because they refer to records of the store and do not
  // own them.
  common_->ReflectToIndexes(this, mtiuhInsert, nullptr, record, position);
  common_->SetIsDataModified(true);
}

// --- Appending in the store ------------------------------------------------------------------

bool TmtCustomMemTable::CanAppendInStore() {
  // The cycle of an insertion and a post is not run: none of its events may be set.
  return Active() && State() == dsBrowse && GetCanModify() && ControlsDisabled() &&
         auto_inc_field_ == nullptr && override_record_ == nullptr &&
         ObserversOf(*this).NoneOf({TmtObserver::kCursorEvents, TmtObserver::kInsertEvents,
                                    TmtObserver::kCalculatedFields, TmtObserver::kSharedStore});
}

bool TmtCustomMemTable::CanSaveOnAnotherThread() {
  // Another thread may call nothing of the caller's, and nothing else may reach the records.
  return Active() && State() == dsBrowse &&
         ObserversOf(*this).NoneOf(
             {TmtObserver::kCursorEvents, TmtObserver::kCalculatedFields, TmtObserver::kCalcHandler,
              TmtObserver::kRecordFilter, TmtObserver::kSaveHandlers, TmtObserver::kTableHandlers,
              TmtObserver::kMasterLink, TmtObserver::kDataSources, TmtObserver::kSharedStore});
}

void TmtCustomMemTable::AppendInStore(const std::function<void()>& fill) {
  // Read before this store is locked: see MasterLinkValues.
  const std::vector<TVariant> link_values = MasterLinkValues();
  TmtLockGuard guard(*common_);
  // What a post of an appended record leaves, from a record made and filled in the store: the
  // cleared record an insertion starts from, the master's link values, the values, then the
  // record put in place, the cursor at it. No event of the cycle is set, nothing watches.
  TmtRecord* record = common_->AllocStoreRecord();
  SetTempState(dsInsert);
  override_record_ = record;
  try {
    SetLinkValues(link_values);
    fill();
    override_record_ = nullptr;
    SetTempState(dsBrowse);
    indexes_->CheckRecordUniqueness(record, nullptr);
  } catch (...) {
    override_record_ = nullptr;
    SetTempState(dsBrowse);
    common_->_InternalFreeRecord(record, true, false);
    throw;
  }
  PostNewRecord(record, -1);
  common_->ClearModifiedFlags();
  if (auto_reposition_ && reposition_target_ >= 0) {
    cursor_position_ = reposition_target_;
    reposition_target_ = -1;
  }
}

void TmtCustomMemTable::EndAppendInStore() {
  // As after the last post: browse state, nothing modified, the cursor on its record.
  SetTempState(dsInsert);
  // The table is in browse state already, so the step through dsInsert makes this a real change of
  // state. The buffers were not reloaded during the appends and are read anew after it.
  SetState(dsBrowse);
  ResyncBuffers();
  DataEvent(deDataSetChange);
}

void TmtCustomMemTable::DoAfterPost() {
  if (attached_auto_refresh_) common_->RefreshTables(this);
  // A target of -1 means none is waiting. It is used once and cleared, and the move precedes the
  // inherited step, which then finds the cursor on the posted record.
  if (auto_reposition_ && reposition_target_ >= 0) {
    cursor_position_ = reposition_target_;
    reposition_target_ = -1;
    Resync();
  }
  TDataSet::DoAfterPost();
}

void TmtCustomMemTable::DoAfterDelete() {
  if (attached_auto_refresh_) common_->RefreshTables(this);
  TDataSet::DoAfterDelete();
}

void TmtCustomMemTable::InternalDelete() {
  TmtLockGuard guard(*common_);
  if (cursor_position_ < 0 || cursor_position_ >= current_index_->Count()) {
    throw EMemTableError("Invalid record ");
  }
  TmtRecord* stored = current_index_->Record(cursor_position_);
  if (common_->EnableVersioning()) {
    // The deleted version stays in the store and in the indexes; the record filter hides it
    // unless a status filter asks for deleted records.
    TmtRecord* older = common_->_InternalCopyRecord(stored, true);
    older->RecordFlags |= kmtrfInTable;
    // The copy hangs below the deleted record, so its last values can still be reached through the
    // version chain.
    stored->OlderVersion = older;
    stored->VersionStatus = usDeleted;
    stored->TransactionLevel = common_->GetTransactionLevel();
    common_->SetMarkedDeletedCount(common_->MarkedDeletedCount() + 1);
  } else {
    // The indexes need the record's values to find their entry, so they let go of it before the
    // store deletes it.
    common_->ReflectToIndexes(this, mtiuhDelete, stored, nullptr, cursor_position_);
    common_->_InternalDeleteRecord(stored);
  }
  common_->SetIsDataModified(true);
}

// Edits stay in the buffer until InternalPost, so there is nothing in the store to undo.
void TmtCustomMemTable::InternalCancel() { common_->ClearModifiedFlags(); }

// --- Bookmarks -------------------------------------------------------------------------------

TBookmark TmtCustomMemTable::GetBookmarkData(TRecordBuffer buffer) {
  TBookmark b;
  // Refers to the stored record, not the buffer, which will be refilled. A buffer with no stored
  // record gives an empty bookmark, which BookmarkValid rejects.
  b.Record = StoreRecordOf(buffer);
  if (b.Record == nullptr) return TBookmark{};
  b.DataID = common_->DataID();
  b.RecordID = b.Record->RecordID;
  b.UniqueRecordID = b.Record->UniqueRecordID;
  return b;
}

TBookmarkFlag TmtCustomMemTable::GetBookmarkFlag(TRecordBuffer buffer) {
  return static_cast<TBookmarkFlag>(CursorFlagRef(buffer));
}

void TmtCustomMemTable::SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) {
  CursorFlagRef(buffer) = flag;
}

bool TmtCustomMemTable::BookmarkValid(const TBookmark& bookmark) {
  if (bookmark.Record == nullptr) return false;
  TmtLockGuard guard(*common_);
  if (bookmark.DataID != common_->DataID()) return false;
  TmtRecord* r = common_->RecordAt(bookmark.RecordID);
  // bookmark.Record may point to a record already freed, so it is just compared as an address.
  // UniqueRecordID is read through `r`, which comes from the store and cannot be null once it
  // equals the non-null pointer.
  return r == bookmark.Record && r->UniqueRecordID == bookmark.UniqueRecordID;
}

int TmtCustomMemTable::CompareBookmarks(const TBookmark& a, const TBookmark& b) {
  TmtLockGuard guard(*common_);
  // RecordNo, the tie-breaker below, is final only when pending records are in place.
  current_index_->Settle();
  if (!BookmarkValid(a) || !BookmarkValid(b)) return 0;
  auto sign = [](int v) { return v < 0 ? -1 : v > 0 ? 1 : 0; };
  // In row order the RecordIDs decide: 4 against 9 gives -5, reduced to -1. In a sorted index the
  // key decides, then RecordNo, then RecordID, so two different records with equal keys still have
  // an order.
  if (current_index_->IsRowOrder()) return sign(a.RecordID - b.RecordID);
  int r =
      current_index_->CompareRecords(current_index_->FieldList(), a.Record, b.Record, false, false);
  if (r == 0) r = sign(a.Record->RecordNo - b.Record->RecordNo);
  if (r == 0) r = sign(a.RecordID - b.RecordID);
  return sign(r);
}

void TmtCustomMemTable::InternalGotoBookmark(const TBookmark& bookmark) {
  if (!BookmarkValid(bookmark)) {
    throw EMemTableError(FormatMessage("Bookmark %d not found.", -200));
  }
  TmtLockGuard guard(*common_);
  const int p = current_index_->SearchRecord(bookmark.Record);
  // A valid record can be absent from the current index; the cursor then stays where it was.
  if (p >= 0) cursor_position_ = p;
}

void TmtCustomMemTable::InternalSetToRecord(TRecordBuffer buffer) {
  TmtLockGuard guard(*common_);
  TmtRecord* stored = StoreRecordOf(buffer);
  if (stored == nullptr) return;
  // The position noted at fetch time is tried first and trusted just when the same record still
  // stands there. After an insertion or deletion before it, the search below finds the new place.
  const int hint = buffer->RecordNo;
  if (hint >= 0 && hint < current_index_->Count() && current_index_->Record(hint) == stored) {
    cursor_position_ = hint;
    return;
  }
  const int p = current_index_->SearchRecord(stored);
  if (p >= 0) cursor_position_ = p;
}

// --- Field access ----------------------------------------------------------------------------

TmtRecord* TmtCustomMemTable::ActiveRecordForFields() {
  // Takes precedence over each state below. AppendInStore uses it to fill a record in the store,
  // GetVersionFieldData to read an older version.
  if (override_record_ != nullptr) return override_record_;
  switch (State()) {
    case dsBrowse:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
    case dsCurValue:
      return ActiveBuffer();
    case dsSetKey:
      return set_key_record_ >= 0 ? key_records_[static_cast<size_t>(set_key_record_)] : nullptr;
    case dsCalcFields:
      return CalcBuffer();
    case dsFilter:
      return filter_record_;
    case dsOldValue: {
      // Old values come from the end of the version chain, which is the oldest version kept. A
      // record not in the store yet has none, so its own buffer serves.
      TmtRecord* b = ActiveBuffer();
      TmtRecord* stored = StoreRecordOf(b);
      if (stored == nullptr) return b;
      while (stored->OlderVersion != nullptr) stored = stored->OlderVersion;
      return stored;
    }
    default:
      return nullptr;
  }
}

TmtRecord* TmtCustomMemTable::GetActiveRecord() {
  TmtLockGuard guard(*common_);
  return ActiveRecordForFields();
}

bool TmtCustomMemTable::GetFieldData(const TField* field, void* buffer) {
  if (!cursor_open_) return false;
  TmtLockGuard guard(*common_);
  TmtRecord* record = ActiveRecordForFields();
  if (record == nullptr) return false;
  const uint8_t* p = common_->GetFieldPointer(record, field);
  if (p == nullptr || p[0] == 0) return false;
  if (buffer == nullptr) return true;
  const int size = field->DataSize();
  if (field->FieldNo() > 0 && common_->IsVarLengthField(field->FieldNo())) {
    if (field->IsBlob()) return true;
    const TmtVarLengthBlock* block = common_->GetVarLengthBlock(record, field->FieldNo());
    std::string_view bytes;
    if (block != nullptr) {
      bytes = {reinterpret_cast<const char*>(block->Bytes()), static_cast<size_t>(block->Length())};
    }
    std::string plain;
    if (common_->IsCompressedField(field->FieldNo()) && OnDecompressField) {
      OnDecompressField(this, const_cast<TField*>(field), std::string(bytes), plain);
      bytes = plain;
    }
    // The value, then zeroes to the field's full width.
    const size_t n = std::min(bytes.size(), static_cast<size_t>(size));
    if (n > 0) std::memcpy(buffer, bytes.data(), n);
    std::memset(static_cast<char*>(buffer) + n, 0, static_cast<size_t>(size) - n);
    return true;
  }
  std::memcpy(buffer, p + 1, static_cast<size_t>(size));
  return true;
}

void TmtCustomMemTable::StoreFieldValue(TmtRecord* record, TField* field, const void* buffer) {
  // Writes a native value, with a null `buffer` meaning null. State, read-only and validation
  // checks are left to the caller, as are notifications. A string in `buffer` must end in NUL.
  uint8_t* p = common_->GetFieldPointer(record, field);
  if (p == nullptr) return;
  const int size = field->DataSize();
  if (field->FieldNo() > 0 && common_->IsVarLengthField(field->FieldNo())) {
    // Stays like this for a null value, so the field ends up without a block.
    TmtBlockRef block = kmtNoBlock;
    if (buffer != nullptr) {
      // Strings keep their text and terminating NUL only.
      const size_t count = field->DataType() == ftString
                               ? std::strlen(static_cast<const char*>(buffer)) + 1
                               : static_cast<size_t>(size);
      if (common_->IsCompressedField(field->FieldNo()) && OnCompressField) {
        std::string packed;
        OnCompressField(this, field, std::string(static_cast<const char*>(buffer), count), packed);
        block = common_->MakeVarLengthBlock(packed.data(), static_cast<int32_t>(packed.size()));
      } else {
        block = common_->MakeVarLengthBlock(buffer, static_cast<int32_t>(count));
      }
    }
    common_->SetVarLengthBlock(record, field->FieldNo(), block);
  } else {
    // Readers here test this byte against 0 alone. For null the old value bytes stay behind it and
    // are not read.
    p[0] = buffer != nullptr ? 2 : 0;
    if (buffer != nullptr) std::memcpy(p + 1, buffer, static_cast<size_t>(size));
  }
  if (field->FieldNo() > 0) common_->FieldFlags(field->FieldNo() - 1) |= kmtffModified;
}

void TmtCustomMemTable::SetFieldData(TField* field, const void* buffer) {
  if (!cursor_open_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  TmtLockGuard guard(*common_);
  const TDataSetState state = State();
  if (state != dsEdit && state != dsInsert && state != dsSetKey && state != dsCalcFields &&
      state != dsFilter && state != dsNewValue) {
    throw EDatabaseError("Dataset is not in edit mode.");
  }
  TmtRecord* record = ActiveRecordForFields();
  if (record == nullptr) return;
  // A read-only field may still be set in dsSetKey, because that fills a search key and not the
  // table. A read-only table refuses even that, unless ignore_read_only_ is set.
  if (!ignore_read_only_ && (read_only_ || (field->ReadOnly() && state != dsSetKey))) {
    throw EDatabaseError(FormatMessage("Field %s is read only", field->DisplayName().c_str()));
  }
  // Comes before the store, so a value that Validate rejects by throwing leaves the record
  // unchanged.
  if (field->FieldKind() <= fkInternalCalc) field->Validate(buffer);
  StoreFieldValue(record, field, buffer);
  // Values set while calculating, filtering or in dsNewValue are not user edits and are not
  // announced as field changes.
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, field);
  }
}

std::string TmtCustomMemTable::GetBlobData(const TField* field) {
  if (!cursor_open_) return "";
  TmtLockGuard guard(*common_);
  TmtRecord* record = ActiveRecordForFields();
  if (record == nullptr || field->FieldNo() <= 0) return "";
  const uint8_t* p = common_->GetFieldPointer(record, field);
  if (p == nullptr || p[0] == 0) return "";
  const TmtVarLengthBlock* block = common_->GetVarLengthBlock(record, field->FieldNo());
  if (block == nullptr) return "";
  return std::string(reinterpret_cast<const char*>(block->Bytes()),
                     static_cast<size_t>(block->Length()));
}

void TmtCustomMemTable::SetBlobData(TField* field, std::string_view bytes) {
  if (!cursor_open_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  TmtLockGuard guard(*common_);
  if (!ignore_read_only_ && (read_only_ || field->ReadOnly())) {
    throw EDatabaseError(FormatMessage("Field %s is read only", field->DisplayName().c_str()));
  }
  const TDataSetState state = State();
  // An override record may be written in any state, since it is chosen by the code that set it and
  // not by the user's editing.
  if (state != dsEdit && state != dsInsert && override_record_ == nullptr) {
    throw EDatabaseError("Dataset is not in edit mode.");
  }
  TmtRecord* record = ActiveRecordForFields();
  if (record == nullptr || field->FieldNo() <= 0) return;
  // Empty bytes leave the field without a block, just as StoreFieldValue does for null.
  const TmtBlockRef block =
      bytes.empty() ? kmtNoBlock
                    : common_->MakeVarLengthBlock(bytes.data(), static_cast<int32_t>(bytes.size()));
  common_->SetVarLengthBlock(record, field->FieldNo(), block);
  common_->FieldFlags(field->FieldNo() - 1) |= kmtffModified;
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue) {
    DataEvent(deFieldChange, field);
  }
}

namespace {

// The blob stream: a memory stream that writes itself back into the record when released.
class TmtBlobStream final : public TStream {
 public:
  TmtBlobStream(TmtCustomMemTable* table, TField* field, TmtRecord* record, bool writable)
      : table_(table), field_(field), record_(record), writable_(writable) {}
  ~TmtBlobStream() override {
    // A stream that was merely read leaves the record alone. Otherwise the whole content goes back
    // in one block under the store's lock, so changes show in the record just after release. Table
    // and record are plain pointers and must outlive the stream.
    if (!written_) return;
    try {
      const std::string bytes = data_.ToString();
      TmtCommon& store = table_->Common();
      TmtLockGuard guard(store);
      const TmtBlockRef block =
          bytes.empty()
              ? kmtNoBlock
              : store.MakeVarLengthBlock(bytes.data(), static_cast<int32_t>(bytes.size()));
      store.SetVarLengthBlock(record_, field_->FieldNo(), block);
      store.FieldFlags(field_->FieldNo() - 1) |= kmtffModified;
      table_->DataEvent(deFieldChange, field_);
    } catch (const std::exception& e) {
      // An exception must not leave a destructor, so it goes to the application object if there is
      // one and is dropped if not.
      if (TApplication* app = CurrentApplication()) app->HandleException(e);
    }
  }
  int64_t Read(void* buffer, int64_t count) override { return data_.Read(buffer, count); }
  int64_t Write(const void* buffer, int64_t count) override {
    if (!writable_) throw EStreamError("Stream write error");
    written_ = true;
    return data_.Write(buffer, count);
  }
  int64_t Seek(int64_t offset, SeekOrigin origin) override { return data_.Seek(offset, origin); }
  int64_t Size() override { return data_.Size(); }
  void SetSize(int64_t size) override {
    if (!writable_) throw EStreamError("Stream write error");
    written_ = true;
    data_.SetSize(size);
  }
  // Gives access past Write, so that loading the existing content does not count as a change and
  // also works on a stream opened for reading.
  TMemoryStream& Data() { return data_; }
  void MarkWritten() { written_ = true; }

 private:
  TmtCustomMemTable* table_;
  TField* field_;
  TmtRecord* record_;
  bool writable_;
  bool written_ = false;
  TMemoryStream data_;
};

}  // namespace

std::unique_ptr<TStream> TmtCustomMemTable::CreateBlobStream(TField* field, TBlobStreamMode mode) {
  const bool writing = mode != TBlobStreamMode::bmRead;
  TmtLockGuard guard(*common_);
  if (writing) {
    if (!ignore_read_only_ && (read_only_ || field->ReadOnly())) {
      throw EDatabaseError(FormatMessage("Field %s is read only", field->DisplayName().c_str()));
    }
    if (State() != dsEdit && State() != dsInsert) {
      throw EDatabaseError("Dataset is not in edit mode.");
    }
  }
  TmtRecord* record = ActiveRecordForFields();
  if (record == nullptr || field->FieldNo() <= 0 || !field->IsBlob()) {
    throw EMemTableError("Invalid record ");
  }
  auto stream = std::make_unique<TmtBlobStream>(this, field, record, writing);
  if (mode == TBlobStreamMode::bmWrite) {
    common_->SetVarLengthBlock(record, field->FieldNo(), kmtNoBlock);
    stream->MarkWritten();
  } else {
    const uint8_t* p = common_->GetFieldPointer(record, field);
    if (p != nullptr && p[0] != 0) {
      if (const TmtVarLengthBlock* block = common_->GetVarLengthBlock(record, field->FieldNo())) {
        stream->Data().Write(block->Bytes(), block->Length());
        stream->Data().SetPosition(0);
      }
    }
  }
  return stream;
}

void TmtCustomMemTable::PopulateField(TmtRecord* record, TField* field, const TVariant& value) {
  uint8_t* p = common_->GetFieldPointer(record, field);
  if (p == nullptr) return;
  const int size = field->DataSize();
  if (value.IsEmpty()) {
    if (field->FieldNo() > 0 && common_->IsVarLengthField(field->FieldNo())) {
      common_->SetVarLengthBlock(record, field->FieldNo(), kmtNoBlock);
    } else {
      p[0] = 0;
      std::memset(p + 1, 0, static_cast<size_t>(size));
    }
    return;
  }
  std::string native(static_cast<size_t>(std::max(size, 8)), '\0');
  switch (field->DataType()) {
    case ftString: {
      const std::string text = value.AsString();
      std::memcpy(native.data(), text.data(),
                  std::min(text.size(), static_cast<size_t>(field->Size())));
      break;
    }
    case ftSmallint: {
      const auto v = static_cast<int16_t>(value.AsInteger());
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftWord: {
      const auto v = static_cast<uint16_t>(value.AsInteger());
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftInteger:
    case ftAutoInc: {
      const auto v = static_cast<int32_t>(value.AsInteger());
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftBoolean: {
      const int16_t v = value.AsBoolean() ? 1 : 0;
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftFloat:
    case ftCurrency: {
      const double v = value.AsFloat();
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftBCD:
      if (!EncodeBcd(value.AsFloat(), reinterpret_cast<uint8_t*>(native.data()))) {
        field->ConvertError("BCD", FloatToStr(value.AsFloat()));
      }
      break;
    case ftDate: {
      const int32_t v = DateTimeToTimeStamp(value.AsDateTime()).Date;
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftTime: {
      const int32_t v = DateTimeToTimeStamp(value.AsDateTime()).Time;
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftDateTime: {
      const TTimeStamp s = DateTimeToTimeStamp(value.AsDateTime());
      const double v = static_cast<double>(s.Date) * 86400000.0 + s.Time;
      std::memcpy(native.data(), &v, sizeof v);
      break;
    }
    case ftBytes:
    case ftVarBytes: {
      const std::string bytes = value.AsString();
      std::memcpy(native.data(), bytes.data(), std::min(bytes.size(), native.size()));
      break;
    }
    default:
      return;
  }
  StoreFieldValue(record, field, native.data());
}

void TmtCustomMemTable::ClearCalcFields(TRecordBuffer buffer) {
  if (buffer == nullptr || common_->CalcRecordSize() == 0) return;
  // Zeroes the whole calculated area at once, including the leading byte of each field there, so
  // these fields read as null until they are calculated.
  std::memset(buffer->Data() + common_->StartCalculated(), 0,
              static_cast<size_t>(common_->CalcRecordSize()));
}

void TmtCustomMemTable::CalculateRecordFields(TmtRecord* record) {
  if (record == nullptr || !HasCalcFields()) return;
  CalculateFields(record);
}

// dsInsert makes SetFieldData accept the loaded values. Each call needs its LeaveLoadState, which
// picks the state from whether the table is open.
void TmtCustomMemTable::EnterLoadState() { SetTempState(dsInsert); }
void TmtCustomMemTable::LeaveLoadState() { SetTempState(Active() ? dsBrowse : dsInactive); }

// --- Versions and tags -----------------------------------------------------------------------

int TmtCustomMemTable::GetVersionCount() {
  TmtLockGuard guard(*common_);
  TmtRecord* r = ActiveRecordForFields();
  if (r == nullptr) throw EMemTableError("No current record.");
  int n = 0;
  // The record itself counts as one, so a record with a single older version gives 2.
  for (; r != nullptr; r = r->OlderVersion) ++n;
  return n;
}

TUpdateStatus TmtCustomMemTable::GetVersionStatus(int n) {
  TmtLockGuard guard(*common_);
  TmtRecord* r = ActiveRecordForFields();
  if (r == nullptr) throw EMemTableError("No current record.");
  // 0 is the current version and each step goes to an older one. A number beyond the chain gives
  // the oldest version: with two versions, 5 gives the same as 1.
  for (int i = 0; i < n && r->OlderVersion != nullptr; ++i) r = r->OlderVersion;
  return r->VersionStatus;
}

TVariant TmtCustomMemTable::GetVersionFieldData(TField* field, int n) {
  TmtLockGuard guard(*common_);
  TmtRecord* r = ActiveRecordForFields();
  if (r == nullptr) throw EMemTableError("No current record.");
  for (int i = 0; i < n && r->OlderVersion != nullptr; ++i) r = r->OlderVersion;
  // The field reads through ActiveRecordForFields, so pointing the override at the chosen version
  // is enough. The former override is put back, also on an exception, which keeps nested use
  // working.
  TmtRecord* previous = override_record_;
  override_record_ = r;
  struct Restore {
    TmtRecord*& slot;
    TmtRecord* value;
    ~Restore() { slot = value; }
  } restore{override_record_, previous};
  return field->AsVariant();
}

int32_t TmtCustomMemTable::GetRecordTag() {
  TmtLockGuard guard(*common_);
  TmtRecord* r = ActiveRecordForFields();
  if (r == nullptr) throw EMemTableError("No current record.");
  return r->RecordTag;
}

void TmtCustomMemTable::SetRecordTag(int32_t tag) {
  TmtLockGuard guard(*common_);
  TmtRecord* r = ActiveRecordForFields();
  TmtRecord* stored = StoreRecordOf(r);
  if (r == nullptr || stored == nullptr) throw EMemTableError("No current record.");
  // The tag goes to the buffer as well as the stored record, so it can be read at once without
  // fetching the record again.
  r->RecordTag = tag;
  stored->RecordTag = tag;
}

// --- Persistence -----------------------------------------------------------------------------

bool TmtCustomMemTable::Exists() const {
  return !persistent_file_.empty() && FileExists(persistent_file_);
}

void TmtCustomMemTable::LoadPersistent() {
  // A missing file is no error: the table simply opens without records.
  if (persistent_ && !persistent_file_.empty() && FileExists(persistent_file_)) {
    LoadFromFileViaFormat(persistent_file_, persistent_format_);
    First();
  }
  // Lowered on each opening, loaded or not, so that the next close saves again.
  persistent_saved_ = false;
}

void TmtCustomMemTable::SavePersistent() {
  if (persistent_saved_ || !persistent_ || persistent_file_.empty() ||
      persistent_format_ == nullptr) {
    return;
  }
  // The table is written to a temporary file beside the target first, so a save that fails halfway
  // leaves the existing file as it was.
  const Path temp = WithExtension(persistent_file_, ".$$$");
  SaveToFileViaFormat(temp, persistent_format_);
  FileSystem& fs = CurrentFileSystem();
  if (persistent_backup_) {
    const Path backup = WithExtension(persistent_file_, persistent_backup_ext_);
    // RenameNoReplace does not overwrite, so the older backup has to go before the present file
    // can take its name. The results are not checked, because on a first save neither file exists.
    fs.RemoveFile(backup);
    fs.RenameNoReplace(persistent_file_, backup);
  } else {
    fs.RemoveFile(persistent_file_);
  }
  // This rename decides whether the save succeeded. On failure persistent_saved_ stays false, so a
  // later save tries again, and the data remains in the temporary file.
  if (!fs.RenameNoReplace(temp, persistent_file_)) {
    throw EInOutError("Cannot rename " + TextFromPath(temp) + " to " +
                      TextFromPath(persistent_file_));
  }
  persistent_saved_ = true;
}

}  // namespace qp
