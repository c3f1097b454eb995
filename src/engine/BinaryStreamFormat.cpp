#include "engine/BinaryStreamFormat.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/MemTable.h"
#include "engine/ValueReader.h"
#include "engine/ValueWriter.h"
#include "platform/Exceptions.h"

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

[[noreturn]] void InvalidPropertyValue() { throw EReadError("Invalid property value"); }

// Currency values travel as floats rounded to four decimal places; reading takes them back to
// whole ten-thousandths, ties to even (the default rounding mode of nearbyint).
double RoundCurrency(double value) {
  const double scaled = value * 10000.0;
  if (!std::isfinite(scaled) || std::fabs(scaled) > 9.0e18) return value;
  return std::nearbyint(scaled) / 10000.0;
}

// A date-time value the field layer can take: finite and between 0001-01-01 and 9999-12-31.
bool IsValidDateTime(double value) {
  return std::isfinite(value) && value > -693594.0 && value < 2958466.0;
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
  TmtRecord* AllocNewest() { return newest_ = store_._InternalAllocRecord(); }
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

// Holds the table in the state in which field objects accept values, for one LoadData.
class LoadStateScope {
 public:
  explicit LoadStateScope(TmtCustomMemTable& table) : table_(table) { table_.EnterLoadState(); }
  ~LoadStateScope() {
    table_.SetOverrideRecord(nullptr);
    try {
      table_.LeaveLoadState();
    } catch (...) {
    }
  }
  LoadStateScope(const LoadStateScope&) = delete;
  LoadStateScope& operator=(const LoadStateScope&) = delete;

 private:
  TmtCustomMemTable& table_;
};

}  // namespace

// How one field travels. The fast kinds read and write the native value in the record's fixed
// part directly (what a field write does for an in-place field, minus the checks a load
// switches off anyway); kSlow goes through the field object.
struct TmtCustomBinaryStreamFormat::FieldCodec {
  enum Kind { kSlow, kString, kSmallint, kInteger, kWord, kAutoInc, kBoolean, kFloat };
  Kind kind = kSlow;
  TField* field = nullptr;
  int offset = 0;  // of the indicator byte in the data area (fast kinds)
  int size = 0;    // of a string field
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
    if (no <= 0 || no > store.FieldCount() || c.field->FieldKind() != fkData ||
        store.IsVarLengthField(no)) {
      continue;
    }
    c.offset = store.FieldOffset(no - 1);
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

void TmtCustomBinaryStreamFormat::WriteField(const FieldCodec& c, TmtRecord* record) {
  TValueWriter& w = *writer_;
  if (c.kind != FieldCodec::kSlow) {
    const uint8_t* p = record->Data + c.offset;
    const bool is_null = p[0] == 0;
    w.WriteBoolean(is_null);
    if (is_null) return;
    ++p;
    switch (c.kind) {
      case FieldCodec::kString: {
        const auto* text = reinterpret_cast<const char*>(p);
        w.WriteString(std::string_view(text, strnlen(text, static_cast<size_t>(c.size))));
        return;
      }
      case FieldCodec::kSmallint: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        w.WriteInteger(v);
        return;
      }
      case FieldCodec::kInteger:
      case FieldCodec::kAutoInc: {
        int32_t v;
        std::memcpy(&v, p, sizeof v);
        w.WriteInteger(v);
        return;
      }
      case FieldCodec::kWord: {
        uint16_t v;
        std::memcpy(&v, p, sizeof v);
        w.WriteInteger(v);
        return;
      }
      case FieldCodec::kBoolean: {
        int16_t v;
        std::memcpy(&v, p, sizeof v);
        w.WriteBoolean(v != 0);
        return;
      }
      case FieldCodec::kFloat: {
        double v;
        std::memcpy(&v, p, sizeof v);
        w.WriteFloat(v);
        return;
      }
      case FieldCodec::kSlow:
        break;
    }
  }

