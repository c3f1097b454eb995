#include "platform/Console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp {

namespace {

constexpr char16_t kReplacement = u'\xFFFD';

// The length of the sequence that `lead` starts and the range its second byte must be in
// (which rules out overlong forms, surrogates and code points above U+10FFFF); 0 when `lead`
// starts none.
struct SequenceStart {
  int length;
  unsigned char low;
  unsigned char high;
};

SequenceStart SequenceStartOf(unsigned char lead) {
  if (lead < 0x80) return {1, 0, 0};
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void AppendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

}  // namespace

std::u16string Utf8InUtf16::Convert(std::string_view utf8) {
  std::string text = std::move(pending_);
  pending_.clear();
  text.append(utf8);

  std::u16string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    const SequenceStart start = SequenceStartOf(lead);
    if (start.length == 1) {
      out.push_back(lead);
      ++i;
      continue;
    }
    if (start.length == 0) {
      out.push_back(kReplacement);
      ++i;
      continue;
    }
    // The lead byte's payload, then six bits from each continuation byte.
    char32_t cp = lead & (0xFF >> (start.length + 1));
    size_t taken = 1;
    bool valid = true;
    while (taken < static_cast<size_t>(start.length) && i + taken < text.size()) {
      const auto b = static_cast<unsigned char>(text[i + taken]);
      const bool allowed = taken == 1 ? b >= start.low && b <= start.high : b >= 0x80 && b <= 0xBF;
      if (!allowed) {
        valid = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++taken;
    }
    if (!valid) {
      // One replacement for the valid start; the byte that broke it is read anew.
      out.push_back(kReplacement);
      i += taken;
      continue;
    }
    if (taken < static_cast<size_t>(start.length)) {
      // The piece ends inside the sequence: the next piece completes it.
      pending_ = text.substr(i);
      break;
    }
    AppendCodePoint(out, cp);
    i += taken;
  }
  return out;
}

std::u16string Utf8InUtf16::Finish() {
  if (pending_.empty()) return {};
  pending_.clear();
  return std::u16string(1, kReplacement);
}

namespace {

// One standard stream: its C library stream and, for a console, the conversion that carries
// a split character from one write to the next.
struct Stream {
  std::mutex mutex;
  std::FILE* file;
  Utf8InUtf16 conversion;
#ifdef _WIN32
  DWORD std_handle;
#endif
};

Stream& StreamOf(StandardStream which) {
#ifdef _WIN32
  static Stream output{{}, stdout, {}, STD_OUTPUT_HANDLE};
  static Stream error{{}, stderr, {}, STD_ERROR_HANDLE};
#else
  static Stream output{{}, stdout, {}};
  static Stream error{{}, stderr, {}};
#endif
  return which == StandardStream::kOutput ? output : error;
}

bool WriteToFile(std::FILE* file, std::string_view utf8) {
  return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

#ifdef _WIN32

// The stream's handle when it is a console (its mode can be read), else nullptr.
HANDLE ConsoleOf(const Stream& stream) {
  HANDLE handle = GetStdHandle(stream.std_handle);
  DWORD mode = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return GetConsoleMode(handle, &mode) ? handle : nullptr;
}

// Older consoles refuse a single write of much more than 32 KiB; pieces of 8192 characters
// stay well below it. A piece never ends between the two halves of a surrogate pair.
bool WriteToConsole(HANDLE console, const std::u16string& text) {
  constexpr size_t kPiece = 8192;
  size_t i = 0;
  while (i < text.size()) {
    size_t n = std::min(kPiece, text.size() - i);
    if (i + n < text.size() && text[i + n - 1] >= 0xD800 && text[i + n - 1] <= 0xDBFF) --n;
    DWORD written = 0;
    if (!WriteConsoleW(console, text.data() + i, static_cast<DWORD>(n), &written, nullptr) ||
        written == 0) {
      return false;
    }
    i += written;
  }
  return true;
}

#endif

}  // namespace

bool WriteStandard(StandardStream which, std::string_view utf8) {
  Stream& stream = StreamOf(which);
  const std::lock_guard<std::mutex> lock(stream.mutex);
#ifdef _WIN32
  if (HANDLE console = ConsoleOf(stream)) {
    // What the C library still holds goes out first, in its order.
    if (std::fflush(stream.file) != 0) return false;
    return WriteToConsole(console, stream.conversion.Convert(utf8));
  }
#endif
  return WriteToFile(stream.file, utf8);
}

bool FlushStandard(StandardStream which) {
  Stream& stream = StreamOf(which);
  const std::lock_guard<std::mutex> lock(stream.mutex);
  return std::fflush(stream.file) == 0;
}

}  // namespace qp
