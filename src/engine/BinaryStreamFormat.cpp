#include "engine/BinaryStreamFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/FastPaths.h"
#include "engine/Finally.h"
#include "engine/MemTable.h"
#include "engine/OrderedBlocks.h"
#include "engine/ValueReader.h"
#include "engine/ValueWriter.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace qp {

const std::array<const char*, kFieldTypeCount> FieldTypeNames = {
    "Unknown", "String",     "SmallInt", "Integer",     "Word",  "Boolean",
    "Float",   "Currency",   "BCD",      "Date",        "Time",  "DateTime",
    "Bytes",   "VarBytes",   "AutoInc",  "Blob",        "Memo",  "Graphic",
    "FmtMemo", "ParadoxOle", "dBaseOle", "TypedBinary", "Cursor"};

const std::array<const char*, 5> FieldKindNames = {"Data", "Calculated", "Lookup", "InternalCalc",
                                                   "Aggregate"};

namespace {

// Layout thresholds of the format versions.
constexpr int32_t kVersionIndexDefs = 200;
constexpr int32_t kVersionRecordLists = 230;
constexpr int32_t kVersionNullMarkers = 249;
constexpr int32_t kVersionKindName = 250;
constexpr int32_t kVersionTrailingString = 251;
constexpr int32_t kVersionWithoutNumber = 100;

// Above this the pre-sizing of the record list stops trusting the stream size.
constexpr int64_t kMaxPresizedRecords = int64_t{1} << 24;

// The widest record a loaded layout may have. The archive's widest is a few kilobytes.
constexpr int64_t kMaxRecordWidth = int64_t{1} << 20;

[[noreturn]] void InvalidPropertyValue() { throw EReadError("Invalid property value"); }

// Currency values travel as floats rounded to four decimal places; reading takes them back to
// whole ten-thousandths, ties to even (the default rounding mode of nearbyint).
double RoundCurrency(double value) {
  const double scaled = value * 10000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) return value;
  return std::nearbyint(scaled) / 10000.0;
}

// Native values in a record's fixed part, which has no alignment.
template <typename T>
T Native(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Stores `v` after the indicator byte at `p`.
template <typename T>
void StoreNative(uint8_t* p, T v) {
  std::memcpy(p + 1, &v, sizeof v);
}

template <typename T>
bool Fits(int32_t v) {
  return v >= std::numeric_limits<T>::min() && v <= std::numeric_limits<T>::max();
}

// A stored auto-increment value raises the counter, so new records continue after it.
void RaiseAutoIncMax(TmtCustomMemTable& table, int32_t v) {
  if (v > table.Common().AutoIncMax()) table.Common().SetAutoIncMax(v);
}

// The field type a stored type name stands for: the names compare exactly, and only the types
// a table can hold are accepted.
TFieldType FieldTypeOf(const std::string& type_name) {
  const auto it = std::find_if(FieldTypeNames.begin(), FieldTypeNames.end(),
                               [&](const char* n) { return type_name == n; });
  const auto type = static_cast<TFieldType>(it - FieldTypeNames.begin());
  if (it == FieldTypeNames.end() || !IsSupportedFieldType(type)) {
    throw EMemTableError(FormatMessage("Unknown field type (%s)", type_name.c_str()));
  }
  return type;
}

// A kind name no kind has reads as "Data".
TFieldKind FieldKindOf(const std::string& kind_name) {
  const auto it = std::find_if(FieldKindNames.begin(), FieldKindNames.end(),
                               [&](const char* n) { return kind_name == n; });
  return it == FieldKindNames.end() ? fkData : static_cast<TFieldKind>(it - FieldKindNames.begin());
}

// A record read from the file together with its older versions, until the store takes it.
// Freed as a whole when the load of the record fails or the record is refused.
class PendingRecord {
 public:
  explicit PendingRecord(TmtCommon& store) : store_(store) {}
  ~PendingRecord() { Free(); }
  PendingRecord(const PendingRecord&) = delete;
  PendingRecord& operator=(const PendingRecord&) = delete;

  TmtRecord* Newest() const { return newest_; }
  TmtRecord* AllocNewest() { return newest_ = store_.AllocStoreRecord(); }
  void Release() { newest_ = nullptr; }
  void Free() {
    TmtRecord* r = newest_;
    newest_ = nullptr;
    while (r != nullptr) {
      TmtRecord* older = r->OlderVersion;
      r->OlderVersion = nullptr;
      store_._InternalFreeRecord(r, true, false);
      r = older;
    }
  }

 private:
  TmtCommon& store_;
  TmtRecord* newest_ = nullptr;
};

}  // namespace