  TField* f = c.field;
  const bool is_null = f->IsNull();
  w.WriteBoolean(is_null);
  if (is_null) return;
  switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftAutoInc:
      w.WriteInteger(f->AsInteger());
      break;
    case ftBoolean:
      w.WriteBoolean(f->AsBoolean());
      break;
    case ftFloat:
      w.WriteFloat(f->AsFloat());
      break;
    case ftCurrency:
    case ftBCD:
      w.WriteFloat(RoundCurrency(f->AsCurrency()));
      break;
    case ftDate:
    case ftTime:
    case ftDateTime:
      w.WriteFloat(f->AsDateTime());
      break;
    case ftBytes:
    case ftVarBytes: {
      scratch_.assign(static_cast<size_t>(f->DataSize()), '\0');
      f->GetData(scratch_.data());
      w.WriteString(scratch_);
      break;
    }
    default:  // strings, blobs: their text or content
      w.WriteString(f->AsString());
      break;
  }
}

void TmtCustomBinaryStreamFormat::SaveData(TmtCustomMemTable& table) {
  TValueWriter& w = *writer_;
  TmtCommon& store = table.Common();
  const std::vector<int>& selection = SaveFields();
  std::vector<FieldCodec> codecs = MakeCodecs(table);
  std::vector<const FieldCodec*> written;
  for (size_t i = 0; i < codecs.size(); ++i) {
    if (selection[i] >= 0) written.push_back(&codecs[i]);
  }
  const bool has_calc_fields = table.CalcFieldsSize() > 0;
  const bool save_deltas = sfDeltas.Contains(sfSaveDeltas);
  const bool only_changed = !sfData.Contains(sfSaveData);
  const bool filter_deltas = !sfDontFilterDeltas.Contains(sfSaveDontFilterDeltas);
  // What the record filter looks at cannot change while the save holds the table's lock, so
  // an unfiltered table need not ask for every record.
  const bool filtered = table.IsFiltered();

  table.SetSaveCount(0);
  table.SetSavedCompletely(true);
  w.WriteListBegin();

  const std::vector<TmtRecord*>& sequence =
      sfUsingIndex.Contains(sfSaveUsingIndex) ? table.CurrentRecords() : store.Records();
  const size_t n = sequence.size();
  const int save_limit = table.SaveLimit();
  for (size_t p = 0; p < n; ++p) {
    if (save_limit > 0 && table.SaveCount() >= save_limit) {
      table.SetSavedCompletely(false);
      break;
    }
    if (p % 100 == 0) {
      table.Progress(static_cast<int>(static_cast<double>(p) / static_cast<double>(n) * 100.0),
                     mtpcSave);
    }
    TmtRecord* record = sequence[p];
    if (record == nullptr) continue;

    table.SetOverrideRecord(record);
    if (has_calc_fields) table.CalculateRecordFields(record);
    if (filtered && !table.FilterRecord(record, false)) continue;
    if (table.OnSaveRecord) {
      bool accept = true;
      table.OnSaveRecord(&table, accept);
      if (!accept) continue;
    }
    if (only_changed && record->VersionStatus == usUnmodified) continue;
    if (filter_deltas && record->VersionStatus == usDeleted) {
      const TmtRecord* oldest = record;
      while (oldest->OlderVersion != nullptr) oldest = oldest->OlderVersion;
      if (oldest->VersionStatus == usInserted) continue;  // inserted and deleted again
    }

    w.WriteListBegin();
    bool newest = true;
    for (TmtRecord* version = record; version != nullptr;
         version = save_deltas ? version->OlderVersion : nullptr) {
      table.SetOverrideRecord(version);
      w.WriteInteger(version->VersionStatus);
      for (const FieldCodec* c : written) {
        if (newest && table.OnSaveField) table.OnSaveField(&table, c->field->Index(), c->field);
        WriteField(*c, version);
      }
      newest = false;
    }
    w.WriteListEnd();
    table.SetSaveCount(table.SaveCount() + 1);
  }
  table.SetOverrideRecord(nullptr);
  w.WriteListEnd();
}

