// A small variant value: what AsVariant reads and writes and what master/detail links and
// auto-increment population carry between fields. Null, Boolean, integer, float, date-time
// (days since 1899-12-30) or Windows-1252 text.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SysUtils.h"

namespace qp {

class TVariant {
 public:
  enum class Type { Null, Boolean, Integer, Float, Date, String };

  TVariant() = default;
  TVariant(bool v) : type_(Type::Boolean), int_(v ? 1 : 0) {}            // NOLINT
  TVariant(int32_t v) : type_(Type::Integer), int_(v) {}                 // NOLINT
  TVariant(int64_t v) : type_(Type::Integer), int_(v) {}                 // NOLINT
  TVariant(double v) : type_(Type::Float), float_(v) {}                  // NOLINT
  TVariant(const char* v) : type_(Type::String), text_(v) {}             // NOLINT
  TVariant(std::string v) : type_(Type::String), text_(std::move(v)) {}  // NOLINT
  static TVariant FromDateTime(TDateTime v) {
    TVariant r(v);
    r.type_ = Type::Date;
    return r;
  }
  static TVariant Null() { return TVariant(); }

  Type VarType() const { return type_; }
  bool IsNull() const { return type_ == Type::Null; }
  // Null, or an empty string: what the field layer treats as "no value" when populating.
  bool IsEmpty() const { return type_ == Type::Null || (type_ == Type::String && text_.empty()); }

  // Conversions; EConvertError "Could not convert variant" when impossible (text that is no
  // number, null to a number).
  bool AsBoolean() const;
  int64_t AsInteger() const;
  double AsFloat() const;        // dates give their TDateTime number
  TDateTime AsDateTime() const;  // text through the system's date-time parsing
  std::string AsString() const;  // null gives ""

  bool operator==(const TVariant& other) const;

 private:
  Type type_ = Type::Null;
  int64_t int_ = 0;
  double float_ = 0;
  std::string text_;
};

}  // namespace qp
