/*
 * Converts a variant to the type a caller asks for, choosing by the stored type: Boolean and
 * Integer share int_, Float and Date share float_, and String uses text_. Text is parsed anew at
 * each call, and a failed conversion ends in CannotConvert. AsDateTime parses text itself and
 * leaves the other types to AsFloat. Equality compares without converting.
 */
#include "engine/Variant.h"

#include <cmath>

#include "platform/Component.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"

namespace qp {
namespace {

[[noreturn]] void CannotConvert() { throw EConvertError("Could not convert variant"); }

}  // namespace

bool TVariant::AsBoolean() const {
  switch (type_) {
    case Type::Boolean:
    case Type::Integer:
      return int_ != 0;
    case Type::Float:
    case Type::Date:
      return float_ != 0;
    case Type::String: {
      // The two words are tried before numbers; "0" then gives false and "2" true through the
      // numeric parse.
      if (SameText(text_, "True")) return true;
      if (SameText(text_, "False")) return false;
      double v = 0;
      if (TryStrToFloat(text_, v)) return v != 0;
      CannotConvert();
    }
    case Type::Null:
      break;
  }
  CannotConvert();
}

int64_t TVariant::AsInteger() const {
  switch (type_) {
    case Type::Boolean:
      return int_ != 0 ? -1 : 0;  // the framework's Boolean-to-integer value
    case Type::Integer:
      return int_;
    case Type::Float:
    case Type::Date:
      // Halves round away from zero: 2.5 gives 3 and -2.5 gives -3.
      return std::llround(float_);
    case Type::String: {
      int32_t i = 0;
      // Text that does not parse as a 32-bit integer gets a second chance as a double, which is
      // then rounded.
      if (TryStrToInt(text_, i)) return i;
      double v = 0;
      if (TryStrToFloat(text_, v)) return std::llround(v);
      CannotConvert();
    }
    case Type::Null:
      break;
  }
  CannotConvert();
}

double TVariant::AsFloat() const {
  switch (type_) {
    case Type::Boolean:
      return int_ != 0 ? -1 : 0;
    case Type::Integer:
      return static_cast<double>(int_);
    case Type::Float:
    case Type::Date:
      return float_;
    case Type::String: {
      double v = 0;
      if (TryStrToFloat(text_, v)) return v;
      CannotConvert();
    }
    case Type::Null:
      break;
  }
  CannotConvert();
}

TDateTime TVariant::AsDateTime() const {
  if (type_ == Type::String) {
    TDateTime v = 0;
    if (TryStrToDateTime(text_, v)) return v;
    CannotConvert();
  }
  // A Boolean becomes 0 or -1 here, and null throws.
  return AsFloat();
}

std::string TVariant::AsString() const {
  switch (type_) {
    case Type::Null:
      return "";
    case Type::Boolean:
      return int_ != 0 ? "True" : "False";
    case Type::Integer:
      return IntToStr(int_);
    case Type::Float:
      return FloatToStr(float_);
    case Type::Date:
      return DateTimeToStr(float_);
    case Type::String:
      return text_;
  }
  return "";
}

bool TVariant::operator==(const TVariant& other) const {
  // Integer 1 therefore differs from Float 1.0, and a Date from a Float holding the same number.
  if (type_ != other.type_) return false;
  switch (type_) {
    case Type::Null:
      return true;
    case Type::Boolean:
    case Type::Integer:
      return int_ == other.int_;
    case Type::Float:
    case Type::Date:
      return float_ == other.float_;
    case Type::String:
      return text_ == other.text_;
  }
  return false;
}

}  // namespace qp
