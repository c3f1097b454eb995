/*
 * Runs the life of an open dataset: binding fields, moving through records, the edit cycle, and
 * telling data sources and their links what changed. The virtual Internal* calls and GetRecord
 * move an underlying cursor, while active_buffer_ holds the record shown; cursor_pos_changed_
 * marks when the two may have parted, and UpdateCursorPos joins them again. Navigation goes
 * through CheckBrowseMode first, which posts or cancels a pending edit. Events travel from the
 * dataset to its sources, then to their links, where a master link passes them on to its detail
 * dataset.
 */
#include "engine/DataSet.h"

#include <algorithm>
#include <utility>

#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {

namespace {

// Restores a temporary dataset state on every path.
class StateRestorer {
 public:
  StateRestorer(TDataSet& ds, TDataSetState temp) : ds_(ds), saved_(ds.State()) {
    ds_.SetTempState(temp);
  }
  ~StateRestorer() { ds_.SetTempState(saved_); }
  StateRestorer(const StateRestorer&) = delete;
  StateRestorer& operator=(const StateRestorer&) = delete;

 private:
  TDataSet& ds_;
  TDataSetState saved_;
};

// Splits at semicolons, trims spaces and drops empty parts: "A; B;" gives "A" and "B", and an
// empty string gives an empty list. The loop runs while start is at most the size, since start is
// set one past the end after the last part.
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(';', start);
    if (end == std::string_view::npos) end = names.size();
    std::string_view part = names.substr(start, end - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (!part.empty()) out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

}  // namespace

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

TDataSet::~TDataSet() {
  // Sources keep no dangling reference to a dataset that goes.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->SetDataSet(nullptr);
  // Fields are detached here, not deleted, so one that outlives this object keeps no pointer to
  // it.
  for (TField* f : fields_) f->dataset_ = nullptr;
}

// --- Fields ----------------------------------------------------------------------------------

void TDataSet::AddField(TField* field) {
  // OpenCursor decides from the field list whether fields are default ones and sizes the buffers
  // after binding, so the list must not grow while the dataset is open.
  if (Active()) throw EDatabaseError("Cannot perform this operation on an open dataset");
  fields_.push_back(field);
  field->dataset_ = this;
}

void TDataSet::RemoveField(TField* field) {
  auto it = std::find(fields_.begin(), fields_.end(), field);
  if (it != fields_.end()) fields_.erase(it);
  // The back pointer is cleared even when the field was not in the list.
  field->dataset_ = nullptr;
}

// The first field whose name matches wins; letter case is ignored.
TField* TDataSet::FindField(std::string_view name) const {
  for (TField* f : fields_)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (f == nullptr) {
    throw EDatabaseError(
        FormatMessage("%s: Field '%s' not found", Name().c_str(), std::string(name).c_str()));
  }
  return f;
}

// The result keeps the order of the names; one unknown name makes the whole call throw through
// FieldByName.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const std::string& n : SplitNames(names)) out.push_back(FieldByName(n));
  return out;
}

// Makes one field per definition, in definition order, and puts it in the list directly instead of
// through AddField.
void TDataSet::CreateFields() {
  for (int i = 0; i < field_defs_.Count(); ++i) {
    const TFieldDef* def = field_defs_.Items(i);
    TField* f = CreateFieldOfType(this, def->DataType(), def->Size());
    f->SetFieldName(def->Name());
    f->SetRequired(def->Required());
    fields_.push_back(f);
    f->dataset_ = this;
  }
}

void TDataSet::DestroyFields() {
  // Fields that were there before opening stay; the flag is set in OpenCursor when the list was
  // empty.
  if (!default_fields_) return;
  DestroyAllFields();
}

void TDataSet::DestroyAllFields() {
  // Walks a copy, so a field that takes itself out of fields_ while being deleted cannot upset the
  // loop.
  for (TField* f : std::vector<TField*>(fields_)) delete f;
  fields_.clear();
}

