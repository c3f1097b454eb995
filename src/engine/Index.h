// Indexes of a memory table: ordered lists of references to the records of the table's
// store. Every table has the row-order index "__MT__ROWORDER" (store list order), one sorted
// index per index definition, and at most one sort index "__MT__DEFSORT" made by SortOn.
// An index belongs to its table's index list (TmtIndexes), which owns it; it never owns the
// records it refers to.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/MemTableTypes.h"
#include "engine/Record.h"

namespace qp {

class TmtCustomMemTable;
class TIndexDef;

inline constexpr const char* kRowOrderIndexName = "__MT__ROWORDER";
inline constexpr const char* kDefaultSortIndexName = "__MT__DEFSORT";

// Compares a key value with a record value of one field, both in native form (strings up to
// their NUL). Sets `full` to whether the match was a full one (partial string keys).
int CompareFields(const void* key, const void* value, TFieldType type, int32_t locale_id,
                  TmtMemTableCompareOptions options, bool& full, class TmtCommon* store);

TmtMemTableCompareOptions IndexOptions2CompareOptions(TIndexOptions options);
TIndexOptions CompareOptions2IndexOptions(TmtMemTableCompareOptions options);

// Builds the field list named by `names` against `table`'s fields ("Nome;Cognome:DC").
// Not-found error of the field layer; "Can't index on field %s" for a field that cannot be
// indexed. `extra` is or-ed into each field's options.
void BuildFieldList(class TDataSet* table, TmtFieldList& list, std::string_view names,
                    TmtMemTableCompareOptions extra = 0);

class TmtIndex {
 public:
  TmtIndex(TmtCustomMemTable* table, std::string name, std::string field_names,
           TmtMemTableCompareOptions options, TmtIndexType type, bool internal);

  const std::string& Name() const { return name_; }
  TmtCustomMemTable* Table() const { return table_; }
  const std::string& FieldNames() const { return field_names_; }
  TmtFieldList& FieldList() { return field_list_; }
  TmtMemTableCompareOptions Options() const { return options_; }
  TmtIndexType IndexType() const { return type_; }
  bool IsInternal() const { return internal_; }
  bool IsRowOrder() const { return row_order_; }
  bool IsFiltered() const { return filtered_; }
  void SetFiltered(bool f) { filtered_ = f; }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  bool IsUpdated() const { return updated_; }
  void SetUpdated(bool u) { updated_ = u; }
  int Position() const { return position_; }

  // The index's content.
  std::vector<TmtRecord*>& References() { return references_; }
  int Count() const { return static_cast<int>(references_.size()); }
  TmtRecord* Record(int i) const { return references_[static_cast<size_t>(i)]; }

  void Clear() {
    references_.clear();
    settled_count_ = 0;
  }
  void LoadAll();
  void ReSort();
  void Rebuild();
  // Whether the index's filter accepts `record`.
  bool Filter(TmtRecord* record);

  // Index comparison of a key record with another (tie broken by RecordNo/RecordID when
  // `sort`).
  int CompareRecords(const TmtFieldList& list, TmtRecord* key, TmtRecord* record, bool sort,
                     bool partial);
  // Position of the first record equal to `key`, or with `nearest` the insertion position.
  // `found` says whether an equal record was found; -1 when nothing is found (not nearest).
  int Search(const TmtFieldList* list, TmtRecord* key, bool respect_filter, bool nearest,
             bool& found);
  int BinarySearch(const TmtFieldList& list, TmtRecord* key, bool respect_filter, bool nearest,
                   bool& found);
  int SequentialSearch(const TmtFieldList& list, TmtRecord* key, bool respect_filter, bool nearest,
                       bool& found);
  // Position of `record` itself (same RecordID), or -1.
  int SearchRecord(TmtRecord* record);
  int SearchRecordID(int32_t record_id);

  // Keeps the index current on a change of the store. Returns the record's new position in
  // this index, or -1.
  int Reflect(TmtIndexUpdateHow how, TmtRecord* affected, TmtRecord* new_record, int position,
              bool is_current);

