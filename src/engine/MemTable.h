// The in-memory table: a dataset whose records live in a record store (TmtCommon). It adds
// indexes and sorting, a record filter with master/detail links and key ranges, versions,
// auto-increment values, persistence and progress reporting. The table owns its store (unless
// attached to another table's), its indexes and its field objects. TmtMemTable is the same
// class under the name the data modules use.
//
// Declaring a table (what a data module does):
//   auto* t = new TmtMemTable(module);  t->SetName("TabellaClienti");
//   CreateField(t, ftString, "Nome", 64);  CreateField(t, ftInteger, "IdCliente");
//   t->IndexDefs().Add("PerNome", "Nome", ixCaseInsensitive);
//   t->SetIndexFieldNames("IdCliente");  t->SetMasterSource(source);  t->SetMasterFields("Id");
//   t->SetActive(true);   // opens now, or in Loaded() while the module is loading
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DataSet.h"
#include "engine/Index.h"
#include "engine/MemTableTypes.h"
#include "engine/RecordStore.h"
#include "platform/FileSystem.h"
#include "platform/Stream.h"

namespace qp {

class TmtCustomStreamFormat;
class TmtCustomBinaryStreamFormat;
class TmtCustomMemTable;

using TmtProgressEvent = std::function<void(TDataSet*, int percentage, TmtProgressCode code)>;
using TmtLoadRecordEvent = std::function<void(TDataSet*, bool& accept)>;
using TmtSaveRecordEvent = std::function<void(TDataSet*, bool& accept)>;
using TmtLoadFieldEvent = std::function<void(TDataSet*, int field_index, TField* field)>;
using TmtSaveFieldEvent = std::function<void(TDataSet*, int field_index, TField* field)>;
// One value a record copy carries from a field of another table into a field of this one.
struct TmtValueCopy {
  const TField* source;
  TField* target;
};

using TmtStreamEvent =
    std::function<void(TDataSet*, TmtMemTableStorageType storage, TStream& stream)>;
using TmtSetupFieldEvent = std::function<void(TDataSet*, TField*, uint8_t& field_flags)>;
// Replaces the built-in comparison of two present values; `result` starts at 0.
using TmtCompareFieldsEvent = std::function<void(
    TDataSet*, TField* key_field, TField* field, TFieldType type, TmtMemTableCompareOptions options,
    const void* key_value, const void* value, bool& full_compare, int& result)>;
using TmtFilterIndexEvent = std::function<void(TDataSet*, TmtIndex*, bool& accept)>;
// Var-length compression hooks: turn `bytes` into what is stored / read.
using TmtFieldBufferEvent =
    std::function<void(TDataSet*, TField*, const std::string& in, std::string& out)>;

class TmtCustomMemTable : public TDataSet {
 public:
  explicit TmtCustomMemTable(TComponent* owner);
  ~TmtCustomMemTable() override;

  // --- Store and layout. -------------------------------------------------------------------
  TmtCommon& Common() const { return *common_; }
  // The table whose store this one shares, or null. Attaching closes this table, drops its
  // own store and joins the other's; null detaches it onto a fresh store of its own.
  // "Cant attach memorytable to it self."; "Cant attach to another table which itself is an
  // attachment.". An attached table shows the owner's records through its own indexes.
  TmtCustomMemTable* AttachedTo() const { return attached_to_; }
  void SetAttachedTo(TmtCustomMemTable* table);
  void Lock() { common_->Lock(); }
  void Unlock() { common_->Unlock(); }

  TmtState TableState() const { return table_state_; }
  void SetTableState(TmtState s) { table_state_ = s; }

  // Closes the store's tables, checks the field count, builds definitions from the data
  // fields when there are none, recreates field objects and indexes.
  // "Too many fielddefs. Please raise MT_MAX_FIELDS value." above 256 definitions.
  void CreateTable();
  // Closes the store's tables and destroys every field object.
  void DeleteTable();
  // Removes every record; fields, indexes, AutoIncMax stay. Bookmarks become invalid.
  void EmptyTable();
  void ResetAutoInc();
  // The field object for `def`, of the class its type needs, owned by and added to this
  // table.
  TField* CreateFieldForDef(const TFieldDef& def);

