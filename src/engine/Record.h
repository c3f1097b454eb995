// One record of a record store: a fixed header followed, in the same allocation, by the data
// area (fixed part, calculated part, cursor part, var-length part; see RecordStore.h).
// Records are made and freed only by their store (TmtCommon). The data area starts right after
// the header, so the header needs no reference to it: Data() computes it.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/DbTypes.h"

namespace qp {

// Bit 0 of RecordFlags: the record belongs to the store (cleared on cursor-buffer copies).
constexpr uint8_t kmtrfInTable = 1;

struct alignas(8) TmtRecord {
  int32_t RecordNo;        // position in the current index when last fetched; -1 when cleared
  int32_t RecordID;        // entry in the store's record list; -1 when not in the store
  int32_t UniqueRecordID;  // store's unique counter when the record entered the store
  uint8_t RecordFlags;
  TUpdateStatus VersionStatus;
  uint16_t PoolClass;  // the store's allocation pool the memory came from (internal)
  int32_t TransactionLevel;
  int32_t RecordTag;
  TmtRecord* OlderVersion;

  uint8_t* Data() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Data() const { return reinterpret_cast<const uint8_t*>(this + 1); }
  bool InStore() const { return (RecordFlags & kmtrfInTable) != 0; }
};

// A var-length value: a block of a 32-bit length and that many bytes. Each block has exactly
// one owner (a store record or a cursor buffer), which refers to it by a TmtBlockRef of its
// store (RecordMemory.h).
struct TmtVarLengthBlock {
  int32_t Length;
  // followed by Length bytes
  uint8_t* Bytes() { return reinterpret_cast<uint8_t*>(this + 1); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(this + 1); }
};

using TmtBlockRef = uint32_t;
inline constexpr TmtBlockRef kmtNoBlock = 0;

}  // namespace qp
