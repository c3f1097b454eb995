#include <gtest/gtest.h>

#include "platform/Application.h"
#include "platform/Text.h"
#include "support/TestSupport.h"

namespace qp {
namespace {

TEST(Cp1252Test, EveryByteSurvivesARoundTrip) {
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(Utf8ToCp1252(Cp1252ToUtf8(all)), all);
  EXPECT_EQ(Cp1252ToUtf8("gi\xE0 \x80"), "già €");
  EXPECT_EQ(Utf8ToCp1252("Conversione già effettuata"), "Conversione gi\xE0 effettuata");
  EXPECT_EQ(Utf8ToCp1252("漢"), "?");
}

TEST(ApplicationTest, StandardErrorDisplayAppendsAFullStopOnlyAfterDot) {
  struct Case {
    std::string message, shown;
  } cases[] = {
      {"Stream read error", "Stream read error."},
      {"No format specified.", "No format specified."},
      {"ends with blank ", "ends with blank "},
      {"ends with comma,", "ends with comma,"},   // ',' sorts before '.'
      {"value '1'", "value '1'"},                 // '\'' sorts before '.'
      {"Out of range (3)", "Out of range (3)"},   // ')' sorts before '.'
      {"ends with digit 7", "ends with digit 7."},
      {"", ""},
  };
  test::RecordingErrorDisplay display;
  TApplication app(display);
  app.SetTitle("Quenipor");
  for (const auto& c : cases) {
    app.ShowException(c.message);
    ASSERT_FALSE(display.boxes.empty());
    EXPECT_EQ(display.boxes.back().text, c.shown) << c.message;
    EXPECT_EQ(display.boxes.back().caption, "Quenipor");
    EXPECT_EQ(display.boxes.back().icon, TMsgIcon::Error);
  }
}

}  // namespace
}  // namespace qp
