// A record store: the record layout derived from a table's field definitions, the records
// themselves, their ids and older versions, one re-entrant lock. Owned by the table that
// created it; the attached-table list has AttachMaxCount entries (the owner is entry 0).
//
// Data area of a record, in order:
//   fixed part      one indicator byte + native value per in-place field, no gaps;
//   calculated part the dataset layer's calculated-fields size;
//   var-length part kVarEntrySize bytes per var-length field: indicator + block reference;
//   cursor part     kCursorEntrySize bytes per attachable table: the store record a cursor
//                   buffer was copied from, then its TBookmarkFlag. Only cursor buffers (and
//                   the other records made by _InternalAllocRecord) have it: the records of
//                   the store itself end before it, since nothing reads it there.
// Indicator 0 is null; writes store 2. The cursor entry holds a native pointer, so it is wider
// than the 4-byte reference of 32-bit builds; a var-length entry holds a 32-bit TmtBlockRef.
//
// Record-list operations, attachment, setters and most getters take the lock themselves; the
// _Internal record operations and the layout helpers run under the caller's lock.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "engine/Collation.h"
#include "engine/MemTableTypes.h"
#include "engine/Record.h"
#include "engine/RecordMemory.h"

namespace qp {

class TmtCustomMemTable;
class TField;
class TmtCommon;

constexpr int kmtMaxFields = 256;
constexpr int kCursorEntrySize = static_cast<int>(sizeof(void*)) + 4;
constexpr int kVarEntrySize = 1 + static_cast<int>(sizeof(TmtBlockRef));
// FieldFlags bits.
constexpr uint8_t kmtffVarLength = 1;
constexpr uint8_t kmtffCompressed = 2;
constexpr uint8_t kmtffModified = 4;

// Holds a store's lock for a scope; releases it on every path.
class TmtLockGuard {
 public:
  explicit TmtLockGuard(TmtCommon& store);
  ~TmtLockGuard();
  TmtLockGuard(const TmtLockGuard&) = delete;
  TmtLockGuard& operator=(const TmtLockGuard&) = delete;

 private:
  TmtCommon& store_;
};

class TmtCommon {
 public:
  // The store of `owner`, which is attached as entry 0.
  explicit TmtCommon(TmtCustomMemTable* owner);
  ~TmtCommon();
  TmtCommon(const TmtCommon&) = delete;
  TmtCommon& operator=(const TmtCommon&) = delete;

  TmtCustomMemTable* Owner() const { return owner_; }

  // --- Lock. -----------------------------------------------------------------------------
  void Lock();
  void Unlock();
  bool GetStandalone() const { return standalone_; }
  // "Children are attached to this table." when more than one attach entry exists.
  void SetStandalone(bool value);

  // --- Layout. -----------------------------------------------------------------------------
  // Derives the layout from the owner's field definitions and field objects.
  // "There must be at least one field"; "Fielddef <name> Datatype <n> not supported.".
  void LayoutRecord();
  int GetFieldSize(TFieldType type, int size) const;
  bool GetFieldIsVarLength(TFieldType type, int size) const;
  // Address of the field's indicator byte in `record`, or null.
  uint8_t* GetFieldPointer(TmtRecord* record, const TField* field) const;
  // Address of the var-length entry (indicator, then block pointer) of a var-length field.
  bool IsVarLengthField(int field_no) const {
    return (field_flags_[static_cast<size_t>(field_no - 1)] & kmtffVarLength) != 0;
  }
  bool IsCompressedField(int field_no) const {
    return (field_flags_[static_cast<size_t>(field_no - 1)] & kmtffCompressed) != 0;
  }
  uint8_t& FieldFlags(int index) { return field_flags_[static_cast<size_t>(index)]; }
  int FieldOffset(int index) const { return field_offsets_[static_cast<size_t>(index)]; }
  int FixedRecordSize() const { return fixed_size_; }
  int CalcRecordSize() const { return calc_size_; }
  int StartCalculated() const { return start_calculated_; }
  int StartCursor() const { return start_cursor_; }
  int VarLengthCount() const { return var_length_count_; }
  int DataRecordSize() const { return data_size_; }    // whole data area
  int TotalRecordSize() const { return total_size_; }  // header + data area
  int FieldCount() const { return field_count_; }

