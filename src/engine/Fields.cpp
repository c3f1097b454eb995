#include "engine/Fields.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/DataSet.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {
namespace {

constexpr double kMSecsPerDay = 86400000.0;

// Native forms of the date types. A date-time is its time stamp in milliseconds; before
// 0001-01-01 the day number is negative while the time counts forward, so the day is the
// floor of the quotient, not its truncation.
double TimeStampToMSecs(const TTimeStamp& s) {
  return static_cast<double>(s.Date) * kMSecsPerDay + s.Time;
}
TTimeStamp MSecsToTimeStamp(double msecs) {
  TTimeStamp s;
  s.Date = static_cast<int32_t>(std::floor(msecs / kMSecsPerDay));
  s.Time = static_cast<int32_t>(msecs - static_cast<double>(s.Date) * kMSecsPerDay);
  return s;
}

// Packed decimal: byte 0 precision, byte 1 sign (bit 7) and scale (bits 0-5), then 32 bytes
// holding up to 64 digits as nibbles, most significant first.
constexpr int kBcdScale = 4;
constexpr double kBcdUnitsPerOne = 10000.0;
// The ten-thousandths of a 64-bit currency value: up to 2^63 - 1, down to -2^63. 2^63 itself is
// what the double nearest either end of the range (+-922337203685477.58) scales to.
constexpr double kBcdMaxUnits = 9223372036854775808.0;  // 2^63
constexpr uint64_t kBcdMaxPositiveUnits = 9223372036854775807u;
constexpr uint64_t kBcdMaxNegativeUnits = 9223372036854775808u;
// Below 2^53 ten-thousandths, the product of a value with 10000 is exact to the unit and is
// rounded as values have always been (1.00005 gives 1.0001). Above it the product is off by up
// to a tenth, more than the space between two doubles there, so the value's own decimal digits
// are rounded instead.
constexpr double kBcdExactProductUnits = 9007199254740992.0;  // 2^53

// The ten-thousandths of |v|, rounded; false when a BCD value cannot hold them.
bool BcdUnits(double magnitude, bool negative, uint64_t& units) {
  const double scaled = std::round(magnitude * kBcdUnitsPerOne);
  if (!(scaled <= kBcdMaxUnits)) return false;  // beyond the range, infinite or not a number
  if (scaled < kBcdExactProductUnits) {
    units = static_cast<uint64_t>(scaled);
    return true;
  }
  char text[48];
  const auto [end, ec] =
      std::to_chars(text, text + sizeof text, magnitude, std::chars_format::fixed, kBcdScale);
  if (ec != std::errc()) return false;
  std::string digits(text, end);
  std::erase(digits, '.');
  if (std::from_chars(digits.data(), digits.data() + digits.size(), units).ec != std::errc()) {
    return false;
  }
  units = std::min(units, negative ? kBcdMaxNegativeUnits : kBcdMaxPositiveUnits);
  return true;
}

}  // namespace

bool EncodeBcd(double v, uint8_t* out) {
  std::memset(out, 0, 34);
  const bool negative = v < 0;
  uint64_t units = 0;
  if (!BcdUnits(std::fabs(v), negative, units)) return false;
  std::string digits = std::to_string(units);
  while (digits.size() < kBcdScale + 1) digits.insert(digits.begin(), '0');
  out[0] = static_cast<uint8_t>(digits.size());
  out[1] = static_cast<uint8_t>((negative && units != 0 ? 0x80 : 0) | kBcdScale);
  for (size_t i = 0; i < digits.size(); ++i) {
    const auto d = static_cast<uint8_t>(digits[i] - '0');
    out[2 + i / 2] |= static_cast<uint8_t>(i % 2 == 0 ? d << 4 : d);
  }
  return true;
}

double DecodeBcd(const uint8_t* in) {
  const int precision = std::min<int>(in[0], 64);
  const int scale = in[1] & 0x3F;
  // The digits and the scale as a number's text, read back to the double nearest them; a sum
  // of digits divided by a power of ten would miss it by a bit for long values.
  std::string text;
  double sum = 0;
  bool digits_only = true;
  for (int i = 0; i < precision; ++i) {
    const uint8_t byte = in[2 + i / 2];
    const int d = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    digits_only = digits_only && d <= 9;
    text += static_cast<char>('0' + std::min(d, 9));
    sum = sum * 10 + d;
  }
  double value = 0;
  if (!digits_only) {
    value = sum / std::pow(10.0, scale);  // no value EncodeBcd makes: each nibble counts as is
  } else if (!text.empty()) {
    text += "e-" + std::to_string(scale);
    std::from_chars(text.data(), text.data() + text.size(), value);
  }
  return (in[1] & 0x80) != 0 ? -value : value;
}

