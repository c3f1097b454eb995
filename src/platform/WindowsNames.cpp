#include "platform/WindowsNames.h"

#ifdef _WIN32
#include "platform/WindowsApi.h"
#else
#include <unicode/uchar.h>
#endif

#include <array>
#include <cstdint>

#include "platform/Text.h"

namespace qp {

namespace {

// Decodes the well-formed UTF-8 sequence at `at` (no overlong forms, no surrogates, nothing
// past U+10FFFF) and moves past it; -1 and no move when the bytes there are not one.
int32_t NextCodePoint(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(text[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    ++at;
    return lead;
  }
  int extra;
  int32_t cp;
  int32_t min;
  if (lead >= 0xC2 && lead <= 0xDF) {
    extra = 1, cp = lead & 0x1F, min = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    extra = 2, cp = lead & 0x0F, min = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    extra = 3, cp = lead & 0x07, min = 0x10000;
  } else {
    return -1;
  }
  if (at + static_cast<size_t>(extra) >= text.size()) return -1;  // cut short
  for (int k = 1; k <= extra; ++k) {
    const uint8_t c = byte(at + static_cast<size_t>(k));
    if ((c & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  at += static_cast<size_t>(extra) + 1;
  return cp;
}

// The letter NTFS compares `cp` as. Its upper-case table has one 16-bit entry per character of
// the BMP and nothing beyond, so letters past U+FFFF keep their case there.
int32_t NameUpperCase(int32_t cp) {
  if (cp > 0xFFFF) return cp;
#ifdef _WIN32
  // Windows' own simple mapping (invariant, not linguistic): one character to one.
  const wchar_t in = static_cast<wchar_t>(cp);
  wchar_t out = in;
  const int n =
      LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, &in, 1, &out, 1, nullptr, nullptr, 0);
  return n == 1 ? out : cp;
#else
  // ICU's simple upper-case mapping is the one-to-one mapping NTFS's table holds ("ß" keeps
  // its form; no letter grows into two).
  return u_toupper(cp);
#endif
}

}  // namespace

std::string WindowsNameKey(std::string_view utf8_name) {
  std::string_view name = utf8_name;
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key;
  key.reserve(name.size());
  for (size_t i = 0; i < name.size();) {
    const int32_t cp = NextCodePoint(name, i);
    if (cp < 0) {  // not UTF-8: the byte stands for itself
      key.push_back(name[i++]);
      continue;
    }
    AppendUtf8(key, static_cast<char32_t>(NameUpperCase(cp)));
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
  if (stem.size() < 4 ||
      !(SameText(stem.substr(0, 3), "COM") || SameText(stem.substr(0, 3), "LPT"))) {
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
