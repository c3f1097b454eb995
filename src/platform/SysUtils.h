// Number and date text conversions in the system's regional settings, which live in one
// place (FormatSettings) with Italian defaults: decimal comma, dd/mm/yyyy, hh:nn:ss.
// Dates are TDateTime values: days since 1899-12-30, the time of day as the fraction (before
// that day the day counts back and the time still forward: -1.25 is 1899-12-29 06:00).
//
// The dates handled are those within kMaxDateTimeDays either side of 1899-12-30, about 5.4
// million years, in the Gregorian calendar extended backwards, with astronomical year numbers:
// year 0 is 1 BC, year -1 is 2 BC. A year beyond 9999 is written with all its digits
// ("01/01/20000"), a year before 0 with a minus sign ("15/03/-0043"); both read back.
// A value beyond that range, NaN or an infinity is no date: it is written as its number
// (FloatToStr) and never taken for a date.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qp {

using TDateTime = double;

struct TFormatSettings {
  char DecimalSeparator = ',';
  char DateSeparator = '/';
  char TimeSeparator = ':';
  // Format patterns in the usual letters: d dd m mm yy yyyy for dates, h hh n nn s ss z zzz
  // for times.
  std::string ShortDateFormat = "dd/mm/yyyy";
  std::string LongTimeFormat = "hh:nn:ss";
};

// The settings in force; tests may change them and must put them back.
TFormatSettings& FormatSettings();

std::string IntToStr(int64_t value);
// Decimal integer with optional sign and surrounding blanks; EConvertError
// "'%s' is not a valid integer value" otherwise.
int32_t StrToInt(std::string_view text);
bool TryStrToInt(std::string_view text, int32_t& value);

// General format with 15 significant digits: fixed notation when the value has at most 15
// digits before the separator and at most 3 zeros after it before the first significant
// digit (0,0001 is fixed, 0,00001 is "1E-5"), else scientific ("1E20", "1,5E-7"); trailing
// zeros dropped; the separator only when there are decimals. NaN and infinities give "NAN",
// "INF" and "-INF".
std::string FloatToStr(double value);
// Accepts the decimal separator of the settings, an optional sign and exponent.
bool TryStrToFloat(std::string_view text, double& value);

constexpr double kMaxDateTimeDays = 2e9;
// Finite and within kMaxDateTimeDays of 1899-12-30.
bool IsValidDateTime(TDateTime value);

std::string DateToStr(TDateTime value);      // ShortDateFormat
std::string TimeToStr(TDateTime value);      // LongTimeFormat
std::string DateTimeToStr(TDateTime value);  // date, then the time unless it is midnight
bool TryStrToDate(std::string_view text, TDateTime& value);
bool TryStrToTime(std::string_view text, TDateTime& value);
bool TryStrToDateTime(std::string_view text, TDateTime& value);

// ISO 8601 text of the date part: YYYY-MM-DD; a year beyond 9999 with "+" and all its digits,
// a year before 0 with "-" ("+20000-01-01", "-0043-03-15"), as ISO's expanded years.
std::string DateToIso8601(TDateTime value);

// A date of the handled range (years of astronomical numbering); EncodeDate fails with
// EConvertError "Invalid argument to date encode" where TryEncodeDate gives false.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int millisecond);
bool TryEncodeDate(int year, int month, int day, TDateTime& value);
// No date (see IsValidDateTime) decodes as year, month and day 0, and midnight.
void DecodeDate(TDateTime value, int& year, int& month, int& day);
void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond);

// The time stamp form the record store keeps: the day number counted from 0001-01-01 as day 1
// (1899-12-30 is 693594) and the milliseconds since midnight.
struct TTimeStamp {
  int32_t Time = 0;
  int32_t Date = 0;
};
// Every date of the handled range has a time stamp; for any other value TryDateTimeToTimeStamp
// gives false and DateTimeToTimeStamp fails with EConvertError "'%s' is not a valid date and
// time" (the value as FloatToStr writes it).
bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp);
TTimeStamp DateTimeToTimeStamp(TDateTime value);
TDateTime TimeStampToDateTime(const TTimeStamp& stamp);
constexpr int32_t kDateDelta = 693594;

TDateTime Date();
TDateTime Time();

}  // namespace qp
