#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Console.h"

namespace qp {
namespace {

// Accented letters of the messages, the euro sign and a character beyond the BMP: sequences of
// two, three and four bytes.
const std::string kTesto = "gi\xC3\xA0 \xE2\x82\xAC \xF0\x9F\x98\x80 fine";
const std::u16string kTestoUtf16 = u"gi\u00E0 \u20AC \U0001F600 fine";

TEST(Utf8InUtf16Test, ConvertsWholeTextAndReplacesWhatIsNotUtf8) {
  struct Caso {
    const char* nome;
    std::string utf8;
    std::u16string utf16;
  } casi[] = {
      {"ascii", "Converti", u"Converti"},
      {"sequences of 2, 3 and 4 bytes", kTesto, kTestoUtf16},
      {"a Windows-1252 byte, not UTF-8", "gi\xE0 fatto", u"gi\uFFFD fatto"},
      {"a lone continuation byte", "a\x80z", u"a\uFFFDz"},
      {"an overlong form", "\xC0\xAF", u"\uFFFD\uFFFD"},
      {"a surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
      {"a broken sequence; the breaking byte is read anew",
       "\xE2\x82"
       "A\xC3\xA8",
       u"\uFFFD"
       "A\u00E8"},
      {"the highest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
  };
  for (const Caso& caso : casi) {
    Utf8InUtf16 conversione;
    EXPECT_EQ(conversione.Convert(caso.utf8), caso.utf16) << caso.nome;
    EXPECT_EQ(conversione.Finish(), u"") << caso.nome;
  }
}

// The buffered writes of the tool end wherever the buffer is full, inside a character too.
TEST(Utf8InUtf16Test, ACharacterSplitAcrossTwoWritesComesOutWhole) {
  for (size_t taglio = 0; taglio <= kTesto.size(); ++taglio) {
    Utf8InUtf16 conversione;
    std::u16string uscita = conversione.Convert(kTesto.substr(0, taglio));
    uscita += conversione.Convert(kTesto.substr(taglio));
    EXPECT_EQ(uscita, kTestoUtf16) << "split after byte " << taglio;
    EXPECT_EQ(conversione.Finish(), u"") << "split after byte " << taglio;
  }
}

TEST(Utf8InUtf16Test, OneByteAWriteComesOutWhole) {
  Utf8InUtf16 conversione;
  std::u16string uscita;
  for (char byte : kTesto) uscita += conversione.Convert(std::string(1, byte));
  EXPECT_EQ(uscita, kTestoUtf16);
}

TEST(Utf8InUtf16Test, TextEndingInsideACharacterEndsWithOneReplacement) {
  Utf8InUtf16 conversione;
  EXPECT_EQ(conversione.Convert("euro \xE2\x82"), u"euro ");
  EXPECT_EQ(conversione.Finish(), u"\uFFFD");
  // What was held back is gone: the next text starts afresh.
  EXPECT_EQ(conversione.Convert("\xAC!"), u"\uFFFD!");
}

TEST(Utf8InUtf16Test, HeldBackStartBrokenByTheNextWriteIsReplaced) {
  Utf8InUtf16 conversione;
  EXPECT_EQ(conversione.Convert("\xC3"), u"");
  EXPECT_EQ(conversione.Convert("A"),
            u"\uFFFD"
            "A");
}

}  // namespace
}  // namespace qp