// How one field travels. The fast kinds read and write the native value in the record's fixed
// part directly, or a string stored apart in its var-length block (what a field write does,
// minus the checks a load switches off anyway); kSlow goes through the field object.
struct TmtCustomBinaryStreamFormat::FieldCodec {
  // The date kinds are written from the record but read through the field, which checks the
  // value.
  enum Kind {
    kSlow,
    kString,
    kVarString,
    kSmallint,
    kInteger,
    kWord,
    kAutoInc,
    kBoolean,
    kFloat,
    kDate,
    kTime,
    kDateTime
  };
  Kind kind = kSlow;
  TField* field = nullptr;
  int offset = 0;  // of the indicator byte in the data area (fast kinds)
  int size = 0;    // of a string field
  int field_no = 0;
  TmtCommon* store = nullptr;
};

TmtCustomBinaryStreamFormat::TmtCustomBinaryStreamFormat(TComponent* owner)
    : TmtCustomStreamFormat(owner) {}

TmtCustomBinaryStreamFormat::~TmtCustomBinaryStreamFormat() = default;

std::vector<TmtCustomBinaryStreamFormat::FieldCodec> TmtCustomBinaryStreamFormat::MakeCodecs(
    TmtCustomMemTable& table) const {
  TmtCommon& store = table.Common();
  std::vector<FieldCodec> codecs(static_cast<size_t>(table.FieldCount()));
  for (int i = 0; i < table.FieldCount(); ++i) {
    FieldCodec& c = codecs[static_cast<size_t>(i)];
    c.field = table.Fields(i);
    const int no = c.field->FieldNo();
    if (no <= 0 || no > store.FieldCount() || c.field->FieldKind() != fkData) continue;
    c.offset = store.FieldOffset(no - 1);
    c.field_no = no;
    c.store = &store;
    if (store.IsVarLengthField(no)) {
      // Compressed values go through the table's compression hooks.
      if (c.field->DataType() == ftString && !store.IsCompressedField(no)) {
        c.kind = FieldCodec::kVarString;
        c.size = c.field->Size();
      }
      continue;
    }
    switch (c.field->DataType()) {
      case ftString:
        c.kind = FieldCodec::kString;
        c.size = c.field->Size();
        break;
      case ftSmallint:
        c.kind = FieldCodec::kSmallint;
        break;
      case ftInteger:
        c.kind = FieldCodec::kInteger;
        break;
      case ftWord:
        c.kind = FieldCodec::kWord;
        break;
      case ftAutoInc:
        c.kind = FieldCodec::kAutoInc;
        break;
      case ftBoolean:
        c.kind = FieldCodec::kBoolean;
        break;
      case ftFloat:
        c.kind = FieldCodec::kFloat;
        break;
      case ftDate:
        c.kind = FieldCodec::kDate;
        break;
      case ftTime:
        c.kind = FieldCodec::kTime;
        break;
      case ftDateTime:
        c.kind = FieldCodec::kDateTime;
        break;
      default:
        break;
    }
  }
  return codecs;
}

// ---------------------------------------------------------------------------------------------
// Saving.

void TmtCustomBinaryStreamFormat::BeforeSave(TmtCustomMemTable& table) {
  TmtCustomStreamFormat::BeforeSave(table);
  writer_ = std::make_unique<TValueWriter>(*WorkStream(), buffer_size_);
  writer_->WriteSignature();
  writer_->WriteInteger(kWriteVersion);
}

void TmtCustomBinaryStreamFormat::SaveDef(TmtCustomMemTable& table) {
  TValueWriter& w = *writer_;
  const std::vector<int>& selection = SaveFields();

  w.WriteListBegin();
  if (sfDef.Contains(sfSaveDef)) {
    for (int i = 0; i < table.FieldCount(); ++i) {
      if (selection[static_cast<size_t>(i)] < 0) continue;
      const TField* f = table.Fields(i);
      w.WriteString(f->FieldName());
      w.WriteString(FieldTypeNames[f->DataType()]);
      w.WriteInteger(f->Size());
      w.WriteString(f->DisplayLabel());
      w.WriteString(f->EditMask());
      w.WriteInteger(f->DisplayWidth());
      w.WriteBoolean(f->Required());
      w.WriteBoolean(f->ReadOnly());
      const bool known_kind = f->FieldKind() < FieldKindNames.size();
      w.WriteString(sfFieldKind.Contains(sfSaveFieldKind) && known_kind
                        ? FieldKindNames[f->FieldKind()]
                        : "Data");
      w.WriteString("");
    }
  }
  w.WriteListEnd();

  w.WriteListBegin();
  if (sfIndexDef.Contains(sfSaveIndexDef)) {
    TIndexDefs& defs = table.IndexDefs();
    for (int i = 0; i < defs.Count(); ++i) {
      const TIndexDef* def = defs.Items(i);
      const TIndexOptions o = def->Options();
      w.WriteString(def->Name());
      w.WriteString((o & ixExpression) != 0 ? std::string() : def->Fields());
      w.WriteString(def->Name());
      w.WriteBoolean((o & ixDescending) != 0);
      w.WriteBoolean((o & ixCaseInsensitive) != 0);
      w.WriteBoolean(false);
      w.WriteBoolean((o & ixUnique) != 0);
    }
  }
  w.WriteListEnd();
}