// Field numbers start at 1 for stored fields; 0 means unbound and -1 means calculated or lookup.
void TDataSet::BindFields(bool binding) {
  calc_fields_size_ = 0;
  for (TField* f : fields_) {
    if (!binding) {
      f->field_no_ = 0;
      continue;
    }
    if (f->FieldKind() == fkData || f->FieldKind() == fkInternalCalc) {
      f->field_no_ = field_defs_.IndexOf(f->FieldName()) + 1;
    } else {
      // Calculated and lookup values live in the calculated part: indicator, then value.
      f->field_no_ = -1;
      // The extra byte is the indicator. Two calculated fields of 4 and 8 bytes get offsets 0 and
      // 5, and the calculated part is 14 bytes long.
      f->offset_ = calc_fields_size_;
      calc_fields_size_ += f->DataSize() + 1;
    }
  }
}

// --- Open and close --------------------------------------------------------------------------

void TDataSet::SetActive(bool value) {
  // While the dataset or its container is being built, only the wish is recorded.
  if (IsLoading() || (Owner() != nullptr && Owner()->IsLoading())) {
    streamed_active_ = value;
    return;
  }
  ApplyActive(value);
}

void TDataSet::ApplyActive(bool value) {
  if (value == Active()) return;
  if (value) {
    if (BeforeOpen) BeforeOpen(this);
    try {
      OpenCursor();
    } catch (...) {
      // The state is still inactive here, so a failed opening is undone without any state event,
      // and BeforeClose and AfterClose do not run.
      CloseCursor();
      throw;
    }
    SetState(dsBrowse);
    DoAfterOpen();
  } else {
    DoBeforeClose();
    // Links hear of the closing while the buffers and the cursor still exist; they are released
    // only afterwards.
    SetState(dsInactive);
    CloseCursor();
    if (AfterClose) AfterClose(this);
  }
}

void TDataSet::Loaded() {
  if (streamed_active_) {
    streamed_active_ = false;
    ApplyActive(true);
  }
}

void TDataSet::OpenCursor() {
  // Must be read before InternalOpen, which may add fields to the list.
  default_fields_ = fields_.empty();
  InternalOpen();
  active_buffer_ = AllocRecordBuffer();
  temp_buffer_ = AllocRecordBuffer();
  // Depends on calc_fields_size_, so the fields must have been bound by this point.
  if (calc_fields_size_ > 0) calc_buffer_ = AllocRecordBuffer();
  FetchFirst();
}

// Also cleans up after an opening that failed halfway, hence the test on each buffer and on the
// cursor itself.
void TDataSet::CloseCursor() {
  if (active_buffer_ != nullptr) FreeRecordBuffer(active_buffer_);
  if (temp_buffer_ != nullptr) FreeRecordBuffer(temp_buffer_);
  if (saved_buffer_ != nullptr) FreeRecordBuffer(saved_buffer_);
  if (calc_buffer_ != nullptr) FreeRecordBuffer(calc_buffer_);
  has_record_ = false;
  eof_ = bof_ = true;
  if (IsCursorOpen()) InternalClose();
}

void TDataSet::DoAfterOpen() {
  if (AfterOpen) AfterOpen(this);
}

void TDataSet::DoBeforeClose() {
  if (BeforeClose) BeforeClose(this);
}

// --- State and events ------------------------------------------------------------------------

void TDataSet::SetState(TDataSetState state) {
  if (state_ == state) return;
  state_ = state;
  // Every real change of state starts with a clean flag; CheckBrowseMode later reads it to choose
  // between Post and Cancel.
  modified_ = false;
  DataEvent(deUpdateState);
}

void TDataSet::DataEvent(TDataEvent event, TField* field) {
  if (event == deFieldChange && field != nullptr) {
    // Calculated and lookup fields do not count as changes to the record. Their assignments also
    // skip the recalculation below, so an OnCalcFields handler that sets them does not start it
    // again.
    if (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc) modified_ = true;
    if (state_ != dsSetKey && HasCalcFields() && auto_calc_fields_ &&
        (field->FieldKind() == fkData || field->FieldKind() == fkInternalCalc)) {
      // Runs before the field's own change notice, so its handlers already find the new calculated
      // values.
      GetCalcFields(active_buffer_);
    }
    field->Change();
  }
  NotifySources(event, field);
}

