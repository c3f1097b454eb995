#include "platform/SysUtils.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <limits>

#include "platform/Exceptions.h"

namespace qp {
namespace {

constexpr double kMSecsPerDay = 86400000.0;
constexpr int64_t kIMSecsPerDay = 86400000;

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int DaysInMonth(int64_t year, int month) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

// The Gregorian calendar extended backwards, with year 0: days counted from 1970-01-01 and
// back, for any year (the algorithms of H. Hinnant's "chrono-compatible low-level date
// algorithms", which count in 400-year eras so that negative years need no special case).
constexpr int64_t kUnixEpochDateTime = 25569;  // 1970-01-01 as a TDateTime

int64_t DaysFromCivil(int64_t year, int month, int day) {
  const int64_t y = year - (month <= 2 ? 1 : 0);
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t year_of_era = y - era * 400;
  const int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  return era * 146097 + day_of_era - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int& month, int& day) {
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t day_of_era = days - era * 146097;
  const int64_t year_of_era =
      (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
  const int64_t day_of_year =
      day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * day_of_year + 2) / 153;
  day = static_cast<int>(day_of_year - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
}

// Splits a value into rounded milliseconds: day part relative to 1899-12-30 and ms of day.
// REQUIRES: IsValidDateTime(value).
void SplitDateTime(TDateTime value, int64_t& days, int64_t& msecs) {
  const auto total = static_cast<int64_t>(std::llround(value * kMSecsPerDay));
  days = total / kIMSecsPerDay;
  msecs = total % kIMSecsPerDay;
  if (msecs < 0) msecs = -msecs;  // a negative date keeps its time as a positive fraction
}

std::string Pad(int64_t value, int width) {
  std::string s = std::to_string(value);
  while (static_cast<int>(s.size()) < width) s.insert(s.begin(), '0');
  return s;
}

// At least four digits, all of them beyond 9999, a minus sign before 0.
std::string YearText(int64_t year) { return year < 0 ? "-" + Pad(-year, 4) : Pad(year, 4); }

// Formats a value with the usual pattern letters (d dd m mm yy yyyy h hh n nn s ss z zzz);
// "/" and ":" stand for the separators of the settings; text in quotes is copied; "m" right
// after an hour means minutes.
std::string FormatDateTimeText(std::string_view format, TDateTime value) {
  if (!IsValidDateTime(value)) return FloatToStr(value);
  const TFormatSettings& fs = FormatSettings();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, msec);
  std::string out;
  bool after_hour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t n = 0;
    while (i + n < format.size() && (format[i + n] | 0x20) == c) ++n;
    return n;
  };
  while (i < format.size()) {
    const char c = static_cast<char>(format[i] | 0x20);
    if (format[i] == '\'' || format[i] == '"') {
      const char quote = format[i++];
      while (i < format.size() && format[i] != quote) out += format[i++];
      if (i < format.size()) ++i;
      continue;
    }
    if (format[i] == '/') {
      out += fs.DateSeparator;
      ++i;
      continue;
    }
    if (format[i] == ':') {
      out += fs.TimeSeparator;
      ++i;
      continue;
    }
    size_t n = 0;
    switch (c) {
      case 'd':
        n = run('d');
        out += n >= 2 ? Pad(day, 2) : std::to_string(day);
        after_hour = false;
        break;
      case 'm':
        n = run('m');
        if (after_hour) {
          out += n >= 2 ? Pad(minute, 2) : std::to_string(minute);
        } else {
          out += n >= 2 ? Pad(month, 2) : std::to_string(month);
        }
        after_hour = false;
        break;
      case 'y':
        n = run('y');
        out += n <= 2 ? Pad((year % 100 + 100) % 100, 2) : YearText(year);
        after_hour = false;
        break;
      case 'h':
        n = run('h');
        out += n >= 2 ? Pad(hour, 2) : std::to_string(hour);
        after_hour = true;
        break;
      case 'n':
        n = run('n');
        out += n >= 2 ? Pad(minute, 2) : std::to_string(minute);
        after_hour = false;
        break;
      case 's':
        n = run('s');
        out += n >= 2 ? Pad(second, 2) : std::to_string(second);
        after_hour = false;
        break;
      case 'z':
        n = run('z');
        out += n >= 3 ? Pad(msec, 3) : std::to_string(msec);
        after_hour = false;
        break;
      default:
        out += format[i];
        n = 1;
        break;
    }
    i += n;
  }
  return out;
}

// Reads an unsigned decimal number at `pos`; false when no digit is there.
bool ReadNumber(std::string_view s, size_t& pos, int& value, int max_digits = 9) {
  const size_t start = pos;
  int64_t v = 0;
  while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' &&
         pos - start < static_cast<size_t>(max_digits)) {
    v = v * 10 + (s[pos] - '0');
    ++pos;
  }
  value = static_cast<int>(v);
  return pos > start;
}

void SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size() && s[pos] == ' ') ++pos;
}

// The order of day, month and year in ShortDateFormat, e.g. "DMY".
std::string DateOrder() {
  std::string order;
  for (char ch : FormatSettings().ShortDateFormat) {
    const char c = static_cast<char>(ch | 0x20);
    const char letter = c == 'd' ? 'D' : c == 'm' ? 'M' : c == 'y' ? 'Y' : '\0';
    if (letter != 0 && order.find(letter) == std::string::npos) order += letter;
  }
  return order.size() == 3 ? order : "DMY";
}

// Parses a date at `pos`, leaving pos after it. Day and month take up to 4 digits; the year
// up to 7, with a minus sign right before it for the years before 0.
bool ParseDate(std::string_view s, size_t& pos, TDateTime& value) {
  constexpr int kMaxDayDigits = 4;
  constexpr int kMaxYearDigits = 7;
  const char sep = FormatSettings().DateSeparator;
  int numbers[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  bool negative[3] = {false, false, false};
  int count = 0;
  SkipBlanks(s, pos);
  while (count < 3) {
    if (pos + 1 < s.size() && s[pos] == '-' && s[pos + 1] >= '0' && s[pos + 1] <= '9') {
      negative[count] = true;
      ++pos;
    }
    const size_t start = pos;
    if (!ReadNumber(s, pos, numbers[count], kMaxYearDigits)) return false;
    digits[count] = static_cast<int>(pos - start);
    ++count;
    if (count < 3 && pos < s.size() && s[pos] == sep) {
      ++pos;
    } else {
      break;
    }
  }
  if (count < 2) return false;
  const std::string order = DateOrder();
  // Which number is which: in the order of the format, or day and month alone.
  std::string roles = order;
  if (count == 2) roles.erase(roles.find('Y'), 1);
  int year = 0, month = 0, day = 0;
  bool signed_year = false;
  int year_digits = 4;
  for (int k = 0; k < count; ++k) {
    const char role = roles[static_cast<size_t>(k)];
    if (role != 'Y' && (negative[k] || digits[k] > kMaxDayDigits)) return false;
    if (role == 'D') day = numbers[k];
    if (role == 'M') month = numbers[k];
    if (role == 'Y') {
      year = negative[k] ? -numbers[k] : numbers[k];
      signed_year = negative[k];
      year_digits = digits[k];
    }
  }
  if (count == 2 || (year_digits <= 2 && !signed_year)) {
    int cy = 0, cm = 0, cd = 0;
    DecodeDate(qp::Date(), cy, cm, cd);
    if (count == 2) {
      year = cy;  // day and month alone: the current year
    } else {
      // Two-digit years fall into the 100 years that end 50 years after the current one.
      const int pivot = cy - 50;
      year += (pivot / 100) * 100;
      if (year < pivot) year += 100;
    }
  }
  return TryEncodeDate(year, month, day, value);
}

bool ParseTime(std::string_view s, size_t& pos, TDateTime& value) {
  const char sep = FormatSettings().TimeSeparator;
  int hour = 0, minute = 0, second = 0, msec = 0;
  SkipBlanks(s, pos);
  if (!ReadNumber(s, pos, hour, 2)) return false;
  if (pos < s.size() && s[pos] == sep) {
    ++pos;
    if (!ReadNumber(s, pos, minute, 2)) return false;
    if (pos < s.size() && s[pos] == sep) {
      ++pos;
      if (!ReadNumber(s, pos, second, 2)) return false;
      if (pos < s.size() && (s[pos] == '.' || s[pos] == FormatSettings().DecimalSeparator)) {
        ++pos;
        if (!ReadNumber(s, pos, msec, 3)) return false;
      }
    }
  }
  if (hour > 23 || minute > 59 || second > 59 || msec > 999) return false;
  value = EncodeTime(hour, minute, second, msec);
  return true;
}

std::tm LocalNow(int& msec) {
  const auto now = std::chrono::system_clock::now();
  const std::time_t t = std::chrono::system_clock::to_time_t(now);
  msec = static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
#ifdef _WIN32
  localtime_s(&tm, &t);
#else
  localtime_r(&t, &tm);
#endif
  return tm;
}

}  // namespace