  // --- Records (caller holds the lock). --------------------------------------------------
  // A new record: header cleared, every field null, calculated, var-length and cursor parts
  // zero. The value bytes behind a null indicator are not cleared (nothing reads them), so a
  // record costs no more than the bytes its values fill.
  TmtRecord* _InternalAllocRecord();
  // The same without the cursor part: a record for the store itself (read from a file,
  // appended, taken from a cursor buffer, an older version), never used as a cursor buffer.
  TmtRecord* AllocStoreRecord();
  // Clears the header and the whole data area.
  void _InternalClearRecord(TmtRecord* record);
  void _InternalFreeRecord(TmtRecord* record, bool free_var_lengths, bool free_versions);
  void _InternalFreeRecordVarLengths(TmtRecord* record);
  // Copies header (all but RecordFlags), fixed and calculated parts, and the var-length
  // indicators (not the block references). A cursor part stays as it was: a store record has
  // none, and a cursor buffer's is its own.
  void _InternalMoveRecord(const TmtRecord* source, TmtRecord* dest);
  // A new store record like `source`, with its own var-length blocks when asked.
  TmtRecord* _InternalCopyRecord(const TmtRecord* source, bool with_var_lengths);
  TmtBlockRef _InternalCopyVarLength(const TmtVarLengthBlock* block);
  // _InternalCopyRecord with var-length values, taking over the blocks `source` owns instead
  // of copying them (its entries keep their indicators and lose their blocks); blocks it only
  // shares with its store record are copied.
  TmtRecord* _InternalTakeRecord(TmtRecord* source);
  // Moves a cursor buffer's values into a store record (post).
  void _InternalTransferRecord(TmtRecord* source, TmtRecord* dest);
  // The var-length block of `field` in `record`: its own, else (a cursor buffer that owns
  // none but holds a value) the store record's through RecordID. "Invalid record " when
  // neither exists.
  const TmtVarLengthBlock* GetVarLengthBlock(TmtRecord* record, int field_no);
  // The block the record itself owns for the field, or null (a cursor buffer that shares the
  // store record's block, a null value).
  const TmtVarLengthBlock* OwnVarLengthBlock(const TmtRecord* record, int field_no) const;
  // Replaces the record's own block (kmtNoBlock frees it); sets or clears the indicator.
  // REQUIRES: `block` is kmtNoBlock or was made by this store and has no owner yet.
  void SetVarLengthBlock(TmtRecord* record, int field_no, TmtBlockRef block);
  // Blocks belong to the store that made them: records and cursor buffers of its tables own
  // them, and only this store frees them.
  TmtBlockRef MakeVarLengthBlock(const void* bytes, int32_t length);
  // A block of `length` bytes for the caller to fill through VarLengthBlock.
  TmtBlockRef NewVarLengthBlock(int32_t length) { return blocks_.Allocate(length); }
  TmtVarLengthBlock* VarLengthBlock(TmtBlockRef ref) const { return blocks_.Get(ref); }
  void FreeVarLengthBlock(TmtBlockRef ref) { blocks_.Free(ref); }

  // --- Record list. ------------------------------------------------------------------------
  // Appends `rec` (last freed slot first). REQUIRES: rec is in no store; the store owns it
  // from now on. "Bookmark counter is out of range. Please close and reopen table." near the
  // end of the unique id range (the record stays in the store).
  void AppendRecord(TmtRecord* rec);
  void _InternalAppendRecord(TmtRecord* rec) { AppendRecord(rec); }
  // Empties the record's entry; the caller owns the record afterwards.
  void DeleteRecord(TmtRecord* rec);
  // Deletes and frees.
  void _InternalDeleteRecord(TmtRecord* rec);
  void _InternalEmpty();
  // Entries in the record list, empty ones included.
  int RecordCount();
  int DeletedRecordCount();
  // The record list (entries may be null). Read under the lock.
  const std::vector<TmtRecord*>& Records() const { return records_; }
  TmtRecord* RecordAt(int id) const {
    return id >= 0 && id < static_cast<int>(records_.size()) ? records_[static_cast<size_t>(id)]
                                                             : nullptr;
  }
  // Appends a record read from a file: next ids, bit 0 set, no versioning status change.
  void AppendLoadedRecord(TmtRecord* rec);

  // --- Comparison. -------------------------------------------------------------------------
  // Field-by-field comparison over `list` (its first `field_count` fields when 0 <
  // field_count < count). Sets `full` to whether the last compared pair matched in full.
  int _InternalCompareRecords(const TmtFieldList& list, int field_count, TmtRecord* key,
                              TmtRecord* record, bool ignore_null, bool partial, TmtCompareHow how);

  // --- Modified bits. ----------------------------------------------------------------------
  void ClearModifiedFlags();
  // ERangeError "Out of range (%d)" when i is not below the number of field definitions.
  bool GetModifiedFlag(int i) const;

  // --- Attachment. -------------------------------------------------------------------------
  void AttachTable(TmtCustomMemTable* table);
  void DeAttachTable(TmtCustomMemTable* table);
  int GetAttachCount();
  int GetAttachMaxCount() const { return static_cast<int>(attached_.size()); }
  // "Invalid argument." for n <= 0; "Table must be closed for this operation." when a table
  // is open.
  void SetAttachMaxCount(int n);
  TmtCustomMemTable* AttachedTable(int i) const { return attached_[static_cast<size_t>(i)]; }
  bool IsAnyTableActive();
  void CloseTables(TmtCustomMemTable* except);
  void RefreshTables(TmtCustomMemTable* except);
  void ResyncTables();
  void EmptyTables();
  void RebuildIndexes();
  void MarkIndexesDirty();
  void ClearIndexes();
  void UpdateIndexes();
  void ReflectToIndexes(TmtCustomMemTable* caller, TmtIndexUpdateHow how, TmtRecord* affected,
                        TmtRecord* new_record, int position);