void TDataSet::NotifySources(TDataEvent event, TField* field) {
  if (disable_count_ > 0) {
    // State changes go through even while controls are disabled, because links learn from them
    // whether the dataset is open. Other events are dropped and remembered as one pending change.
    if (event != deUpdateState) {
      pending_change_ = true;
      return;
    }
  }
  // Walks a copy, since a handler may register or unregister sources.
  for (TDataSource* s : std::vector<TDataSource*>(sources_)) s->DataEvent(event, field);
}

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  // Calls nest, and surplus ones are ignored. After two DisableControls, only the second
  // EnableControls sends the single deDataSetChange that stands for whatever was held back.
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && pending_change_) {
    pending_change_ = false;
    if (Active()) NotifySources(deDataSetChange, nullptr);
  }
}

void TDataSet::RegisterDataSource(TDataSource* source) { sources_.push_back(source); }

void TDataSet::UnregisterDataSource(TDataSource* source) {
  sources_.erase(std::remove(sources_.begin(), sources_.end(), source), sources_.end());
}

void TDataSet::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

// --- Calculated fields -----------------------------------------------------------------------

void TDataSet::GetCalcFields(TRecordBuffer buffer) {
  if (!HasCalcFields() || buffer == nullptr) return;
  CalculateFields(buffer);
}

void TDataSet::CalculateFields(TRecordBuffer buffer) {
  if (!HasCalcFields()) return;
  TRecordBuffer saved = calc_buffer_;
  // The target may be any record buffer, so calc_buffer_ points at it only for the duration. The
  // dataset's own buffer must come back even when the handler throws, or CloseCursor would free
  // the wrong one.
  calc_buffer_ = buffer;
  struct Restore {
    TRecordBuffer& slot;
    TRecordBuffer value;
    ~Restore() { slot = value; }
  } restore{calc_buffer_, saved};
  // Declared after the buffer guard and so destroyed before it: the state is back to normal before
  // calc_buffer_ is.
  StateRestorer state(*this, dsCalcFields);
  ClearCalcFields(buffer);
  DoOnCalcFields();
}

void TDataSet::DoOnCalcFields() {
  if (OnCalcFields) OnCalcFields(this);
}

// --- Navigation ------------------------------------------------------------------------------

void TDataSet::FetchFirst() {
  InternalFirst();
  // InternalFirst leaves the cursor ahead of the first record, so reading the next one fetches it.
  // bof_ is true even though a record is shown.
  has_record_ = GetRecord(active_buffer_, TGetMode::gmNext) == TGetResult::grOK;
  bof_ = true;
  eof_ = !has_record_;
  cursor_pos_changed_ = !has_record_;
  if (has_record_ && HasCalcFields()) GetCalcFields(active_buffer_);
}

// Moves the underlying cursor back to the record shown, needed for instance after MoveBy ran past
// an end. Without a record only the flag is cleared.
void TDataSet::UpdateCursorPos() {
  if (cursor_pos_changed_ && has_record_) InternalSetToRecord(active_buffer_);
  cursor_pos_changed_ = false;
}

void TDataSet::ClearBuffers() {
  has_record_ = false;
  eof_ = bof_ = true;
}

// Reads the record at the cursor again, or failing that the next one, or the prior one. After the
// last record of several is deleted, the prior one is thus shown; if none can be read, the dataset
// counts as empty.
void TDataSet::ResyncBuffers() {
  TGetResult r = GetRecord(active_buffer_, TGetMode::gmCurrent);
  if (r != TGetResult::grOK) r = GetRecord(active_buffer_, TGetMode::gmNext);
  if (r != TGetResult::grOK) r = GetRecord(active_buffer_, TGetMode::gmPrior);
  has_record_ = r == TGetResult::grOK;
  cursor_pos_changed_ = false;
  if (!has_record_) {
    eof_ = bof_ = true;
  } else {
    // Both flags drop even on the first or last record; they become true again only through a move
    // that meets an end, First, Last, or an empty result.
    eof_ = bof_ = false;
  }
}

void TDataSet::First() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(this);
  FetchFirst();
  DataEvent(deDataSetChange);
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::Last() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(this);
  InternalLast();
  has_record_ = GetRecord(active_buffer_, TGetMode::gmPrior) == TGetResult::grOK;
  eof_ = true;
  bof_ = !has_record_;
  cursor_pos_changed_ = !has_record_;
  DataEvent(deDataSetChange);
  if (AfterScroll) AfterScroll(this);
}

