// The stream format framework: what every format that turns a memory table into bytes and
// back has in common. A format is a component with fifteen flag sets (what a save writes and
// what a load does), optional compression hooks and notifications, and a fixed order of steps
// that the table's file and stream operations run:
//
//   save:  BeforeSave, Save (OnBeforeSave, SaveDef, SaveData, OnAfterSave), AfterSave
//   load:  BeforeLoad, Load (OnBeforeLoad, LoadDef, field count check, LoadData, OnAfterLoad),
//          AfterLoad
//
// AfterSave and AfterLoad run also when a step before them failed, and they restore every
// table setting the preparation switched (lock, controls, filter, range, master/detail,
// persistence, index maintenance, read-only override, table state). A concrete format
// (TmtCustomBinaryStreamFormat) overrides the steps that write and read bytes.
//
// A format object serves one operation at a time; the working state lives in it. It does not
// own the tables or streams it is given.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/DataSet.h"
#include "engine/StreamFlags.h"
#include "platform/Component.h"
#include "platform/Stream.h"

namespace qp {

class TmtCustomMemTable;
class TmtCustomStreamFormat;

using TmtFormatNotifyEvent = std::function<void(TmtCustomStreamFormat* sender)>;
// Compression: the table, the stream to read from and the stream to write into.
using TmtCompressEvent =
    std::function<void(TmtCustomMemTable* dataset, TStream& from, TStream& to)>;

class TmtCustomStreamFormat : public TComponent {
 public:
  explicit TmtCustomStreamFormat(TComponent* owner);
  ~TmtCustomStreamFormat() override;

  // The format component's own version text; assigning has no effect.
  std::string Version() const { return GetVersion(); }
  void SetVersion(const std::string&) {}

  // Copies the fifteen flag sets of another stream format (not the events, not the binary
  // format's own settings). Any other source fails with EConvertError
  // "Cannot assign a <source class> to a <this class>".
  virtual void Assign(const TComponent* source);

  // --- The fifteen flag sets, with their defaults. --------------------------------------------
  TmtStreamFlagsData sfData{sfSaveData, sfLoadData};
  TmtStreamFlagsCalculated sfCalculated{};
  TmtStreamFlagsLookup sfLookup{};
  TmtStreamFlagsNonVisible sfNonVisible{sfSaveNonVisible, sfLoadNonVisible};
  TmtStreamFlagsBlobs sfBlobs{sfSaveBlobs, sfLoadBlobs};
  TmtStreamFlagsDef sfDef{sfSaveDef, sfLoadDef};
  TmtStreamFlagsIndexDef sfIndexDef{sfSaveIndexDef, sfLoadIndexDef};
  TmtStreamFlagsFiltered sfFiltered{sfSaveFiltered};
  TmtStreamFlagsIgnoreRange sfIgnoreRange{sfSaveIgnoreRange};
  TmtStreamFlagsIgnoreMasterDetail sfIgnoreMasterDetail{sfSaveIgnoreMasterDetail};
  TmtStreamFlagsDeltas sfDeltas{};
  TmtStreamFlagsDontFilterDeltas sfDontFilterDeltas{};
  TmtStreamFlagsAppend sfAppend{};
  TmtStreamFlagsFieldKind sfFieldKind{sfSaveFieldKind};
  TmtStreamFlagsFromStart sfFromStart{sfLoadFromStart};

  // --- Events. -------------------------------------------------------------------------------
  TmtFormatNotifyEvent OnBeforeSave, OnAfterSave, OnBeforeLoad, OnAfterLoad;
  // When assigned, a save writes into a memory stream and this turns it into the caller's
  // stream (from = the memory stream, to = the caller's).
  TmtCompressEvent OnCompress;
  // When assigned, a load first has this turn the caller's stream into a memory stream
  // (from = the caller's, to = the memory stream) and reads that.
  TmtCompressEvent OnDeCompress;

  // --- Steps, called by the table's operations. --------------------------------------------
  virtual std::string GetVersion() const { return "1.00"; }
  virtual void DetermineSaveFields(TmtCustomMemTable& table);
  virtual void BeforeSave(TmtCustomMemTable& table);
  virtual void SaveDef(TmtCustomMemTable&) {}
  virtual void SaveData(TmtCustomMemTable&) {}
  virtual void Save(TmtCustomMemTable& table);
  // Runs after Save, failed or not, and after a failed BeforeSave: restores what the
  // preparation switched. Only what was actually switched is restored.
  virtual void AfterSave(TmtCustomMemTable& table);
  // The identifiers of the load field map: the display name of each table field.
  virtual void DetermineLoadFieldIDs(TmtCustomMemTable& table, std::vector<std::string>& ids,
                                     TmtDetermineLoadFieldsSituation situation);
  virtual void DetermineLoadFields(TmtCustomMemTable& table,
                                   TmtDetermineLoadFieldsSituation situation);
  // Maps one identifier to a table field index; this class maps nothing (leaves -1).
  virtual void DetermineLoadFieldIndex(TmtCustomMemTable& table, const std::string& id, int count,
                                       int position, int& field_index,
                                       TmtDetermineLoadFieldsSituation situation) {}
  virtual void BeforeLoad(TmtCustomMemTable& table);
  virtual void LoadDef(TmtCustomMemTable&) {}
  virtual void LoadData(TmtCustomMemTable&) {}
  virtual void Load(TmtCustomMemTable& table);
  // Runs after Load, failed or not, and after a failed BeforeLoad (so a damaged header leaves
  // the table as usable as before). Only what was actually switched is restored.
  virtual void AfterLoad(TmtCustomMemTable& table);

  // Save selection: per table field its own index when written, else -1.
  const std::vector<int>& SaveFields() const { return save_fields_; }

 protected:
  friend class TmtCustomMemTable;

  // The stream the steps read or write: the caller's, or a memory stream of the format's own
  // while a compression hook is assigned.
  TStream* WorkStream() const { return work_stream_; }
  // Whether the load reads the stream as one table image, so that anything after the image
  // makes it a damaged one (see TmtCustomMemTable::LoadFromFileViaFormat).
  bool ReadsWholeStream() const { return whole_stream_; }
  void SetStreams(TStream* orig, bool whole_stream = false) {
    orig_stream_ = orig;
    work_stream_ = nullptr;
    whole_stream_ = whole_stream;
  }
  void ClearStreams() {
    orig_stream_ = nullptr;
    work_stream_ = nullptr;
    whole_stream_ = false;
    own_stream_.reset();
  }

 private:
  TStream* orig_stream_ = nullptr;
  TStream* work_stream_ = nullptr;
  bool whole_stream_ = false;
  std::unique_ptr<TMemoryStream> own_stream_;

  // What the preparation switched, so that the finishing restores exactly that.
  struct SaveState {
    bool controls_disabled = false;
    bool locked = false;
    bool state_set = false;
    bool switched = false;
    bool filtered = false;
    bool range_active = false;
    bool master_detail_active = false;
    bool stream_ready = false;
  } save_;
  struct LoadState {
    bool controls_disabled = false;
    bool locked = false;
    bool state_set = false;
    bool switched = false;
    bool persistent = false;
    bool enable_indexes = false;
    bool ignore_read_only = false;
    bool ignore_auto_inc_population = false;
    bool has_bookmark = false;
  } load_;
  TBookmark bookmark_;

  std::vector<int> save_fields_;
  std::vector<int> load_fields_;
  int load_field_count_ = 0;
};

}  // namespace qp
