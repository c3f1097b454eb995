#include "platform/WindowsNames.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>

#include "platform/Text.h"

namespace qp {

std::string WindowsNameKey(std::string_view utf8_name) {
  std::string_view name = utf8_name;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key;
  key.reserve(name.size());
  const auto* bytes = reinterpret_cast<const uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {  // not UTF-8: the byte stands for itself
      key.append(name.substr(static_cast<size_t>(start), static_cast<size_t>(i - start)));
      continue;
    }
    // ICU's simple upper-case mapping is the one-to-one mapping NTFS's table holds ("ß" keeps
    // its form; no letter grows into two).
    const UChar32 upper = u_toupper(c);
    char out[U8_MAX_LENGTH];
    int32_t n = 0;
    U8_APPEND_UNSAFE(out, n, upper);
    key.append(out, static_cast<size_t>(n));
  }
  return key;
}

bool IsWindowsDeviceName(std::string_view name) {
  std::string_view stem = name.substr(0, name.find('.'));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  static constexpr std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (std::string_view device : kPlain) {
    if (SameText(stem, device)) return true;
  }
  if (stem.size() < 4 || !(SameText(stem.substr(0, 3), "COM") || SameText(stem.substr(0, 3), "LPT"))) {
    return false;
  }
  const std::string_view n = stem.substr(3);
  if (n.size() == 1) {
    // A digit, or a superscript 1, 2 or 3 in Windows-1252.
    return (n[0] >= '0' && n[0] <= '9') || n[0] == '\xB9' || n[0] == '\xB2' || n[0] == '\xB3';
  }
  // The superscripts in UTF-8.
  return n == "\xC2\xB9" || n == "\xC2\xB2" || n == "\xC2\xB3";
}

}  // namespace qp
