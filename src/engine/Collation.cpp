/*
 * Keeps the process-wide name standing for the user's default locale in one function-local string,
 * made on first use, and cuts texts at their first NUL.
 */
#include "engine/Collation.h"

namespace qp {

namespace {

std::string& DefaultLocaleSetting() {
  static std::string locale;
  return locale;
}

}  // namespace

void SetUserDefaultLocale(std::string locale) { DefaultLocaleSetting() = std::move(locale); }
const std::string& UserDefaultLocale() { return DefaultLocaleSetting(); }

std::string_view UpToNul(std::string_view text) {
  const size_t nul = text.find('\0');
  return nul == std::string_view::npos ? text : text.substr(0, nul);
}

}  // namespace qp
