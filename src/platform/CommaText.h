// The comma text of a string list: several items written on one line, as registers store
// lists ("A.X, B.Y").
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qp {

// Splits `text` into items. Items are separated by a comma and by blanks or control
// characters; blanks around a comma belong to neither item. An item that starts with a double
// quote runs to the matching closing quote and keeps its commas and blanks; a doubled quote
// inside stands for one quote, and a missing closing quote takes the rest of the text.
// Two commas with only blanks between them give an empty item, and so does a comma that is
// the very last character of the text (a comma followed by blanks does not). An empty or
// blank text gives no items; a NUL byte ends the text.
std::vector<std::string> SplitCommaText(std::string_view text);

}  // namespace qp
