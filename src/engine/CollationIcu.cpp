// Collation through ICU: the Linux build's stand-in for the Windows locale comparison.
#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/uloc.h>

#include <algorithm>
#include <cstring>

#include "engine/Collation.h"
#include "platform/Text.h"

namespace qp {

namespace {

// Converts up to the first NUL into `out` (reused between calls).
void ToUtf16(std::string_view text, std::u16string& out) {
  text = UpToNul(text);
  out.resize(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    out[i] = static_cast<char16_t>(Cp1252CodePoint(static_cast<unsigned char>(text[i])));
  }
}

class IcuCollator final : public Collator {
 public:
  explicit IcuCollator(std::unique_ptr<icu::Collator> collator) : collator_(std::move(collator)) {}

  int Compare(std::string_view a, std::string_view b) override {
    ToUtf16(a, ua_);
    ToUtf16(b, ub_);
    UErrorCode status = U_ZERO_ERROR;
    const UCollationResult r =
        collator_->compare(ua_.data(), static_cast<int32_t>(ua_.size()), ub_.data(),
                           static_cast<int32_t>(ub_.size()), status);
    return r == UCOL_LESS ? -1 : r == UCOL_GREATER ? 1 : 0;
  }

  void AppendSortKey(std::string_view text, std::string& out) override {
    ToUtf16(text, ua_);
    const size_t start = out.size();
    size_t capacity = ua_.size() * 4 + 16;
    for (;;) {
      out.resize(start + capacity);
      const int32_t n = collator_->getSortKey(ua_.data(), static_cast<int32_t>(ua_.size()),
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

 private:
  std::unique_ptr<icu::Collator> collator_;
  std::u16string ua_, ub_;
};

}  // namespace

std::unique_ptr<Collator> CreateLocaleCollator(int32_t locale_id, bool case_insensitive) {
  icu::Locale locale = icu::Locale::getDefault();
  const int32_t language = locale_id & 0x3FF;
  if (language == 0 || locale_id == 1024) {
    if (!UserDefaultLocale().empty()) {
      std::string name = UserDefaultLocale();
      std::replace(name.begin(), name.end(), '-', '_');
      locale = icu::Locale(name.c_str());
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
  return std::make_unique<IcuCollator>(std::move(collator));
}

}  // namespace qp