// ---------------------------------------------------------------------------------------------

TFieldDef::TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required)
    : owner_(owner),
      name_(std::move(name)),
      data_type_(type),
      size_(static_cast<int16_t>(size)),
      required_(required) {}

int TFieldDef::FieldNo() const {
  for (int i = 0; i < owner_->Count(); ++i)
    if (owner_->Items(i) == this) return i + 1;
  return 0;
}

TFieldDef* TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  items_.push_back(std::make_unique<TFieldDef>(this, std::move(name), type, size, required));
  return items_.back().get();
}

int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

void TFieldDefs::Assign(const TFieldDefs& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& d : source.items_) {
    TFieldDef* copy = Add(d->Name(), d->DataType(), d->Size(), d->Required());
    copy->SetPrecision(d->Precision());
  }
}

TIndexDef* TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  items_.push_back(std::make_unique<TIndexDef>(std::move(name), std::move(fields), options));
  return items_.back().get();
}

int TIndexDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < items_.size(); ++i)
    if (SameText(items_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}

void TIndexDefs::Assign(const TIndexDefs& source) {
  if (&source == this) return;
  items_.clear();
  for (const auto& d : source.items_) Add(d->Name(), d->Fields(), d->Options());
}

// ---------------------------------------------------------------------------------------------

int NativeFieldSize(TFieldType type, int size) {
  switch (type) {
    case ftString:
      return size + 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
      return 4;
    case ftFloat:
    case ftCurrency:
    case ftDate:
    case ftTime:
    case ftDateTime:
      return 8;
    case ftBCD:
      return 34;
    case ftBytes:
      return size;
    case ftVarBytes:
      return size + 2;
    default:
      return 0;
  }
}

TField::TField(TComponent* owner, TFieldType type, int size)
    : TComponent(owner), data_type_(type), size_(size) {}

TField::~TField() {
  if (dataset_ != nullptr) dataset_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_ != nullptr) dataset_->RemoveField(this);
  if (dataset != nullptr) dataset->AddField(this);
}

int TField::Index() const {
  if (dataset_ == nullptr) return -1;
  for (int i = 0; i < dataset_->FieldCount(); ++i)
    if (dataset_->Fields(i) == this) return i;
  return -1;
}

bool TField::IsIndexField() const {
  switch (data_type_) {
    case ftString:
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftBoolean:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftDate:
    case ftTime:
    case ftDateTime:
    case ftAutoInc:
      return field_kind_ <= fkInternalCalc;
    default:
      return false;
  }
}

bool TField::GetData(void* buffer) const {
  if (dataset_ == nullptr) return false;
  return dataset_->GetFieldData(this, buffer);
}

void TField::SetData(const void* buffer) {
  if (dataset_ == nullptr) {
    throw EDatabaseError(FormatMessage("Field '%s' has no dataset", field_name_.c_str()));
  }
  dataset_->SetFieldData(this, buffer);
}

bool TField::IsNull() const { return !GetData(nullptr); }

void TField::AccessError(const char* type_name) const {
  throw EDatabaseError(
      FormatMessage("Cannot access field '%s' as type %s", DisplayName().c_str(), type_name));
}

void TField::ConvertError(const char* what, std::string_view text) const {
  throw EConvertError(FormatMessage("'%s' is not a valid %s value for field '%s'",
                                    std::string(text).c_str(), what, DisplayName().c_str()));
}

std::string TField::GetAsString() const { AccessError("String"); }
void TField::SetAsStringValue(std::string_view) { AccessError("String"); }
int32_t TField::GetAsInteger() const { AccessError("Integer"); }
void TField::SetAsIntegerValue(int32_t) { AccessError("Integer"); }
double TField::GetAsFloat() const { AccessError("Float"); }
void TField::SetAsFloatValue(double) { AccessError("Float"); }
bool TField::GetAsBoolean() const { AccessError("Boolean"); }
void TField::SetAsBooleanValue(bool) { AccessError("Boolean"); }
TDateTime TField::GetAsDateTime() const { AccessError("DateTime"); }
void TField::SetAsDateTimeValue(TDateTime) { AccessError("DateTime"); }
TVariant TField::GetAsVariant() const { AccessError("Variant"); }