// Returns the steps really made, negative when moving back. With two records left, MoveBy(5) moves
// 2, sets eof_ and returns 2; landing exactly on the last record leaves eof_ false until the next
// attempt.
int TDataSet::MoveBy(int distance) {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  if (distance == 0 || !has_record_) return 0;
  if ((distance > 0 && eof_) || (distance < 0 && bof_)) return 0;
  if (BeforeScroll) BeforeScroll(this);
  UpdateCursorPos();
  int moved = 0;
  const TGetMode mode = distance > 0 ? TGetMode::gmNext : TGetMode::gmPrior;
  const int steps = distance > 0 ? distance : -distance;
  bof_ = eof_ = false;
  while (moved < steps) {
    if (GetRecord(temp_buffer_, mode) != TGetResult::grOK) {
      if (distance > 0) {
        eof_ = true;
      } else {
        bof_ = true;
      }
      // The failed read may have left the cursor beyond the end while the last good record is
      // still shown.
      cursor_pos_changed_ = true;
      break;
    }
    // Reading into temp_buffer_ and swapping on success keeps the shown record intact when a read
    // fails.
    std::swap(active_buffer_, temp_buffer_);
    ++moved;
  }
  if (moved > 0 && HasCalcFields()) GetCalcFields(active_buffer_);
  DataEvent(deDataSetScroll);
  if (AfterScroll) AfterScroll(this);
  return distance > 0 ? moved : -moved;
}

void TDataSet::Next() { MoveBy(1); }
void TDataSet::Prior() { MoveBy(-1); }

void TDataSet::Refresh() {
  CheckBrowseMode();
  // Unlike Resync, which reads from wherever the cursor stands, this first returns to the record
  // shown.
  UpdateCursorPos();
  ResyncBuffers();
  DataEvent(deDataSetChange);
}

void TDataSet::Resync() {
  if (!Active()) return;
  ResyncBuffers();
  DataEvent(deDataSetChange);
}

// --- Edit cycle ------------------------------------------------------------------------------

void TDataSet::DoBeforeInsert() {
  if (BeforeInsert) BeforeInsert(this);
}

void TDataSet::DoOnNewRecord() {
  if (OnNewRecord) OnNewRecord(this);
}

void TDataSet::DoBeforePost() {
  if (BeforePost) BeforePost(this);
}

void TDataSet::DoAfterPost() {
  if (AfterPost) AfterPost(this);
}

void TDataSet::DoAfterDelete() {
  if (AfterDelete) AfterDelete(this);
}

void TDataSet::BeginInsertAppend(bool append) {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  DoBeforeInsert();
  if (BeforeScroll) BeforeScroll(this);
  UpdateCursorPos();
  // The record shown until now comes back on Cancel.
  if (saved_buffer_ == nullptr) saved_buffer_ = AllocRecordBuffer();
  std::swap(saved_buffer_, active_buffer_);
  // Cancel needs this too: the dataset may have been empty before, leaving nothing to bring back.
  saved_has_record_ = has_record_;
  InternalInitRecord(active_buffer_);
  // Any flag other than bfCurrent makes GetBookmark return an empty bookmark until the record is
  // posted.
  SetBookmarkFlag(active_buffer_, append ? bfEOF : bfInserted);
  if (append) {
    eof_ = true;
    bof_ = false;
  } else {
    eof_ = bof_ = false;
  }
  has_record_ = true;
  SetState(dsInsert);
  try {
    DoOnNewRecord();
  } catch (...) {
    // A failing OnNewRecord abandons the insertion: the old buffer returns, and the forced
    // repositioning below puts the cursor back on its record before it is read again.
    std::swap(saved_buffer_, active_buffer_);
    has_record_ = saved_has_record_;
    SetState(dsBrowse);
    cursor_pos_changed_ = true;
    UpdateCursorPos();
    ResyncBuffers();
    throw;
  }
  // Defaults set by OnNewRecord do not count as changes, so moving away from an untouched new
  // record cancels it instead of posting it.
  modified_ = false;
  DataEvent(deDataSetChange);
  if (AfterInsert) AfterInsert(this);
  if (AfterScroll) AfterScroll(this);
}

