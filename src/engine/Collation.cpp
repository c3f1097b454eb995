#include "engine/Collation.h"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <cstring>

#include "platform/Text.h"

namespace qp {
namespace {

std::string& DefaultLocaleSetting() {
  static std::string locale;
  return locale;
}

// Converts up to the first NUL into `out` (reused between calls).
void ToUtf16(std::string_view text, std::u16string& out) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    out[i] = static_cast<char16_t>(Cp1252CodePoint(b));
  }
}

}  // namespace

void SetUserDefaultLocale(std::string icu_locale) { DefaultLocaleSetting() = std::move(icu_locale); }
const std::string& UserDefaultLocale() { return DefaultLocaleSetting(); }

std::unique_ptr<icu::Collator> CreateLocaleCollator(int32_t locale_id, bool case_insensitive) {
  icu::Locale locale = icu::Locale::getDefault();
  const int32_t language = locale_id & 0x3FF;
  if (language == 0 || locale_id == 1024) {
    if (!DefaultLocaleSetting().empty()) {
      locale = icu::Locale(DefaultLocaleSetting().c_str());
    } else if (std::strcmp(locale.getVariant(), "POSIX") == 0) {
      // A process without regional settings (LANG=C) has no real preference; ICU's POSIX
      // collation would put every capital before every small letter, so the common root
      // order stands in for it.
      locale = icu::Locale::getRoot();
    }
  } else {
    char name[ULOC_FULLNAME_CAPACITY] = {};
    UErrorCode status = U_ZERO_ERROR;
    uloc_getLocaleForLCID(static_cast<uint32_t>(locale_id), name, sizeof name, &status);
    if (U_FAILURE(status) || name[0] == '\0') return nullptr;
    locale = icu::Locale(name);
  }
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::Collator> collator(icu::Collator::createInstance(locale, status));
  if (U_FAILURE(status) || collator == nullptr) return nullptr;
  collator->setStrength(case_insensitive ? icu::Collator::SECONDARY : icu::Collator::TERTIARY);
  return collator;
}

int CollateCompare(icu::Collator& collator, std::string_view a, std::string_view b) {
  thread_local std::u16string ua, ub;
  ToUtf16(a, ua);
  ToUtf16(b, ub);
  UErrorCode status = U_ZERO_ERROR;
  const UCollationResult r = collator.compare(ua.data(), static_cast<int32_t>(ua.size()),
                                              ub.data(), static_cast<int32_t>(ub.size()), status);
  return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
}

void AppendSortKey(icu::Collator& collator, std::string_view text, std::string& out) {
  thread_local std::u16string u;
  ToUtf16(text, u);
  const size_t start = out.size();
  size_t capacity = u.size() * 4 + 16;
  for (;;) {
    out.resize(start + capacity);
    const int32_t n = collator.getSortKey(u.data(), static_cast<int32_t>(u.size()),
                                          reinterpret_cast<uint8_t*>(out.data() + start),
                                          static_cast<int32_t>(capacity));
    if (n <= static_cast<int32_t>(capacity)) {
      // n counts the terminating zero, which is left out.
      out.resize(start + static_cast<size_t>(n > 0 ? n - 1 : 0));
      return;
    }
    capacity = static_cast<size_t>(n);
  }
}

}  // namespace qp