void TField::SetAsVariantValue(const TVariant& v) {
  switch (v.VarType()) {
    case TVariant::Type::Null:
      Clear();
      break;
    case TVariant::Type::String:
      SetAsStringValue(v.AsString());
      break;
    case TVariant::Type::Boolean:
      if (data_type_ == ftBoolean || data_type_ == ftString) {
        SetAsBooleanValue(v.AsBoolean());
      } else {
        SetAsIntegerValue(static_cast<int32_t>(v.AsInteger()));
      }
      break;
    case TVariant::Type::Integer:
      if (data_type_ == ftBoolean) {
        SetAsBooleanValue(v.AsInteger() != 0);
      } else if (data_type_ == ftFloat || data_type_ == ftCurrency || data_type_ == ftBCD ||
                 data_type_ == ftDate || data_type_ == ftTime || data_type_ == ftDateTime) {
        SetAsFloatValue(static_cast<double>(v.AsInteger()));
      } else if (data_type_ == ftString || IsBlob() || data_type_ == ftBytes ||
                 data_type_ == ftVarBytes) {
        SetAsStringValue(v.AsString());
      } else {
        SetAsIntegerValue(static_cast<int32_t>(v.AsInteger()));
      }
      break;
    case TVariant::Type::Float:
    case TVariant::Type::Date:
      if (data_type_ == ftDate || data_type_ == ftTime || data_type_ == ftDateTime) {
        SetAsDateTimeValue(v.AsFloat());
      } else if (data_type_ == ftString || IsBlob()) {
        SetAsStringValue(v.AsString());
      } else if (data_type_ == ftBoolean) {
        SetAsBooleanValue(v.AsFloat() != 0);
      } else if (data_type_ == ftFloat || data_type_ == ftCurrency || data_type_ == ftBCD) {
        SetAsFloatValue(v.AsFloat());
      } else {
        SetAsIntegerValue(static_cast<int32_t>(std::llround(v.AsFloat())));
      }
      break;
  }
}

// --- String ----------------------------------------------------------------------------------

namespace {
// Values of the usual sizes pass through the stack, long ones through the heap.
class TextBuffer {
 public:
  explicit TextBuffer(size_t size) {
    if (size > sizeof(local_)) {
      heap_.assign(size, '\0');
      data_ = heap_.data();
    } else {
      std::memset(local_, 0, size);
    }
  }
  char* data() { return data_; }

 private:
  char local_[512];
  std::string heap_;
  char* data_ = local_;
};
}  // namespace

std::string TStringField::GetAsString() const {
  TextBuffer buf(static_cast<size_t>(Size()) + 1);
  if (!GetData(buf.data())) return "";
  return std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(Size())));
}

void TStringField::SetAsStringValue(std::string_view v) {
  TextBuffer buf(static_cast<size_t>(Size()) + 1);
  // Text beyond the first NUL is not part of the value; longer text is cut to Size.
  const size_t n = std::min({v.size(), static_cast<size_t>(Size()), v.find('\0')});
  std::memcpy(buf.data(), v.data(), n);
  SetData(buf.data());
}

int32_t TStringField::GetAsInteger() const {
  const std::string s = GetAsString();
  int32_t v = 0;
  if (!TryStrToInt(s, v)) ConvertError("integer", s);
  return v;
}
void TStringField::SetAsIntegerValue(int32_t v) { SetAsStringValue(IntToStr(v)); }

double TStringField::GetAsFloat() const {
  const std::string s = GetAsString();
  double v = 0;
  if (!TryStrToFloat(s, v)) ConvertError("floating point", s);
  return v;
}
void TStringField::SetAsFloatValue(double v) { SetAsStringValue(FloatToStr(v)); }

bool TStringField::GetAsBoolean() const {
  const std::string s = GetAsString();
  return !s.empty() && (s[0] == 'T' || s[0] == 't' || s[0] == 'Y' || s[0] == 'y');
}
void TStringField::SetAsBooleanValue(bool v) { SetAsStringValue(v ? "T" : "F"); }

TDateTime TStringField::GetAsDateTime() const {
  const std::string s = GetAsString();
  TDateTime v = 0;
  if (!TryStrToDateTime(s, v)) {
    throw EConvertError(FormatMessage("'%s' is not a valid date and time", s.c_str()));
  }
  return v;
}
void TStringField::SetAsDateTimeValue(TDateTime v) { SetAsStringValue(DateTimeToStr(v)); }

TVariant TStringField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsString());
}

// --- Integer types ---------------------------------------------------------------------------

int32_t IntegerFromNative(TFieldType type, const void* native) {
  switch (type) {
    case ftSmallint: {
      int16_t v = 0;
      std::memcpy(&v, native, sizeof v);
      return v;
    }
    case ftWord: {
      uint16_t v = 0;
      std::memcpy(&v, native, sizeof v);
      return v;
    }
    default: {
      int32_t v = 0;
      std::memcpy(&v, native, sizeof v);
      return v;
    }
  }
}