bool TmtCustomBinaryStreamFormat::WriteStoredValue(TValueWriter& w, const FieldCodec& c,
                                                   const TmtRecord* record) {
  if (c.kind == FieldCodec::kVarString) {
    const bool is_null = record->Data()[c.offset] == 0;
    const TmtVarLengthBlock* block = c.store->OwnVarLengthBlock(record, c.field_no);
    // A value kept by another record (a cursor buffer's) is found through the field.
    if (!is_null && block == nullptr) return false;
    w.WriteBoolean(is_null);
    if (!is_null) {
      // The value is the text up to its first NUL, as a read through the field gives it.
      const auto* text = reinterpret_cast<const char*>(block->Bytes());
      const auto limit = static_cast<size_t>(std::min(block->Length(), c.size));
      w.WriteString(std::string_view(text, strnlen(text, limit)));
    }
    return true;
  }
  if (c.kind == FieldCodec::kSlow) return false;
  const uint8_t* p = record->Data() + c.offset;
  const bool is_null = p[0] == 0;
  w.WriteBoolean(is_null);
  if (is_null) return true;
  const uint8_t* value = p + 1;
  switch (c.kind) {
    case FieldCodec::kString: {
      const auto* text = reinterpret_cast<const char*>(value);
      w.WriteString(std::string_view(text, strnlen(text, static_cast<size_t>(c.size))));
      break;
    }
    case FieldCodec::kSmallint:
      w.WriteInteger(Native<int16_t>(value));
      break;
    case FieldCodec::kInteger:
    case FieldCodec::kAutoInc:
      w.WriteInteger(Native<int32_t>(value));
      break;
    case FieldCodec::kWord:
      w.WriteInteger(Native<uint16_t>(value));
      break;
    case FieldCodec::kBoolean:
      w.WriteBoolean(Native<int16_t>(value) != 0);
      break;
    case FieldCodec::kFloat:
      w.WriteFloat(Native<double>(value));
      break;
    case FieldCodec::kDate:
      w.WriteFloat(DateTimeFromNative(ftDate, value));
      break;
    case FieldCodec::kTime:
      w.WriteFloat(DateTimeFromNative(ftTime, value));
      break;
    case FieldCodec::kDateTime:
      w.WriteFloat(DateTimeFromNative(ftDateTime, value));
      break;
    case FieldCodec::kSlow:
    case FieldCodec::kVarString:
      break;
  }
  return true;
}

void TmtCustomBinaryStreamFormat::WriteField(const FieldCodec& c, TmtRecord* record) {
  if (WriteStoredValue(*writer_, c, record)) return;
  const bool is_null = c.field->IsNull();
  writer_->WriteBoolean(is_null);
  if (!is_null) WriteFieldValue(*c.field);
}

void TmtCustomBinaryStreamFormat::WriteFieldValue(TField& f) {
  TValueWriter& w = *writer_;
  switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      w.WriteInteger(f.AsInteger());
      break;
    case ftBoolean:
      w.WriteBoolean(f.AsBoolean());
      break;
    case ftFloat:
      w.WriteFloat(f.AsFloat());
      break;
    case ftCurrency:
    case ftBCD:
      w.WriteFloat(RoundCurrency(f.AsCurrency()));
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      w.WriteFloat(f.AsDateTime());
      break;
    case ftBytes:
    case ftVarBytes: {
      scratch_.assign(static_cast<size_t>(f.DataSize()), '\0');
      f.GetData(scratch_.data());
      w.WriteString(scratch_);
      break;
    }
    default:  // strings, blobs: their text or content
      w.WriteString(f.AsString());
      break;
  }
}

// What a save writes, the same for every record.
struct TmtCustomBinaryStreamFormat::SaveRun {
  TmtCustomMemTable* table = nullptr;
  std::vector<const FieldCodec*> written;
  bool has_calc_fields = false;
  bool save_deltas = false;
  bool only_changed = false;
  bool filter_deltas = false;
  bool filtered = false;
};

namespace {

// A record inserted and deleted again since the versions began: a save of the changes leaves
// it out.
bool InsertedAndDeleted(const TmtRecord* record) {
  if (record->VersionStatus != usDeleted) return false;
  const TmtRecord* oldest = record;
  while (oldest->OlderVersion != nullptr) oldest = oldest->OlderVersion;
  return oldest->VersionStatus == usInserted;
}

// What the save's settings leave out, whoever writes the record.
bool LeftOutBySettings(bool only_changed, bool filter_deltas, const TmtRecord* record) {
  return (only_changed && record->VersionStatus == usUnmodified) ||
         (filter_deltas && InsertedAndDeleted(record));
}

// Records per block of a save on two cores: enough that handing a block over costs nothing
// next to writing it, few enough that the blocks held in memory stay small. Five blocks of the
// widest tables (a kilobyte and more of text per record) are out at once.
constexpr size_t kRecordsPerBlock = 128;
constexpr int32_t kBlockBufferSize = 65536;

}  // namespace