  // --- Settings. ---------------------------------------------------------------------------
  bool EnableIndexes() const { return enable_indexes_; }
  void SetEnableIndexes(bool v) { enable_indexes_ = v; }
  bool AutoReposition() const { return auto_reposition_; }
  void SetAutoReposition(bool v) { auto_reposition_ = v; }
  bool RecalcOnIndex() const { return recalc_on_index_; }
  void SetRecalcOnIndex(bool v) { recalc_on_index_ = v; }
  bool RecalcOnFetch() const { return recalc_on_fetch_; }
  void SetRecalcOnFetch(bool v) { recalc_on_fetch_ = v; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool v) { read_only_ = v; }
  bool IgnoreReadOnly() const { return ignore_read_only_; }
  void SetIgnoreReadOnly(bool v) { ignore_read_only_ = v; }
  bool IgnoreAutoIncPopulation() const { return ignore_auto_inc_population_; }
  void SetIgnoreAutoIncPopulation(bool v) { ignore_auto_inc_population_ = v; }
  bool AttachedAutoRefresh() const { return attached_auto_refresh_; }
  void SetAttachedAutoRefresh(bool v) { attached_auto_refresh_ = v; }
  int AttachMaxCount() const { return common_->GetAttachMaxCount(); }
  void SetAttachMaxCount(int n) { common_->SetAttachMaxCount(n); }
  int32_t AutoIncMinValue() const { return common_->AutoIncMin(); }
  void SetAutoIncMinValue(int32_t v) { common_->SetAutoIncMin(v); }
  TmtPerformance Performance() const { return common_->Performance(); }
  void SetPerformance(TmtPerformance p) { common_->SetPerformance(p); }
  bool Standalone() const { return common_->GetStandalone(); }
  // "Table must be closed for this operation." while open.
  void SetStandalone(bool v);
  bool EnableVersioning() const { return common_->EnableVersioning(); }
  void SetEnableVersioning(bool v) { common_->SetEnableVersioning(v); }
  TmtVersioningMode VersioningMode() const { return common_->VersioningMode(); }
  void SetVersioningMode(TmtVersioningMode m) { common_->SetVersioningMode(m); }
  int32_t LocaleID() const { return common_->LocaleID(); }
  void SetLocaleID(int32_t id) { common_->SetLocaleID(id); }
  int LanguageID() const { return common_->LanguageID(); }
  void SetLanguageID(int v) { common_->SetLanguageID(v); }
  int SubLanguageID() const { return common_->SubLanguageID(); }
  void SetSubLanguageID(int v) { common_->SetSubLanguageID(v); }
  int SortID() const { return common_->SortID(); }
  void SetSortID(int v) { common_->SetSortID(v); }
  // Always "3.01"; writes are ignored.
  std::string Version() const { return "3.01"; }
  void SetVersion(std::string_view) {}
  TmtProgressCodes ProgressFlags() const { return progress_flags_; }
  void SetProgressFlags(TmtProgressCodes f) { progress_flags_ = f; }
  int LoadLimit() const { return load_limit_; }
  void SetLoadLimit(int v) { load_limit_ = v; }
  int SaveLimit() const { return save_limit_; }
  void SetSaveLimit(int v) { save_limit_ = v; }
  bool LoadedCompletely() const { return loaded_completely_; }
  void SetLoadedCompletely(bool v) { loaded_completely_ = v; }
  bool SavedCompletely() const { return saved_completely_; }
  void SetSavedCompletely(bool v) { saved_completely_ = v; }
  int LoadCount() const { return load_count_; }
  void SetLoadCount(int v) { load_count_ = v; }
  int SaveCount() const { return save_count_; }
  void SetSaveCount(int v) { save_count_ = v; }
  bool IsDataModified() const { return common_->IsDataModified(); }

  // --- Persistence and formats. ------------------------------------------------------------
  bool Persistent() const { return persistent_; }
  void SetPersistent(bool v) { persistent_ = v; }
  const Path& PersistentFile() const { return persistent_file_; }
  void SetPersistentFile(Path p) { persistent_file_ = std::move(p); }
  bool PersistentBackup() const { return persistent_backup_; }
  void SetPersistentBackup(bool v) { persistent_backup_ = v; }
  const std::string& PersistentBackupExt() const { return persistent_backup_ext_; }
  void SetPersistentBackupExt(std::string e) { persistent_backup_ext_ = std::move(e); }
  TmtCustomStreamFormat* PersistentFormat() const { return persistent_format_; }
  void SetPersistentFormat(TmtCustomStreamFormat* f);
  TmtCustomStreamFormat* DefaultFormat() const { return default_format_; }
  void SetDefaultFormat(TmtCustomStreamFormat* f);
  void LoadPersistent();
  void SavePersistent();
  bool Exists() const;

