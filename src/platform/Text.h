// Text of the system: Windows-1252 <-> UTF-8, and the ASCII case-insensitive comparison of
// names. Tables, messages and files hold Windows-1252 bytes; only text that reaches the screen,
// the terminal or a file-system name is converted, at that boundary.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// Every byte maps to one code point; the five bytes Windows-1252 leaves unassigned map to the
// C1 control of the same value, so any byte string survives a round trip.
std::string Cp1252ToUtf8(std::string_view cp1252);

// The code point of one Windows-1252 byte (all of them below 0x10000).
char32_t Cp1252CodePoint(unsigned char byte);

// Appends the UTF-8 form of code point `cp` (at most U+10FFFF) to `out`.
void AppendUtf8(std::string& out, char32_t cp);

// Code points outside Windows-1252 become '?'; malformed UTF-8 bytes are taken as Latin-1.
std::string Utf8ToCp1252(std::string_view utf8);

// The same mapping to and from UTF-16 (what Windows' wide API takes): every byte round-trips.
// Code points outside Windows-1252, and unpaired surrogates, become '?'.
std::u16string Cp1252ToUtf16(std::string_view cp1252);
std::string Utf16ToCp1252(std::u16string_view utf16);

// ASCII case-insensitive comparison of names (component, field, index and ini names): only
// the letters a-z and A-Z are folded, every other byte compares as itself.
bool SameText(std::string_view a, std::string_view b);
std::string UpperCaseAscii(std::string_view s);

// A name as messages quote it: between single quotes, as it is ('Tabelle\Clienti.dat').
std::string Virgolettato(std::string_view testo);

}  // namespace qp
