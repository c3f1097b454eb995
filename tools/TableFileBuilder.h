// Writes table files by hand, byte by byte, in any layout the loader must read: the current one
// (251), the older ones (250, 249, 248 ... 230, 229 ... 200, 199 ... 100), the one without a
// version number, and numbers above 251. Tests use it to make fixtures of old archives and
// damaged files without going through the table engine's writer.
//
//   const std::string bytes = TableFileBuilder(249)
//       .Field("Nome", "String", 20)
//       .Field(StoredField("Nato", "Date").Label("Data di nascita").Kind("Calculated"))
//       .Index("IxNome", "Nome", kIndexCaseInsensitive | kIndexUnique)
//       .Record({"Rossi", 39462.0})
//       .Record({"Bianchi", kNull}, /*status=*/1)
//       .OlderVersion({"Bianco", kNull}, /*status=*/0)
//       .Bytes();
//
// Values are encoded by their own C++ type, not by the field's type, so a test can also write
// what the engine's writer never would (an integer into a float field, a string into an
// integer field): int -> narrowest integer tag, double -> 80-bit float, text -> short or long
// string, bool -> boolean, kNull -> the null marker (versions 249 and above only).
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "engine/ExtendedFloat.h"

namespace qp::test {

// The version argument for a file that has no version number at all (read as version 100).
inline constexpr int kNoVersionNumber = -1;

// One stored field definition. Built fluently: StoredField("Nato", "Date").Label("Nato il").
struct StoredField {
  StoredField(std::string name_, std::string type_, int32_t size_ = 0)
      : name(std::move(name_)), type(std::move(type_)), size(size_) {}
  StoredField& Label(std::string v) {
    label = std::move(v);
    return *this;
  }
  StoredField& EditMask(std::string v) {
    edit_mask = std::move(v);
    return *this;
  }
  StoredField& Width(int32_t v) {
    width = v;
    return *this;
  }
  StoredField& Required(bool v = true) {
    required = v;
    return *this;
  }
  StoredField& ReadOnly(bool v = true) {
    read_only = v;
    return *this;
  }
  StoredField& Kind(std::string v) {
    kind = std::move(v);
    return *this;
  }

  std::string name;
  std::string type;  // the stored type name, written as given ("String", "Integer", ...)
  int32_t size = 0;
  std::string label;  // display label; empty writes the name, as the engine does
  std::string edit_mask;
  int32_t width = -1;  // display width; -1 writes the engine's default for the type
  bool required = false;
  bool read_only = false;
  std::string kind = "Data";  // written from version 250 on
};

// Index options as stored: combine with |.
enum IndexOption : unsigned {
  kIndexPlain = 0,
  kIndexDescending = 1,
  kIndexCaseInsensitive = 2,
  kIndexUnique = 4,
};

struct NullValue {};
inline constexpr NullValue kNull{};

class FileValue {
 public:
  FileValue(NullValue) {}
  FileValue(int v) : value_(static_cast<int32_t>(v)) {}
  FileValue(double v) : value_(v) {}
  FileValue(bool v) : value_(v) {}
  FileValue(const char* v) : value_(std::string(v)) {}
  FileValue(std::string v) : value_(std::move(v)) {}

  bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  const std::variant<std::monostate, int32_t, double, bool, std::string>& Get() const {
    return value_;
  }

 private:
  std::variant<std::monostate, int32_t, double, bool, std::string> value_;
};

class TableFileBuilder {
 public:
  // ---- single encoded values, for hand-made damage ----
  static std::string ListBegin() { return std::string(1, '\x01'); }
  static std::string ListEnd() { return std::string(1, '\x00'); }
  static std::string Bool(bool v) { return std::string(1, v ? '\x09' : '\x08'); }
  static std::string Int(int32_t v) {
    std::string out;
    if (v >= -128 && v <= 127) {
      out += '\x02';
      AppendLE(out, static_cast<uint32_t>(v), 1);
    } else if (v >= -32768 && v <= 32767) {
      out += '\x03';
      AppendLE(out, static_cast<uint32_t>(v), 2);
    } else {
      out += '\x04';
      AppendLE(out, static_cast<uint32_t>(v), 4);
    }
    return out;
  }
  static std::string Float(double v) {
    const TExtended80 ext = DoubleToExtended(v);
    return '\x05' + std::string(ext.begin(), ext.end());
  }
  // Short string up to 255 bytes, long string beyond.
  static std::string Str(std::string_view s) { return s.size() <= 255 ? ShortStr(s) : LongStr(s); }
  static std::string ShortStr(std::string_view s) {
    if (s.size() > 255) throw std::logic_error("short string longer than 255 bytes");
    std::string out(1, '\x06');
    out += static_cast<char>(s.size());
    out += s;
    return out;
  }
  // A long string; `claimed_length` lets a test write a length that lies about the bytes.
  static std::string LongStr(std::string_view s, std::optional<uint32_t> claimed_length = {}) {
    std::string out(1, '\x0C');
    AppendLE(out, claimed_length.value_or(static_cast<uint32_t>(s.size())), 4);
    out += s;
    return out;
  }