void TmtCustomBinaryStreamFormat::AssignSettings(const TmtCustomBinaryStreamFormat& source) {
  Assign(&source);
  sfUsingIndex = source.sfUsingIndex;
  SetBufferSize(source.BufferSize());
}

bool TmtCustomBinaryStreamFormat::SaveRecord(const SaveRun& run, TmtRecord* record) {
  TmtCustomMemTable& table = *run.table;
  table.SetOverrideRecord(record);
  if (run.has_calc_fields) table.CalculateRecordFields(record);
  if (run.filtered && !table.FilterRecord(record, false)) return false;
  if (table.OnSaveRecord) {
    bool accept = true;
    table.OnSaveRecord(&table, accept);
    if (!accept) return false;
  }
  if (LeftOutBySettings(run.only_changed, run.filter_deltas, record)) return false;

  TValueWriter& w = *writer_;
  w.WriteListBegin();
  bool newest = true;
  for (TmtRecord* version = record; version != nullptr;
       version = run.save_deltas ? version->OlderVersion : nullptr) {
    table.SetOverrideRecord(version);
    w.WriteInteger(version->VersionStatus);
    for (const FieldCodec* c : run.written) {
      if (newest && table.OnSaveField) table.OnSaveField(&table, c->field->Index(), c->field);
      WriteField(*c, version);
    }
    newest = false;
  }
  w.WriteListEnd();
  return true;
}

bool TmtCustomBinaryStreamFormat::WriteStoredRecord(TValueWriter& w, const SaveRun& run,
                                                    const TmtRecord* record, bool& kept) {
  kept = false;
  if (LeftOutBySettings(run.only_changed, run.filter_deltas, record)) return true;
  w.WriteListBegin();
  for (const TmtRecord* version = record; version != nullptr;
       version = run.save_deltas ? version->OlderVersion : nullptr) {
    w.WriteInteger(version->VersionStatus);
    for (const FieldCodec* c : run.written) {
      if (!WriteStoredValue(w, *c, version)) return false;
    }
  }
  w.WriteListEnd();
  kept = true;
  return true;
}

namespace {

// The save's progress before record `p` of `n`, as a percentage.
void ReportSaveProgress(TmtCustomMemTable& table, size_t p, size_t n) {
  table.Progress(static_cast<int>(static_cast<double>(p) / static_cast<double>(n) * 100.0),
                 mtpcSave);
}

}  // namespace

bool TmtCustomBinaryStreamFormat::SavesFromStoreAlone(const SaveRun& run) const {
  TmtCustomMemTable& table = *run.table;
  if (run.filtered || table.SaveLimit() > 0) return false;
  // A progress handler is told from the blocks as they reach the stream.
  if (!ObserversOf(table).NoneOf({TmtObserver::kCalculatedFields, TmtObserver::kSaveHandlers})) {
    return false;
  }
  for (const FieldCodec* c : run.written) {
    if (c->kind == FieldCodec::kSlow) return false;
  }
  return true;
}

void TmtCustomBinaryStreamFormat::SaveRecords(const SaveRun& run,
                                              const std::vector<TmtRecord*>& sequence) {
  TmtCustomMemTable& table = *run.table;
  const size_t n = sequence.size();
  const int save_limit = table.SaveLimit();
  for (size_t p = 0; p < n; ++p) {
    if (save_limit > 0 && table.SaveCount() >= save_limit) {
      table.SetSavedCompletely(false);
      break;
    }
    if (p % 100 == 0) ReportSaveProgress(table, p, n);
    TmtRecord* record = sequence[p];
    if (record != nullptr && SaveRecord(run, record)) table.SetSaveCount(table.SaveCount() + 1);
  }
}

