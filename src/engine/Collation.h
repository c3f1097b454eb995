// Locale text comparison for the table engine: Windows' own collation on Windows, ICU's
// elsewhere, behind one interface (no type of either appears outside the collation files).
// Texts are Windows-1252 bytes compared up to their first NUL. Locale id 1024 is the user's
// default locale; tests and tools may fix the locale that stands for it.
//
// The two do not order every pair alike: Windows' default comparison (the one programs on the
// users' machines use) weighs hyphens and apostrophes only when the texts are otherwise equal,
// ICU's weighs them like other punctuation. Each build follows its own platform.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qp {

// The locale that stands for locale id 1024 (the user's default), named as "it_IT" or "it-IT";
// empty means the process's own default (ICU's default locale, or the Windows user's).
// Process-wide; set it before tables compare text.
void SetUserDefaultLocale(std::string locale);
const std::string& UserDefaultLocale();

// Compares texts in one locale, with or without regard to letter case (accents count either
// way). Made by CreateLocaleCollator; not shared between threads.
class Collator {
 public:
  virtual ~Collator() = default;
  // -1, 0 or 1. EMemTableError "Invalid locale. " + the locale id when the platform fails.
  virtual int Compare(std::string_view a, std::string_view b) = 0;
  // The collation key of `text` appended to `out` (no terminating zero). Comparing two keys
  // bytewise, the shorter first when one begins the other, gives the order of Compare.
  virtual void AppendSortKey(std::string_view text, std::string& out) = 0;
};

// A new collator for a Windows locale id: 1024 (and every id whose language part is 0) is the
// user's default, any other id that locale. Null when the platform knows no such locale.
std::unique_ptr<Collator> CreateLocaleCollator(int32_t locale_id, bool case_insensitive);

// Texts up to their first NUL: what a stored string field holds.
std::string_view UpToNul(std::string_view text);

}  // namespace qp
