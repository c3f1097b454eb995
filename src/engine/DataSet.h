// The dataset base of the field layer: states (inactive, browse, edit, insert and the
// temporary ones), the field list, navigation and the edit cycle, over abstract record
// operations that a concrete dataset (the memory table) supplies. One active record buffer;
// data sources and their links hear about every change. The dataset owns the field objects
// that name it as owner; FieldDefs describe the stored columns.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DbTypes.h"
#include "engine/Fields.h"
#include "platform/Component.h"

namespace qp {

class TDataSource;
class TDataLink;
struct TmtRecord;

// Buffers of this layer are records of the memory table's store.
using TRecordBuffer = TmtRecord*;

// A bookmark: the record it names and the store's data id when it was taken.
struct TBookmark {
  TmtRecord* Record = nullptr;
  int32_t DataID = -1;
  // Identify the record without touching it, so a stale bookmark is detected safely.
  int32_t RecordID = -1;
  int32_t UniqueRecordID = -1;
  explicit operator bool() const { return Record != nullptr; }
};

using TDataSetNotifyEvent = std::function<void(TDataSet*)>;
using TFilterRecordEvent = std::function<void(TDataSet*, bool& accept)>;

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner);
  ~TDataSet() override;

  // Open/close. SetActive(true) while the dataset or its owner is loading only records the
  // wish; the dataset opens in Loaded() (EndLoading() on the dataset).
  bool Active() const { return state_ != dsInactive; }
  void SetActive(bool value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }
  TDataSetState State() const { return state_; }

  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  int FieldCount() const { return static_cast<int>(fields_.size()); }
  TField* Fields(int i) const { return fields_.at(static_cast<size_t>(i)); }
  // Case-insensitive; null when absent.
  TField* FindField(std::string_view name) const;
  // EDatabaseError "%s: Field '%s' not found" (dataset name, field name) when absent.
  TField* FieldByName(std::string_view name) const;
  // The fields named in `names` (";"-separated), in order; not-found error as FieldByName.
  std::vector<TField*> GetFieldList(std::string_view names) const;

  // Navigation.
  void First();
  void Last();
  void Next();
  void Prior();
  int MoveBy(int distance);
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return !has_record_; }
  int RecordCount() { return GetRecordCount(); }
  int RecNo() { return GetRecNo(); }
  void SetRecNo(int n) { SetRecNoValue(n); }

  // Edit cycle.
  void Append();
  void Insert();
  void Edit();
  void Post();
  void Cancel();
  void Delete();
  // Posts a modified edit, cancels an unmodified one; nothing in browse state.
  void CheckBrowseMode();
  bool Modified() const { return modified_; }
  // Re-reads the current record (and what follows) from the dataset.
  void Refresh();
  void Resync();

  // Nesting counter of the attached controls (data sources get no events while above 0);
  // EnableControls at 0 sends one data-set-changed event.
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const { return disable_count_ > 0; }

  // Bookmarks of the active record.
  TBookmark GetBookmark();
  void GotoBookmark(const TBookmark& bookmark);
  virtual bool BookmarkValid(const TBookmark& bookmark) = 0;
  virtual int CompareBookmarks(const TBookmark& a, const TBookmark& b) = 0;

  bool Filtered() const { return filtered_; }
  // Whether any data source shows this dataset (a detail's master link, a control's).
  bool HasDataSources() const { return !sources_.empty(); }
  virtual void SetFiltered(bool value) { filtered_ = value; }
  const std::string& Filter() const { return filter_text_; }
  virtual void SetFilterText(std::string text) { filter_text_ = std::move(text); }
  bool AutoCalcFields() const { return auto_calc_fields_; }
  void SetAutoCalcFields(bool v) { auto_calc_fields_ = v; }

  // Events.
  TDataSetNotifyEvent BeforeOpen, AfterOpen, BeforeClose, AfterClose, BeforeInsert, AfterInsert,
      BeforeEdit, AfterEdit, BeforePost, AfterPost, BeforeCancel, AfterCancel, BeforeDelete,
      AfterDelete, BeforeScroll, AfterScroll, OnCalcFields, OnNewRecord;
  TFilterRecordEvent OnFilterRecord;

  // --- Used by field objects and links. -----------------------------------------------------
  // Field access in native form (see Fields.h); GetFieldData with a null buffer tests for a
  // value.
  virtual bool GetFieldData(const TField* field, void* buffer) = 0;
  virtual void SetFieldData(TField* field, const void* buffer) = 0;
  // Whole blob contents of the active record.
  virtual std::string GetBlobData(const TField* field) = 0;
  virtual void SetBlobData(TField* field, std::string_view bytes) = 0;
  // Field objects join and leave through TField::SetDataSet.
  void AddField(TField* field);
  void RemoveField(TField* field);
  void DataEvent(TDataEvent event, TField* field = nullptr);
  void SetTempState(TDataSetState state) { state_ = state; }
  // Computes the calculated fields of `buffer` (temporary calc-fields state).
  void CalculateFields(TRecordBuffer buffer);
  int CalcFieldsSize() const { return calc_fields_size_; }
  TRecordBuffer ActiveBuffer() const { return active_buffer_; }
  TRecordBuffer CalcBuffer() const { return calc_buffer_; }

 protected:
  // Abstract record operations.
  virtual void InternalOpen() = 0;
  virtual void InternalClose() = 0;
  virtual bool IsCursorOpen() const = 0;
  virtual TRecordBuffer AllocRecordBuffer() = 0;
  virtual void FreeRecordBuffer(TRecordBuffer& buffer) = 0;
  virtual void InternalInitRecord(TRecordBuffer buffer) = 0;
  virtual TGetResult GetRecord(TRecordBuffer buffer, TGetMode mode) = 0;
  virtual void InternalFirst() = 0;
  virtual void InternalLast() = 0;
  virtual int GetRecordCount() = 0;
  virtual int GetRecNo() = 0;
  virtual void SetRecNoValue(int n) = 0;
  virtual void InternalPost() = 0;
  virtual void InternalDelete() = 0;
  virtual void InternalEdit() {}
  virtual void InternalCancel() {}
  virtual void InternalInitFieldDefs() {}
  virtual TBookmark GetBookmarkData(TRecordBuffer buffer) = 0;
  virtual TBookmarkFlag GetBookmarkFlag(TRecordBuffer buffer) = 0;
  virtual void SetBookmarkFlag(TRecordBuffer buffer, TBookmarkFlag flag) = 0;
  virtual void InternalGotoBookmark(const TBookmark& bookmark) = 0;
  virtual void InternalSetToRecord(TRecordBuffer buffer) = 0;
  virtual void ClearCalcFields(TRecordBuffer buffer) = 0;
  virtual bool GetCanModify() const { return true; }

  // Hooks around the events.
  virtual void DoAfterOpen();
  virtual void DoBeforeClose();
  virtual void DoBeforeInsert();
  virtual void DoOnNewRecord();
  virtual void DoBeforePost();
  virtual void DoAfterPost();
  virtual void DoAfterDelete();
  virtual void DoOnCalcFields();
  // Fields were just created or bound; calc offsets computed.
  virtual void BindFields(bool binding);
  // Creates one field object per definition (owned by this dataset, kind Data).
  void CreateFields();
  // Destroys the field objects this dataset created itself (CreateFields).
  void DestroyFields();
  bool DefaultFields() const { return default_fields_; }
  // Destroys every field object (design-time ones included).
  void DestroyAllFields();

  void Loaded() override;
  void Notification(TComponent* component, TOperation operation) override;
  void SetState(TDataSetState state);
  // Reads the record at the cursor into the active buffer, else the next, else the prior;
  // none leaves the dataset empty.
  void ResyncBuffers();
  void ClearBuffers();
  // Reads the first record from the cursor's start.
  void FetchFirst();
  // Moves the cursor to the active record when a failed fetch has left it elsewhere.
  void UpdateCursorPos();
  bool HasCalcFields() const { return calc_fields_size_ > 0; }

 private:
  friend class TDataSource;
  void ApplyActive(bool value);
  void OpenCursor();
  void CloseCursor();
  void BeginInsertAppend(bool append);
  void RegisterDataSource(TDataSource* source);
  void UnregisterDataSource(TDataSource* source);
  void NotifySources(TDataEvent event, TField* field);
  void GetCalcFields(TRecordBuffer buffer);

  TDataSetState state_ = dsInactive;
  TFieldDefs field_defs_;
  std::vector<TField*> fields_;
  std::vector<TDataSource*> sources_;
  bool default_fields_ = false;
  bool streamed_active_ = false;
  bool eof_ = true;
  bool bof_ = true;
  bool has_record_ = false;
  bool modified_ = false;
  bool filtered_ = false;
  bool auto_calc_fields_ = true;
  bool cursor_pos_changed_ = false;
  std::string filter_text_;
  int disable_count_ = 0;
  bool pending_change_ = false;
  int calc_fields_size_ = 0;
  TRecordBuffer active_buffer_ = nullptr;
  TRecordBuffer temp_buffer_ = nullptr;
  TRecordBuffer saved_buffer_ = nullptr;  // the record shown before an insert began
  TRecordBuffer calc_buffer_ = nullptr;
  bool saved_has_record_ = false;
};