void TmtCustomBinaryStreamFormat::SaveRecordsInBlocks(const SaveRun& run,
                                                      const std::vector<TmtRecord*>& sequence) {
  // Every value comes from the records alone, and nothing else looks at the table while it is
  // saved: two cores can write later blocks of records into memory while this thread writes
  // the earlier ones to the stream. The bytes are the same as one by one. A value only its
  // field can give (one a cursor buffer keeps) stops the work ahead: this thread writes that
  // block and the rest nobody has started through the fields. The progress is reported from
  // this thread as each block reaches the stream, as often and with the same figures as one
  // record at a time.
  TmtCustomMemTable& table = *run.table;
  const size_t blocks = (sequence.size() + kRecordsPerBlock - 1) / kRecordsPerBlock;
  std::vector<int> kept_in_block(blocks, 0);
  const auto first = [&](size_t block) { return block * kRecordsPerBlock; };
  const auto last = [&](size_t block) {
    return std::min(sequence.size(), (block + 1) * kRecordsPerBlock);
  };
  RunBlocksInOrder(
      blocks, 4,
      [&](size_t block, TMemoryStream& out) {
        TValueWriter w(out, kBlockBufferSize);
        int kept_here = 0;
        for (size_t p = first(block); p < last(block); ++p) {
          bool kept = false;
          if (sequence[p] != nullptr && !WriteStoredRecord(w, run, sequence[p], kept)) {
            return false;
          }
          kept_here += kept ? 1 : 0;
        }
        w.FlushBuffer();
        kept_in_block[block] = kept_here;
        return true;
      },
      [&](size_t block) {
        for (size_t p = first(block); p < last(block); ++p) {
          if (p % 100 == 0) ReportSaveProgress(table, p, sequence.size());
          if (sequence[p] != nullptr && SaveRecord(run, sequence[p])) {
            table.SetSaveCount(table.SaveCount() + 1);
          }
        }
      },
      [&](size_t block, TMemoryStream& out) {
        for (size_t p = (first(block) + 99) / 100 * 100; p < last(block); p += 100) {
          ReportSaveProgress(table, p, sequence.size());
        }
        writer_->Write(out.Memory(), static_cast<size_t>(out.Size()));
        table.SetSaveCount(table.SaveCount() + kept_in_block[block]);
      });
}

void TmtCustomBinaryStreamFormat::SaveData(TmtCustomMemTable& table) {
  const std::vector<int>& selection = SaveFields();
  const std::vector<FieldCodec> codecs = MakeCodecs(table);
  SaveRun run;
  run.table = &table;
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (selection[i] >= 0) run.written.push_back(&codecs[i]);
  }
  run.has_calc_fields = table.CalcFieldsSize() > 0;
  run.save_deltas = sfDeltas.Contains(sfSaveDeltas);
  run.only_changed = !sfData.Contains(sfSaveData);
  run.filter_deltas = !sfDontFilterDeltas.Contains(sfSaveDontFilterDeltas);
  // What the record filter looks at cannot change while the save holds the table's lock, so
  // an unfiltered table need not ask for every record.
  run.filtered = table.IsFiltered();

  table.SetSaveCount(0);
  table.SetSavedCompletely(true);
  writer_->WriteListBegin();
  const std::vector<TmtRecord*>& sequence =
      sfUsingIndex.Contains(sfSaveUsingIndex) ? table.CurrentRecords() : table.Common().Records();
  if (SavesFromStoreAlone(run)) {
    SaveRecordsInBlocks(run, sequence);
  } else {
    SaveRecords(run, sequence);
  }
  table.SetOverrideRecord(nullptr);
  writer_->WriteListEnd();
}

void TmtCustomBinaryStreamFormat::AfterSave(TmtCustomMemTable& table) {
  // The writer's buffer is flushed even after a failure, so the stream holds what was written;
  // the framework's finishing runs whatever the flush does.
  RunEach(
      [&] {
        if (writer_ == nullptr) return;
        Finally release([&] { writer_.reset(); });
        writer_->FlushBuffer();
      },
      [&] { table.SetOverrideRecord(nullptr); }, [&] { TmtCustomStreamFormat::AfterSave(table); });
}

// ---------------------------------------------------------------------------------------------
// Loading.

void TmtCustomBinaryStreamFormat::BeforeLoad(TmtCustomMemTable& table) {
  index_defs_read_ = false;
  file_version_ = 0;
  TmtCustomStreamFormat::BeforeLoad(table);
  stream_size_ = WorkStream()->Size();
  progress_counter_ = 0;
  reader_ = std::make_unique<TValueReader>(*WorkStream(), buffer_size_);
  reader_->ReadSignature();
  if (reader_->NextValue() == TValueType::vaList) {
    file_version_ = kVersionWithoutNumber;
  } else {
    file_version_ = reader_->ReadInteger();
  }
}

void TmtCustomBinaryStreamFormat::LoadDef(TmtCustomMemTable& table) {
  const bool redefine = sfDef.Contains(sfLoadDef);
  bool seen_entry = false;
  // Whatever happens below, a table of which the file defines fields is opened (reopened with
  // the fields made so far when its definitions were replaced); when none could be made it
  // stays closed and the error tells why.
  Finally reopen([&] {
    if (!redefine) index_defs_read_ = false;
    if (seen_entry && !table.Active() && table.FieldCount() > 0) table.Open();
  });
  ReadFieldDefs(table, redefine, seen_entry);
  if (file_version_ >= kVersionIndexDefs) ReadIndexDefs(table, redefine);
}

