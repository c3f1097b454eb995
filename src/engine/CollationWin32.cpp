// Collation through Windows' own locale support: CompareStringEx compares, LCMapStringEx with
// LCMAP_SORTKEY makes the keys, both with the same flags, so that sorting by keys gives the
// order of the comparison (Windows documents the two as matching). The flags are those of the
// locale comparison that Windows programs call by default: no flag, or NORM_IGNORECASE.
#include <algorithm>
#include <string>

#include "engine/Collation.h"
#include "platform/Exceptions.h"
#include "platform/Text.h"
#include "platform/WindowsApi.h"

namespace qp {

namespace {

// Converts up to the first NUL into `out` (reused between calls), NUL-terminated: LCMapStringEx
// takes no empty text by length.
void ToWide(std::string_view text, std::wstring& out) {
  text = UpToNul(text);
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<wchar_t>(Cp1252CodePoint(static_cast<unsigned char>(text[i])));
  }
}

class WindowsCollator final : public Collator {
 public:
  WindowsCollator(std::wstring locale, int32_t locale_id, DWORD flags)
      : locale_(std::move(locale)), locale_id_(locale_id), flags_(flags) {}

  int Compare(std::string_view a, std::string_view b) override {
    ToWide(a, wa_);
    ToWide(b, wb_);
    const int r = CompareStringEx(LocaleName(), flags_, wa_.c_str(), -1, wb_.c_str(), -1, nullptr,
                                  nullptr, 0);
    if (r == 0) Fail();
    return r == CSTR_LESS_THAN ? -1 : r == CSTR_GREATER_THAN ? 1 : 0;
  }

  void AppendSortKey(std::string_view text, std::string& out) override {
    ToWide(text, wa_);
    const DWORD flags = LCMAP_SORTKEY | flags_;
    const int n =
        LCMapStringEx(LocaleName(), flags, wa_.c_str(), -1, nullptr, 0, nullptr, nullptr, 0);
    if (n <= 0) Fail();
    const size_t start = out.size();
    out.resize(start + static_cast<size_t>(n));
    // The key is bytes, though the call is declared with a wide buffer; its size is in bytes.
    const int written =
        LCMapStringEx(LocaleName(), flags, wa_.c_str(), -1,
                      reinterpret_cast<LPWSTR>(out.data() + start), n, nullptr, nullptr, 0);
    if (written <= 0) Fail();
    // `written` counts the terminating zero, which is left out.
    out.resize(start + static_cast<size_t>(written) - 1);
  }

 private:
  LPCWSTR LocaleName() const {
    return locale_.empty() ? LOCALE_NAME_USER_DEFAULT : locale_.c_str();
  }
  [[noreturn]] void Fail() const {
    throw EMemTableError("Invalid locale. " + std::to_string(locale_id_));
  }

  std::wstring locale_;  // empty: the user's default
  int32_t locale_id_;
  DWORD flags_;
  std::wstring wa_, wb_;
};

}  // namespace

std::unique_ptr<Collator> CreateLocaleCollator(int32_t locale_id, bool case_insensitive) {
  std::wstring name;
  const int32_t language = locale_id & 0x3FF;
  if (language == 0 || locale_id == 1024) {
    // ICU's spelling ("it_IT") is accepted as well as Windows' ("it-IT").
    for (char c : UserDefaultLocale()) name.push_back(c == '_' ? L'-' : static_cast<wchar_t>(c));
  } else {
    wchar_t buffer[LOCALE_NAME_MAX_LENGTH] = {};
    if (LCIDToLocaleName(static_cast<LCID>(locale_id), buffer, LOCALE_NAME_MAX_LENGTH, 0) == 0) {
      return nullptr;
    }
    name = buffer;
  }
  if (!name.empty() && !IsValidLocaleName(name.c_str())) return nullptr;
  return std::make_unique<WindowsCollator>(std::move(name), locale_id,
                                           case_insensitive ? NORM_IGNORECASE : 0);
}

}  // namespace qp