// A link from a data source to something that follows its dataset. The data source calls
// these while its dataset is open and controls are enabled.
class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source has an open, enabled dataset.
  bool Active() const { return active_; }

 protected:
  friend class TDataSource;
  virtual void ActiveChanged() {}
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void DataSetChanged() { RecordChanged(nullptr); }
  virtual void DataSetScrolled() { RecordChanged(nullptr); }
  virtual void LayoutChanged() { DataSetChanged(); }
  virtual void CheckBrowseMode() {}
  virtual void EditingChanged() {}
  void DataEvent(TDataEvent event, TField* field);
  void UpdateActive();

 private:
  TDataSource* source_ = nullptr;
  bool active_ = false;
};

// A data source: the component through which links (master/detail) follow a dataset.
class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool e);
  TDataSetState State() const { return dataset_ ? dataset_->State() : dsInactive; }

 protected:
  void Notification(TComponent* component, TOperation operation) override;

 private:
  friend class TDataSet;
  friend class TDataLink;
  void DataEvent(TDataEvent event, TField* field);
  void NotifyActiveChanged();
  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  std::vector<TDataLink*> links_;
};

// The master side of a master/detail link: the master's data source, the master's link
// fields (MasterFields, ";"-separated) and two callbacks into the detail. While the detail is
// open it calls OnMasterChange when the master opens, moves, is refreshed or changes a link
// field, and OnMasterDisable when the master closes.
class TMasterDataLink : public TDataLink {
 public:
  explicit TMasterDataLink(TDataSet* detail) : detail_(detail) {}

  const std::string& FieldNames() const { return field_names_; }
  void SetFieldNames(std::string names);
  // The master's fields named by FieldNames (filled while the master is active).
  const std::vector<TField*>& Fields() const { return fields_; }

  std::function<void()> OnMasterChange;
  std::function<void()> OnMasterDisable;

 protected:
  void ActiveChanged() override;
  void RecordChanged(TField* field) override;
  void LayoutChanged() override { ActiveChanged(); }
  void CheckBrowseMode() override;

 private:
  TDataSet* detail_;
  std::string field_names_;
  std::vector<TField*> fields_;
};

}  // namespace qp
