/*
 * Stores a date as a double of days since 1899-12-30, with the time of day as the fraction, and
 * converts it to and from calendar fields. ComposeDate builds the number and SplitDate takes it
 * apart; getters, system times and formatted strings go through SplitDate. A validity flag travels
 * with the number, and an invalid date yields -1, false or an empty string, depending on the call.
 */
#include <ZuDateTime.h>

#include <win32/nls.h>
#include <win32/scan.h>
#include <win32/systime.h>

#include <cmath>

namespace {

const int32_t kDaysInMonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
// Days before each month in a common year, with the year's length as the last entry. Users add the
// leap day themselves.
const int32_t kDaysBeforeMonth[13] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365};

// Day numbers count from 1899-12-30; this is that day counted from 0000-12-31.
constexpr int32_t kDayZero = 693959;

bool IsLeap(int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// A NaN fails both comparisons, so it is out of range.
bool InRange(double date) { return date >= ZuDateTime::kMinDate && date <= ZuDateTime::kMaxDate; }

}  // namespace

ZuDateTime::ZuDateTime(double date) : date_(date), valid_(InRange(date)) {}

bool ZuDateTime::ComposeDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                             double* date) {
  if (year < 0 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
  const bool leap = IsLeap(year);
  const int32_t monthDays = kDaysInMonth[month - 1] + (month == 2 && leap ? 1 : 0);
  if (day > monthDays || hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59) {
    return false;
  }
  int64_t days =
      static_cast<int64_t>(year) * 365 + year / 4 - year / 100 + year / 400 + kDaysBeforeMonth[month - 1] + day;
  // year / 4 already counts this year's leap day, which has not come yet in January and February.
  // For 2000-01-01 the sum is 730000 + 500 - 20 + 5 + 0 + 1 = 730486, less 1 here, and less
  // kDayZero it is day 36526.
  if (month <= 2 && leap) --days;
  days -= kDayZero;
  // Before day zero the fraction is subtracted, because it counts forward from midnight whatever
  // the sign: 1899-12-29 06:00 is -1.25, not -0.75.
  const double time = (hour * 3600 + minute * 60 + second) / 86400.0;
  *date = days >= 0 ? static_cast<double>(days) + time : static_cast<double>(days) - time;
  return true;
}

bool ZuDateTime::SplitDate(double date, Fields* out) {
  if (!InRange(date)) return false;  // also a NaN
  // Half a second is added away from zero so that the truncation below rounds to the nearest
  // second. Without it a time stored slightly low would show one second early.
  const double rounded = date >= 0 ? date + 0.5 / 86400 : date - 0.5 / 86400;
  // Truncating toward zero matches how ComposeDate signs the number: -1.25 gives day -1 and, from
  // the absolute value, 06:00.
  const auto dayNumber = static_cast<int64_t>(std::trunc(rounded));
  const double absolute = std::fabs(rounded);
  auto seconds = static_cast<int32_t>((absolute - std::floor(absolute)) * 86400);
  // Keeps floating-point rounding from producing hour 24.
  if (seconds > 86399) seconds = 86399;

  // Days since 0001-01-01, then 400-, 100-, 4- and 1-year cycles.
  int64_t d = dayNumber + kDayZero - 366;
  // For 2000-12-31 d is 730484, so n400 is 4 with 146096 left. n100 comes out as 4 and is held at
  // 3, leaving 36524; n4 is 24 with 1460 left; n1 is again held at 3, leaving 365. The year is
  // 1600 + 300 + 96 + 3 + 1 = 2000.
  const int64_t n400 = d / 146097;
  d %= 146097;
  int64_t n100 = d / 36524;
  if (n100 == 4) n100 = 3;  // the last day of a 400-year cycle
  d -= n100 * 36524;
  const int64_t n4 = d / 1461;
  d %= 1461;
  int64_t n1 = d / 365;
  if (n1 == 4) n1 = 3;  // the last day of a leap cycle
  d -= n1 * 365;
  const auto year = static_cast<int32_t>(n400 * 400 + n100 * 100 + n4 * 4 + n1 + 1);
  const auto dayOfYear = static_cast<int32_t>(d);  // from 0
  const bool leap = IsLeap(year);
  int32_t month = 1;
  while (month < 12) {
    // kDaysBeforeMonth[month] is the start of the following month, since month counts from 1. Day
    // 59 of a leap year is past 31 but below 59 + 1, so it stays in February and becomes the 29th.
    const int32_t nextStart = kDaysBeforeMonth[month] + (leap && month >= 2 ? 1 : 0);
    if (dayOfYear < nextStart) break;
    ++month;
  }
  const int32_t monthStart = kDaysBeforeMonth[month - 1] + (leap && month > 2 ? 1 : 0);

  out->year = year;
  out->month = month;
  out->day = dayOfYear - monthStart + 1;
  out->hour = seconds / 3600;
  out->minute = seconds / 60 % 60;
  out->second = seconds % 60;
  // 0 is Sunday, as SYSTEMTIME expects. Day 0 gives 693958 % 7 = 6, and 1899-12-30 was a Saturday.
  out->dayOfWeek = static_cast<int32_t>((dayNumber + 693958) % 7);
  return true;
}

int32_t ZuDateTime::Field(int32_t Fields::*field) const {
  Fields f;
  return valid_ && SplitDate(date_, &f) ? f.*field : -1;
}

int32_t ZuDateTime::GetYear() const { return Field(&Fields::year); }
int32_t ZuDateTime::GetMonth() const { return Field(&Fields::month); }
int32_t ZuDateTime::GetDay() const { return Field(&Fields::day); }
int32_t ZuDateTime::GetHour() const { return Field(&Fields::hour); }
int32_t ZuDateTime::GetMinute() const { return Field(&Fields::minute); }
int32_t ZuDateTime::GetSecond() const { return Field(&Fields::second); }

void ZuDateTime::GetComponents(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute,
                               int32_t& second, int32_t& dayOfWeek) const {
  Fields f;
  // An invalid date leaves all the caller's variables as they were.
  if (!valid_ || !SplitDate(date_, &f)) return;
  year = f.year;
  month = f.month;
  day = f.day;
  hour = f.hour;
  minute = f.minute;
  second = f.second;
  dayOfWeek = f.dayOfWeek;
}

bool ZuDateTime::ComposeDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  double date;
  if (!ComposeDate(year, month, day, hour, minute, second, &date) || !InRange(date)) {
    // The old number stays in date_, but the flag hides it from the getters.
    valid_ = false;
    return false;
  }
  date_ = date;
  valid_ = true;
  return true;
}

