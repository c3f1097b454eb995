// The binary table file format: one table image per file, made of tagged values (ValueReader /
// ValueWriter): the signature "TPF0", the format version, the field definitions, the index
// definitions and the records, each record with its stored versions, newest first.
//
// The writer always writes version 251. The reader accepts every older layout (100 to 250,
// and files without a version number, read as 100) and reads numbers above 251 as 251:
//   251  current layout;
//   250  field definitions without the trailing empty string;
//   249  also without the kind name (every field is "Data");
//   230  also without null markers in records;
//   200  also without record lists and status (records are flat runs of values);
//   100  also without the index-definition section.
//
// Nothing follows the record section. A load that reads a whole file (or a whole stream, from
// its start) and finds more fails as a damaged file: a changed version number or list tag can
// end the sections early, and must not pass for a table with fewer records.
//
// Values are matched to the table's fields by position. With the redefine switch (sfLoadDef)
// a load rebuilds the table's fields and index definitions from the file first.
//
// An error raised while a record is read carries, in its context (Exception::Context), the
// record's position in the file (from 1, records marked deleted and refused ones counted) and
// the field being read, if any; its message stays the reader's or the field layer's own.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DbTypes.h"
#include "engine/StreamFormat.h"

namespace qp {

class TValueReader;
class TValueWriter;
class TField;
class TmtCommon;

// Type names by field type ordinal, as files store them (compared exactly, case included).
extern const std::array<const char*, kFieldTypeCount> FieldTypeNames;
// Kind names by field kind ordinal.
extern const std::array<const char*, 5> FieldKindNames;

// Whether a date, time or date-time stored as `value` reads back as null: a file has no
// 30 December 1899 at midnight, 0.0 stands for no date. The writer writes the date-time a field
// holds (DateTimeFromNative, Fields.h), 0.0 included, so a field holding 0.0 is saved as a value
// and comes back null; whatever compares a table with the file it is saved to asks this.
inline bool DateTimeReadsAsNull(double value) { return value == 0.0; }

class TmtCustomBinaryStreamFormat : public TmtCustomStreamFormat {
 public:
  // The format version the writer puts in every file.
  static constexpr int32_t kWriteVersion = 251;
  static constexpr int32_t kMinBufferSize = 16384;

  explicit TmtCustomBinaryStreamFormat(TComponent* owner);
  ~TmtCustomBinaryStreamFormat() override;

  std::string GetVersion() const override { return "3.00"; }

  // With sfSaveUsingIndex records are written in the order of the table's current index,
  // otherwise in the order of the record store's list.
  TmtStreamFlagsUsingIndex sfUsingIndex{sfSaveUsingIndex};

  // Size of the read and write buffer; values below 16384 are raised to 16384.
  int32_t BufferSize() const { return buffer_size_; }
  void SetBufferSize(int32_t size) { SetBuffSize(size); }
  void SetBuffSize(int32_t size) { buffer_size_ = size < kMinBufferSize ? kMinBufferSize : size; }

  // Copies every setting of `source` that decides what a save or load does: the fifteen flag
  // sets (Assign), sfUsingIndex and the buffer size; not the events. A format so set writes
  // the bytes `source` writes, as long as neither has a handler set.
  void AssignSettings(const TmtCustomBinaryStreamFormat& source);

  // The format version of the file being read (valid from BeforeLoad to AfterLoad).
  int32_t FileVersion() const { return file_version_; }

  void BeforeSave(TmtCustomMemTable& table) override;
  void SaveDef(TmtCustomMemTable& table) override;
  void SaveData(TmtCustomMemTable& table) override;
  void AfterSave(TmtCustomMemTable& table) override;
  void BeforeLoad(TmtCustomMemTable& table) override;
  void LoadDef(TmtCustomMemTable& table) override;
  void LoadData(TmtCustomMemTable& table) override;
  void AfterLoad(TmtCustomMemTable& table) override;

