#include "engine/ExtendedFloat.h"

#include <bit>
#include <cstddef>

namespace qp {

namespace {

constexpr int kExtendedBias = 16383;
constexpr int kDoubleBias = 1023;
constexpr uint16_t kExtendedMaxExponent = 0x7FFF;
constexpr uint64_t kIntegerBit = uint64_t{1} << 63;
constexpr uint64_t kDoubleFractionMask = (uint64_t{1} << 52) - 1;

TExtended80 Pack(bool negative, uint16_t exponent, uint64_t significand) {
  TExtended80 out{};
  for (size_t i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>(significand >> (8 * i));
  const uint16_t top = static_cast<uint16_t>(exponent | (negative ? 0x8000 : 0));
  out[8] = static_cast<uint8_t>(top);
  out[9] = static_cast<uint8_t>(top >> 8);
  return out;
}

double Unpack(bool negative, uint64_t exponent_bits, uint64_t fraction) {
  return std::bit_cast<double>((negative ? uint64_t{1} << 63 : 0) | (exponent_bits << 52) |
                               fraction);
}

// Shifts `value` right by `shift` (1..64) rounding to nearest, ties to even.
uint64_t ShiftRightRounded(uint64_t value, int shift) {
  const uint64_t kept = shift >= 64 ? 0 : value >> shift;
  const uint64_t rest = shift >= 64 ? value : value & ((uint64_t{1} << shift) - 1);
  const uint64_t half = uint64_t{1} << (shift - 1);
  if (rest > half || (rest == half && (kept & 1) != 0)) return kept + 1;
  return kept;
}

}  // namespace

TExtended80 DoubleToExtended(double value) {
  const uint64_t bits = std::bit_cast<uint64_t>(value);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & kDoubleFractionMask;

  if (exponent == 0x7FF) {
    // Infinity keeps only the integer bit; a NaN keeps its payload below it (quiet bit included).
    return Pack(negative, kExtendedMaxExponent, kIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return Pack(negative, 0, 0);
    // A denormal double is fraction * 2^-1074; the extended range holds it normalized.
    const int msb = 63 - std::countl_zero(fraction);
    const int unbiased = msb - 1074;
    return Pack(negative, static_cast<uint16_t>(unbiased + kExtendedBias), fraction << (63 - msb));
  }
  return Pack(negative, static_cast<uint16_t>(exponent - kDoubleBias + kExtendedBias),
              kIntegerBit | (fraction << 11));
}

double ExtendedToDouble(const uint8_t* bytes) {
  uint64_t significand = 0;
  for (int i = 7; i >= 0; --i) significand = (significand << 8) | bytes[i];
  const uint16_t top = static_cast<uint16_t>(bytes[8] | (bytes[9] << 8));
  const bool negative = (top & 0x8000) != 0;
  const int exponent = top & 0x7FFF;

  if (exponent == kExtendedMaxExponent) {
    if ((significand & ~kIntegerBit) == 0) return Unpack(negative, 0x7FF, 0);
    // Any other pattern is a NaN; keep the top of its payload and make sure it stays a NaN.
    const uint64_t payload = (significand & ~kIntegerBit) >> 11;
    return Unpack(negative, 0x7FF, payload != 0 ? payload : uint64_t{1} << 51);
  }
  if (significand == 0) return Unpack(negative, 0, 0);

  // value = significand * 2^(e - 63), e the unbiased exponent (denormals use 1 - bias).
  int e = (exponent == 0 ? 1 : exponent) - kExtendedBias;
  const int lead = std::countl_zero(significand);
  significand <<= lead;
  e -= lead;  // now significand has its top bit set and value = 1.f * 2^e

  if (e > kDoubleBias) return Unpack(negative, 0x7FF, 0);
  if (e >= 1 - kDoubleBias) {
    uint64_t mantissa = ShiftRightRounded(significand, 11);  // 53 bits, maybe 2^53 after carry
    if (mantissa == uint64_t{1} << 53) {
      mantissa >>= 1;
      ++e;
      if (e > kDoubleBias) return Unpack(negative, 0x7FF, 0);
    }
    const int biased = e + kDoubleBias;  // 1 to 2046 here
    return Unpack(negative, static_cast<uint64_t>(biased), mantissa & kDoubleFractionMask);
  }
  // Below the normal range: the double keeps fewer significant bits. A carry into bit 52 gives
  // the smallest normal number, which the bit pattern expresses by itself.
  const int shift = 11 + (1 - kDoubleBias - e);
  if (shift > 64) return Unpack(negative, 0, 0);
  return Unpack(negative, 0, ShiftRightRounded(significand, shift));
}

double ExtendedToDouble(const TExtended80& bytes) { return ExtendedToDouble(bytes.data()); }

}  // namespace qp
