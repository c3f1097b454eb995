// How Windows tells file names apart. Tarvelonica's users are on Windows, so whatever name the
// system compares, refuses or restores is judged as Windows would judge it, on every platform.
#pragma once

#include <string>
#include <string_view>

namespace qp {

// The key under which Windows finds a name (UTF-8) in a folder: trailing dots and blanks
// dropped (the Win32 layer drops them before the file system sees the name), and every letter
// folded to its upper-case form as NTFS compares names (all letters of the BMP with a simple
// upper-case form, "é" and "É" alike, not only ASCII; letters beyond the BMP keep their case, as
// NTFS's table has no room for them). Two names with the same key are the same file on
// Windows. Malformed UTF-8 bytes are kept as they are.
std::string WindowsNameKey(std::string_view utf8_name);

// True for the names Windows reserves for devices in every folder (CON, PRN, AUX, NUL, COM0 to
// COM9, LPT0 to LPT9, also with the superscript digits 1, 2 and 3), with any extension
// ("NUL.dat") and any letter case, blanks before the extension ignored. Takes UTF-8 or
// Windows-1252 alike: the reserved names are ASCII but for the superscript digits, accepted in
// both encodings.
bool IsWindowsDeviceName(std::string_view name);

}  // namespace qp