void TmtCustomBinaryStreamFormat::ReadFieldDefs(TmtCustomMemTable& table, bool redefine,
                                                bool& seen_entry) {
  TValueReader& r = *reader_;
  r.ReadListBegin();
  int entries = 0;
  int64_t record_width = 0;
  StoredFieldDef def;
  while (!r.EndOfList()) {
    if (entries == 0) {
      seen_entry = true;
      if (redefine) {
        // The first entry replaces the table's layout: it is closed and its fields go.
        table.Close();
        table.FieldDefs().Clear();
        table.DeleteTable();
      }
    }
    if (++entries > kmtMaxFields) {
      throw EMemTableError("Too many fielddefs. Please raise MT_MAX_FIELDS value.");
    }
    ReadFieldDef(def);
    if (redefine) DefineField(table, def, record_width);
  }
  r.ReadListEnd();
}

void TmtCustomBinaryStreamFormat::ReadFieldDef(StoredFieldDef& def) {
  TValueReader& r = *reader_;
  r.ReadString(def.name);
  r.ReadString(def.type_name);
  def.size = r.ReadInteger();
  r.ReadString(def.label);
  r.ReadString(def.edit_mask);
  def.display_width = r.ReadInteger();
  def.required = r.ReadBoolean();
  def.read_only = r.ReadBoolean();
  def.kind_name = "Data";
  if (file_version_ >= kVersionKindName) r.ReadString(def.kind_name);
  if (file_version_ >= kVersionTrailingString) r.ReadString(scratch_);
  // Checked also when the table keeps its own layout: a file of unknown types is not read.
  def.type = FieldTypeOf(def.type_name);
  def.kind = FieldKindOf(def.kind_name);
}

void TmtCustomBinaryStreamFormat::DefineField(TmtCustomMemTable& table, const StoredFieldDef& def,
                                              int64_t& record_width) {
  // Sizes outside what a definition holds come only from damaged files.
  if (def.size < 0 || def.size > std::numeric_limits<int16_t>::max()) InvalidPropertyValue();
  // Two fields of one name would share one value; only a damaged file has them.
  if (table.FieldDefs().IndexOf(def.name) >= 0) {
    throw EDatabaseError(FormatMessage("Duplicate field name '%s'", def.name.c_str()));
  }
  // A record wider than any archive's by far: a damaged file, which would otherwise make
  // every few bytes of input cost megabytes of memory.
  record_width += NativeFieldSize(def.type, def.size) + 1;
  if (record_width > kMaxRecordWidth) InvalidPropertyValue();
  const TFieldDef* field_def = table.FieldDefs().Add(def.name, def.type, def.size, def.required);
  TField* field = table.CreateFieldForDef(*field_def);
  field->SetFieldKind(def.kind);
  field->SetDisplayLabel(def.label);
  field->SetEditMask(def.edit_mask);
  field->SetReadOnly(def.read_only);
  field->SetDisplayWidth(def.display_width);
}

void TmtCustomBinaryStreamFormat::ReadIndexDefs(TmtCustomMemTable& table, bool redefine) {
  TValueReader& r = *reader_;
  r.ReadListBegin();
  std::string name, fields, again;
  while (!r.EndOfList()) {
    if (!index_defs_read_) {
      if (redefine) {
        table.DestroyIndexes();
        table.IndexDefs().Clear();
      }
      index_defs_read_ = true;
    }
    r.ReadString(name);
    r.ReadString(fields);
    r.ReadString(again);
    TIndexOptions options = 0;
    if (r.ReadBoolean()) options |= ixDescending;
    if (r.ReadBoolean()) options |= ixCaseInsensitive;
    r.ReadBoolean();
    if (r.ReadBoolean()) options |= ixUnique;
    if (!redefine) continue;
    if (table.IndexDefs().IndexOf(name) >= 0) {
      throw EDatabaseError(FormatMessage("Duplicate index name '%s'", name.c_str()));
    }
    table.IndexDefs().Add(name, fields, options);
  }
  r.ReadListEnd();
}

void TmtCustomBinaryStreamFormat::PresizeRecordList(TmtCustomMemTable& table, int field_count) {
  TmtCommon& store = table.Common();
  const int64_t data_size = store.DataRecordSize();
  if (data_size <= 0) return;
  int64_t estimate = stream_size_ / data_size;
  // The stream size says nothing about how many records a damaged or hostile file holds; no
  // record entry can be shorter than its markers and one byte per value.
  const int64_t min_entry =
      (file_version_ >= kVersionRecordLists ? 4 : 0) + static_cast<int64_t>(field_count);
  estimate = std::min(estimate, reader_->BytesLeft() / std::max<int64_t>(1, min_entry));
  const int64_t capacity =
      std::min<int64_t>(store.RecordCount() + estimate / 50 + estimate, kMaxPresizedRecords);
  if (capacity > store.Capacity()) store.SetCapacity(static_cast<int>(capacity));
}

void TmtCustomBinaryStreamFormat::ReadField(TmtCustomMemTable& table, const FieldCodec& c,
                                            TmtRecord* record) {
  // A null field needs nothing: the record is fresh, so the field is already clear.
  if (file_version_ >= kVersionNullMarkers && reader_->ReadBoolean()) return;
  if (c.kind == FieldCodec::kSlow || c.kind == FieldCodec::kDate || c.kind == FieldCodec::kTime ||
      c.kind == FieldCodec::kDateTime) {
    ReadFieldValue(table, *c.field);
  } else if (c.kind == FieldCodec::kVarString) {
    ReadVarString(table.Common(), c, record);
  } else {
    ReadNativeValue(table, c, record->Data() + c.offset);
  }
}

