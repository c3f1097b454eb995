// The field layer: field definitions (name, type, size of each stored column), index
// definitions, and field objects, through which every value of a dataset is read and written.
// A field object is a component, normally owned by the dataset it belongs to; it reads and
// writes its value through the dataset's GetFieldData / SetFieldData in the record store's
// native forms (Date: int32 day number from 0001-01-01; Time: int32 ms of the day; DateTime:
// double ms since 0001-01-01 minus one day; Boolean: int16 0/1).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/DbTypes.h"
#include "engine/Variant.h"
#include "platform/Component.h"

namespace qp {

class TDataSet;
class TFieldDefs;

// ---------------------------------------------------------------------------------------------
// Field definitions.

class TFieldDef {
 public:
  TFieldDef(TFieldDefs* owner, std::string name, TFieldType type, int size, bool required);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType t) { data_type_ = t; }
  // 16-bit as stored.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = static_cast<int16_t>(size); }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }
  bool Required() const { return required_; }
  void SetRequired(bool r) { required_ = r; }
  // 1-based position in the owning list.
  int FieldNo() const;

 private:
  TFieldDefs* owner_;
  std::string name_;
  TFieldType data_type_;
  int16_t size_;
  int precision_ = 0;
  bool required_;
};

// An ordered list of field definitions. Owns its items.
class TFieldDefs {
 public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs&) = delete;
  TFieldDefs& operator=(const TFieldDefs&) = delete;

  TFieldDef* Add(std::string name, TFieldType type, int size = 0, bool required = false);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TFieldDef* Items(int i) const { return items_.at(static_cast<size_t>(i)).get(); }
  // Case-insensitive; -1 when absent.
  int IndexOf(std::string_view name) const;
  // Replaces the items by copies of `source`'s.
  void Assign(const TFieldDefs& source);

 private:
  friend class TFieldDef;
  std::vector<std::unique_ptr<TFieldDef>> items_;
};

// ---------------------------------------------------------------------------------------------
// Index definitions.

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}
  const std::string& Name() const { return name_; }
  void SetName(std::string n) { name_ = std::move(n); }
  // Field names separated by ";", each optionally followed by ":" and option letters.
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string f) { fields_ = std::move(f); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions o) { options_ = o; }

 private:
  std::string name_;
  std::string fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  TIndexDef* Add(std::string name, std::string fields, TIndexOptions options = 0);
  void Clear() { items_.clear(); }
  int Count() const { return static_cast<int>(items_.size()); }
  TIndexDef* Items(int i) const { return items_.at(static_cast<size_t>(i)).get(); }
  // Case-insensitive; -1 when absent.
  int IndexOf(std::string_view name) const;
  void Delete(int i) { items_.erase(items_.begin() + i); }
  void Assign(const TIndexDefs& source);

 private:
  std::vector<std::unique_ptr<TIndexDef>> items_;
};

// ---------------------------------------------------------------------------------------------
// Field objects.

// Width in bytes of a value of `type` in its native form (0 for blobs).
int NativeFieldSize(TFieldType type, int size);
// The native packed-decimal form (34 bytes) of a value rounded to four decimal places, and
// back. A BCD value is a currency value, ten-thousandths counted in 64 bits: a table file
// stores it as a number and reads it back as one. The double nearest either end of that range
// (+-922337203685477.58) is held as that end; EncodeBcd returns false, `out` all zeros, for a
// value further out or not a number. DecodeBcd gives the double nearest the stored value.
[[nodiscard]] bool EncodeBcd(double value, uint8_t* out);
double DecodeBcd(const uint8_t* in);
// The date and time a non-null native value of a date, time or date-time field stands for.
TDateTime DateTimeFromNative(TFieldType type, const void* native);
// The value of a native smallint, integer or word, and the native form (2 or 4 bytes) of a
// value its type holds.
int32_t IntegerFromNative(TFieldType type, const void* native);
void IntegerToNative(TFieldType type, int32_t value, void* native);

class TField : public TComponent {
 public:
  ~TField() override;