void IntegerToNative(TFieldType type, int32_t value, void* native) {
  switch (type) {
    case ftSmallint: {
      const auto n = static_cast<int16_t>(value);
      std::memcpy(native, &n, sizeof n);
      break;
    }
    case ftWord: {
      const auto n = static_cast<uint16_t>(value);
      std::memcpy(native, &n, sizeof n);
      break;
    }
    default:
      std::memcpy(native, &value, sizeof value);
      break;
  }
}

int32_t TIntegerField::GetAsInteger() const {
  alignas(int32_t) uint8_t native[4] = {};
  return GetData(native) ? IntegerFromNative(DataType(), native) : 0;
}

void TIntegerField::SetAsIntegerValue(int32_t v) {
  if (!Holds(v)) {
    throw EDatabaseError(
        FormatMessage("%d is not a valid value for field '%s'. The allowed range is %lld to %lld",
                      v, DisplayName().c_str(), static_cast<long long>(MinValue()),
                      static_cast<long long>(MaxValue())));
  }
  alignas(int32_t) uint8_t native[4] = {};
  IntegerToNative(DataType(), v, native);
  SetData(native);
}

std::string TIntegerField::GetAsString() const {
  if (IsNull()) return "";
  return IntToStr(GetAsInteger());
}

void TIntegerField::SetAsStringValue(std::string_view v) {
  if (v.empty()) {
    Clear();
    return;
  }
  int32_t n = 0;
  if (!TryStrToInt(v, n)) ConvertError("integer", v);
  SetAsIntegerValue(n);
}

void TIntegerField::SetAsFloatValue(double v) {
  SetAsIntegerValue(static_cast<int32_t>(std::llround(v)));
}

TVariant TIntegerField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsInteger());
}

// --- Boolean ---------------------------------------------------------------------------------

bool TBooleanField::GetAsBoolean() const {
  int16_t v = 0;
  return GetData(&v) && v != 0;
}

void TBooleanField::SetAsBooleanValue(bool v) {
  const int16_t n = v ? 1 : 0;
  SetData(&n);
}

std::string TBooleanField::GetAsString() const {
  int16_t v = 0;
  if (!GetData(&v)) return "";
  return v != 0 ? "True" : "False";
}

void TBooleanField::SetAsStringValue(std::string_view v) {
  if (v.empty()) {
    Clear();
    return;
  }
  auto is_prefix_of = [&](std::string_view word) {
    return v.size() <= word.size() && SameText(v, word.substr(0, v.size()));
  };
  if (is_prefix_of("False")) {
    SetAsBooleanValue(false);
  } else if (is_prefix_of("True")) {
    SetAsBooleanValue(true);
  } else {
    ConvertError("boolean", v);
  }
}

TVariant TBooleanField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsBoolean());
}

// --- Float, Currency, BCD --------------------------------------------------------------------

double TFloatField::GetAsFloat() const {
  double v = 0;
  return GetData(&v) ? v : 0;
}

void TFloatField::SetAsFloatValue(double v) { SetData(&v); }

int32_t TFloatField::GetAsInteger() const {
  return static_cast<int32_t>(std::llround(GetAsFloat()));
}

std::string TFloatField::GetAsString() const {
  if (IsNull()) return "";
  return FloatToStr(GetAsFloat());
}

void TFloatField::SetAsStringValue(std::string_view v) {
  if (v.empty()) {
    Clear();
    return;
  }
  double d = 0;
  if (!TryStrToFloat(v, d)) ConvertError("floating point", v);
  SetAsFloatValue(d);
}

TVariant TFloatField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsFloat());
}

double TBCDField::GetAsFloat() const {
  uint8_t buf[34];
  return GetData(buf) ? DecodeBcd(buf) : 0;
}

void TBCDField::SetAsFloatValue(double v) {
  uint8_t buf[34];
  if (!EncodeBcd(v, buf)) ConvertError("BCD", FloatToStr(v));
  SetData(buf);
}

// --- Date, Time, DateTime --------------------------------------------------------------------

TDateTime DateTimeFromNative(TFieldType type, const void* native) {
  switch (type) {
    case ftDate: {
      int32_t days = 0;
      std::memcpy(&days, native, sizeof days);
      return static_cast<double>(days) - kDateDelta;
    }
    case ftTime: {
      int32_t ms = 0;
      std::memcpy(&ms, native, sizeof ms);
      return ms / kMSecsPerDay;
    }
    default: {
      double ms = 0;
      std::memcpy(&ms, native, sizeof ms);
      return TimeStampToDateTime(MSecsToTimeStamp(ms));
    }
  }
}