// What a write of the text through the field stores: the text up to its first NUL, cut to
// the field's size, with a NUL after it.
void TmtCustomBinaryStreamFormat::ReadVarString(TmtCommon& store, const FieldCodec& c,
                                                TmtRecord* record) {
  const std::string_view text = reader_->ReadStringView(scratch_);
  size_t n = std::min(text.size(), static_cast<size_t>(c.size));
  if (const void* nul = std::memchr(text.data(), 0, n)) {
    n = static_cast<size_t>(static_cast<const char*>(nul) - text.data());
  }
  const TmtBlockRef ref = store.NewVarLengthBlock(static_cast<int32_t>(n + 1));
  TmtVarLengthBlock* block = store.VarLengthBlock(ref);
  if (n > 0) std::memcpy(block->Bytes(), text.data(), n);
  block->Bytes()[n] = 0;
  store.SetVarLengthBlock(record, c.field_no, ref);
}

void TmtCustomBinaryStreamFormat::ReadNativeValue(TmtCustomMemTable& table, const FieldCodec& c,
                                                  uint8_t* p) {
  TValueReader& r = *reader_;
  switch (c.kind) {
    case FieldCodec::kString: {
      const std::string_view text = r.ReadStringView(scratch_);
      const size_t n = std::min(text.size(), static_cast<size_t>(c.size));
      if (n > 0) std::memcpy(p + 1, text.data(), n);
      p[1 + n] = 0;
      break;
    }
    case FieldCodec::kSmallint:
    case FieldCodec::kWord: {
      const int32_t v = r.ReadInteger();
      const bool fits = c.kind == FieldCodec::kSmallint ? Fits<int16_t>(v) : Fits<uint16_t>(v);
      if (!fits) {
        c.field->SetAsInteger(v);  // out of range: the field layer reports it
        return;
      }
      if (c.kind == FieldCodec::kSmallint) {
        StoreNative(p, static_cast<int16_t>(v));
      } else {
        StoreNative(p, static_cast<uint16_t>(v));
      }
      break;
    }
    case FieldCodec::kInteger:
    case FieldCodec::kAutoInc: {
      const int32_t v = r.ReadInteger();
      StoreNative(p, v);
      if (c.kind == FieldCodec::kAutoInc) RaiseAutoIncMax(table, v);
      break;
    }
    case FieldCodec::kBoolean:
      StoreNative(p, static_cast<int16_t>(r.ReadBoolean() ? 1 : 0));
      break;
    case FieldCodec::kFloat:
      StoreNative(p, r.ReadFloat());
      break;
    case FieldCodec::kSlow:
    case FieldCodec::kVarString:
    case FieldCodec::kDate:
    case FieldCodec::kTime:
    case FieldCodec::kDateTime:
      return;
  }
  p[0] = 2;
}

void TmtCustomBinaryStreamFormat::ReadFieldValue(TmtCustomMemTable& table, TField& f) {
  TValueReader& r = *reader_;
  switch (f.DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
      f.SetAsInteger(r.ReadInteger());
      break;
    case ftAutoInc: {
      const int32_t v = r.ReadInteger();
      f.SetAsInteger(v);
      RaiseAutoIncMax(table, v);
      break;
    }
    case ftBoolean:
      f.SetAsBoolean(r.ReadBoolean());
      break;
    case ftFloat:
      f.SetAsFloat(r.ReadFloat());
      break;
    case ftCurrency:
    case ftBCD:
      f.SetAsCurrency(RoundCurrency(r.ReadFloat()));
      break;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const double v = r.ReadFloat();
      if (DateTimeReadsAsNull(v)) break;
      // Any date a field holds is taken, years before 1 and after 9999 included; a value no
      // date can be made of (NaN, infinite, millions of years away) is damage.
      if (!IsValidDateTime(v)) InvalidPropertyValue();
      f.SetAsDateTime(v);
      break;
    }
    case ftBytes:
    case ftVarBytes:
      r.ReadString(scratch_);
      scratch_.resize(static_cast<size_t>(f.DataSize()), '\0');
      f.SetData(scratch_.data());
      break;
    default:  // strings stored apart, blobs
      r.ReadString(scratch_);
      f.SetAsString(scratch_);
      break;
  }
}

