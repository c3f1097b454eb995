// The memory table's index operations: choosing the current index, sorting, and keeping the
// index list in line with the index definitions.
#include <algorithm>

#include "engine/MemTable.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

// An empty string counts as blank too, as does "; ;", so SortOn treats them all as a request for
// row order.
bool IsBlank(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c == ' ' || c == ';'; });
}

}  // namespace

// Null selects the row order index. The cursor follows its record into the new order where it can:
// the record is noted under the old index, then searched for in the new one.
void TmtCustomMemTable::SwitchToIndex(TmtIndex* index) {
  if (index == nullptr) index = indexes_->RowOrderIndex();
  if (index == current_index_) return;
  // Records inserted while the upkeep was deferred get their positions from the index that
  // was current then.
  indexes_->SettleAll();
  TmtRecord* remembered = nullptr;
  if (Active() && !IsEmpty() && State() == dsBrowse) remembered = StoreRecordOf(ActiveBuffer());
  // Must come before current_index_ changes: CancelRange looks up the cursor's record in the old
  // index, and the range's keys were entered for that index's fields.
  if (range_active_ && current_index_ != nullptr) CancelRange();
  range_active_ = false;
  index_field_names_ = index->IsInternal() ? "" : index->FieldNames();
  index_name_ = index->IsInternal() ? "" : index->Name();
  current_index_ = index;
  index->FieldList().AssignTo(index_field_list_);
  if (!Active()) return;
  TmtLockGuard guard(*common_);
  // A stale index would give a wrong position, so it is rebuilt before the search.
  if (!index->IsUpdated()) index->Rebuild();
  int position = remembered != nullptr ? index->SearchRecord(remembered) : -1;
  // Being in the index is not enough, since the filter may hide the record. In that case a
  // browsing table goes to the first record, and one in another state is left with no position.
  if (position >= 0 && FilterRecord(remembered, false)) {
    cursor_position_ = position;
    if (State() == dsBrowse) Resync();
  } else if (State() == dsBrowse) {
    First();
  } else {
    cursor_position_ = -1;
  }
}

void TmtCustomMemTable::SetIndexFieldNames(std::string names) {
  if (!Active()) {
    index_field_names_ = std::move(names);
    return;
  }
  if (names.empty()) {
    SwitchToIndex(nullptr);
    // SwitchToIndex returns early when row order is already current, without touching the names,
    // so the name is cleared here as well.
    index_field_names_.clear();
    return;
  }
  // When no index is found for these fields, the current one stays in place.
  if (TmtIndex* index = indexes_->GetByFieldNames(names)) SwitchToIndex(index);
}

void TmtCustomMemTable::SetIndexName(std::string name) {
  if (!Active()) {
    index_name_ = std::move(name);
    return;
  }
  if (name.empty()) {
    SwitchToIndex(nullptr);
    index_name_.clear();
    return;
  }
  if (TmtIndex* index = indexes_->GetIndex(name)) SwitchToIndex(index);
}

// Replaces the table's single sort index with one on the given fields, or returns to row order
// when they are blank. The range is off while the cursor is repositioned, and Finish puts the
// setting back.
void TmtCustomMemTable::SortOn(std::string_view field_names, TmtMemTableCompareOptions options) {
  if (!Active()) return;
  CheckBrowseMode();
  indexes_->SettleAll();
  const bool saved_range = range_active_;
  range_active_ = false;
  TmtRecord* remembered = IsEmpty() ? nullptr : StoreRecordOf(ActiveBuffer());
  // Whatever happens the table ends with a current index and its range setting back.
  struct Finish {
    TmtCustomMemTable* t;
    bool range;
    ~Finish() {
      // Null here means an exception came before a new index was chosen, so the table falls back
      // to row order. Resync's own error is swallowed because throwing from a destructor during
      // unwinding would end the program.
      if (t->current_index_ == nullptr) {
        t->current_index_ = t->indexes_->RowOrderIndex();
        t->index_field_list_.Clear();
        t->index_field_names_.clear();
        t->index_name_.clear();
        t->cursor_position_ = -1;
        try {
          t->Resync();
        } catch (...) {  // the original error is the one to report
        }
      }
      t->range_active_ = range;
    }
  } finish{this, saved_range};
  // The old sort index may be the current one; letting go of it first avoids a pointer to a
  // deleted index.
  current_index_ = nullptr;
  if (sort_index_ != nullptr) {
    indexes_->Delete(sort_index_);
    sort_index_ = nullptr;
  }
  TmtIndex* target = nullptr;
  if (!IsBlank(field_names)) {
    auto index = std::make_unique<TmtIndex>(this, kDefaultSortIndexName, std::string(field_names),
                                            options, mtitSorted, true);
    // The list takes ownership and sort_index_ keeps a plain pointer, which must be reset whenever
    // the index is deleted.
    sort_index_ = indexes_->AddIndex(std::move(index));
    sort_index_->Rebuild();
    target = sort_index_;
  }
  if (target == nullptr) target = indexes_->RowOrderIndex();
  // SwitchToIndex finds the remembered record through the active buffer.
  current_index_ = nullptr;
  index_field_names_ = target->IsInternal() ? "" : target->FieldNames();
  index_name_ = target->IsInternal() ? "" : target->Name();
  current_index_ = target;
  target->FieldList().AssignTo(index_field_list_);
  TmtLockGuard guard(*common_);
  if (!target->IsUpdated()) target->Rebuild();
  const int position = remembered != nullptr ? target->SearchRecord(remembered) : -1;
  if (position >= 0 && FilterRecord(remembered, false)) {
    cursor_position_ = position;
    Resync();
  } else {
    First();
  }
}

