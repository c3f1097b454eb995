/*
 * Formats a message in two passes: the first only measures the length, the second writes into a
 * string of that size.
 */
#include "platform/Exceptions.h"

#include <cstdio>
#include <vector>

namespace qp {

std::string FormatMessageV(const char* format, std::va_list args) {
  // Measuring uses up its argument list, so `args` is kept for the second pass.
  std::va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed <= 0) return std::string();
  std::string out(static_cast<size_t>(needed), '\0');
  std::vsnprintf(out.data(), out.size() + 1, format, args);
  return out;
}

std::string FormatMessage(const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  std::string out = FormatMessageV(format, args);
  va_end(args);
  return out;
}

}  // namespace qp
