// Parsing source lines into aligned display lines, and recognising lines made only of tags.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hintbox/HintBox.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

using A = THintAlignment;

// Text and alignment sit in one value so that a single vector comparison checks both, along with
// the order and number of display lines.
struct DisplayLine {
  std::string text;
  A alignment;
  friend bool operator==(const DisplayLine&, const DisplayLine&) = default;
};

// GoogleTest finds this by argument-dependent lookup, so a failed comparison prints the text and
// the alignment's numeric value instead of raw bytes.
void PrintTo(const DisplayLine& line, std::ostream* os) {
  *os << "{\"" << line.text << "\", " << static_cast<int>(line.alignment) << "}";
}

// Joins the box's two parallel lists by index. The loop is bounded by the parsed lines alone, so
// it relies on both lists having the same length, which is checked first. The check is an EXPECT
// because ASSERT macros can't be used in a function that returns a value.
std::vector<DisplayLine> ParsedOf(const THintBox& box) {
  EXPECT_EQ(box.ParsedLines().size(), box.LineAlignments().size());
  std::vector<DisplayLine> result;
  for (size_t i = 0; i < box.ParsedLines().size(); ++i) {
    result.push_back({box.ParsedLines()[i], box.LineAlignments()[i]});
  }
  return result;
}

// The box has neither canvas nor host, so SetLines does nothing here but parse; markup is on by
// default.
std::vector<DisplayLine> Parse(const std::vector<std::string>& lines) {
  THintBox box;
  box.SetLines(lines);
  return ParsedOf(box);
}

// Holds style tags but no layout tags, so the parser must hand it back as one unchanged display
// line.
const std::string kDialogLine =
    "Premere <b>Converti</b> per avviare la conversione, <b>Chiudi</b> per uscire senza "
    "convertire.";

struct ParseCase {
  const char* what;
  std::vector<std::string> source;
  std::vector<DisplayLine> expected;
};