  // --- Deferred upkeep (see TmtBulkAppend). -------------------------------------------------
  // While deferred, a record inserted into this sorted index is put at its end, behind the
  // ordered part, in the order the insertions came, until Settle puts every such record where
  // inserting it by itself would have put it: the index, and the position (RecordNo) each
  // record got in the current index, are then exactly what record-by-record upkeep gives.
  // Everything that needs the order settles first (searches, edits, deletions, rebuilds,
  // moving to the next or prior record, saving in index order). Switching deferral off
  // settles. REQUIRES: a sorted index.
  void SetDeferred(bool deferred);
  // Records inserted and not settled yet.
  int PendingCount() const { return Count() - settled_count_; }
  // Puts the pending records in place. The current index's cursor position and reposition
  // target follow the records they stood on. When it fails (the locale comparison, a progress
  // handler), every record is still in the index and the index is out of date.
  void Settle();

 private:
  friend class TmtIndexes;
  // Where an insertion by itself puts `record`: before the first equal or greater key.
  int InsertForUpkeep(TmtRecord* record);
  void SortWithKeys();
  // The two ways Settle puts `pending` (taken off the end) in place; they give the same
  // result, the merge in about n log n and the replay at the cost of the insertions.
  bool MergeGivesTheSameOrder() const;
  void MergePending(const std::vector<TmtRecord*>& pending, bool is_current);
  void ReplayPending(const std::vector<TmtRecord*>& pending, bool is_current);
  void AssignInsertionPositions(const std::vector<TmtRecord*>& merged,
                                const std::vector<int32_t>& inserted_as);

  TmtCustomMemTable* table_;
  std::string name_;
  std::string field_names_;
  TmtFieldList field_list_;
  TmtMemTableCompareOptions options_;
  TmtIndexType type_;
  bool internal_;
  bool row_order_ = false;
  bool filtered_ = false;
  bool enabled_ = true;
  bool updated_ = true;
  int position_ = 0;
  std::vector<TmtRecord*> references_;
  bool deferred_ = false;
  int settled_count_ = 0;        // references_[0, settled_count_) are in order
  bool prefix_in_order_ = true;  // the index was up to date when the first pending came
};

// The indexes of one table in creation order; the row-order index is always first.
class TmtIndexes {
 public:
  explicit TmtIndexes(TmtCustomMemTable* table);
  ~TmtIndexes();

  TmtIndex* RowOrderIndex() const { return indexes_.front().get(); }
  int Count() const { return static_cast<int>(indexes_.size()); }
  TmtIndex* Get(int i) const { return indexes_[static_cast<size_t>(i)].get(); }
  // By name, letter case ignored; null when absent.
  TmtIndex* GetIndex(std::string_view name) const;
  // By whole field-name text, letter case ignored.
  TmtIndex* GetByFieldNames(std::string_view field_names) const;
  // Takes ownership; builds the field list.
  TmtIndex* AddIndex(std::unique_ptr<TmtIndex> index);
  TmtIndex* Add(const TIndexDef& def);
  void Delete(TmtIndex* index);
  // Drops every index but the row-order one.
  void Clear();
  void Empty(TmtIndex* index) { index->Clear(); }
  void EmptyAll();
  void ReBuild(TmtIndex* index) { index->Rebuild(); }
  void ReBuildAll();
  void MarkAllDirty();
  // "Duplicate index value. Operation aborted." when a unique index holds another record
  // with the key of `record`.
  void CheckRecordUniqueness(TmtRecord* record, TmtRecord* actual);
  void ReflectToIndexes(TmtIndexUpdateHow how, TmtRecord* affected, TmtRecord* new_record,
                        int position);
  // Defers the upkeep of every enabled sorted index that is not unique (a unique index checks
  // each post against its up-to-date content); SettleAll settles every deferred index, and
  // EndDeferral also stops deferring.
  void DeferSortedIndexes();
  void SettleAll();
  void EndDeferral();

 private:
  void Renumber();
  TmtCustomMemTable* table_;
  std::vector<std::unique_ptr<TmtIndex>> indexes_;
};

}  // namespace qp
