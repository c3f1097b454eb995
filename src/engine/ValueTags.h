// The tags of the tagged values that table files are made of. Every value starts with one of
// these bytes; multi-byte payloads are little-endian. No other tag occurs in a table file.
#pragma once

#include <cstdint>

namespace qp {

enum class TValueType : uint8_t {
  vaNull = 0x00,      // list end
  vaList = 0x01,      // list start
  vaInt8 = 0x02,      // 1 byte, signed
  vaInt16 = 0x03,     // 2 bytes, signed
  vaInt32 = 0x04,     // 4 bytes, signed
  vaExtended = 0x05,  // 10 bytes: 80-bit extended precision float
  vaString = 0x06,    // 1 byte length, then the bytes
  vaFalse = 0x08,
  vaTrue = 0x09,
  vaLString = 0x0C,  // 4 bytes unsigned length, then the bytes
};

// The four bytes every table file starts with.
inline constexpr char kFilerSignature[4] = {'T', 'P', 'F', '0'};

}  // namespace qp
