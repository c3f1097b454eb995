#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Text.h"
#include "platform/WindowsNames.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

TEST(Cp1252Test, EveryByteSurvivesARoundTrip) {
  std::string all;
  // Includes NUL and the five bytes Windows-1252 leaves undefined, such as 0x81; each needs a
  // UTF-8 form that leads back to it.
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("gi\xE0 \x80"), "già €");
  EXPECT_EQ(Utf8ToCp1252("Conversione già effettuata"), "Conversione gi\xE0 effettuata");
  // The other direction can lose text: a character outside Windows-1252 becomes a question mark.
  EXPECT_EQ(Utf8ToCp1252("漢"), "?");
}

// Messages quote names as they are: a quote inside is not doubled, accented bytes stay bytes.
TEST(Cp1252Test, QuotedNamesKeepEveryByte) {
  const struct {
    std::string nome, quotato;
  } casi[] = {
      {"", "''"},
      {"Tabelle\\Clienti.dat", "'Tabelle\\Clienti.dat'"},
      {"l'archivio", "'l'archivio'"},
      {std::string("gi\xE0\0x", 5), std::string("'gi\xE0\0x'", 7)},
  };
  for (const auto& c : casi) EXPECT_EQ(Virgolettato(c.nome), c.quotato) << c.nome;
}

// Text that is not UTF-8 (a file name written in Windows-1252, a sequence cut short) keeps
// every byte that begins no complete sequence as it is, and goes on at the next byte.
TEST(Cp1252Test, BytesOfNoCompleteUtf8SequenceAreKeptAsTheyAre) {
  struct Case {
    const char* utf8;
    const char* cp1252;
  } cases[] = {
      {"abc", "abc"},
      {"\x80!", "\x80!"},                          // a continuation byte with no lead
      {"ab\xC3", "ab\xC3"},                        // a lead byte at the end
      {"\xC3(", "\xC3("},                          // a lead byte before no continuation
      {"\xE2\x82", "\xE2\x82"},                    // three bytes cut after two
      {"\xE2\x82(\xE2\x82\xAC", "\xE2\x82(\x80"},  // cut, then a whole euro sign
      {"\xFF\xFE", "\xFF\xFE"},                    // bytes that begin no sequence
      {"\xF0\x9F\x98\x80", "?"},                   // four bytes: beyond Windows-1252
  };
  for (const Case& c : cases) EXPECT_EQ(Utf8ToCp1252(c.utf8), c.cp1252) << Cp1252ToUtf8(c.cp1252);
}

TEST(WindowsNamesTest, NamesWindowsTakesForTheSameFileHaveOneKey) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"Clienti.dat", "CLIENTI.DAT", true},
      {"\xC3\xA9.dat", "\xC3\x89.dat", true},  // é and É
      {"Citt\xC3\xA0.dat", "CITT\xC3\x80.DAT", true},
      {"Clienti.dat.", "Clienti.dat", true},
      {"Clienti.dat . ", "clienti.dat", true},
      {"\xC5\x93uvre", "\xC5\x92UVRE", true},  // œ, a Windows-1252 letter outside Latin-1
      {"e.dat", "\xC3\xA9.dat", false},
      {"Clienti.dat", "Clienti.da", false},
      {"a\xFF.dat", "A\xFF.DAT", true},  // not UTF-8: the byte stays as it is
      // Deseret small and capital long I: beyond the BMP, where NTFS folds no letter case.
      {"\xF0\x90\x90\xA8.dat", "\xF0\x90\x90\x80.dat", false},
  };
  for (const Case& c : cases) {
    // Only the equality of two keys is checked, so the form of a key may change.
    EXPECT_EQ(WindowsNameKey(c.a) == WindowsNameKey(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(WindowsNamesTest, DeviceNamesWithAnyExtensionAndCase) {
  // The part before the dot decides, without its trailing blanks. Superscript digits count as port
  // numbers, both as a Windows-1252 byte (B9) and in UTF-8 (C2 B2).
  for (const char* name :
       {"CON", "nul.dat", "Aux .txt", "COM1", "lpt9.x", "COM\xB9", "LPT\xC2\xB2"}) {
    EXPECT_TRUE(IsWindowsDeviceName(name)) << name;
  }
  // A port name takes exactly one digit, so COM10 and LPT are ordinary names.
  for (const char* name : {"CONSOLE", "COM10", "LPT", "Clienti.dat", "NULL.dat", "xCON"}) {
    EXPECT_FALSE(IsWindowsDeviceName(name)) << name;
  }
}

TEST(ApplicationTest, StandardErrorDisplayAppendsAFullStopOnlyAfterDot) {
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"Stream read error", "Stream read error."},
      {"No format specified.", "No format specified."},
      {"ends with blank ", "ends with blank "},
      {"ends with comma,", "ends with comma,"},  // ',' sorts before '.'
      {"value '1'", "value '1'"},                // '\'' sorts before '.'
      {"Out of range (3)", "Out of range (3)"},  // ')' sorts before '.'
      {"ends with digit 7", "ends with digit 7."},
      {"", ""},
  };
  test::RecordingErrorDisplay display;
  TApplication app(display);
  app.SetTitle("Quenipor");
  for (const auto& c : cases) {
    app.ShowException(c.message);
    // Must be an ASSERT: back() on an empty list is undefined.
    ASSERT_FALSE(display.boxes.empty());
    EXPECT_EQ(display.boxes.back().text, c.shown) << c.message;
    EXPECT_EQ(display.boxes.back().caption, "Quenipor");
    EXPECT_EQ(display.boxes.back().icon, TMsgIcon::Error);
  }
}

}  // namespace
}  // namespace qp
