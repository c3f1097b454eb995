#include <gtest/gtest.h>

#include "platform/Exceptions.h"
#include "platform/SysUtils.h"

namespace qp {
namespace {

TEST(SysUtilsTest, FloatToStrGivesFifteenSignificantDigitsWithTheDecimalComma) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {1, "1"},
      {-2.5, "-2,5"},
      {0.1, "0,1"},
      {1.0 / 3, "0,333333333333333"},
      {2.0 / 3, "0,666666666666667"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1,23456789012346E15"},
      {1e15, "1E15"},
      {1e20, "1E20"},
      {0.0001, "0,0001"},
      {0.00001, "1E-5"},
      {1.5e-7, "1,5E-7"},
      {-1e100, "-1E100"},
      {1234.5, "1234,5"},
      {0.1 + 0.2, "0,3"},
      {19.99, "19,99"},
  };
  for (const auto& c : cases) EXPECT_EQ(FloatToStr(c.value), c.text) << c.value;
}

TEST(SysUtilsTest, TextToNumberAcceptsOnlyTheSettingsForms) {
  struct FloatCase {
    const char* text;
    bool ok;
    double value;
  } floats[] = {
      {"1,5", true, 1.5},  {" -2,25 ", true, -2.25}, {"3", true, 3},      {",5", true, 0.5},
      {"1E3", true, 1000}, {"1,5e-2", true, 0.015},  {"1.5", false, 0},   {"", false, 0},
      {"abc", false, 0},   {"1E", false, 0},         {"1,5x", false, 0},  {"-", false, 0},
  };
  for (const auto& c : floats) {
    double v = -99;
    EXPECT_EQ(TryStrToFloat(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  struct IntCase {
    const char* text;
    bool ok;
    int32_t value;
  } ints[] = {
      {"42", true, 42},          {" -7 ", true, -7},          {"+3", true, 3},
      {"$FF", true, 255},        {"2147483647", true, 2147483647},
      {"2147483648", false, 0},  {"1,5", false, 0},           {"", false, 0},
      {"12a", false, 0},
  };
  for (const auto& c : ints) {
    int32_t v = -99;
    EXPECT_EQ(TryStrToInt(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  try {
    StrToInt("x1");
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "'x1' is not a valid integer value");
  }
}

TEST(SysUtilsTest, DatesRoundTripThroughTextAndTimeStamps) {
  const TDateTime d = EncodeDate(2024, 2, 29);
  EXPECT_EQ(d, 45351);
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0);
  EXPECT_EQ(DateToStr(d), "29/02/2024");
  EXPECT_EQ(DateToStr(EncodeDate(1, 1, 1)), "01/01/0001");
  const TDateTime dt = d + EncodeTime(7, 5, 3, 250);
  EXPECT_EQ(TimeToStr(dt), "07:05:03");
  EXPECT_EQ(DateTimeToStr(dt), "29/02/2024 07:05:03");
  EXPECT_EQ(DateTimeToStr(d), "29/02/2024");  // midnight leaves the time out
  EXPECT_EQ(FormatDateTime("d/m/yy hh:mm:ss.zzz", dt), "29/2/24 07:05:03.250");

  TTimeStamp stamp = DateTimeToTimeStamp(dt);
  EXPECT_EQ(stamp.Date, kDateDelta + 45351);
  EXPECT_EQ(stamp.Time, ((7 * 60 + 5) * 60 + 3) * 1000 + 250);
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(stamp), dt);
  EXPECT_EQ(DateTimeToTimeStamp(EncodeDate(1, 1, 1)).Date, 1);
  // Before 1899-12-30 the time still counts forward from midnight.
  const TDateTime before = -1.25;  // 1899-12-29 06:00
  EXPECT_EQ(DateTimeToStr(before), "29/12/1899 06:00:00");
  EXPECT_DOUBLE_EQ(TimeStampToDateTime(DateTimeToTimeStamp(before)), before);

  struct ParseCase {
    const char* text;
    bool ok;
    TDateTime value;
  } cases[] = {
      {"29/02/2024", true, d},
      {" 1/2/2024 ", true, EncodeDate(2024, 2, 1)},
      {"29/02/2023", false, 0},
      {"31/13/2024", false, 0},
      {"29/02/2024 07:05:03", true, d + EncodeTime(7, 5, 3, 0)},
      {"29/02/2024 7:05", true, d + EncodeTime(7, 5, 0, 0)},
      {"29/02/2024 25:00", false, 0},
      {"2024-02-29", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime v = -1;
    EXPECT_EQ(TryStrToDateTime(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_DOUBLE_EQ(v, c.value) << c.text;
    }
  }
  TDateTime t = 0;
  EXPECT_TRUE(TryStrToTime("23:59:59", t));
  EXPECT_EQ(TimeToStr(t), "23:59:59");
  EXPECT_FALSE(TryStrToDate("12:00", t));
  EXPECT_THROW(EncodeDate(2023, 2, 29), EConvertError);
}

TEST(SysUtilsTest, SettingsChangeEveryText) {
  TFormatSettings saved = FormatSettings();
  FormatSettings().DecimalSeparator = '.';
  FormatSettings().DateSeparator = '-';
  FormatSettings().ShortDateFormat = "yyyy/mm/dd";
  EXPECT_EQ(FloatToStr(2.5), "2.5");
  EXPECT_EQ(DateToStr(EncodeDate(2024, 3, 9)), "2024-03-09");
  TDateTime v = 0;
  EXPECT_TRUE(TryStrToDate("2024-03-09", v));
  EXPECT_EQ(v, EncodeDate(2024, 3, 9));
  double f = 0;
  EXPECT_FALSE(TryStrToFloat("2,5", f));
  FormatSettings() = saved;
}

}  // namespace
}  // namespace qp
