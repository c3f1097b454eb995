// Windows-1252 <-> UTF-8. Tables, messages and files hold Windows-1252 bytes; only text that
// reaches the screen, the terminal or a file-system name is converted, at that boundary.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// Every byte maps to one code point; the five bytes Windows-1252 leaves unassigned map to the
// C1 control of the same value, so any byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view cp1252);

// The code point of one Windows-1252 byte (all of them below 0x10000).
char32_t Cp1252CodePoint(unsigned char byte);

// Code points outside Windows-1252 become '?'; malformed UTF-8 bytes are taken as Latin-1.
std::string Utf8ToCp1252(std::string_view utf8);

}  // namespace qp