void TmtCustomBinaryStreamFormat::LoadData(TmtCustomMemTable& table) {
  TValueReader& r = *reader_;
  if (!table.Active()) table.Open();
  // Field objects accept values only in an editing state; the records are filled through
  // the table's OverrideRecord.
  table.EnterLoadState();
  Finally leave([&] {
    table.SetOverrideRecord(nullptr);
    table.LeaveLoadState();
  });
  TmtCommon& store = table.Common();

  table.ResetAutoInc();
  const int field_count = table.FieldCount();
  if (store.DataRecordSize() > 0) PresizeRecordList(table, field_count);
  table.SetLoadCount(0);
  table.SetLoadedCompletely(true);
  records_read_ = 0;
  const std::vector<FieldCodec> codecs = MakeCodecs(table);
  const int load_limit = table.LoadLimit();

  r.ReadListBegin();
  while (!r.EndOfList()) {
    progress_counter_ = (progress_counter_ + 1) % 100;
    if (progress_counter_ == 0 && stream_size_ > 0) {
      table.Progress(static_cast<int>(static_cast<double>(r.Position()) /
                                      static_cast<double>(stream_size_) * 100.0),
                     mtpcLoad);
    }
    if (load_limit > 0 && table.LoadCount() >= load_limit) {
      // The rest of the record section stays unread; the load completes normally.
      table.SetLoadedCompletely(false);
      return;
    }
    ReadRecord(table, codecs);
  }
  r.ReadListEnd();
  if (ReadsWholeStream()) CheckNothingFollows();
}

// Nothing follows the record section of a table image. A file that goes on after it was
// damaged: a changed version number or list tag can end the sections early, and the rest of
// the records would be lost without a word.
void TmtCustomBinaryStreamFormat::CheckNothingFollows() {
  if (reader_->AtEndOfStream()) return;
  throw EReadError(FormatMessage("Invalid stream format: the table ends after %lld of %lld bytes",
                                 static_cast<long long>(reader_->Position()),
                                 static_cast<long long>(WorkStream()->Size())));
}

void TmtCustomBinaryStreamFormat::ReadRecord(TmtCustomMemTable& table,
                                             const std::vector<FieldCodec>& codecs) {
  TValueReader& r = *reader_;
  TmtCommon& store = table.Common();
  const bool record_lists = file_version_ >= kVersionRecordLists;
  PendingRecord pending(store);
  TmtRecord* version = pending.AllocNewest();
  table.SetOverrideRecord(version);
  ++records_read_;
  const FieldCodec* reading = nullptr;  // the field being read, for the error's context
  try {
    if (record_lists) r.ReadListBegin();
    for (bool newest = true;; newest = false) {
      reading = nullptr;
      if (record_lists) {
        const int32_t status = r.ReadInteger();
        if (status < usUnmodified || status > usDeleted) InvalidPropertyValue();
        version->VersionStatus = static_cast<TUpdateStatus>(status);
      }
      for (size_t i = 0; i < codecs.size(); ++i) {
        reading = &codecs[i];
        ReadField(table, codecs[i], version);
        if (newest && table.OnLoadField) {
          table.OnLoadField(&table, static_cast<int>(i), codecs[i].field);
        }
      }
      reading = nullptr;
      if (!record_lists || r.EndOfList()) break;
      TmtRecord* older = store.AllocStoreRecord();
      older->RecordFlags |= kmtrfInTable;
      version->OlderVersion = older;
      version = older;
      table.SetOverrideRecord(version);
    }
    if (record_lists) r.ReadListEnd();
  } catch (Exception& error) {
    // Rethrown as it is (same class, same message), with the place it arose.
    ErrorContext& context = error.Context();
    if (context.record == 0) {
      context.record = records_read_;
      if (reading != nullptr) context.field = reading->field->FieldName();
    }
    throw;
  }

  TmtRecord* record = pending.Newest();
  table.SetOverrideRecord(record);
  bool accept = true;
  if (table.OnLoadRecord) table.OnLoadRecord(&table, accept);
  table.SetOverrideRecord(nullptr);
  if (!accept) return;  // `pending` frees the record with its versions
  store.AppendLoadedRecord(record);
  pending.Release();
  if (record->VersionStatus == usDeleted) {
    store.SetMarkedDeletedCount(store.MarkedDeletedCount() + 1);
  }
  table.SetLoadCount(table.LoadCount() + 1);
}

void TmtCustomBinaryStreamFormat::AfterLoad(TmtCustomMemTable& table) {
  bool indexes_recreated = false;
  RunEach(
      [&] {
        if (reader_ == nullptr) return;
        reader_->Release();  // the stream now stands just after the last consumed byte
        reader_.reset();
      },
      [&] {
        if (!index_defs_read_ || !table.Active()) return;
        indexes_recreated = true;
        table.CreateIndexes();
      },
      [&] {
        index_defs_read_ = false;
        table.SetOverrideRecord(nullptr);
      },
      [&] { TmtCustomStreamFormat::AfterLoad(table); },
      [&] {
        // New indexes leave the row-order index current. The index the table names is chosen
        // again, as when it opens: the master/detail link and saves in index order rely on it.
        if (indexes_recreated) table.ApplyIndexSelection();
      });
}

}  // namespace qp