TEST(HintBoxParseTest, SourceLinesBecomeAlignedDisplayLines) {
  // Layout tags are consumed and split a line; style tags and unknown ones stay in the text.
  // Blanks are dropped only after a layout tag, so "x <CENTER>y" keeps the blank in "x ". A break
  // ends a line even when it is empty, so "<BR>" gives two lines, while an opening alignment tag
  // with nothing before it adds none, so "<CENTER>" gives one.
  const ParseCase cases[] = {
      {"style tags stay, the line is left as it is", {kDialogLine}, {{kDialogLine, A::Left}}},
      {"centred title", {"<CENTER>Titolo</CENTER>"}, {{"Titolo", A::Centred}}},
      {"break, blanks after a layout tag dropped",
       {"abc<BR>   def"},
       {{"abc", A::Left}, {"def", A::Left}}},
      {"blanks and control characters trimmed",
       {"<CENTER>\t \x01Titolo"},
       {{"Titolo", A::Centred}}},
      {"centre alone gives one empty centred line", {"<CENTER>"}, {{"", A::Centred}}},
      {"right to the end of the line", {"<RIGHT>abc"}, {{"abc", A::Right}}},
      {"text before a centre tag ends its own line",
       {"x <CENTER>y"},
       {{"x ", A::Left}, {"y", A::Centred}}},
      {"closing tag need not match; text after it is left",
       {"x<center>Titolo</right>  coda"},
       {{"x", A::Left}, {"Titolo", A::Centred}, {"coda", A::Left}}},
      {"closing tag without opening one is left",
       {"abc</CENTER>def"},
       {{"abc", A::Left}, {"def", A::Left}}},
      {"break keeps the alignment", {"<RIGHT>a<BR>b</RIGHT>"}, {{"a", A::Right}, {"b", A::Right}}},
      {"break alone gives two empty lines", {"<BR>"}, {{"", A::Left}, {"", A::Left}}},
      {"empty source line", {""}, {{"", A::Left}}},
      {"lone <", {"a < b"}, {{"a < b", A::Left}}},
      {"> before the next < is text", {"a>b<BR>c"}, {{"a>b", A::Left}, {"c", A::Left}}},
      {"unknown tag stays as text", {"a<x>b<BR>c"}, {{"a<x>b", A::Left}, {"c", A::Left}}},
      {"a '<' inside an unknown name opens a tag of its own",
       {"a<x<CENTER>y"},
       {{"a<x", A::Left}, {"y", A::Centred}}},
      {"misspelt tag", {"<CENTRE>x"}, {{"<CENTRE>x", A::Left}}},
      {"blank inside the brackets", {"<CENTER >x"}, {{"<CENTER >x", A::Left}}},
      {"lower-case tag", {"<center>x"}, {{"x", A::Centred}}},
      {"style tag before a layout tag", {"<b><CENTER>x"}, {{"<b>", A::Left}, {"x", A::Centred}}},
      {"alignment belongs to one source line",
       {"<CENTER>a", "b"},
       {{"a", A::Centred}, {"b", A::Left}}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(Parse(c.source), c.expected) << c.what;
  }
}

TEST(HintBoxParseTest, DialogTextParsesToOneDisplayLinePerSourceLine) {
  const std::vector<std::string> lines = {
      test::Ansi("Questo processo converte l'archivio di Tarvelonica nel formato adottato dalla "
                 "nuova versione. Il processo effettuerà un backup preventivo della cartella di "
                 "installazione, prima di procedere all'effettiva conversione. Prima di "
                 "convertire, seguire i seguenti passi:"),
      "", "* Indicare una directory di destinazione del backup", "", kDialogLine};
  THintBox box;
  box.SetLines(lines);
  // The result is compared with the source itself: the two empty strings must survive as display
  // lines, since painting gives each a row.
  EXPECT_EQ(box.ParsedLines(), lines);
  EXPECT_EQ(box.LineAlignments(), std::vector<A>(5, A::Left));
}

TEST(HintBoxParseTest, ParseReplacesTheEarlierResult) {
  THintBox box;
  EXPECT_FALSE(box.HasParsedLines());
  box.SetLines({"<CENTER>a</CENTER>b", "c"});
  // The first source line yields "a" and "b", the second yields "c".
  EXPECT_EQ(ParsedOf(box).size(), 3u);
  box.SetLines({});
  // Parsing an empty list still counts as parsed. The flag tells "parsed to nothing" from "never
  // parsed", and the first paint parses by itself only in the second case.
  EXPECT_TRUE(box.HasParsedLines());
  EXPECT_TRUE(box.ParsedLines().empty());
  EXPECT_TRUE(box.LineAlignments().empty());
}

TEST(HintBoxOnlyContainsTagsTest, TagsBackToBackWithAStyleTag) {
  // At least one style tag is required: an unknown tag passes beside one ("<U><x>") but not alone
  // ("<x>"). A blank, stray text, an unclosed bracket or an empty line gives false, and so does a
  // layout tag. Painting depends on this answer, because a line that passes takes no row.
  const struct {
    const char* line;
    bool expected;
  } cases[] = {
      {"<B></I>", true},   {"<b>", true},  {"<x><strike>", true}, {"<U><x>", true},
      {"<B> </I>", false}, {"<x>", false}, {"", false},           {"<B>x", false},
      {" <B>", false},     {"<B", false},  {"<B><", false},       {"<CENTER>", false},
  };
  THintBox box;
  for (const auto& c : cases) {
    EXPECT_EQ(box.OnlyContainsTags(c.line), c.expected) << c.line;
  }
}

TEST(HintBoxFindNextTest, OneBasedPositionOrZero) {
  // The start position is itself searched, and one past the end gives 0. In "a<br>b<br>" the tags
  // begin at 2 and 7, so a search from 3 skips the first and returns 7. A pattern cut short by the
  // end of the text, as "bc" in "ab", is no match.
  const struct {
    const char* text;
    const char* pattern;
    int start;
    int expected;
  } cases[] = {
      {"abc", "b", 1, 2}, {"abcb", "b", 3, 4},          {"abc", "b", 3, 0},
      {"abc", "c", 3, 3}, {"abc", "c", 4, 0},           {"", "<", 1, 0},
      {"abc", "a", 1, 1}, {"a<br>b<br>", "<br>", 3, 7}, {"ab", "bc", 1, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(THintBox::FindNext(c.text, c.pattern, c.start), c.expected)
        << c.text << " " << c.pattern << " " << c.start;
  }
}

}  // namespace
}  // namespace qp