void TmtCustomBinaryStreamFormat::AfterSave(TmtCustomMemTable& table) {
  // The writer's buffer is flushed even after a failure, so the stream holds what was written;
  // the framework's finishing runs whatever the flush does.
  std::exception_ptr failure;
  if (writer_ != nullptr) {
    try {
      writer_->FlushBuffer();
    } catch (...) {
      failure = std::current_exception();
    }
    writer_.reset();
  }
  table.SetOverrideRecord(nullptr);
  try {
    TmtCustomStreamFormat::AfterSave(table);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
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

namespace {
// The widest record a loaded layout may have. The archive's widest is a few kilobytes.
constexpr int64_t kMaxRecordWidth = int64_t{1} << 20;
}  // namespace

void TmtCustomBinaryStreamFormat::LoadDef(TmtCustomMemTable& table) {
  TValueReader& r = *reader_;
  const bool redefine = sfDef.Contains(sfLoadDef);
  const int32_t v = file_version_;
  bool seen_entry = false;

  auto read_definitions = [&] {
    r.ReadListBegin();
    int entries = 0;
    std::string name, type_name, label, edit_mask, kind_name;
    int64_t record_width = 0;
    while (!r.EndOfList()) {
      if (!seen_entry) {
        if (redefine) {
          table.Close();
          table.FieldDefs().Clear();
          table.DeleteTable();
        }
        seen_entry = true;
      }
      if (++entries > kmtMaxFields) {
        throw EMemTableError("Too many fielddefs. Please raise MT_MAX_FIELDS value.");
      }
      r.ReadString(name);
      r.ReadString(type_name);
      const int32_t size = r.ReadInteger();
      r.ReadString(label);
      r.ReadString(edit_mask);
      const int32_t display_width = r.ReadInteger();
      const bool required = r.ReadBoolean();
      const bool read_only = r.ReadBoolean();
      kind_name = "Data";
      if (v >= kVersionKindName) r.ReadString(kind_name);
      if (v >= kVersionTrailingString) r.ReadString(scratch_);

      const auto type_it = std::find_if(FieldTypeNames.begin(), FieldTypeNames.end(),
                                        [&](const char* n) { return type_name == n; });
      const auto type = static_cast<TFieldType>(type_it - FieldTypeNames.begin());
      if (type_it == FieldTypeNames.end() || !IsSupportedFieldType(type)) {
        throw EMemTableError(FormatMessage("Unknown field type (%s)", type_name.c_str()));
      }
      const auto kind_it = std::find_if(FieldKindNames.begin(), FieldKindNames.end(),
                                        [&](const char* n) { return kind_name == n; });
      const auto kind = kind_it == FieldKindNames.end()
                            ? fkData
                            : static_cast<TFieldKind>(kind_it - FieldKindNames.begin());

      if (redefine) {
        // Sizes outside what a definition holds come only from damaged files.
        if (size < 0 || size > std::numeric_limits<int16_t>::max()) InvalidPropertyValue();
        // Two fields of one name would share one value; only a damaged file has them.
        if (table.FieldDefs().IndexOf(name) >= 0) {
          throw EDatabaseError(FormatMessage("Duplicate field name '%s'", name.c_str()));
        }
        // A record wider than any archive's by far: a damaged file, which would otherwise make
        // every few bytes of input cost megabytes of memory.
        record_width += NativeFieldSize(type, size) + 1;
        if (record_width > kMaxRecordWidth) InvalidPropertyValue();
        const TFieldDef* def = table.FieldDefs().Add(name, type, size, required);
        TField* field = table.CreateFieldForDef(*def);
        field->SetFieldKind(kind);
        field->SetDisplayLabel(label);
        field->SetEditMask(edit_mask);
        field->SetReadOnly(read_only);
        field->SetDisplayWidth(display_width);
      }
    }
    r.ReadListEnd();

    if (v >= kVersionIndexDefs) {
      r.ReadListBegin();
      bool first = true;
      std::string index_name, fields, again;
      while (!r.EndOfList()) {
        if (first) {
          if (redefine) {
            table.DestroyIndexes();
            table.IndexDefs().Clear();
          }
          index_defs_read_ = true;
          first = false;
        }
        r.ReadString(index_name);
        r.ReadString(fields);
        r.ReadString(again);
        TIndexOptions options = 0;
        if (r.ReadBoolean()) options |= ixDescending;
        if (r.ReadBoolean()) options |= ixCaseInsensitive;
        r.ReadBoolean();
        if (r.ReadBoolean()) options |= ixUnique;
        if (redefine) {
          if (table.IndexDefs().IndexOf(index_name) >= 0) {
            throw EDatabaseError(FormatMessage("Duplicate index name '%s'", index_name.c_str()));
          }
          table.IndexDefs().Add(index_name, fields, options);
        }
      }
      r.ReadListEnd();
    }
  };

  // Whatever happened above, a table whose definitions were replaced is reopened with the
  // fields made so far; when none could be made it stays closed and the error tells why.
  auto reopen = [&] {
    if (seen_entry && !table.Active() && table.FieldCount() > 0) table.Open();
  };
  try {
    read_definitions();
  } catch (...) {
    try {
      reopen();
    } catch (...) {
    }
    if (!redefine) index_defs_read_ = false;
    throw;
  }
  reopen();
  if (!redefine) index_defs_read_ = false;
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
  TValueReader& r = *reader_;
  if (file_version_ >= kVersionNullMarkers && r.ReadBoolean()) {
    // Null. The record is fresh, so the field is already clear.
    return;
  }
  uint8_t* p = record->Data + c.offset;
  switch (c.kind) {
    case FieldCodec::kString: {
      const std::string_view text = r.ReadStringView(scratch_);
      const size_t n = std::min(text.size(), static_cast<size_t>(c.size));
      if (n > 0) std::memcpy(p + 1, text.data(), n);
      p[1 + n] = 0;
      p[0] = 2;
      return;
    }
    case FieldCodec::kSmallint: {
      const int32_t v = r.ReadInteger();
      if (v < std::numeric_limits<int16_t>::min() || v > std::numeric_limits<int16_t>::max()) {
        c.field->SetAsInteger(v);  // out of range: the field layer reports it
        return;
      }
      const auto n = static_cast<int16_t>(v);
      std::memcpy(p + 1, &n, sizeof n);
      p[0] = 2;
      return;
    }
    case FieldCodec::kWord: {
      const int32_t v = r.ReadInteger();
      if (v < 0 || v > std::numeric_limits<uint16_t>::max()) {
        c.field->SetAsInteger(v);
        return;
      }
      const auto n = static_cast<uint16_t>(v);
      std::memcpy(p + 1, &n, sizeof n);
      p[0] = 2;
      return;
    }
    case FieldCodec::kInteger:
    case FieldCodec::kAutoInc: {
      const int32_t v = r.ReadInteger();
      std::memcpy(p + 1, &v, sizeof v);
      p[0] = 2;
      if (c.kind == FieldCodec::kAutoInc && v > table.Common().AutoIncMax()) {
        table.Common().SetAutoIncMax(v);
      }
      return;
    }
    case FieldCodec::kBoolean: {
      const int16_t v = r.ReadBoolean() ? 1 : 0;
      std::memcpy(p + 1, &v, sizeof v);
      p[0] = 2;
      return;
    }
    case FieldCodec::kFloat: {
      const double v = r.ReadFloat();
      std::memcpy(p + 1, &v, sizeof v);
      p[0] = 2;
      return;
    }
    case FieldCodec::kSlow:
      break;
  }

  TField* f = c.field;
  switch (f->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord: {
      f->SetAsInteger(r.ReadInteger());
      break;
    }
    case ftAutoInc: {
      const int32_t v = r.ReadInteger();
      f->SetAsInteger(v);
      if (v > table.Common().AutoIncMax()) table.Common().SetAutoIncMax(v);
      break;
    }
    case ftBoolean:
      f->SetAsBoolean(r.ReadBoolean());
      break;
    case ftFloat:
      f->SetAsFloat(r.ReadFloat());
      break;
    case ftCurrency:
    case ftBCD:
      f->SetAsCurrency(RoundCurrency(r.ReadFloat()));
      break;
    case ftDate:
    case ftTime:
    case ftDateTime: {
      const double v = r.ReadFloat();
      if (v == 0.0) break;  // 30 December 1899 (or midnight) reads as null
      if (!IsValidDateTime(v)) InvalidPropertyValue();
      f->SetAsDateTime(v);
      break;
    }
    case ftBytes:
    case ftVarBytes: {
      r.ReadString(scratch_);
      scratch_.resize(static_cast<size_t>(f->DataSize()), '\0');
      f->SetData(scratch_.data());
      break;
    }
    default:  // strings stored apart, blobs
      r.ReadString(scratch_);
      f->SetAsString(scratch_);
      break;
  }
}

void TmtCustomBinaryStreamFormat::LoadData(TmtCustomMemTable& table) {
  TValueReader& r = *reader_;
  const int32_t v = file_version_;
  if (!table.Active()) table.Open();
  LoadStateScope load_state(table);
  TmtCommon& store = table.Common();

  table.ResetAutoInc();
  const int field_count = table.FieldCount();
  if (store.DataRecordSize() > 0) PresizeRecordList(table, field_count);
  table.SetLoadCount(0);
  table.SetLoadedCompletely(true);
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

    PendingRecord pending(store);
    TmtRecord* version = pending.AllocNewest();
    table.SetOverrideRecord(version);
    if (v >= kVersionRecordLists) r.ReadListBegin();
    for (bool newest = true;; newest = false) {
      if (v >= kVersionRecordLists) {
        const int32_t status = r.ReadInteger();
        if (status < usUnmodified || status > usDeleted) InvalidPropertyValue();
        version->VersionStatus = static_cast<TUpdateStatus>(status);
      }
      for (int i = 0; i < field_count; ++i) {
        ReadField(table, codecs[static_cast<size_t>(i)], version);
        if (newest && table.OnLoadField) table.OnLoadField(&table, i, table.Fields(i));
      }
      if (v < kVersionRecordLists || r.EndOfList()) break;
      TmtRecord* older = store._InternalAllocRecord();
      older->RecordFlags |= kmtrfInTable;
      version->OlderVersion = older;
      version = older;
      table.SetOverrideRecord(version);
    }
    if (v >= kVersionRecordLists) r.ReadListEnd();

    TmtRecord* record = pending.Newest();
    table.SetOverrideRecord(record);
    bool accept = true;
    if (table.OnLoadRecord) table.OnLoadRecord(&table, accept);
    table.SetOverrideRecord(nullptr);
    if (!accept) continue;  // `pending` frees the record with its versions
    store.AppendLoadedRecord(record);
    pending.Release();
    if (record->VersionStatus == usDeleted) {
      store.SetMarkedDeletedCount(store.MarkedDeletedCount() + 1);
    }
    table.SetLoadCount(table.LoadCount() + 1);
  }
  r.ReadListEnd();
}

void TmtCustomBinaryStreamFormat::AfterLoad(TmtCustomMemTable& table) {
  std::exception_ptr failure;
  if (reader_ != nullptr) {
    reader_->Release();  // the stream now stands just after the last consumed byte
    reader_.reset();
  }
  try {
    if (index_defs_read_ && table.Active()) table.CreateIndexes();
  } catch (...) {
    failure = std::current_exception();
  }
  index_defs_read_ = false;
  table.SetOverrideRecord(nullptr);
  try {
    TmtCustomStreamFormat::AfterLoad(table);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  if (failure) std::rethrow_exception(failure);
}

}  // namespace qp