 private:
  // How one table field's values are written and read: straight from and into the record's
  // fixed part for the common in-place types, or through the field object for the others.
  struct FieldCodec;
  // One field-definition entry as the file holds it.
  struct StoredFieldDef {
    std::string name, type_name, label, edit_mask, kind_name;
    int32_t size = 0;
    int32_t display_width = 0;
    bool required = false;
    bool read_only = false;
    TFieldType type = ftUnknown;
    TFieldKind kind = fkData;
  };
  std::vector<FieldCodec> MakeCodecs(TmtCustomMemTable& table) const;

  // Saving the records, one by one on this thread, or in blocks on two cores when every value
  // can be taken from the records alone.
  struct SaveRun;
  bool SavesFromStoreAlone(const SaveRun& run) const;
  void SaveRecords(const SaveRun& run, const std::vector<TmtRecord*>& sequence);
  void SaveRecordsInBlocks(const SaveRun& run, const std::vector<TmtRecord*>& sequence);
  // One record entry with its older versions, unless the save leaves the record out; true when
  // written.
  bool SaveRecord(const SaveRun& run, TmtRecord* record);
  // The same from the record alone, with no look at the table: safe on another thread. False
  // when a value can only be had through its field (what `w` holds is then of no use); `kept`
  // tells whether the record was written or left out.
  static bool WriteStoredRecord(TValueWriter& w, const SaveRun& run, const TmtRecord* record,
                                bool& kept);
  // The null marker and value of one field: values stored in the record are taken from it
  // directly, the others through the field object.
  void WriteField(const FieldCodec& codec, TmtRecord* record);
  // From the record alone; false, with nothing written, when the value needs the field.
  static bool WriteStoredValue(TValueWriter& w, const FieldCodec& codec, const TmtRecord* record);
  void WriteFieldValue(TField& field);

  // Loading the definitions. `seen_entry` tells the caller whether the file defines fields
  // (so that the table is opened), also when reading them fails part-way.
  void ReadFieldDefs(TmtCustomMemTable& table, bool redefine, bool& seen_entry);
  void ReadFieldDef(StoredFieldDef& def);
  // Adds a stored field to a table being redefined; refuses layouts only damaged files have.
  void DefineField(TmtCustomMemTable& table, const StoredFieldDef& def, int64_t& record_width);
  void ReadIndexDefs(TmtCustomMemTable& table, bool redefine);

  // Loading the records.
  void PresizeRecordList(TmtCustomMemTable& table, int field_count);
  // One record entry with its older versions; appended unless OnLoadRecord refuses it.
  void ReadRecord(TmtCustomMemTable& table, const std::vector<FieldCodec>& codecs);
  void ReadField(TmtCustomMemTable& table, const FieldCodec& codec, TmtRecord* record);
  // `at`: the field's indicator byte in the record.
  void ReadNativeValue(TmtCustomMemTable& table, const FieldCodec& codec, uint8_t* at);
  void ReadVarString(TmtCommon& store, const FieldCodec& codec, TmtRecord* record);
  void ReadFieldValue(TmtCustomMemTable& table, TField& field);
  // "Invalid stream format: the table ends after N of M bytes" when a load that reads the whole
  // stream finds more after the record section.
  void CheckNothingFollows();

  int32_t buffer_size_ = kMinBufferSize;
  std::unique_ptr<TValueWriter> writer_;
  std::unique_ptr<TValueReader> reader_;
  int32_t file_version_ = 0;
  int64_t stream_size_ = 0;
  bool index_defs_read_ = false;
  int progress_counter_ = 0;
  int64_t records_read_ = 0;  // record entries begun in this load
  std::string scratch_;
};

// The binary format as the data modules and the import helper create it.
class TmtBinaryStreamFormat : public TmtCustomBinaryStreamFormat {
 public:
  using TmtCustomBinaryStreamFormat::TmtCustomBinaryStreamFormat;
};

}  // namespace qp