void TDataSet::Append() { BeginInsertAppend(true); }
void TDataSet::Insert() { BeginInsertAppend(false); }

void TDataSet::Edit() {
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  // Editing an empty dataset starts an insertion.
  if (!has_record_) {
    Insert();
    return;
  }
  CheckBrowseMode();
  if (!GetCanModify()) throw EDatabaseError("Cannot modify a read-only dataset");
  if (BeforeEdit) BeforeEdit(this);
  UpdateCursorPos();
  InternalEdit();
  GetCalcFields(active_buffer_);
  SetState(dsEdit);
  DataEvent(deRecordChange);
  if (AfterEdit) AfterEdit(this);
}

void TDataSet::Post() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) {
    if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
    throw EDatabaseError("Dataset not in edit or insert mode");
  }
  // Lets attached controls write their pending input into the fields before BeforePost sees them.
  DataEvent(deUpdateRecord);
  DoBeforePost();
  // A failure leaves the dataset in its edit or insert state.
  InternalPost();
  // Must be taken before SetState overwrites state_.
  const bool was_insert = state_ == dsInsert;
  SetState(dsBrowse);
  if (was_insert) saved_has_record_ = false;
  // Posting may move the record within the current order, so it is read again from its new place.
  ResyncBuffers();
  DataEvent(deDataSetChange);
  DoAfterPost();
}

void TDataSet::Cancel() {
  if (state_ == dsSetKey) {
    SetState(dsBrowse);
    return;
  }
  if (state_ != dsEdit && state_ != dsInsert) return;
  // Detail datasets linked to this one finish their own edits first.
  DataEvent(deCheckBrowseMode);
  if (BeforeCancel) BeforeCancel(this);
  const bool was_insert = state_ == dsInsert;
  InternalCancel();
  SetState(dsBrowse);
  if (was_insert) {
    std::swap(saved_buffer_, active_buffer_);
    has_record_ = saved_has_record_;
    saved_has_record_ = false;
    if (has_record_) {
      // The cursor may have moved during the insertion, so it returns to the old record before
      // that is read again.
      InternalSetToRecord(active_buffer_);
      ResyncBuffers();
    } else {
      ClearBuffers();
    }
  } else {
    UpdateCursorPos();
    InternalSetToRecord(active_buffer_);
    // Reading the stored record again is what discards the edited values in the buffer.
    ResyncBuffers();
  }
  DataEvent(deDataSetChange);
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  // A record not yet posted is not in the store, so deleting it means cancelling.
  if (state_ == dsInsert || state_ == dsSetKey) {
    Cancel();
    return;
  }
  if (!has_record_) throw EDatabaseError("Cannot perform this operation on an empty dataset");
  DataEvent(deCheckBrowseMode);
  if (BeforeDelete) BeforeDelete(this);
  if (BeforeScroll) BeforeScroll(this);
  UpdateCursorPos();
  InternalDelete();
  SetState(dsBrowse);
  ResyncBuffers();
  DataEvent(deDataSetChange);
  DoAfterDelete();
  if (AfterScroll) AfterScroll(this);
}

// Leaves the dataset in browse state or throws, for instance when posting fails. An edit or
// insertion is posted if something changed and cancelled otherwise.
void TDataSet::CheckBrowseMode() {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  DataEvent(deCheckBrowseMode);
  switch (state_) {
    case dsEdit:
    case dsInsert:
      // Must come before the test of modified_: input still held in a control sets that flag only
      // once it is written to its field.
      DataEvent(deUpdateRecord);
      if (modified_) {
        Post();
      } else {
        Cancel();
      }
      break;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
}

// --- Bookmarks -------------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() {
  if (!Active() || !has_record_) return TBookmark{};
  if (GetBookmarkFlag(active_buffer_) != bfCurrent) return TBookmark{};
  return GetBookmarkData(active_buffer_);
}

