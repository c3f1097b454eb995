// Locale text comparison for the table engine. Texts are Windows-1252 bytes compared up to
// their first NUL. Locale id 1024 is the user's default locale; tests and tools may fix the
// locale that stands for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Collator;
U_NAMESPACE_END

namespace qp {

// The ICU locale name used for locale id 1024 (the user's default); empty means ICU's default
// locale. Process-wide; set it before tables compare text.
void SetUserDefaultLocale(std::string icu_locale);
const std::string& UserDefaultLocale();

// A new collator for a Windows locale id: 1024 (and 0, 2048) the user's default, otherwise
// the ICU locale for that id. Strength secondary when case-insensitive (accents still count),
// tertiary otherwise. Null when ICU has no collator for it.
std::unique_ptr<icu::Collator> CreateLocaleCollator(int32_t locale_id, bool case_insensitive);

// -1, 0 or 1.
int CollateCompare(icu::Collator& collator, std::string_view a, std::string_view b);

// The collation key of `text` appended to `out` (no terminating zero); comparing two keys
// bytewise gives the same order as CollateCompare.
void AppendSortKey(icu::Collator& collator, std::string_view text, std::string& out);

}  // namespace qp