  // Joins `dataset`'s field list at its end (leaving any previous one); null leaves.
  void SetDataSet(TDataSet* dataset);
  TDataSet* DataSet() const { return dataset_; }

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  TFieldType DataType() const { return data_type_; }
  int Size() const { return size_; }
  virtual void SetSize(int size) { size_ = size; }
  // 1-based position of the field's definition among the stored fields; 0 or less for
  // calculated and lookup fields.
  int FieldNo() const { return field_no_; }
  TFieldKind FieldKind() const { return field_kind_; }
  void SetFieldKind(TFieldKind k) { field_kind_ = k; }
  bool Calculated() const { return field_kind_ == fkCalculated; }
  bool Lookup() const { return field_kind_ == fkLookup; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool r) { read_only_ = r; }
  bool Required() const { return required_; }
  void SetRequired(bool r) { required_ = r; }
  bool Visible() const { return visible_; }
  void SetVisible(bool v) { visible_ = v; }
  const std::string& DisplayLabel() const {
    return display_label_.empty() ? field_name_ : display_label_;
  }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  const std::string& DisplayName() const { return DisplayLabel(); }
  // The field's own width when above 0, else its default width.
  int DisplayWidth() const { return display_width_ > 0 ? display_width_ : DefaultWidth(); }
  void SetDisplayWidth(int w) { display_width_ = w; }
  const std::string& EditMask() const { return edit_mask_; }
  void SetEditMask(std::string m) { edit_mask_ = std::move(m); }
  // Position in the dataset's field list.
  int Index() const;
  // Bytes of the native value form.
  int DataSize() const { return NativeFieldSize(data_type_, size_); }
  // Offset of a calculated/lookup field within the calculated part of a record (indicator
  // byte first); set by the dataset when it binds its fields.
  int Offset() const { return offset_; }
  bool IsBlob() const { return IsBlobType(data_type_); }
  // Whether the field's type can be an index field.
  bool IsIndexField() const;

  // Raw access in the native form. GetData(nullptr) only tests for a value.
  bool GetData(void* buffer) const;
  // nullptr makes the value null.
  void SetData(const void* buffer);

  bool IsNull() const;
  void Clear() { SetData(nullptr); }

  std::string AsString() const { return GetAsString(); }
  void SetAsString(std::string_view v) { SetAsStringValue(v); }
  int32_t AsInteger() const { return GetAsInteger(); }
  void SetAsInteger(int32_t v) { SetAsIntegerValue(v); }
  double AsFloat() const { return GetAsFloat(); }
  void SetAsFloat(double v) { SetAsFloatValue(v); }
  double AsCurrency() const { return GetAsFloat(); }
  void SetAsCurrency(double v) { SetAsFloatValue(v); }
  bool AsBoolean() const { return GetAsBoolean(); }
  void SetAsBoolean(bool v) { SetAsBooleanValue(v); }
  TDateTime AsDateTime() const { return GetAsDateTime(); }
  void SetAsDateTime(TDateTime v) { SetAsDateTimeValue(v); }
  TVariant AsVariant() const { return GetAsVariant(); }
  // Null or empty-string variants make the field null (a string field keeps empty text).
  void SetAsVariant(const TVariant& v) { SetAsVariantValue(v); }

  // Called by the dataset after a value of this field was written.
  virtual void Change() {}
  // Checks a value about to be written; the base accepts all.
  virtual void Validate(const void* /*buffer*/) {}

 protected:
  TField(TComponent* owner, TFieldType type, int size);

  virtual int DefaultWidth() const { return 10; }
  virtual std::string GetAsString() const;
  virtual void SetAsStringValue(std::string_view v);
  virtual int32_t GetAsInteger() const;
  virtual void SetAsIntegerValue(int32_t v);
  virtual double GetAsFloat() const;
  virtual void SetAsFloatValue(double v);
  virtual bool GetAsBoolean() const;
  virtual void SetAsBooleanValue(bool v);
  virtual TDateTime GetAsDateTime() const;
  virtual void SetAsDateTimeValue(TDateTime v);
  virtual TVariant GetAsVariant() const;
  virtual void SetAsVariantValue(const TVariant& v);

  // "Cannot access field '%s' as type %s".
  [[noreturn]] void AccessError(const char* type_name) const;

 public:
  // "'%s' is not a valid %s value for field '%s'": `text` as the value the field cannot take.
  [[noreturn]] void ConvertError(const char* what, std::string_view text) const;

 private:
  friend class TDataSet;
  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  TFieldType data_type_;
  int size_;
  int field_no_ = 0;
  TFieldKind field_kind_ = fkData;
  bool read_only_ = false;
  bool required_ = false;
  bool visible_ = true;
  std::string display_label_;
  int display_width_ = 0;
  std::string edit_mask_;
  int offset_ = 0;
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner, int size = 20) : TField(owner, ftString, size) {}

 protected:
  int DefaultWidth() const override { return Size(); }
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() const override;
  void SetAsFloatValue(double v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool v) override;
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime v) override;
  TVariant GetAsVariant() const override;
};

