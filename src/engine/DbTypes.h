// The enumerations of the data-access layer: field data types (in the ordinal order that
// table files store), field kinds, dataset states, record version states and index options.
#pragma once

#include <cstdint>

namespace qp {

// Ordinals are stored in table files: do not reorder.
enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,
  ftSmallint = 2,
  ftInteger = 3,
  ftWord = 4,
  ftBoolean = 5,
  ftFloat = 6,
  ftCurrency = 7,
  ftBCD = 8,
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,
  ftVarBytes = 13,
  ftAutoInc = 14,
  ftBlob = 15,
  ftMemo = 16,
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftParadoxOle = 19,
  ftDBaseOle = 20,
  ftTypedBinary = 21,
  ftCursor = 22,
};
constexpr int kFieldTypeCount = 23;

inline bool IsBlobType(TFieldType t) { return t >= ftBlob && t <= ftTypedBinary; }
inline bool IsSupportedFieldType(TFieldType t) { return t >= ftString && t <= ftTypedBinary; }
inline bool IsDateTimeType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime; }

enum TFieldKind : uint8_t {
  fkData = 0,
  fkCalculated = 1,
  fkLookup = 2,
  fkInternalCalc = 3,
  fkAggregate = 4
};

enum class TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
};
using enum TDataSetState;

// Status of one record version, stored in table files.
enum TUpdateStatus : uint8_t { usUnmodified = 0, usModified = 1, usInserted = 2, usDeleted = 3 };

// A set of TUpdateStatus values as bits (1 << status).
using TUpdateStatusSet = uint8_t;
constexpr TUpdateStatusSet UpdateStatusBit(TUpdateStatus s) {
  return static_cast<TUpdateStatusSet>(1u << s);
}

enum TBookmarkFlag : uint8_t { bfCurrent = 0, bfBOF = 1, bfEOF = 2, bfInserted = 3 };

enum class TGetMode { gmCurrent, gmNext, gmPrior };
enum class TGetResult { grOK, grBOF, grEOF, grError };

// Index definition options, as bits.
enum TIndexOption : uint32_t {
  ixPrimary = 1,
  ixUnique = 2,
  ixDescending = 4,
  ixCaseInsensitive = 8,
  ixExpression = 16,
};
using TIndexOptions = uint32_t;

// What a dataset tells its data sources and links.
enum class TDataEvent {
  deFieldChange,
  deRecordChange,
  deDataSetChange,
  deDataSetScroll,
  deLayoutChange,
  deUpdateRecord,
  deUpdateState,
  deCheckBrowseMode,
};
using enum TDataEvent;

}  // namespace qp
