// Values copied from one table's record into another's: the import's record copy, where the
// field layer's two calls per value (each under its store's lock, each through a full-width
// buffer) cost more than the values themselves.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "engine/Fields.h"
#include "engine/MemTable.h"
#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace qp {

namespace {

bool IsInteger(const TField& field) {
  const TFieldType type = field.DataType();
  return (type == ftSmallint || type == ftInteger || type == ftWord) &&
         dynamic_cast<const TIntegerField*>(&field) != nullptr;
}

}  // namespace

bool TmtValueCopier::Accepts(const TField& source, const TField& target) {
  if (source.DataType() != target.DataType()) {
    return IsInteger(source) && IsInteger(target);
  }
  return source.DataType() == ftString || source.DataSize() == target.DataSize();
}

void TmtCustomMemTable::CopyValues(TmtCustomMemTable& source, std::span<const TmtValueCopy> pairs) {
  TmtValueCopier(source, *this, pairs).Copy();
}

TmtValueCopier::TmtValueCopier(TmtCustomMemTable& source, TmtCustomMemTable& target,
                               std::span<const TmtValueCopy> pairs)
    : source_(source), target_(target) {
  TmtCommon& from = *source.common_;
  TmtCommon& to = *target.common_;
  // Target first, then source: the order Copy takes them in (it runs inside an append, which
  // holds the target). The same two stores locked in both orders could deadlock two threads.
  TmtLockGuard target_guard(to);
  TmtLockGuard source_guard(from);
  steps_.reserve(pairs.size());
  for (const TmtValueCopy& pair : pairs) {
    const TField& s = *pair.source;
    TField& t = *pair.target;
    if (!Accepts(s, t)) {
      throw EDatabaseError(FormatMessage("Cannot copy field '%s' into field '%s' of another type",
                                         s.DisplayName().c_str(), t.DisplayName().c_str()));
    }
    Step step{};
    step.kind = Step::kFieldLayer;
    step.source = &s;
    step.target = &t;
    step.source_no = s.FieldNo();
    step.target_no = t.FieldNo();
    step.validates = t.FieldKind() <= fkInternalCalc;
    // Values the store keeps itself, unpacked, in a field that is not calculated, go straight
    // from record to record; the rest through the field layer.
    const bool direct =
        step.source_no > 0 && step.target_no > 0 && !t.IsBlob() &&
        !(from.IsVarLengthField(step.source_no) && from.IsCompressedField(step.source_no)) &&
        !(to.IsVarLengthField(step.target_no) && to.IsCompressedField(step.target_no));
    if (direct) {
      step.source_at = from.FieldOffset(step.source_no - 1);
      step.target_at = to.FieldOffset(step.target_no - 1);
      step.source_block = from.IsVarLengthField(step.source_no);
      step.target_block = to.IsVarLengthField(step.target_no);
      step.size = static_cast<size_t>(t.DataSize());
      const bool same_size = s.DataSize() == t.DataSize();
      if (s.DataType() != t.DataType()) {
        step.kind = Step::kInteger;
        step.integer_target = static_cast<const TIntegerField*>(&t);
      } else if (!step.source_block && !step.target_block && same_size) {
        step.kind = Step::kInPlace;
      } else if (t.DataType() == ftString) {
        step.kind = Step::kText;
        // What the source field reads: its whole buffer when the sizes match (GetData then
        // SetData), else its declared length (AsString then SetAsString, which cuts).
        step.readable = static_cast<size_t>(same_size ? s.DataSize() : s.Size());
        step.target_size = static_cast<size_t>(t.Size());
      }
    }
    steps_.push_back(step);
  }
}

void TmtValueCopier::Copy() {
  TmtCustomMemTable& t = target_;
  if (!t.cursor_open_) throw EDatabaseError("Cannot perform this operation on a closed dataset");
  TmtLockGuard guard(*t.common_);
  const TDataSetState state = t.State();
  if (state != dsEdit && state != dsInsert) throw EDatabaseError("Dataset is not in edit mode.");
  TmtRecord* record = t.ActiveRecordForFields();
  if (record == nullptr) return;
  TmtLockGuard source_guard(*source_.common_);
  TmtRecord* from = source_.cursor_open_ ? source_.ActiveRecordForFields() : nullptr;
  for (const Step& step : steps_) {
    TField& field = *step.target;
    if (!t.ignore_read_only_ && (t.read_only_ || field.ReadOnly())) {
      throw EDatabaseError(FormatMessage("Field %s is read only", field.DisplayName().c_str()));
    }
    const bool has_value =
        step.kind != Step::kFieldLayer && from != nullptr && from->Data()[step.source_at] != 0;
    if (step.kind == Step::kFieldLayer) {
      t.CopyValue(source_, from, *step.source, record, field);
    } else if (!has_value) {
      if (step.validates) field.Validate(nullptr);
      t.StoreFieldValue(record, &field, nullptr);
    } else if (step.kind == Step::kInteger) {
      CopyInteger(step, from->Data() + step.source_at + 1, record);
    } else if (step.kind == Step::kInPlace) {
      const uint8_t* value = from->Data() + step.source_at;
      if (step.validates) field.Validate(value + 1);
      uint8_t* p = record->Data() + step.target_at;
      p[0] = 2;
      std::memcpy(p + 1, value + 1, step.size);
      t.common_->FieldFlags(step.target_no - 1) |= kmtffModified;
    } else {
      CopyText(step, from, record);
    }
    t.DataEvent(deFieldChange, &field);
  }
}

