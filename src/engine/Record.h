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

// A var-length value: a block of its length and that many bytes. Each block has exactly one
// owner (a store record or a cursor buffer), which refers to it by a TmtBlockRef of its store
// (RecordMemory.h). Most values of a table are short texts, so a length below 255 takes one
// byte; a longer one takes the byte 255 and then the 32-bit length. Blocks have no alignment:
// their bytes are only ever copied.
class TmtVarLengthBlock {
 public:
  // The bytes a block of `length` bytes takes with its length.
  static constexpr size_t Size(int32_t length) {
    return HeaderSize(length) + static_cast<size_t>(length);
  }
  // Writes the length at the start of the block's memory. REQUIRES: length >= 0, and the
  // memory holds at least Size(length) bytes.
  void SetLength(int32_t length) {
    if (length < kLongLength) {
      head_ = static_cast<uint8_t>(length);
    } else {
      head_ = kLongLength;
      std::memcpy(Start() + 1, &length, sizeof length);
    }
  }
  int32_t Length() const {
    if (head_ != kLongLength) return head_;
    int32_t length = 0;
    std::memcpy(&length, Start() + 1, sizeof length);
    return length;
  }
  uint8_t* Bytes() { return Start() + (head_ != kLongLength ? 1 : kLongHeader); }
  const uint8_t* Bytes() const { return Start() + (head_ != kLongLength ? 1 : kLongHeader); }

 private:
  static constexpr uint8_t kLongLength = 255;
  static constexpr size_t kLongHeader = 1 + sizeof(int32_t);
  static constexpr size_t HeaderSize(int32_t length) {
    return length < kLongLength ? 1 : kLongHeader;
  }
  uint8_t* Start() { return reinterpret_cast<uint8_t*>(this); }
  const uint8_t* Start() const { return reinterpret_cast<const uint8_t*>(this); }

  uint8_t head_;  // the length, or kLongLength before the length itself
  // followed by the rest of a long length and Length() bytes
};

using TmtBlockRef = uint32_t;
inline constexpr TmtBlockRef kmtNoBlock = 0;

}  // namespace qp
