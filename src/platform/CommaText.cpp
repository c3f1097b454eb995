/*
 * Scans the text once from left to right, each round taking one quoted or bare item, then the
 * blanks and at most one comma after it.
 */
#include "platform/CommaText.h"

namespace qp {

namespace {

// Blanks and control characters; NUL is the end of the text, not a blank.
bool IsBlank(char c) {
  const auto u = static_cast<unsigned char>(c);
  return u >= 1 && u <= ' ';
}

}  // namespace

std::vector<std::string> SplitCommaText(std::string_view text) {
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    text = text.substr(0, nul);
  }
  std::vector<std::string> items;
  size_t p = 0;
  const size_t end = text.size();
  auto skip_blanks = [&] {
    while (p < end && IsBlank(text[p])) ++p;
  };

  skip_blanks();
  while (p < end) {
    std::string item;
    if (text[p] == '"') {
      ++p;
      while (p < end) {
        if (text[p] == '"') {
          // A doubled quote is tested before the closing one: "a""b" gives a"b.
          if (p + 1 < end && text[p + 1] == '"') {
            item += '"';
            p += 2;
            continue;
          }
          ++p;  // the closing quote
          break;
        }
        item += text[p++];
      }
    } else {
      // May take nothing: in A,,B the second round starts on the second comma, pushes an empty
      // item and then skips that comma, so the loop still advances.
      const size_t start = p;
      while (p < end && !IsBlank(text[p]) && text[p] != ',') ++p;
      item.assign(text.substr(start, p - start));
    }
    items.push_back(std::move(item));

    skip_blanks();
    if (p < end && text[p] == ',') {
      if (p + 1 == end) items.emplace_back();
      ++p;
      skip_blanks();
    }
  }
  return items;
}

}  // namespace qp