TFormatSettings& FormatSettings() {
  static TFormatSettings settings;
  return settings;
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

bool TryStrToInt(std::string_view text, int32_t& value) {
  std::string_view s = Trim(text);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  int base = 10;
  if (!s.empty() && s.front() == '$') {
    base = 16;
    s.remove_prefix(1);
  } else if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    base = 16;
    s.remove_prefix(2);
  }
  if (s.empty()) return false;
  int64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude, base);
  if (ec != std::errc() || end != s.data() + s.size() || magnitude < 0) return false;
  const int64_t result = negative ? -magnitude : magnitude;
  if (base == 16 && !negative && result <= 0xFFFFFFFFLL) {
    // Hexadecimal text names the bit pattern, as "$FFFFFFFF" = -1.
    value = static_cast<int32_t>(static_cast<uint32_t>(result));
    return true;
  }
  if (result < std::numeric_limits<int32_t>::min() || result > std::numeric_limits<int32_t>::max())
    return false;
  value = static_cast<int32_t>(result);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t value = 0;
  if (!TryStrToInt(text, value)) {
    throw EConvertError(
        FormatMessage("'%s' is not a valid integer value", std::string(text).c_str()));
  }
  return value;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  if (value == 0) return "0";
  // 15 significant digits, rounded once by the C library.
  char buf[40];
  std::snprintf(buf, sizeof buf, "%.14e", value);
  const std::string_view text(buf);
  const bool negative = text.front() == '-';
  std::string digits;
  size_t pos = negative ? 1 : 0;
  for (; pos < text.size() && text[pos] != 'e'; ++pos) {
    if (text[pos] != '.') digits += text[pos];
  }
  const int exp10 = std::atoi(buf + pos + 1);
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // Decimal point position counted like 0.d1d2... x 10^point.
  const int point = exp10 + 1;
  const char sep = FormatSettings().DecimalSeparator;
  std::string out = negative ? "-" : "";
  if (point > 15 || point < -3) {
    out += digits[0];
    if (digits.size() > 1) {
      out += sep;
      out.append(digits, 1, std::string::npos);
    }
    out += 'E';
    out += std::to_string(exp10);
  } else if (point <= 0) {
    out += '0';
    out += sep;
    out.append(static_cast<size_t>(-point), '0');
    out += digits;
  } else {
    const auto whole = static_cast<size_t>(point);
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += sep;
      out.append(digits, whole, std::string::npos);
    }
  }
  return out;
}

bool TryStrToFloat(std::string_view text, double& value) {
  const std::string_view s = Trim(text);
  const char sep = FormatSettings().DecimalSeparator;
  // Rewrite into the C form and let from_chars, which ignores the C locale, do the rounding.
  std::string c_form;
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    if (s[i] == '-') c_form += '-';
    ++i;
  }
  bool any_digit = false;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    c_form += s[i++];
    any_digit = true;
  }
  if (i < s.size() && s[i] == sep) {
    c_form += '.';
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      c_form += s[i++];
      any_digit = true;
    }
  }
  if (!any_digit) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    c_form += 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) c_form += s[i++];
    bool exp_digit = false;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      c_form += s[i++];
      exp_digit = true;
    }
    if (!exp_digit) return false;
  }
  if (i != s.size()) return false;
  double parsed = 0;
  auto [end, ec] = std::from_chars(c_form.data(), c_form.data() + c_form.size(), parsed);
  if (ec != std::errc() || end != c_form.data() + c_form.size()) return false;
  value = parsed;
  return true;
}

std::string DateToStr(TDateTime value) {
  return FormatDateTimeText(FormatSettings().ShortDateFormat, value);
}

std::string TimeToStr(TDateTime value) {
  return FormatDateTimeText(FormatSettings().LongTimeFormat, value);
}

std::string DateTimeToStr(TDateTime value) {
  if (!IsValidDateTime(value)) return FloatToStr(value);
  int64_t days = 0, msecs = 0;
  SplitDateTime(value, days, msecs);
  std::string out = DateToStr(value);
  if (msecs != 0) out += ' ' + TimeToStr(value);
  return out;
}

bool TryStrToDate(std::string_view text, TDateTime& value) {
  const std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime v = 0;
  if (!ParseDate(s, pos, v) || pos != s.size()) return false;
  value = v;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& value) {
  const std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime v = 0;
  if (!ParseTime(s, pos, v) || pos != s.size()) return false;
  value = v;
  return true;
}

