// Text out to the process's standard output and standard error, in UTF-8 whatever receives it.
//
// To a pipe or a file, and on every platform but Windows, the UTF-8 bytes go out as they are,
// through the C library's stream (stdout, stderr). A Windows console shows bytes in its code
// page (850 or 437 on an Italian PC), where UTF-8's accented letters come out as two wrong
// characters each; so to a console the text goes out as UTF-16 through WriteConsoleW, which
// every code page shows right, and the console's code page is never changed. A character whose
// bytes arrive in two writes still comes out whole.
//
// Each stream may be written from several threads; a call's text comes out in one piece.
#pragma once

#include <string>
#include <string_view>

namespace qp {

enum class StandardStream { kOutput, kError };

// Writes `utf8` to the stream. False when the write failed.
bool WriteStandard(StandardStream stream, std::string_view utf8);

// Writes out what the C library holds in its buffer for the stream. False when that failed.
bool FlushStandard(StandardStream stream);

// UTF-8 arriving in pieces, to UTF-16: the conversion of the console's writes. The bytes of a
// sequence that a piece ends inside are held back until the next piece completes it; a byte
// that cannot start or continue a sequence (and an overlong form, a surrogate, a code point
// above U+10FFFF) becomes U+FFFD, the replacement character, and the bytes after it are read
// anew.
class Utf8InUtf16 {
 public:
  // The UTF-16 of `utf8` after what was held back, less the incomplete sequence at its end.
  std::u16string Convert(std::string_view utf8);

  // U+FFFD for an incomplete sequence held back (the text ended inside it), else nothing.
  std::u16string Finish();

 private:
  std::string pending_;  // the start of an incomplete sequence, at most three bytes
};

}  // namespace qp
