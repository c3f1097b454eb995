// Conversion between the 64-bit doubles the tables hold and the 80-bit extended precision
// numbers table files store (bytes 0-7 the significand with its explicit integer bit, bytes
// 8-9 the sign bit and a 15-bit exponent with bias 16383, all little-endian).
//
// Hand-written because no portable library type covers it: `long double` is 64-bit on the
// Windows compilers our users' builds come from, and 128-bit on some other targets.
#pragma once

#include <array>
#include <cstdint>

namespace qp {

using TExtended80 = std::array<uint8_t, 10>;

// Exact: every double (zeros, denormals, infinities and NaNs included) has an extended value.
TExtended80 DoubleToExtended(double value);

// Rounds to the nearest double, ties to even. Values above the double range become infinity,
// values below half the smallest denormal become zero (sign kept); NaNs stay NaNs. An
// "unnormal" (integer bit clear with a non-zero exponent) is taken at its arithmetic value.
double ExtendedToDouble(const TExtended80& bytes);
double ExtendedToDouble(const uint8_t* bytes);

}  // namespace qp
