#include "platform/Console.h"

#include <algorithm>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include "platform/WindowsApi.h"
#endif

namespace qp {

namespace {

constexpr char16_t kSostituto = u'\xFFFD';

// The length of the sequence that `primo` starts and the range its second byte must be in
// (which rules out overlong forms, surrogates and code points above U+10FFFF); 0 when `primo`
// starts none.
struct Inizio {
  int lunghezza;
  unsigned char minimo;
  unsigned char massimo;
};

Inizio InizioDi(unsigned char primo) {
  if (primo < 0x80) return {1, 0, 0};
  if (primo >= 0xC2 && primo <= 0xDF) return {2, 0x80, 0xBF};
  if (primo == 0xE0) return {3, 0xA0, 0xBF};
  if (primo == 0xED) return {3, 0x80, 0x9F};
  if (primo >= 0xE1 && primo <= 0xEF) return {3, 0x80, 0xBF};
  if (primo == 0xF0) return {4, 0x90, 0xBF};
  if (primo >= 0xF1 && primo <= 0xF3) return {4, 0x80, 0xBF};
  if (primo == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

void AggiungiCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

}  // namespace

std::u16string Utf8InUtf16::Converti(std::string_view utf8) {
  std::string testo = std::move(sospeso_);
  sospeso_.clear();
  testo.append(utf8);

  std::u16string out;
  out.reserve(testo.size());
  size_t i = 0;
  while (i < testo.size()) {
    const auto primo = static_cast<unsigned char>(testo[i]);
    const Inizio inizio = InizioDi(primo);
    if (inizio.lunghezza == 1) {
      out.push_back(primo);
      ++i;
      continue;
    }
    if (inizio.lunghezza == 0) {
      out.push_back(kSostituto);
      ++i;
      continue;
    }
    // The lead byte's payload, then six bits from each continuation byte.
    char32_t cp = primo & (0xFF >> (inizio.lunghezza + 1));
    size_t letti = 1;
    bool valida = true;
    while (letti < static_cast<size_t>(inizio.lunghezza) && i + letti < testo.size()) {
      const auto b = static_cast<unsigned char>(testo[i + letti]);
      const bool ammesso =
          letti == 1 ? b >= inizio.minimo && b <= inizio.massimo : b >= 0x80 && b <= 0xBF;
      if (!ammesso) {
        valida = false;
        break;
      }
      cp = (cp << 6) | (b & 0x3F);
      ++letti;
    }
    if (!valida) {
      // One replacement for the valid start; the byte that broke it is read anew.
      out.push_back(kSostituto);
      i += letti;
      continue;
    }
    if (letti < static_cast<size_t>(inizio.lunghezza)) {
      // The piece ends inside the sequence: the next piece completes it.
      sospeso_ = testo.substr(i);
      break;
    }
    AggiungiCodePoint(out, cp);
    i += letti;
  }
  return out;
}

std::u16string Utf8InUtf16::Termina() {
  if (sospeso_.empty()) return {};
  sospeso_.clear();
  return std::u16string(1, kSostituto);
}

namespace {

// One standard stream: its C library stream and, for a console, the conversion that carries
// a split character from one write to the next.
struct Flusso {
  std::mutex mutex;
  std::FILE* file;
  Utf8InUtf16 conversione;
#ifdef _WIN32
  DWORD handle_standard;
#endif
};

Flusso& FlussoDi(FlussoStandard quale) {
#ifdef _WIN32
  static Flusso output{{}, stdout, {}, STD_OUTPUT_HANDLE};
  static Flusso errore{{}, stderr, {}, STD_ERROR_HANDLE};
#else
  static Flusso output{{}, stdout, {}};
  static Flusso errore{{}, stderr, {}};
#endif
  return quale == FlussoStandard::kOutput ? output : errore;
}

bool ScriviFile(std::FILE* file, std::string_view utf8) {
  return std::fwrite(utf8.data(), 1, utf8.size(), file) == utf8.size();
}

#ifdef _WIN32

// The stream's handle when it is a console (its mode can be read), else nullptr.
HANDLE ConsoleDi(const Flusso& flusso) {
  HANDLE handle = GetStdHandle(flusso.handle_standard);
  DWORD modo = 0;
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return nullptr;
  return GetConsoleMode(handle, &modo) ? handle : nullptr;
}

// Older consoles refuse a single write of much more than 32 KiB; pieces of 8192 characters
// stay well below it. A piece never ends between the two halves of a surrogate pair.
bool ScriviConsole(HANDLE console, const std::u16string& testo) {
  constexpr size_t kPezzo = 8192;
  size_t i = 0;
  while (i < testo.size()) {
    size_t n = std::min(kPezzo, testo.size() - i);
    if (i + n < testo.size() && testo[i + n - 1] >= 0xD800 && testo[i + n - 1] <= 0xDBFF) --n;
    DWORD scritti = 0;
    if (!WriteConsoleW(console, testo.data() + i, static_cast<DWORD>(n), &scritti, nullptr) ||
        scritti == 0) {
      return false;
    }
    i += scritti;
  }
  return true;
}

#endif

}  // namespace

bool ScriviStandard(FlussoStandard quale, std::string_view utf8) {
  Flusso& flusso = FlussoDi(quale);
  const std::lock_guard<std::mutex> lock(flusso.mutex);
#ifdef _WIN32
  if (HANDLE console = ConsoleDi(flusso)) {
    // What the C library still holds goes out first, in its order.
    if (std::fflush(flusso.file) != 0) return false;
    return ScriviConsole(console, flusso.conversione.Converti(utf8));
  }
#endif
  return ScriviFile(flusso.file, utf8);
}

bool SvuotaStandard(FlussoStandard quale) {
  Flusso& flusso = FlussoDi(quale);
  const std::lock_guard<std::mutex> lock(flusso.mutex);
  return std::fflush(flusso.file) == 0;
}

}  // namespace qp
