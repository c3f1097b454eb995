#include "engine/RecordImage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/BinaryStreamFormat.h"
#include "engine/Fields.h"
#include "engine/MemTable.h"

namespace qp {

namespace {

constexpr char kNull = '\0';
constexpr char kFixedValue = '\1';
constexpr char kSizedValue = '\2';
constexpr size_t kSizedHead = 5;  // the mark, then the length in four bytes

void AppendSized(std::string& out, const void* bytes, size_t length) {
  char head[kSizedHead] = {kSizedValue};
  for (size_t k = 0; k < 4; ++k) head[1 + k] = static_cast<char>((length >> (8 * k)) & 0xFF);
  out.append(head, kSizedHead);
  out.append(static_cast<const char*>(bytes), length);
}

// The used part of a var-bytes value: its length, then that many bytes; what lies beyond them
// is no part of the value.
size_t VarBytesLength(const void* native, size_t native_size) {
  const auto* p = static_cast<const unsigned char*>(native);
  return std::min<size_t>(native_size, 2 + static_cast<size_t>(p[0] | (p[1] << 8)));
}

}  // namespace

TmtRecordImage::TmtRecordImage(TmtCustomMemTable& table, const std::vector<const TField*>& fields)
    : store_(table.Common()) {
  parts_.reserve(fields.size());
  for (const TField* f : fields) {
    Part& part = parts_.emplace_back();
    part.field = f;
    part.type = f->DataType();
    const int no = f->FieldNo();
    if (no <= 0 || no > store_.FieldCount() || f->FieldKind() != fkData) continue;
    part.offset = store_.FieldOffset(no - 1);
    part.field_no = no;
    part.native_size = f->DataSize();
    part.text_size = f->Size();
    if (store_.IsVarLengthField(no)) {
      // Compressed texts, blobs and memos are read through their field.
      if (part.type == ftString && !store_.IsCompressedField(no)) part.kind = Part::kVarString;
      continue;
    }
    switch (part.type) {
      case ftString:
        part.kind = Part::kString;
        break;
      case ftVarBytes:
        part.kind = Part::kVarBytes;
        break;
      case ftDate:
      case ftTime:
      case ftDateTime:
        part.kind = Part::kDate;
        break;
      case ftSmallint:
      case ftInteger:
      case ftWord:
      case ftAutoInc:
      case ftBoolean:
      case ftFloat:
      case ftCurrency:
      case ftBCD:
      case ftBytes:
        part.kind = part.native_size > 0 ? Part::kFixed : Part::kThroughField;
        break;
      default:
        break;
    }
  }
  for (const Part& part : parts_) {
    switch (part.kind) {
      case Part::kThroughField:
        break;
      case Part::kFixed:
      case Part::kDate:
        bound_ += 1 + static_cast<size_t>(part.native_size);
        break;
      case Part::kVarBytes:
        bound_ += kSizedHead + static_cast<size_t>(part.native_size);
        break;
      case Part::kString:
      case Part::kVarString:
        bound_ += kSizedHead + static_cast<size_t>(std::max(part.text_size, 0));
        break;
    }
  }
}

void TmtRecordImage::Append(const TmtRecord* record, std::string& out) const {
  // Values are laid out by hand in room made for the longest image at once: appended one by
  // one, each of the millions of small values a verification reads paid for a string append of
  // its own, which cost more than hashing the image did.
  const uint8_t* data = record->Data();
  size_t used = out.size();
  out.resize(used + bound_);
  char* w = out.data() + used;
  const auto put_sized = [&w](const void* bytes, size_t length) {
    w[0] = kSizedValue;
    for (size_t k = 0; k < 4; ++k) w[1 + k] = static_cast<char>((length >> (8 * k)) & 0xFF);
    std::memcpy(w + kSizedHead, bytes, length);
    w += kSizedHead + length;
  };
  // A value with no bound of its own (a blob or memo), or one the record shares with another
  // (a cursor buffer's), is read through its field and appended.
  const auto through_field = [&](const TField& field) {
    used = static_cast<size_t>(w - out.data());
    out.resize(used);
    AppendField(field, out);
    used = out.size();
    out.resize(used + bound_);
    w = out.data() + used;
  };
  for (const Part& part : parts_) {
    const uint8_t* p = data + part.offset;
    if (part.kind == Part::kThroughField) {
      through_field(*part.field);
      continue;
    }
    if (p[0] == 0) {
      *w++ = kNull;
      continue;
    }
    const uint8_t* value = p + 1;
    switch (part.kind) {
      case Part::kDate:
        if (DateTimeReadsAsNull(DateTimeFromNative(part.type, value))) {
          *w++ = kNull;
          break;
        }
        [[fallthrough]];
      case Part::kFixed:
        *w++ = kFixedValue;
        std::memcpy(w, value, static_cast<size_t>(part.native_size));
        w += part.native_size;
        break;
      case Part::kString: {
        const auto* text = reinterpret_cast<const char*>(value);
        put_sized(text, strnlen(text, static_cast<size_t>(part.text_size)));
        break;
      }
      case Part::kVarBytes:
        put_sized(value, VarBytesLength(value, static_cast<size_t>(part.native_size)));
        break;
      case Part::kVarString: {
        const TmtVarLengthBlock* block = store_.OwnVarLengthBlock(record, part.field_no);
        if (block == nullptr) {
          through_field(*part.field);
          break;
        }
        // The text up to its first NUL, as a read through the field gives it.
        const auto* text = reinterpret_cast<const char*>(block->Bytes());
        const auto limit = static_cast<size_t>(std::min(block->Length(), part.text_size));
        put_sized(text, strnlen(text, limit));
        break;
      }
      case Part::kThroughField:
        break;
    }
  }
  out.resize(static_cast<size_t>(w - out.data()));
}

void TmtRecordImage::AppendField(const TField& field, std::string& out) {
  const int native_size = field.DataSize();
  if (native_size <= 0) {
    // Blobs and memos, by their content.
    if (field.IsNull()) {
      out.push_back(kNull);
      return;
    }
    const std::string content = field.AsString();
    AppendSized(out, content.data(), content.size());
    return;
  }
  // The stored form is read into the string's tail, after room for the mark and a length,
  // and then laid out there as Append lays it out.
  const size_t start = out.size();
  out.resize(start + kSizedHead + static_cast<size_t>(native_size));
  char* value = out.data() + start + kSizedHead;
  if (!field.GetData(value) || (IsDateTimeType(field.DataType()) &&
                                DateTimeReadsAsNull(DateTimeFromNative(field.DataType(), value)))) {
    out.resize(start);
    out.push_back(kNull);
    return;
  }
  size_t length = static_cast<size_t>(native_size);
  if (field.DataType() == ftString) {
    length = strnlen(value, static_cast<size_t>(field.Size()));
  } else if (field.DataType() == ftVarBytes) {
    length = VarBytesLength(value, length);
  } else {
    // A value of fixed size: the mark, then the stored form.
    out[start] = kFixedValue;
    std::memmove(out.data() + start + 1, value, length);
    out.resize(start + 1 + length);
    return;
  }
  out[start] = kSizedValue;
  for (size_t k = 0; k < 4; ++k) {
    out[start + 1 + k] = static_cast<char>((length >> (8 * k)) & 0xFF);
  }
  out.resize(start + kSizedHead + length);
}

}  // namespace qp
