// The table engine's own enumerations and the ordered (field, options) list it uses for index,
// sort, master and detail fields.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/DbTypes.h"

namespace qp {

// TField is only held by pointer here, so a declaration is enough.
class TField;
class TDataSet;

// Compare options as bits of a set.
enum TmtMemTableCompareOption : uint32_t {
  // Each option is its own bit, so they combine with |: descending and case-insensitive together
  // give 3.
  mtcoDescending = 1,
  mtcoCaseInsensitive = 2,
  mtcoPartialKey = 4,
  mtcoIgnoreNullKey = 8,
  mtcoIgnoreLocale = 16,
  // This option and the next lie outside kmtcoFieldOptions, whose mask is 1 + 2 + 4 + 8 + 16 = 31.
  mtcoUnique = 32,
  mtcoNonMaintained = 64,
};
using TmtMemTableCompareOptions = uint32_t;
// The options that apply per field (the rest belong to an index).
constexpr TmtMemTableCompareOptions kmtcoFieldOptions =
    mtcoDescending | mtcoCaseInsensitive | mtcoPartialKey | mtcoIgnoreNullKey | mtcoIgnoreLocale;

// Not interchangeable with TmtProgressCode: loading is 1 here and 0 there, although updating is 7
// in both.
enum TmtState : uint8_t {
  mtstBrowse = 0,
  mtstLoad = 1,
  mtstSave = 2,
  mtstEmpty = 3,
  mtstPack = 4,
  mtstCheckPoint = 5,
  mtstSearch = 6,
  mtstUpdate = 7,
  mtstSort = 8,
};

enum TmtProgressCode : uint8_t {
  mtpcLoad = 0,
  mtpcSave = 1,
  mtpcEmpty = 2,
  mtpcPack = 3,
  mtpcCheckPoint = 4,
  mtpcSearch = 5,
  mtpcCopy = 6,
  mtpcUpdate = 7,
  mtpcSort = 8,
};
using TmtProgressCodes = uint32_t;  // bits 1 << code
// The highest code, mtpcSort, gives 1 << 8 = 256, so a set of these bits does not fit in a byte.
constexpr TmtProgressCodes ProgressBit(TmtProgressCode c) { return 1u << c; }

enum class TmtPerformance { mtpfFast, mtpfBalanced, mtpfSmall };
using enum TmtPerformance;

enum class TmtVersioningMode { mtvm1SinceCheckPoint, mtvmAllSinceCheckPoint };
using enum TmtVersioningMode;

enum class TmtCompareHow { chBreakNE, chBreakLT, chBreakGT, chBreakLTE, chBreakGTE };
using enum TmtCompareHow;

enum class TmtIndexUpdateHow { mtiuhInsert, mtiuhEdit, mtiuhDelete };
using enum TmtIndexUpdateHow;

enum class TmtIndexType { mtitNonSorted, mtitSorted };
using enum TmtIndexType;

// Has no `using enum`, unlike the scoped enumerations above, so its members must be qualified.
// They share the mtst prefix with TmtState.
enum class TmtMemTableStorageType {
  mtstDataSet,
  mtstStream,
  mtstBinaryStream,
  mtstFile,
  mtstBinaryFile
};

// Ordered (field, options) pairs. Does not own its fields.
class TmtFieldList {
 public:
  // Returns the position of the new pair. Duplicates are not checked for.
  int Add(TField* field, TmtMemTableCompareOptions options) {
    fields_.push_back(field);
    options_.push_back(options);
    return static_cast<int>(fields_.size()) - 1;
  }
  // The accessors by position do no range check: i must lie in 0..Count() - 1.
  TField* Get(int i) const { return fields_[static_cast<size_t>(i)]; }
  TmtMemTableCompareOptions GetVal(int i) const { return options_[static_cast<size_t>(i)]; }
  void Put(int i, TField* field) { fields_[static_cast<size_t>(i)] = field; }
  void PutVal(int i, TmtMemTableCompareOptions o) { options_[static_cast<size_t>(i)] = o; }
  int GetCount() const { return static_cast<int>(fields_.size()); }
  int Count() const { return GetCount(); }
  // Compares pointers, not names, and returns the first match or -1.
  int IndexOf(const TField* field) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i] == field) return static_cast<int>(i);
    return -1;
  }
  void Clear() {
    fields_.clear();
    options_.clear();
  }
  // Replaces what `other` held. The field pointers are copied, so both lists then refer to the
  // same fields.
  void AssignTo(TmtFieldList& other) const {
    other.fields_ = fields_;
    other.options_ = options_;
  }

 private:
  // Parallel to options_: entry i of each makes one pair, so both must grow and shrink together.
  std::vector<TField*> fields_;
  std::vector<TmtMemTableCompareOptions> options_;
};

}  // namespace qp