  // --- Counters and settings. --------------------------------------------------------------
  int32_t NextRecordID() const { return next_record_id_; }
  void SetNextRecordID(int32_t v) { next_record_id_ = v; }
  int32_t NextUniqueRecordID() const { return next_unique_record_id_; }
  void SetNextUniqueRecordID(int32_t v) { next_unique_record_id_ = v; }
  int32_t MarkedDeletedCount() const { return marked_deleted_count_; }
  void SetMarkedDeletedCount(int32_t v) { marked_deleted_count_ = v; }
  int32_t AutoIncMin() const { return auto_inc_min_; }
  void SetAutoIncMin(int32_t v) { auto_inc_min_ = v; }
  int32_t AutoIncMax() const { return auto_inc_max_; }
  void SetAutoIncMax(int32_t v) { auto_inc_max_ = v; }
  int32_t DataID() const { return data_id_; }
  int32_t GetUniqueDataID();
  bool IsDataModified() const { return is_data_modified_; }
  void SetIsDataModified(bool v) { is_data_modified_ = v; }
  TmtPerformance Performance() const { return performance_; }
  void SetPerformance(TmtPerformance p) { performance_ = p; }
  bool EnableVersioning() const { return enable_versioning_; }
  void SetEnableVersioning(bool v) { enable_versioning_ = v; }
  TmtVersioningMode VersioningMode() const { return versioning_mode_; }
  void SetVersioningMode(TmtVersioningMode m) { versioning_mode_ = m; }
  int GetTransactionLevel() const { return transaction_level_; }
  void IncTransactionLevel() { ++transaction_level_; }
  void DecTransactionLevel() {
    if (transaction_level_ > 0) --transaction_level_;
  }
  int Capacity() const { return static_cast<int>(records_.capacity()); }
  void SetCapacity(int n);

  // Locale: LocaleID = SortID*65536 | SubLanguageID*1024 | LanguageID.
  int32_t LocaleID() const { return locale_id_; }
  void SetLocaleID(int32_t id);
  int LanguageID() const { return language_id_; }
  void SetLanguageID(int v);
  int SubLanguageID() const { return sub_language_id_; }
  void SetSubLanguageID(int v);
  int SortID() const { return sort_id_; }
  void SetSortID(int v);
  // The collator of the store's locale (case-sensitive or not), made once and reused.
  // EMemTableError "Invalid locale. <id>" when no collator can be made.
  Collator& GetCollator(bool case_insensitive);

 private:
  friend class TmtLockGuard;
  void RecomputeLocaleID();
  void FreeAllRecords();

  TmtCustomMemTable* owner_;
  std::vector<TmtCustomMemTable*> attached_;
  bool standalone_ = false;
  std::recursive_mutex lock_;

  std::vector<TmtRecord*> records_;
  std::vector<int32_t> free_slots_;

  int field_count_ = 0;
  std::vector<int> field_offsets_ = std::vector<int>(kmtMaxFields, 0);
  std::vector<uint8_t> field_flags_ = std::vector<uint8_t>(kmtMaxFields, 0);
  int fixed_size_ = 0;
  int calc_size_ = 0;
  int cursor_size_ = 0;
  int var_part_size_ = 0;
  int start_calculated_ = 0;
  int start_cursor_ = 0;
  int start_var_length_ = 0;
  int var_length_count_ = 0;
  int data_size_ = 0;
  int total_size_ = 0;

  int32_t next_record_id_ = 0;
  int32_t next_unique_record_id_ = 0;
  int32_t marked_deleted_count_ = 0;
  int32_t auto_inc_min_ = 0;
  int32_t auto_inc_max_ = -1;
  int32_t data_id_ = 0;
  bool is_data_modified_ = false;
  TmtPerformance performance_ = mtpfFast;
  bool enable_versioning_ = false;
  TmtVersioningMode versioning_mode_ = mtvm1SinceCheckPoint;
  int transaction_level_ = 0;

  int32_t locale_id_ = 1024;
  int language_id_ = 0;
  int sub_language_id_ = 1;
  int sort_id_ = 0;
  std::unique_ptr<Collator> collator_[2];
  int32_t collator_locale_[2] = {-1, -1};
  std::string collator_default_[2];  // the user-default locale the collator was made for

  std::mt19937 random_;

  // Records come from one pool per record size the store has laid out (a record remembers its
  // pool); var-length values from the block arena. What the store empties goes back to the
  // shared chunk cache once nothing of it is in use any more (RecordMemory.h).
  void ReleaseIdleMemory();
  // The store record's block a cursor buffer shares at var-length entry `at` (it holds a value
  // there but no block of its own); kmtNoBlock otherwise.
  TmtBlockRef SharedBlockRef(const TmtRecord* buffer, int at) const;
  std::vector<std::unique_ptr<TmtRecordPool>> pools_;
  int current_pool_ = -1;        // records with a cursor part
  int current_store_pool_ = -1;  // records without
  TmtRecord* AllocRecordOfSize(int data_size, int pool);
  TmtBlockArena blocks_;
  // Offsets of the indicator bytes of the fields stored in place.
  std::vector<int> fixed_indicators_;
};

}  // namespace qp