bool TryStrToDateTime(std::string_view text, TDateTime& value) {
  const std::string_view s = Trim(text);
  size_t pos = 0;
  TDateTime date = 0;
  if (!ParseDate(s, pos, date)) {
    // A time alone is a valid date-time on day 0.
    return TryStrToTime(s, value);
  }
  SkipBlanks(s, pos);
  if (pos == s.size()) {
    value = date;
    return true;
  }
  TDateTime time = 0;
  if (!ParseTime(s, pos, time) || pos != s.size()) return false;
  value = date < 0 ? date - time : date + time;
  return true;
}

bool IsValidDateTime(TDateTime value) {
  return std::isfinite(value) && std::fabs(value) <= kMaxDateTimeDays;
}

bool TryEncodeDate(int year, int month, int day, TDateTime& value) {
  // Years far beyond the handled range are refused before any arithmetic.
  constexpr int kYearLimit = 10'000'000;
  if (year <= -kYearLimit || year >= kYearLimit || month < 1 || month > 12 || day < 1 ||
      day > DaysInMonth(year, month)) {
    return false;
  }
  const auto v = static_cast<double>(DaysFromCivil(year, month, day) + kUnixEpochDateTime);
  if (!IsValidDateTime(v)) return false;
  value = v;
  return true;
}

TDateTime EncodeDate(int year, int month, int day) {
  TDateTime value = 0;
  if (!TryEncodeDate(year, month, day, value))
    throw EConvertError("Invalid argument to date encode");
  return value;
}

TDateTime EncodeTime(int hour, int minute, int second, int millisecond) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 ||
      millisecond < 0 || millisecond > 999) {
    throw EConvertError("Invalid argument to time encode");
  }
  return (hour * 3600000.0 + minute * 60000.0 + second * 1000.0 + millisecond) / kMSecsPerDay;
}

void DecodeDate(TDateTime value, int& year, int& month, int& day) {
  year = month = day = 0;
  if (!IsValidDateTime(value)) return;
  int64_t days = 0, msecs = 0;
  SplitDateTime(value, days, msecs);
  int64_t y = 0;
  CivilFromDays(days - kUnixEpochDateTime, y, month, day);
  year = static_cast<int>(y);
}

void DecodeTime(TDateTime value, int& hour, int& minute, int& second, int& millisecond) {
  hour = minute = second = millisecond = 0;
  if (!IsValidDateTime(value)) return;
  int64_t days = 0, msecs = 0;
  SplitDateTime(value, days, msecs);
  hour = static_cast<int>(msecs / 3600000);
  minute = static_cast<int>(msecs / 60000 % 60);
  second = static_cast<int>(msecs / 1000 % 60);
  millisecond = static_cast<int>(msecs % 1000);
}

std::string DateToIso8601(TDateTime value) {
  if (!IsValidDateTime(value)) return FloatToStr(value);
  int year = 0, month = 0, day = 0;
  DecodeDate(value, year, month, day);
  const std::string digits = Pad(year < 0 ? -static_cast<int64_t>(year) : year, 4);
  const char* sign = year < 0 ? "-" : year > 9999 ? "+" : "";
  return sign + digits + "-" + Pad(month, 2) + "-" + Pad(day, 2);
}

bool TryDateTimeToTimeStamp(TDateTime value, TTimeStamp& stamp) {
  if (!IsValidDateTime(value)) return false;
  int64_t days = 0, msecs = 0;
  SplitDateTime(value, days, msecs);
  stamp.Date = static_cast<int32_t>(days + kDateDelta);
  stamp.Time = static_cast<int32_t>(msecs);
  return true;
}

TTimeStamp DateTimeToTimeStamp(TDateTime value) {
  TTimeStamp stamp;
  if (!TryDateTimeToTimeStamp(value, stamp)) {
    throw EConvertError(
        FormatMessage("'%s' is not a valid date and time", FloatToStr(value).c_str()));
  }
  return stamp;
}

TDateTime TimeStampToDateTime(const TTimeStamp& stamp) {
  const double days = static_cast<double>(stamp.Date) - kDateDelta;
  const double fraction = stamp.Time / kMSecsPerDay;
  return days < 0 ? days - fraction : days + fraction;
}

TDateTime Date() {
  int msec = 0;
  const std::tm tm = LocalNow(msec);
  return EncodeDate(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

TDateTime Time() {
  int msec = 0;
  const std::tm tm = LocalNow(msec);
  return EncodeTime(tm.tm_hour, tm.tm_min, std::min(tm.tm_sec, 59), msec);
}

}  // namespace qp