  // File and stream operations: they run the format's steps (StreamFormat.h).
  // "No format specified." without a format; saving a closed table fails with "Cannot perform
  // this operation on a closed dataset".
  void SaveToFileViaFormat(const Path& path, TmtCustomStreamFormat* format);
  void SaveToStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format);
  // Whether a save of this table would run nothing but the engine's own work on this table's
  // records: it is open and browsing, no handler a save or its walk could call is set, no
  // field is calculated, and nothing else reaches the records (no master source, no data
  // source on the table, no other table on its store). Such a table may be saved on another
  // thread, through a format of that thread's own that runs no handler either, while no
  // other thread touches the table.
  bool CanSaveOnAnotherThread();
  // A file holds one table image and nothing after it: a load that ends before the end of
  // the file is a damaged file and fails with the reader's "Invalid stream format: ..."
  // naming where the table ended and how long the file is (unless LoadLimit stopped it).
  void LoadFromFileViaFormat(const Path& path, TmtCustomStreamFormat* format);
  // With sfLoadFromStart (the default) the stream is read from its start as one table image,
  // checked as a file is. Without it one image is read from the current position, and the
  // stream is left just after it, where another may follow.
  void LoadFromStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format);
  virtual void InternalSaveToStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format);
  virtual void InternalLoadFromStreamViaFormat(TStream& stream, TmtCustomStreamFormat* format);
  void SaveToFile(const Path& path);
  void SaveToStream(TStream& stream);
  void LoadFromFile(const Path& path);
  void LoadFromStream(TStream& stream);

  // Calls OnProgress when the code is in ProgressFlags.
  void Progress(int percent, TmtProgressCode code);

  // --- Record access for the formats. ------------------------------------------------------
  // When set, every field read and write addresses this record.
  TmtRecord* OverrideRecord() const { return override_record_; }
  void SetOverrideRecord(TmtRecord* r) { override_record_ = r; }
  // Clears and recomputes the calculated fields of a record (normally the OverrideRecord).
  void ClearCalcFields(TRecordBuffer buffer) override;
  void CalculateRecordFields(TmtRecord* record);
  // Enters the insert state without a new record so that field objects accept values (loads
  // use it with an OverrideRecord); LeaveLoadState returns to browse.
  void EnterLoadState();
  void LeaveLoadState();
  // Fills a work record's field from a variant (master key, auto-increment): null/empty
  // clears it; otherwise converted to the native form and stored as a write would.
  void PopulateField(TmtRecord* record, TField* field, const TVariant& value);

  // --- Indexes and sorting. ----------------------------------------------------------------
  TIndexDefs& IndexDefs() { return index_defs_; }
  void SetIndexDefs(const TIndexDefs& defs);
  TmtIndexes& Indexes() { return *indexes_; }
  TmtIndex* CurrentIndex() const { return current_index_; }
  TmtIndex* SortIndex() const { return sort_index_; }
  // The records of the current index in its order.
  const std::vector<TmtRecord*>& CurrentRecords();
  const std::string& IndexFieldNames() const { return index_field_names_; }
  void SetIndexFieldNames(std::string names);
  const std::string& IndexName() const { return index_name_; }
  void SetIndexName(std::string name);
  const std::string& SortFields() const { return sort_fields_; }
  void SetSortFields(std::string f) { sort_fields_ = std::move(f); }
  TmtMemTableCompareOptions SortOptions() const { return sort_options_; }
  void SetSortOptions(TmtMemTableCompareOptions o) { sort_options_ = o; }
  void SortOn(std::string_view field_names, TmtMemTableCompareOptions options);
  void Sort(TmtMemTableCompareOptions options) { SortOn(sort_fields_, options); }
  void SortDefault() { Sort(sort_options_); }
  void AddIndex(std::string name, std::string field_names, TIndexOptions options);
  void AddFilteredIndex(std::string name, std::string field_names, TIndexOptions options,
                        const std::string& filter, uint32_t filter_options);
  void DeleteIndex(std::string_view name);
  void UpdateIndexes();
  void CreateIndexes();
  void DestroyIndexes();
  void MarkIndexesDirty() { common_->MarkIndexesDirty(); }
  // The store's rebuild of every table's out-of-date indexes.
  void RebuildIndexes() { common_->RebuildIndexes(); }
  TmtIndex* GetIndexByName(std::string_view name) const { return indexes_->GetIndex(name); }
  int IndexFieldCount() const { return index_field_list_.GetCount(); }
  TField* GetIndexField(int i) const { return index_field_list_.Get(i); }
  void SwitchToIndex(TmtIndex* index);
  int CursorPosition() const { return cursor_position_; }
  void SetCursorPosition(int p) { cursor_position_ = p; }

  // --- Record filter, ranges and master/detail. --------------------------------------------
  bool IsFiltered();
  bool FilterRecord(TmtRecord* record, bool force);
  TUpdateStatusSet StatusFilter() const { return status_filter_; }
  void SetStatusFilter(TUpdateStatusSet set);
  void SetFiltered(bool value) override;
  void SetFilterText(std::string text) override;
  bool RangeActive() const { return range_active_; }
  void SetRangeActive(bool v) { range_active_ = v; }
  void SetRangeStart();
  void SetRangeEnd();
  void EditRangeStart();
  void EditRangeEnd();
  void ApplyRange();
  void CancelRange();
  void SetRange(const std::vector<TVariant>& start, const std::vector<TVariant>& end);
  bool MasterDetailActive() const { return master_detail_active_; }
  void SetMasterDetailActive(bool v) { master_detail_active_ = v; }
  // "Selfreferencing master/detail relations not allowed."
  void SetMasterSource(TDataSource* source);
  TDataSource* MasterSource() const { return master_link_.DataSource(); }
  TDataSource* GetDataSource() const { return MasterSource(); }
  void SetMasterFields(std::string names);
  const std::string& MasterFields() const { return master_link_.FieldNames(); }
  void SetDetailFields(std::string names);
  const std::string& DetailFields() const { return detail_field_names_; }
  void MasterChanged();
  void MasterDisabled();

  // --- Versions and tags. ------------------------------------------------------------------
  int GetVersionCount();
  TUpdateStatus GetVersionStatus(int n);
  TVariant GetVersionFieldData(TField* field, int n);
  int32_t GetRecordTag();
  void SetRecordTag(int32_t tag);
  // The active record's store record (its RecordID), or null.
  TmtRecord* GetActiveRecord();

  // --- Bookmarks. --------------------------------------------------------------------------
  bool BookmarkValid(const TBookmark& bookmark) override;
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) override;

  // --- Field access. -----------------------------------------------------------------------
  bool GetFieldData(const TField* field, void* buffer) override;
  void SetFieldData(TField* field, const void* buffer) override;
  std::string GetBlobData(const TField* field) override;
  void SetBlobData(TField* field, std::string_view bytes) override;
  // Sets each pair's target field, in the record being edited, to the value its source field
  // holds in the current record of `source`: what the source field's GetData followed by the
  // target's SetData stores (a null stays null, a text ends at its first NUL, a blob keeps its
  // bytes), with each store locked once for all pairs instead of twice per field. Text fields
  // may differ in size: the text goes as AsString and SetAsString carry it, cut to the
  // target's size. Integers of another width (smallint, integer, word) go as AsInteger and
  // SetAsInteger carry them, the same as their text would: a value the target cannot hold
  // fails as SetAsInteger fails. REQUIRES: the source fields belong to `source`, the targets
  // to this table. Fails as SetFieldData does, and with EDatabaseError for any other pair of
  // different data types (or sizes).
  void CopyValues(TmtCustomMemTable& source, std::span<const TmtValueCopy> pairs);

  // A stream over the blob value of `field` in the active record. Writing modes need edit or
  // insert state and a writable field; bmWrite starts from an empty value. What was written
  // replaces the value when the stream is destroyed (an empty result makes it null); a failure
  // at that point goes to the application's exception handler.
  enum class TBlobStreamMode { bmRead, bmWrite, bmReadWrite };
  std::unique_ptr<TStream> CreateBlobStream(TField* field, TBlobStreamMode mode);

  // --- Events. -----------------------------------------------------------------------------
  // Called on the thread that runs the operation. A save may meanwhile read the table's records
  // on a second core: the handler only reports, it must not change the table.
  TmtProgressEvent OnProgress;
  TmtLoadRecordEvent OnLoadRecord;
  TmtSaveRecordEvent OnSaveRecord;
  TmtLoadFieldEvent OnLoadField;
  TmtSaveFieldEvent OnSaveField;
  TmtStreamEvent OnSave;
  TmtStreamEvent OnLoad;
  TmtSetupFieldEvent OnSetupField;
  TmtCompareFieldsEvent OnCompareFields;
  TmtFilterIndexEvent OnFilterIndex;
  TmtFieldBufferEvent OnCompressField;
  TmtFieldBufferEvent OnDecompressField;

 protected:
  friend class TmtCommon;
  friend class TmtIndex;
  friend class TmtIndexes;
  friend class TmtCustomStreamFormat;
  friend class TmtCustomBinaryStreamFormat;
  friend class TmtBulkAppend;
  friend class TmtStoreAppend;
  friend class TmtValueCopier;

  void InternalOpen() override;
  void InternalClose() override;
  bool IsCursorOpen() const override { return cursor_open_; }
  TRecordBuffer AllocRecordBuffer() override;
  void FreeRecordBuffer(TRecordBuffer& buffer) override;
  void InternalInitRecord(TRecordBuffer buffer) override;
  TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode) override;
  void InternalFirst() override;
  void InternalLast() override;
  int GetRecordCount() override;
  int GetRecNo() override;
  void SetRecNoValue(int n) override;
  void InternalPost() override;
  void InternalDelete() override;
  void InternalCancel() override;
  TBookmark GetBookmarkData(TRecordBuffer buffer) override;
  TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) override;
  void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) override;
  void InternalGotoBookmark(const TBookmark& bookmark) override;
  void InternalSetToRecord(TRecordBuffer buffer) override;
  bool GetCanModify() const override { return !read_only_; }

  void DoAfterOpen() override;
  void DoBeforeClose() override;
  void DoBeforeInsert() override;
  void DoOnNewRecord() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;

  // The record that field access addresses now, or null.
  TmtRecord* ActiveRecordForFields();
  uint8_t& CursorFlagRef(TmtRecord* buffer) const;
  // Store record behind a cursor buffer, or null.
  TmtRecord* StoreRecordOf(TmtRecord* buffer) const;
  void FetchRecordInto(TmtRecord* buffer, int position);
  bool MatchesMasterKey(TmtRecord* record);
  // The master's key `key` against a record's link fields, as the link compares them.
  int CompareWithMasterKey(TmtRecord* key, TmtRecord* record);
  // The positions [first, last) of the current index where records of the master's key can
  // be, when the index keeps them together: false when every record must be looked at.
  bool MasterKeyRun(int& first, int& last);
  bool OutsideRange(TmtRecord* record);
  void BuildLinkLists();
  TmtFieldList& LinkList() {
    return detail_field_list_.GetCount() > 0 ? detail_field_list_ : index_field_list_;
  }
  bool MasterDetailApplies();
  void FreeKeyRecords();
  void StoreFieldValue(TmtRecord* record, TField* field, const void* buffer);
  // One value of CopyValues, through the field layer's buffers where the copier has no
  // shorter way.
  void CopyValue(TmtCustomMemTable& source, TmtRecord* from, const TField& source_field,
                 TmtRecord* record, TField& field);
  void ApplyIndexSelection();
  // TmtBulkAppend's scope; nested scopes end with the outermost.
  void BeginBulkAppend();
  void EndBulkAppend();
  // TmtStoreAppend's work.
  bool CanAppendInStore();
  void AppendInStore(const std::function<void()>& fill);
  void EndAppendInStore();
  // The master's link values, in the record being filled, as a new detail record starts.
  void SetMasterLinkValues();
  // The master's link values, one per link field (none without an active link). Reading them
  // takes the master's lock, and a master holds its own lock while it tells its details it
  // moved: a detail reads them before it takes its own lock, never while holding it, so that
  // the two stores are always locked master first.
  std::vector<TVariant> MasterLinkValues();
  // Sets the link fields of the record being filled from MasterLinkValues' values.
  void SetLinkValues(const std::vector<TVariant>& values);
  // Puts a new record into the store and the indexes as a post of an insertion does.
  void PostNewRecord(TmtRecord* record, int position);

 private:
  void JoinStore(TmtCommon* store);
  std::unique_ptr<TmtCommon> own_common_;
  TmtCustomMemTable* attached_to_ = nullptr;
  TmtCommon* common_ = nullptr;
  int attach_index_ = 0;
  std::unique_ptr<TmtIndexes> indexes_;
  TmtIndex* current_index_ = nullptr;
  TmtIndex* sort_index_ = nullptr;
  TIndexDefs index_defs_;
  std::string index_field_names_;
  std::string index_name_;
  std::string sort_fields_;
  TmtMemTableCompareOptions sort_options_ = 0;
  TmtFieldList index_field_list_;
  TmtFieldList master_field_list_;
  TmtFieldList detail_field_list_;
  std::string detail_field_names_;
  TMasterDataLink master_link_;

  TmtState table_state_ = mtstBrowse;
  int cursor_position_ = -1;
  int reposition_target_ = -1;
  int insert_rec_no_ = -1;
  TmtRecord* override_record_ = nullptr;
  TmtRecord* filter_record_ = nullptr;
  TmtRecord* key_records_[4] = {nullptr, nullptr, nullptr, nullptr};
  int set_key_record_ = -1;  // which key record the set-key state writes
  TUpdateStatusSet status_filter_ = 0;

  bool cursor_open_ = false;
  bool in_after_open_ = false;
  bool before_close_done_ = false;
  bool persistent_saved_ = false;
  bool enable_indexes_ = true;
  bool auto_reposition_ = false;
  bool recalc_on_index_ = false;
  bool recalc_on_fetch_ = true;
  bool read_only_ = false;
  bool ignore_read_only_ = false;
  bool ignore_auto_inc_population_ = false;
  bool attached_auto_refresh_ = true;
  bool master_detail_active_ = true;
  bool range_active_ = false;
  int bulk_depth_ = 0;
  TField* auto_inc_field_ = nullptr;
  std::vector<char> copy_scratch_;  // a value on its way between tables (CopyValues)

  TmtProgressCodes progress_flags_ =
      ProgressBit(mtpcLoad) | ProgressBit(mtpcSave) | ProgressBit(mtpcCopy);
  int load_limit_ = -1;
  int save_limit_ = -1;
  bool loaded_completely_ = false;
  bool saved_completely_ = false;
  int load_count_ = 0;
  int save_count_ = 0;

  bool loading_file_ = false;  // a file load is running: its stream is one image
  bool persistent_ = false;
  Path persistent_file_;
  bool persistent_backup_ = false;
  std::string persistent_backup_ext_;
  TmtCustomStreamFormat* persistent_format_ = nullptr;
  TmtCustomStreamFormat* default_format_ = nullptr;
};

