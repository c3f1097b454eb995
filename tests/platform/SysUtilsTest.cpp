#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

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
      {"1,5", true, 1.5},  {" -2,25 ", true, -2.25}, {"3", true, 3},     {",5", true, 0.5},
      {"1E3", true, 1000}, {"1,5e-2", true, 0.015},  {"1.5", false, 0},  {"", false, 0},
      {"abc", false, 0},   {"1E", false, 0},         {"1,5x", false, 0}, {"-", false, 0},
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
      {"42", true, 42},
      {" -7 ", true, -7},
      {"+3", true, 3},
      {"$FF", true, 255},
      {"2147483647", true, 2147483647},
      {"2147483648", false, 0},
      {"1,5", false, 0},
      {"", false, 0},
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

// Years beyond 9999 and before 1 (astronomical: 0 is 1 BC) have a text that reads back to the
// same value, in the settings' form and in ISO 8601's.
TEST(SysUtilsTest, DatesOutsideYearsOneToNineThousandKeepTheirValueThroughText) {
  struct Case {
    int year, month, day;
    const char* text;
    const char* iso;
  } cases[] = {
      {20000, 1, 1, "01/01/20000", "+20000-01-01"},
      {10000, 2, 29, "29/02/10000", "+10000-02-29"},
      {9999, 12, 31, "31/12/9999", "9999-12-31"},
      {1, 1, 1, "01/01/0001", "0001-01-01"},
      {0, 12, 31, "31/12/0000", "0000-12-31"},
      {0, 2, 29, "29/02/0000", "0000-02-29"},  // year 0, like 2000, is a leap year
      {-43, 3, 15, "15/03/-0043", "-0043-03-15"},
      {-12345, 6, 7, "07/06/-12345", "-12345-06-07"},
      {5000000, 12, 31, "31/12/5000000", "+5000000-12-31"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    TDateTime d = 0;
    ASSERT_TRUE(TryEncodeDate(c.year, c.month, c.day, d));
    int y = 0, m = 0, dd = 0;
    DecodeDate(d, y, m, dd);
    EXPECT_EQ((std::vector<int>{y, m, dd}), (std::vector<int>{c.year, c.month, c.day}));
    EXPECT_EQ(DateToStr(d), c.text);
    EXPECT_EQ(DateToIso8601(d), c.iso);
    TDateTime back = 0;
    EXPECT_TRUE(TryStrToDate(c.text, back));
    EXPECT_EQ(back, d);
    // With a time, before 1899-12-30 the day counts back and the time forward.
    const TDateTime at_six = d < 0 ? d - 0.25 : d + 0.25;
    EXPECT_EQ(DateTimeToStr(at_six), std::string(c.text) + " 06:00:00");
    EXPECT_TRUE(TryStrToDateTime(DateTimeToStr(at_six), back));
    EXPECT_EQ(back, at_six);
    EXPECT_EQ(TimeStampToDateTime(DateTimeToTimeStamp(at_six)), at_six);
  }
  // These were whole dates until 30 December 1899 counted as day 0: the day numbers agree.
  EXPECT_EQ(EncodeDate(1, 1, 1), -693593);
  EXPECT_EQ(EncodeDate(0, 12, 31), -693594);
  EXPECT_EQ(EncodeDate(20000, 1, 1) - EncodeDate(10000, 1, 1), 3652425);  // 25 x 146097

  // The sign belongs to the year alone; a two-digit year with a sign is no pivot year.
  TDateTime v = 0;
  EXPECT_FALSE(TryStrToDate("-15/03/0043", v));
  EXPECT_FALSE(TryStrToDate("15/-03/0043", v));
  EXPECT_FALSE(TryStrToDate("15/03/12345678", v));
  EXPECT_TRUE(TryStrToDate("15/03/-43", v));
  EXPECT_EQ(v, EncodeDate(-43, 3, 15));
}

TEST(SysUtilsTest, ValuesNoDateCanBeMadeOfAreWrittenAsNumbersAndRefusedAsStamps) {
  const double beyond[] = {kMaxDateTimeDays + 1, -kMaxDateTimeDays - 1, 1e300,
                           std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()};
  for (double value : beyond) {
    SCOPED_TRACE(value);
    EXPECT_FALSE(IsValidDateTime(value));
    EXPECT_EQ(DateToStr(value), FloatToStr(value));
    EXPECT_EQ(DateTimeToStr(value), FloatToStr(value));
    EXPECT_EQ(DateToIso8601(value), FloatToStr(value));
    TTimeStamp stamp;
    EXPECT_FALSE(TryDateTimeToTimeStamp(value, stamp));
    try {
      DateTimeToTimeStamp(value);
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      EXPECT_EQ(std::string(e.what()), "'" + FloatToStr(value) + "' is not a valid date and time");
    }
  }
  EXPECT_TRUE(IsValidDateTime(kMaxDateTimeDays));
  TDateTime v = 0;
  EXPECT_FALSE(TryEncodeDate(6000000, 1, 1, v));  // about 2.19 billion days away
  EXPECT_FALSE(TryStrToDate("01/01/6000000", v));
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