void ZuDateTime::SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second) {
  // Years below 100 are refused rather than taken as short for a century. The ComposeDate
  // overloads accept them as far as the range allows.
  if (year < 100) {
    valid_ = false;
    return;
  }
  ComposeDate(year, month, day, hour, minute, second);
}

void ZuDateTime::SetFromTm(const struct tm& t) {
  SetDateTime(t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec);
}

ZuDateTime ZuDateTime::GetCurrentTime() {
  ZuDateTime now;
  __time64_t t = 0;
  _time64(&t);
  struct tm fields {};
  // The result is local time; if the conversion fails, a default-constructed value is returned.
  if (_localtime64_s(&fields, &t) == 0) now.SetFromTm(fields);
  return now;
}

// The format must read year, month, day, hour, minute and second in that order. At least three
// must match, and those not read count as 0, so a bare date means midnight.
bool ZuDateTime::ParseString(const ZuString& format, const ZuString& text) {
  int32_t f[6] = {0, 0, 0, 0, 0, 0};
  const int n = win32::ScanWide(text.GetString(), format.GetString(), &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]);
  // Too few matches leave the object unchanged, whereas a bad year or date below marks it invalid.
  if (n < 3 || n > 6) return false;
  for (int i = n; i < 6; ++i) f[i] = 0;
  if (f[0] < 100) {
    valid_ = false;
    return false;
  }
  return ComposeDate(f[0], f[1], f[2], f[3], f[4], f[5]);
}

bool ZuDateTime::ToSystemTime(SYSTEMTIME* out) const {
  Fields f;
  if (!valid_ || !SplitDate(date_, &f)) return false;
  out->wYear = static_cast<WORD>(f.year);
  out->wMonth = static_cast<WORD>(f.month);
  out->wDayOfWeek = static_cast<WORD>(f.dayOfWeek);
  out->wDay = static_cast<WORD>(f.day);
  out->wHour = static_cast<WORD>(f.hour);
  out->wMinute = static_cast<WORD>(f.minute);
  out->wSecond = static_cast<WORD>(f.second);
  out->wMilliseconds = 0;
  return true;
}

bool ZuDateTime::ToFileTime(FILETIME* out) const {
  if (out == nullptr) return false;
  // Zeroed first, so a failed conversion leaves a zero time in *out.
  out->dwLowDateTime = 0;
  out->dwHighDateTime = 0;
  SYSTEMTIME st;
  FILETIME local;
  if (!ToSystemTime(&st) || !SystemTimeToFileTime(&st, &local)) return false;
  FILETIME utc;
  // The stored fields are taken as local time, while a FILETIME is expected in UTC.
  if (!LocalFileTimeToFileTime(&local, &utc)) return false;
  *out = utc;
  return true;
}

ZuString ZuDateTime::GetDateString(int32_t style) const {
  SYSTEMTIME st;
  if (!ToSystemTime(&st)) return ZuString();
  const DWORD flags = style == 0 ? DATE_SHORTDATE : style == 1 ? DATE_LONGDATE : style == 2 ? DATE_YEARMONTH : 0;
  char16_t buffer[256];
  if (GetDateFormatW(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, 256) == 0) return ZuString();
  return ZuString(buffer);
}

ZuString ZuDateTime::GetTimeString(int32_t style, bool b24Hour) const {
  SYSTEMTIME st;
  if (!ToSystemTime(&st)) return ZuString();
  // Style 0 shows the hour only, 1 adds minutes, and other values show seconds too.
  DWORD flags = style == 0 ? TIME_NOMINUTESORSECONDS : style == 1 ? TIME_NOSECONDS : 0;
  if (b24Hour) flags |= TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT;
  char16_t buffer[1000];
  if (GetTimeFormatW(LOCALE_USER_DEFAULT, flags, &st, nullptr, buffer, 999) == 0) return ZuString();
  return ZuString(buffer);
}

ZuString ZuDateTime::GetDateTimeString(int32_t dateStyle, int32_t timeStyle, bool b24Hour) const {
  // An invalid date gives just the separating space, since both parts are empty.
  return GetDateString(dateStyle) + u" " + GetTimeString(timeStyle, b24Hour);
}