class TmtMemTable : public TmtCustomMemTable {
 public:
  using TmtCustomMemTable::TmtCustomMemTable;
};

// CopyValues prepared for many records: how each pair's value goes from one record to the
// other is worked out once, so a copy of a whole table pays per value only for the bytes.
// REQUIRES: both tables stay open with the layout they had when the copier was made.
class TmtValueCopier {
 public:
  // Whether a pair of fields can be copied: one type and size, two texts, two integers
  // (smallint, integer, word).
  static bool Accepts(const TField& source, const TField& target);
  // EDatabaseError for a pair it does not accept.
  TmtValueCopier(TmtCustomMemTable& source, TmtCustomMemTable& target,
                 std::span<const TmtValueCopy> pairs);
  // CopyValues(source, pairs) on the target.
  void Copy();

 private:
  struct Step {
    enum Kind : uint8_t { kInPlace, kText, kInteger, kFieldLayer } kind;
    const TField* source;
    TField* target;
    const TIntegerField* integer_target;  // integers of another width: the target
    int source_no;
    int target_no;
    int source_at;  // offset of the indicator byte (in-place value or var-length entry)
    int target_at;
    bool source_block;  // a text kept as a var-length block
    bool target_block;
    bool validates;      // the target field's Validate hook applies
    size_t size;         // in place: the bytes of the value
    size_t readable;     // text: the source bytes that may hold it
    size_t target_size;  // text: the target's length, and its width in place
  };
  void CopyText(const Step& step, TmtRecord* from, TmtRecord* record);
  void CopyInteger(const Step& step, const uint8_t* value, TmtRecord* record);

  TmtCustomMemTable& source_;
  TmtCustomMemTable& target_;
  std::vector<Step> steps_;
};

}  // namespace qp