void TmtValueCopier::CopyText(const Step& step, TmtRecord* from, TmtRecord* record) {
  TmtCommon& origin = *source_.common_;
  TmtCommon& store = *target_.common_;
  // The text up to its first NUL within what the source reads, cut to the target's length.
  std::string_view text;
  if (step.source_block) {
    if (const TmtVarLengthBlock* block = origin.GetVarLengthBlock(from, step.source_no)) {
      const auto* bytes = reinterpret_cast<const char*>(block->Bytes());
      const size_t limit = std::min(static_cast<size_t>(block->Length()), step.readable);
      text = std::string_view(bytes, strnlen(bytes, limit));
    }
  } else {
    const auto* bytes = reinterpret_cast<const char*>(from->Data() + step.source_at + 1);
    text = std::string_view(bytes, strnlen(bytes, step.readable));
  }
  text = text.substr(0, step.target_size);

  if (step.target_block) {
    // The block is the value as SetData keeps it (the text and its NUL); the field's hook sees
    // it before the record does.
    const TmtBlockRef copy = store.NewVarLengthBlock(static_cast<int32_t>(text.size() + 1));
    uint8_t* bytes = store.VarLengthBlock(copy)->Bytes();
    if (!text.empty()) std::memcpy(bytes, text.data(), text.size());
    bytes[text.size()] = 0;
    if (step.validates) {
      try {
        step.target->Validate(bytes);
      } catch (...) {
        store.FreeVarLengthBlock(copy);
        throw;
      }
    }
    store.SetVarLengthBlock(record, step.target_no, copy);
  } else {
    // In place the value fills the field's width: the text, then zeroes.
    std::vector<char>& buffer = target_.copy_scratch_;
    buffer.assign(step.size, '\0');
    if (!text.empty()) std::memcpy(buffer.data(), text.data(), text.size());
    if (step.validates) step.target->Validate(buffer.data());
    uint8_t* p = record->Data() + step.target_at;
    p[0] = 2;
    std::memcpy(p + 1, buffer.data(), step.size);
  }
  store.FieldFlags(step.target_no - 1) |= kmtffModified;
}

void TmtValueCopier::CopyInteger(const Step& step, const uint8_t* value, TmtRecord* record) {
  TField& field = *step.target;
  const int32_t v = IntegerFromNative(step.source->DataType(), value);
  if (!step.integer_target->Holds(v)) {
    // The field reports a value out of its range in its own words.
    field.SetAsInteger(v);
    return;
  }
  uint8_t native[4] = {};
  IntegerToNative(field.DataType(), v, native);
  if (step.validates) field.Validate(native);
  uint8_t* p = record->Data() + step.target_at;
  p[0] = 2;
  std::memcpy(p + 1, native, step.size);
  target_.common_->FieldFlags(step.target_no - 1) |= kmtffModified;
}

void TmtCustomMemTable::CopyValue(TmtCustomMemTable& source, TmtRecord* from,
                                  const TField& source_field, TmtRecord* record, TField& field) {
  const bool validates = field.FieldKind() <= fkInternalCalc;
  const uint8_t* value =
      from != nullptr ? source.common_->GetFieldPointer(from, &source_field) : nullptr;
  if (value == nullptr || value[0] == 0) {
    if (validates) field.Validate(nullptr);
    StoreFieldValue(record, &field, nullptr);
    return;
  }
  if (field.IsBlob()) {
    const std::string bytes = source.GetBlobData(&source_field);
    const TmtBlockRef copy = bytes.empty() ? kmtNoBlock
                                           : common_->MakeVarLengthBlock(
                                                 bytes.data(), static_cast<int32_t>(bytes.size()));
    common_->SetVarLengthBlock(record, field.FieldNo(), copy);
    common_->FieldFlags(field.FieldNo() - 1) |= kmtffModified;
    return;
  }
  // The source's buffer as GetData fills it; a text of another size is cut the way
  // SetAsString cuts it, then zero-filled to the target's width.
  const size_t source_size = static_cast<size_t>(source_field.DataSize());
  const size_t size = static_cast<size_t>(field.DataSize());
  std::string buffer(std::max(source_size, size) + 1, '\0');
  if (!source.GetFieldData(&source_field, buffer.data())) {
    if (validates) field.Validate(nullptr);
    StoreFieldValue(record, &field, nullptr);
    return;
  }
  if (field.DataType() == ftString && source_size != size) {
    const size_t length = std::min(strnlen(buffer.data(), static_cast<size_t>(source_field.Size())),
                                   static_cast<size_t>(field.Size()));
    std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(length), buffer.end(), '\0');
  }
  if (validates) field.Validate(buffer.data());
  StoreFieldValue(record, &field, buffer.data());
}

}  // namespace qp