  // ---- a whole file ----
  explicit TableFileBuilder(int version = 251) : version_(version) {}

  TableFileBuilder& Field(std::string name, std::string type, int32_t size = 0) {
    return Field(StoredField(std::move(name), std::move(type), size));
  }
  TableFileBuilder& Field(StoredField field) {
    fields_.push_back(std::move(field));
    return *this;
  }
  TableFileBuilder& Index(std::string name, std::string fields, unsigned options = kIndexPlain) {
    indexes_.push_back({std::move(name), std::move(fields), options});
    return *this;
  }
  // A record whose newest version holds `values`, one per field in field order.
  TableFileBuilder& Record(std::vector<FileValue> values, int status = 0) {
    records_.push_back({{status, std::move(values)}});
    return *this;
  }
  // An older version of the last record (written from version 230 on).
  TableFileBuilder& OlderVersion(std::vector<FileValue> values, int status = 0) {
    if (records_.empty()) throw std::logic_error("OlderVersion before any Record");
    records_.back().push_back({status, std::move(values)});
    return *this;
  }

  // The version number the loader will act on.
  int EffectiveVersion() const { return version_ == kNoVersionNumber ? 100 : version_; }

  std::string Bytes() const {
    const int v = EffectiveVersion();
    std::string out = "TPF0";
    if (version_ != kNoVersionNumber) out += Int(version_);

    out += ListBegin();
    for (const StoredField& f : fields_) {
      out += Str(f.name);
      out += Str(f.type);
      out += Int(f.size);
      out += Str(f.label.empty() ? f.name : f.label);
      out += Str(f.edit_mask);
      out += Int(f.width >= 0 ? f.width : DefaultWidth(f));
      out += Bool(f.required);
      out += Bool(f.read_only);
      if (v >= 250) out += Str(f.kind);
      if (v >= 251) out += Str("");
    }
    out += ListEnd();

    if (v >= 200) {
      out += ListBegin();
      for (const StoredIndex& ix : indexes_) {
        out += Str(ix.name);
        out += Str(ix.fields);
        out += Str(ix.name);
        out += Bool((ix.options & kIndexDescending) != 0);
        out += Bool((ix.options & kIndexCaseInsensitive) != 0);
        out += Bool(false);
        out += Bool((ix.options & kIndexUnique) != 0);
      }
      out += ListEnd();
    } else if (!indexes_.empty()) {
      throw std::logic_error("index definitions need version 200 or above");
    }

    out += ListBegin();
    for (const std::vector<Version>& record : records_) {
      if (v >= 230) {
        out += ListBegin();
        for (const Version& version : record) {
          out += Int(version.status);
          AppendValues(out, version.values, v);
        }
        out += ListEnd();
      } else {
        if (record.size() > 1) throw std::logic_error("older versions need version 230 or above");
        AppendValues(out, record.front().values, v);
      }
    }
    out += ListEnd();
    return out;
  }

  void WriteTo(const std::filesystem::path& path) const {
    const std::string bytes = Bytes();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
  }

 private:
  struct StoredIndex {
    std::string name;
    std::string fields;
    unsigned options;
  };
  struct Version {
    int status;
    std::vector<FileValue> values;
  };

  static void AppendLE(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
  }

  static bool SameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
    }
    return true;
  }
  static int32_t DefaultWidth(const StoredField& f) {
    if (SameLetters(f.type, "String")) return f.size;
    if (SameLetters(f.type, "Boolean")) return 5;
    return 10;
  }

  static void AppendValues(std::string& out, const std::vector<FileValue>& values, int v) {
    for (const FileValue& value : values) {
      if (v >= 249) out += Bool(value.IsNull());
      if (value.IsNull()) {
        if (v < 249) throw std::logic_error("null values need version 249 or above");
        continue;
      }
      std::visit(
          [&out](const auto& x) {
            using T = std::decay_t<decltype(x)>;
            if constexpr (std::is_same_v<T, int32_t>) out += Int(x);
            if constexpr (std::is_same_v<T, double>) out += Float(x);
            if constexpr (std::is_same_v<T, bool>) out += Bool(x);
            if constexpr (std::is_same_v<T, std::string>) out += Str(x);
          },
          value.Get());
    }
  }

  int version_;
  std::vector<StoredField> fields_;
  std::vector<StoredIndex> indexes_;
  std::vector<std::vector<Version>> records_;
};

}  // namespace qp::test
