// The memory table's record filter: status filter and hidden deleted versions, key ranges,
// master/detail links and the user's filter handler.
#include <algorithm>
#include <vector>

#include "engine/MemTable.h"
#include "platform/Exceptions.h"

namespace qp {

namespace {

// The filter state with its filter record, undone on every path.
class FilterScope {
 public:
  // The old record and state are saved by the initializers, before the body overwrites either. The
  // slot is held by reference, so the destructor writes the saved pointer back into the very
  // member the caller passed, and a scope opened inside another hands back the outer one's record
  // and state.
  FilterScope(TDataSet& ds, TmtRecord*& slot, TmtRecord* record)
      : ds_(ds), slot_(slot), saved_record_(slot), saved_state_(ds.State()) {
    slot_ = record;
    ds_.SetTempState(dsFilter);
  }
  ~FilterScope() {
    ds_.SetTempState(saved_state_);
    slot_ = saved_record_;
  }
  // A copy would put the saved record and state back a second time, at the wrong moment.
  FilterScope(const FilterScope&) = delete;
  FilterScope& operator=(const FilterScope&) = delete;

 private:
  TDataSet& ds_;
  TmtRecord*& slot_;
  TmtRecord* saved_record_;
  TDataSetState saved_state_;
};

// Positions in key_records_. The two range slots also serve as values of set_key_record_, where -1
// means that no key is being entered.
constexpr int kRangeStart = 0;
constexpr int kRangeEnd = 1;
constexpr int kMasterKey = 3;

}  // namespace

bool TmtCustomMemTable::MasterDetailApplies() {
  return master_detail_active_ && MasterSource() != nullptr && !MasterFields().empty() &&
         LinkList().GetCount() > 0;
}

// With no status filter set, one record marked deleted is enough to make the table count as
// filtered, because FilterRecord has to hide it.
bool TmtCustomMemTable::IsFiltered() {
  TmtLockGuard guard(*common_);
  return status_filter_ != 0 ||
         (common_->MarkedDeletedCount() > 0 &&
          (status_filter_ & UpdateStatusBit(usDeleted)) == 0) ||
         (Filtered() && OnFilterRecord) || MasterDetailApplies() || range_active_;
}

// Tests run in sequence and the first rejection decides, so the user's handler sees just the
// records that passed status, range and master key. With force, the early exit is skipped and the
// handler is called even while Filtered() is off.
bool TmtCustomMemTable::FilterRecord(TmtRecord* record, bool force) {
  if (!force && !IsFiltered()) return true;
  if (status_filter_ != 0) {
    // A status filter replaces the default hiding of deleted records: a set that contains
    // usDeleted lets them through, and one without it rejects them here.
    if ((status_filter_ & UpdateStatusBit(record->VersionStatus)) == 0) return false;
  } else if (record->VersionStatus == usDeleted) {
    return false;
  }
  FilterScope scope(*this, filter_record_, record);
  // Calculated values are refreshed before the range and master comparisons, which may read them,
  // and inside the scope, so the calculation runs with this record in the filter slot.
  if (recalc_on_index_) CalculateRecordFields(record);
  bool accept = true;
  if (range_active_ && OutsideRange(record)) accept = false;
  if (accept && MasterDetailApplies() && !MatchesMasterKey(record)) accept = false;
  if (accept && (force || Filtered()) && OnFilterRecord) OnFilterRecord(this, accept);
  return accept;
}

// Returns false when no run can be relied on, and the caller must then test each record. On true,
// first and last are a half-open span of positions in the current index, and equal values mean no
// match. Key comparisons of +, +, 0, 0, 0, - give first 2 and last 5. The run answers for the
// master link alone; status filter, range and handler are not consulted.
bool TmtCustomMemTable::MasterKeyRun(int& first, int& last) {
  // A detail table walked in the order of its link finds its master's records in one run: the
  // index sorts by the very fields and comparison the link matches on, so the records before
  // the run compare below the master's key and those after it above. Anything that could
  // break that order, or makes the filter do more than reject, keeps the walk record by record.
  if (!MasterDetailApplies() || detail_field_list_.GetCount() > 0 || recalc_on_index_) {
    return false;
  }
  TmtRecord* key = key_records_[kMasterKey];
  TmtIndex* index = current_index_;
  if (key == nullptr || index == nullptr || index->IndexType() != mtitSorted ||
      index->IsRowOrder() || !index->IsUpdated() || index->PendingCount() > 0 || OnCompareFields) {
    return false;
  }
  const TmtFieldList& list = index_field_list_;
  const TmtFieldList& order = index->FieldList();
  // The link must name the same fields, in the same sequence and with the same options, as the
  // index. A master with fewer fields than that is still fine: records sorted by the whole list
  // are also sorted by its leading fields.
  if (list.GetCount() == 0 || list.GetCount() != order.GetCount()) return false;
  for (int i = 0; i < list.GetCount(); ++i) {
    if (list.Get(i) != order.Get(i) || list.GetVal(i) != order.GetVal(i)) return false;
    if ((list.GetVal(i) & (mtcoPartialKey | mtcoIgnoreNullKey)) != 0) return false;
    // A float that is not a number compares equal to everything: no order to rely on.
    const TFieldType type = list.Get(i)->DataType();
    if (type == ftFloat || type == ftCurrency || type == ftDateTime) return false;
  }
  const std::vector<TmtRecord*>& records = index->References();
  // The key against each record: positive before the run, zero in it, negative after it.
  const auto run_start = std::partition_point(records.begin(), records.end(), [&](TmtRecord* r) {
    return CompareWithMasterKey(key, r) > 0;
  });
  // Starting at run_start keeps this a valid binary search: from there on the zeros come first and
  // the negatives follow.
  const auto run_end = std::partition_point(
      run_start, records.end(), [&](TmtRecord* r) { return CompareWithMasterKey(key, r) == 0; });
  first = static_cast<int>(run_start - records.begin());
  last = static_cast<int>(run_end - records.begin());
  return true;
}

// The sign is that of the key against the record, which MasterKeyRun depends on. With 2 master
// fields and 3 link fields the count is 2; with 3 or more master fields no limit is needed and 0
// is passed, as OutsideRange does.
int TmtCustomMemTable::CompareWithMasterKey(TmtRecord* key, TmtRecord* record) {
  const int n = static_cast<int>(master_link_.Fields().size());
  TmtFieldList& list = LinkList();
  const int count = n >= list.GetCount() ? 0 : n;
  return common_->_InternalCompareRecords(list, count, key, record, false, false, chBreakNE);
}

// Until MasterChanged has allocated the key record there is nothing to compare with, so records
// pass.
bool TmtCustomMemTable::MatchesMasterKey(TmtRecord* record) {
  TmtRecord* key = key_records_[kMasterKey];
  return key == nullptr || CompareWithMasterKey(key, record) == 0;
}

// Both limits are inclusive, since a comparison of zero rejects nothing. With a range of 10 to 20,
// the records 10 and 20 stay; 9 falls to the first test (10 is above 9) and 21 to the second (20
// is below 21). A null limit leaves that side open.
bool TmtCustomMemTable::OutsideRange(TmtRecord* record) {
  TmtRecord* start = key_records_[kRangeStart];
  TmtRecord* end = key_records_[kRangeEnd];
  if (start != nullptr && common_->_InternalCompareRecords(index_field_list_, 0, start, record,
                                                           true, false, chBreakGT) > 0) {
    return true;
  }
  return end != nullptr && common_->_InternalCompareRecords(index_field_list_, 0, end, record, true,
                                                            false, chBreakLT) < 0;
}

void TmtCustomMemTable::SetStatusFilter(TUpdateStatusSet set) {
  if (Active()) {
    CheckBrowseMode();
    UpdateCursorPos();
  }
  if (set == status_filter_) return;
  status_filter_ = set;
  if (Active()) Refresh();
}

void TmtCustomMemTable::SetFiltered(bool value) {
  TDataSet::SetFiltered(value);
  // The current record may not pass the new setting, so the cursor restarts at the first one that
  // does.
  if (Active()) First();
}

void TmtCustomMemTable::SetFilterText(std::string text) {
  TDataSet::SetFilterText(std::move(text));
  if (Filtered() && Active()) First();
}

// --- Ranges ----------------------------------------------------------------------------------

void TmtCustomMemTable::SetRangeStart() {
  CheckBrowseMode();
  // The range is entered and compared on the current index's fields, so the list is refreshed
  // before any value is written.
  current_index_->FieldList().AssignTo(index_field_list_);
  TmtLockGuard guard(*common_);
  TmtRecord*& r = key_records_[kRangeStart];
  if (r == nullptr) {
    r = common_->_InternalAllocRecord();
  } else {
    // The variable-length blocks go first: clearing the record wipes the references through which
    // they are found.
    common_->_InternalFreeRecordVarLengths(r);
    common_->_InternalClearRecord(r);
  }
  // Chooses the key record that field writes go to while the table is in dsSetKey; SetRange relies
  // on this when it fills the fields.
  set_key_record_ = kRangeStart;
  SetState(dsSetKey);
}

void TmtCustomMemTable::SetRangeEnd() {
  CheckBrowseMode();
  current_index_->FieldList().AssignTo(index_field_list_);
  TmtLockGuard guard(*common_);
  TmtRecord*& r = key_records_[kRangeEnd];
  if (r == nullptr) {
    r = common_->_InternalAllocRecord();
  } else {
    common_->_InternalFreeRecordVarLengths(r);
    common_->_InternalClearRecord(r);
  }
  set_key_record_ = kRangeEnd;
  SetState(dsSetKey);
}

// Unlike SetRangeStart, this keeps the values already in the key record, so a limit can be changed
// field by field.
void TmtCustomMemTable::EditRangeStart() {
  CheckBrowseMode();
  current_index_->FieldList().AssignTo(index_field_list_);
  TmtLockGuard guard(*common_);
  if (key_records_[kRangeStart] == nullptr)
    key_records_[kRangeStart] = common_->_InternalAllocRecord();
  set_key_record_ = kRangeStart;
  SetState(dsSetKey);
}

void TmtCustomMemTable::EditRangeEnd() {
  CheckBrowseMode();
  current_index_->FieldList().AssignTo(index_field_list_);
  TmtLockGuard guard(*common_);
  if (key_records_[kRangeEnd] == nullptr) key_records_[kRangeEnd] = common_->_InternalAllocRecord();
  set_key_record_ = kRangeEnd;
  SetState(dsSetKey);
}

void TmtCustomMemTable::ApplyRange() {
  CheckBrowseMode();
  set_key_record_ = -1;
  // Both key records must exist; setting one limit alone leaves the range inactive.
  range_active_ = key_records_[kRangeStart] != nullptr && key_records_[kRangeEnd] != nullptr;
  First();
}

// The current record is noted while the range still applies, then looked up in the index so that
// the cursor stays on it among the records that reappear.
void TmtCustomMemTable::CancelRange() {
  if (!range_active_) return;
  TmtRecord* remembered = (Active() && !IsEmpty()) ? StoreRecordOf(ActiveBuffer()) : nullptr;
  range_active_ = false;
  if (!Active()) return;
  if (remembered == nullptr) {
    First();
    return;
  }
  const int p = current_index_->SearchRecord(remembered);
  if (p >= 0) cursor_position_ = p;
  Resync();
}

// Values are matched to the index fields by position. For an index on three fields, a start of one
// value sets the first field and clears the other two; surplus values are ignored. Each fill must
// follow its own Set call, which selects the key record and enters dsSetKey.
void TmtCustomMemTable::SetRange(const std::vector<TVariant>& start,
                                 const std::vector<TVariant>& end) {
  auto fill = [this](const std::vector<TVariant>& values) {
    for (int i = 0; i < index_field_list_.GetCount(); ++i) {
      TField* f = index_field_list_.Get(i);
      if (i < static_cast<int>(values.size())) {
        f->SetAsVariant(values[static_cast<size_t>(i)]);
      } else {
        f->Clear();
      }
    }
  };
  SetRangeStart();
  fill(start);
  SetRangeEnd();
  fill(end);
  ApplyRange();
}

// --- Master/detail ---------------------------------------------------------------------------

void TmtCustomMemTable::SetMasterSource(TDataSource* source) {
  TDataSet* ds = source != nullptr ? source->DataSet() : nullptr;
  // Climbs from master to master looking for this table, and throws before the link is changed.
  // The climb ends at a dataset of another class or one without a master; the limit of 1000 ends
  // it when the masters form a loop that does not include this table.
  for (int depth = 0; ds != nullptr && depth < 1000; ++depth) {
    if (ds == this) throw EDatabaseError("Selfreferencing master/detail relations not allowed.");
    auto* mt = dynamic_cast<TmtCustomMemTable*>(ds);
    if (mt == nullptr || mt->MasterSource() == nullptr) break;
    ds = mt->MasterSource()->DataSet();
  }
  master_link_.SetDataSource(source);
  // A source in another container must still clear the link when it goes away.
  if (source != nullptr) FreeNotification(source);
}

void TmtCustomMemTable::SetMasterFields(std::string names) {
  master_link_.SetFieldNames(std::move(names));
  // The list can be built only against an existing master dataset; before that just the names are
  // kept.
  if (cursor_open_ && MasterSource() != nullptr && MasterSource()->DataSet() != nullptr) {
    BuildFieldList(MasterSource()->DataSet(), master_field_list_, MasterFields());
  }
}

void TmtCustomMemTable::SetDetailFields(std::string names) {
  detail_field_names_ = std::move(names);
  if (cursor_open_) {
    detail_field_list_.Clear();
    if (!detail_field_names_.empty()) BuildFieldList(this, detail_field_list_, detail_field_names_);
  }
}

// Copies the master's current values into the master key record, which MatchesMasterKey and
// MasterKeyRun compare against, then restarts the cursor.
void TmtCustomMemTable::MasterChanged() {
  if (master_link_.Fields().empty() || LinkList().GetCount() == 0) return;
  // Pairs fields by position up to the shorter list: three link fields and two master fields give
  // two values.
  const int n = std::min(LinkList().GetCount(), static_cast<int>(master_link_.Fields().size()));
  // Read before this store is locked: see MasterLinkValues.
  std::vector<TVariant> values;
  values.reserve(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    values.push_back(master_link_.Fields()[static_cast<size_t>(i)]->AsVariant());
  }
  {
    // The block ends the lock before CheckBrowseMode and First, which may run other code.
    TmtLockGuard guard(*common_);
    TmtRecord*& key = key_records_[kMasterKey];
    if (key == nullptr) key = common_->_InternalAllocRecord();
    for (int i = 0; i < n; ++i) {
      PopulateField(key, LinkList().Get(i), values[static_cast<size_t>(i)]);
    }
  }
  CheckBrowseMode();
  First();
}

void TmtCustomMemTable::MasterDisabled() {
  if (Active()) First();
}

}  // namespace qp