void TDataSet::GotoBookmark(const TBookmark& bookmark) {
  if (!Active()) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  CheckBrowseMode();
  if (BeforeScroll) BeforeScroll(this);
  InternalGotoBookmark(bookmark);
  ResyncBuffers();
  DataEvent(deDataSetChange);
  if (AfterScroll) AfterScroll(this);
}

// --- Data links and sources ------------------------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// Keeps both sides in step: the link leaves the old source's list before joining the new one, then
// works out its active state again.
void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_ != nullptr) {
    auto& links = source_->links_;
    links.erase(std::remove(links.begin(), links.end(), this), links.end());
  }
  source_ = source;
  if (source_ != nullptr) source_->links_.push_back(this);
  UpdateActive();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

// A link is active only with an enabled source whose dataset is open; ActiveChanged fires only
// when that answer flips.
void TDataLink::UpdateActive() {
  const bool now = source_ != nullptr && source_->Enabled() && source_->DataSet() != nullptr &&
                   source_->DataSet()->Active();
  if (now != active_) {
    active_ = now;
    ActiveChanged();
  }
}

void TDataLink::DataEvent(TDataEvent event, TField* field) {
  // Handled even by an inactive link, because this event is how it learns that its dataset has
  // opened.
  if (event == deUpdateState) {
    UpdateActive();
    EditingChanged();
    return;
  }
  if (!active_) return;
  switch (event) {
    case deFieldChange:
    case deRecordChange:
      RecordChanged(field);
      break;
    case deDataSetChange:
      DataSetChanged();
      break;
    case deDataSetScroll:
      DataSetScrolled();
      break;
    case deLayoutChange:
      LayoutChanged();
      break;
    case deCheckBrowseMode:
      CheckBrowseMode();
      break;
    default:
      break;
  }
}

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  MarkDestroying();
  SetDataSet(nullptr);
  // Each call removes the link from links_, so the loop needs a copy.
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->SetDataSource(nullptr);
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->UnregisterDataSource(this);
  dataset_ = dataset;
  if (dataset_ != nullptr) dataset_->RegisterDataSource(this);
  NotifyActiveChanged();
}

void TDataSource::SetEnabled(bool e) {
  enabled_ = e;
  // Disabling a source makes its links inactive; enabling it lets them catch up on state events
  // they did not receive meanwhile.
  NotifyActiveChanged();
}

void TDataSource::NotifyActiveChanged() {
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->UpdateActive();
}

void TDataSource::DataEvent(TDataEvent event, TField* field) {
  if (!enabled_) return;
  for (TDataLink* l : std::vector<TDataLink*>(links_)) l->DataEvent(event, field);
}

void TDataSource::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
}

// --- Master link -----------------------------------------------------------------------------

void TMasterDataLink::SetFieldNames(std::string names) {
  field_names_ = std::move(names);
  // Called directly because the names must be looked up again even though the active state has not
  // changed.
  ActiveChanged();
}

void TMasterDataLink::ActiveChanged() {
  fields_.clear();
  if (Active()) {
    try {
      fields_ = DataSet()->GetFieldList(field_names_);
    } catch (...) {
      fields_.clear();
      throw;
    }
  }
  // With an active master and at least one link field the detail follows the master; otherwise, as
  // with an empty name list, it is told to stop. A detail that is closed or being destroyed hears
  // neither.
  if (detail_->Active() && !detail_->IsDestroying()) {
    if (Active() && !fields_.empty()) {
      if (OnMasterChange) OnMasterChange();
    } else {
      if (OnMasterDisable) OnMasterDisable();
    }
  }
}

// A null field stands for the whole record; a single field matters only if it is one of the link
// fields. Values typed while the master is in dsSetKey state are search keys and must not move the
// detail.
void TMasterDataLink::RecordChanged(TField* field) {
  if (DataSource()->State() != dsSetKey && detail_->Active() && !fields_.empty() &&
      (field == nullptr || std::find(fields_.begin(), fields_.end(), field) != fields_.end()) &&
      OnMasterChange) {
    OnMasterChange();
  }
}

void TMasterDataLink::CheckBrowseMode() {
  // The detail's pending edit is finished while its master record is still the current one.
  if (detail_->Active()) detail_->CheckBrowseMode();
}

}  // namespace qp