TDateTime TDateTimeField::GetAsDateTime() const {
  alignas(double) uint8_t native[8] = {};
  if (!GetData(native)) return 0;
  return DateTimeFromNative(DataType(), native);
}

void TDateTimeField::SetAsDateTimeValue(TDateTime v) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(v, stamp)) ConvertError("date and time", FloatToStr(v));
  switch (DataType()) {
    case ftDate: {
      const int32_t buf[2] = {stamp.Date, 0};
      SetData(buf);
      break;
    }
    case ftTime: {
      const int32_t buf[2] = {stamp.Time, 0};
      SetData(buf);
      break;
    }
    default: {
      const double ms = TimeStampToMSecs(stamp);
      SetData(&ms);
      break;
    }
  }
}

std::string TDateTimeField::GetAsString() const {
  if (IsNull()) return "";
  const TDateTime v = GetAsDateTime();
  switch (DataType()) {
    case ftDate:
      return DateToStr(v);
    case ftTime:
      return TimeToStr(v);
    default:
      return DateTimeToStr(v);
  }
}

void TDateTimeField::SetAsStringValue(std::string_view v) {
  if (v.empty()) {
    Clear();
    return;
  }
  TDateTime d = 0;
  switch (DataType()) {
    case ftDate:
      if (!TryStrToDate(v, d)) {
        throw EConvertError(FormatMessage("'%s' is not a valid date", std::string(v).c_str()));
      }
      break;
    case ftTime:
      if (!TryStrToTime(v, d)) {
        throw EConvertError(FormatMessage("'%s' is not a valid time", std::string(v).c_str()));
      }
      break;
    default:
      if (!TryStrToDateTime(v, d)) {
        throw EConvertError(
            FormatMessage("'%s' is not a valid date and time", std::string(v).c_str()));
      }
      break;
  }
  SetAsDateTimeValue(d);
}

TVariant TDateTimeField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant::FromDateTime(GetAsDateTime());
}

// --- Bytes, VarBytes -------------------------------------------------------------------------

std::string TBytesField::GetAsString() const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return "";
  return buf;
}

void TBytesField::SetAsStringValue(std::string_view v) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  std::memcpy(buf.data(), v.data(), std::min(v.size(), buf.size()));
  SetData(buf.data());
}

TVariant TBytesField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsString());
}

std::string TVarBytesField::GetAsString() const {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  if (!GetData(buf.data())) return "";
  uint16_t len = 0;
  std::memcpy(&len, buf.data(), 2);
  len = std::min<uint16_t>(len, static_cast<uint16_t>(Size()));
  return buf.substr(2, len);
}

void TVarBytesField::SetAsStringValue(std::string_view v) {
  std::string buf(static_cast<size_t>(DataSize()), '\0');
  const auto len = static_cast<uint16_t>(std::min<size_t>(v.size(), static_cast<size_t>(Size())));
  std::memcpy(buf.data(), &len, 2);
  std::memcpy(buf.data() + 2, v.data(), len);
  SetData(buf.data());
}

// --- Blobs -----------------------------------------------------------------------------------

std::string TBlobField::GetAsString() const {
  if (DataSet() == nullptr) return "";
  return DataSet()->GetBlobData(this);
}

void TBlobField::SetAsStringValue(std::string_view v) {
  if (DataSet() == nullptr) AccessError("String");
  DataSet()->SetBlobData(this, v);
}

TVariant TBlobField::GetAsVariant() const {
  if (IsNull()) return TVariant();
  return TVariant(GetAsString());
}

// ---------------------------------------------------------------------------------------------

TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size) {
  switch (type) {
    case ftString:
      return new TStringField(owner, size);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftBytes:
      return new TBytesField(owner, size);
    case ftVarBytes:
      return new TVarBytesField(owner, size);
    case ftMemo:
      return new TMemoField(owner);
    case ftGraphic:
      return new TGraphicField(owner);
    case ftBlob:
    case ftFmtMemo:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
      return new TBlobField(owner, type);
    default:
      throw EDatabaseError(FormatMessage("Unknown field type (%d)", static_cast<int>(type)));
  }
}

TField* CreateField(TDataSet* dataset, TFieldType type, std::string name, int size,
                    TFieldKind kind) {
  TField* field = CreateFieldOfType(dataset, type, size);
  field->SetFieldName(std::move(name));
  field->SetFieldKind(kind);
  field->SetDataSet(dataset);
  return field;
}

}  // namespace qp