void TmtCustomMemTable::AddIndex(std::string name, std::string field_names, TIndexOptions options) {
  if (index_defs_.IndexOf(name) >= 0) {
    throw EMemTableError(FormatMessage("Duplicate index name '%s'", name.c_str()));
  }
  index_defs_.Add(std::move(name), std::move(field_names), options);
  try {
    UpdateIndexes();
  } catch (...) {
    // The new definition is the last one, so that is the one withdrawn. The second UpdateIndexes
    // then removes an index that was already added for it.
    index_defs_.Delete(index_defs_.Count() - 1);
    UpdateIndexes();
    throw;
  }
}

void TmtCustomMemTable::AddFilteredIndex(std::string name, std::string field_names,
                                         TIndexOptions options, const std::string& /*filter*/,
                                         uint32_t /*filter_options*/) {
  // The name is moved into AddIndex, so a copy is kept for the lookup afterwards.
  const std::string key = name;
  AddIndex(std::move(name), std::move(field_names), options);
  if (TmtIndex* index = indexes_->GetIndex(key)) {
    index->SetFiltered(true);
    // UpdateIndexes may have built the index before it was marked as filtered, so its contents are
    // made again.
    if (Active()) index->Rebuild();
  }
}

void TmtCustomMemTable::DeleteIndex(std::string_view name) {
  // Going backwards keeps the remaining positions valid as entries are removed.
  for (int i = index_defs_.Count() - 1; i >= 0; --i) {
    if (index_defs_.Items(i)->Name() == name) index_defs_.Delete(i);
  }
}

void TmtCustomMemTable::SetIndexDefs(const TIndexDefs& defs) {
  index_defs_.Assign(defs);
  if (cursor_open_) UpdateIndexes();
}

// Three passes: drop indexes whose definition is gone, add those that lack an index, then rebuild
// what is out of date. Matching is by name alone, so an existing index is kept when its definition
// changes under the same name.
void TmtCustomMemTable::UpdateIndexes() {
  if (!cursor_open_) return;
  TmtLockGuard guard(*common_);
  indexes_->SettleAll();
  bool refresh = false;
  // Position 0 is left out of the removal, and the sort index is spared below because it has no
  // definition.
  for (int i = indexes_->Count() - 1; i >= 1; --i) {
    TmtIndex* index = indexes_->Get(i);
    if (index == sort_index_ || index_defs_.IndexOf(index->Name()) >= 0) continue;
    // The table moves to row order before its current index is deleted, so current_index_ never
    // points at a freed one.
    if (index == current_index_) {
      current_index_ = indexes_->RowOrderIndex();
      index_field_list_.Clear();
      index_field_names_.clear();
      refresh = true;
    }
    indexes_->Delete(index);
  }
  for (int i = 0; i < index_defs_.Count(); ++i) {
    const TIndexDef& def = *index_defs_.Items(i);
    if (indexes_->GetIndex(def.Name()) == nullptr) indexes_->Add(def);
  }
  for (int i = 0; i < indexes_->Count(); ++i) {
    TmtIndex* index = indexes_->Get(i);
    if (!index->IsUpdated()) {
      index->Rebuild();
      if (index == current_index_) refresh = true;
    }
  }
  // The cursor is realigned just when the order it walks was replaced or rebuilt, and not in the
  // middle of an edit.
  if (refresh && Active() && State() == dsBrowse) Resync();
}

void TmtCustomMemTable::CreateIndexes() {
  DestroyIndexes();
  if (!cursor_open_) return;
  for (int i = 0; i < index_defs_.Count(); ++i) indexes_->Add(*index_defs_.Items(i));
}

void TmtCustomMemTable::DestroyIndexes() {
  if (cursor_open_) indexes_->SettleAll();
  indexes_->Clear();
  // Fetched again after Clear, since the previous current index may be gone; sort_index_ is reset
  // for the same reason.
  current_index_ = indexes_->RowOrderIndex();
  sort_index_ = nullptr;
  index_field_list_.Clear();
}

}  // namespace qp