// Integer types share the text and number conversions; subclasses fix the native width.
class TIntegerField : public TField {
 public:
  explicit TIntegerField(TComponent* owner) : TIntegerField(owner, ftInteger) {}
  // Whether the field's type can hold `v`.
  bool Holds(int64_t v) const { return v >= MinValue() && v <= MaxValue(); }

 protected:
  TIntegerField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t v) override;
  double GetAsFloat() const override { return GetAsInteger(); }
  void SetAsFloatValue(double v) override;
  TVariant GetAsVariant() const override;
  // Bounds of the type; writes outside fail with "%d is not a valid value for field '%s'...".
  virtual int64_t MinValue() const { return INT32_MIN; }
  virtual int64_t MaxValue() const { return INT32_MAX; }
};

class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}

 protected:
  int64_t MinValue() const override { return INT16_MIN; }
  int64_t MaxValue() const override { return INT16_MAX; }
};

class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}

 protected:
  int64_t MinValue() const override { return 0; }
  int64_t MaxValue() const override { return UINT16_MAX; }
};

class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};

class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean, 0) {}

 protected:
  int DefaultWidth() const override { return 5; }
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  bool GetAsBoolean() const override;
  void SetAsBooleanValue(bool v) override;
  TVariant GetAsVariant() const override;
};

class TFloatField : public TField {
 public:
  explicit TFloatField(TComponent* owner) : TFloatField(owner, ftFloat) {}

 protected:
  TFloatField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  int32_t GetAsInteger() const override;
  void SetAsIntegerValue(int32_t v) override { SetAsFloatValue(v); }
  double GetAsFloat() const override;
  void SetAsFloatValue(double v) override;
  TVariant GetAsVariant() const override;
};

class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};

// Packed decimal value (34 bytes: precision, sign and scale, 64 digits as nibbles). Values
// pass as doubles with four decimal places.
class TBCDField : public TFloatField {
 public:
  explicit TBCDField(TComponent* owner) : TFloatField(owner, ftBCD) {}

 protected:
  double GetAsFloat() const override;
  void SetAsFloatValue(double v) override;
};

// Date, Time and DateTime fields read and write TDateTime values.
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner) : TDateTimeField(owner, ftDateTime) {}

 protected:
  TDateTimeField(TComponent* owner, TFieldType type) : TField(owner, type, 0) {}
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  double GetAsFloat() const override { return GetAsDateTime(); }
  void SetAsFloatValue(double v) override { SetAsDateTimeValue(v); }
  TDateTime GetAsDateTime() const override;
  void SetAsDateTimeValue(TDateTime v) override;
  TVariant GetAsVariant() const override;
};

class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};

class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};

// Raw bytes of fixed size (Bytes) or with a 16-bit length prefix (VarBytes). AsString gives
// and takes the bytes.
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, int size = 16) : TBytesField(owner, ftBytes, size) {}

 protected:
  TBytesField(TComponent* owner, TFieldType type, int size) : TField(owner, type, size) {}
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  TVariant GetAsVariant() const override;
};

class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner, int size = 16)
      : TBytesField(owner, ftVarBytes, size) {}

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
};

// Blob types: the value is a byte string of any length, read and written through the
// dataset's blob access. AsString gives and takes the whole content.
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob) : TField(owner, type, 0) {}

 protected:
  std::string GetAsString() const override;
  void SetAsStringValue(std::string_view v) override;
  TVariant GetAsVariant() const override;
};

class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
};

class TGraphicField : public TBlobField {
 public:
  explicit TGraphicField(TComponent* owner) : TBlobField(owner, ftGraphic) {}
};

// A field object of the class that fits `type`, owned by `owner` and not yet in a dataset.
// EDatabaseError "Unknown field type (%d)" for ftUnknown and ftCursor.
TField* CreateFieldOfType(TComponent* owner, TFieldType type, int size);

// Declares a field on `dataset`: creates the field object (owned by the dataset), names it
// and adds it to the dataset's fields. What data modules use to declare a layout.
TField* CreateField(TDataSet* dataset, TFieldType type, std::string name, int size = 0,
                    TFieldKind kind = fkData);

}  // namespace qp
