/*
 * Converts between 100-nanosecond tick counts since 1601, calendar fields and Unix seconds, and
 * reads the clock in these forms. Calendar work goes through day numbers relative to 1970-01-01,
 * computed with integer arithmetic, while the C library supplies the time zone rules. The FILETIME
 * conversions check their input, then split or join the two halves, shift between the two epochs
 * and hand calendar output to one shared filling routine. No state is kept between calls except
 * the last error set on failure.
 */
#include <win32/error.h>
#include <win32/systime.h>

#include <cerrno>
#include <cstdint>
#include <ctime>

namespace {

constexpr int64_t kTicksPerSecond = 10000000;
// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochDifference = 11644473600;
constexpr int64_t kMaxLocaltimeSeconds = 32535215999;  // 3000-12-31 23:59:59 UTC

// A high half with its top bit set comes out negative, which the conversions below reject.
int64_t Ticks(const FILETIME& ft) {
  return static_cast<int64_t>((static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

void SetTicks(FILETIME* ft, int64_t ticks) {
  ft->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
  ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
}

BOOL Fail() {
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

// Rounds down where plain division rounds towards zero. One second before 1970 gives FloorDiv(-1,
// 86400) = -1, so it falls on day -1 at second 86399 rather than on day 0 at a negative second.
int64_t FloorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

void FillSystemTime(int64_t unixSeconds, unsigned milliseconds, SYSTEMTIME* st) {
  const int64_t days = FloorDiv(unixSeconds, 86400);
  const int64_t secondOfDay = unixSeconds - days * 86400;
  int64_t year;
  unsigned month;
  unsigned day;
  win32::CivilFromDays(days, &year, &month, &day);
  st->wYear = static_cast<WORD>(year);
  st->wMonth = static_cast<WORD>(month);
  st->wDay = static_cast<WORD>(day);
  st->wDayOfWeek = static_cast<WORD>(win32::WeekdayFromDays(days));
  st->wHour = static_cast<WORD>(secondOfDay / 3600);
  st->wMinute = static_cast<WORD>(secondOfDay / 60 % 60);
  st->wSecond = static_cast<WORD>(secondOfDay % 60);
  st->wMilliseconds = static_cast<WORD>(milliseconds);
}

}  // namespace

namespace win32 {

// The civil-date algorithms count eras of 400 years from 0000-03-01.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day) {
  // January and February belong to the previous year here, which puts the leap day at the very end
  // of a year.
  year -= month <= 2;
  const int64_t era = FloorDiv(year, 400);
  const auto yoe = static_cast<unsigned>(year - era * 400);
  // Months count from March = 0, and (153 * m + 2) / 5 is the number of days before month m: 31
  // for April, 61 for May. Adding -3 to an unsigned month wraps round to month - 3.
  const unsigned doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era has 146097 days, and 1970-01-01 is day 719468 counted from 0000-03-01.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day) {
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const auto doe = static_cast<unsigned>(days - era * 146097);
  // The leap days are taken out before dividing by 365. Day 1460 is the leap day ending the fourth
  // year: (1460 - 1) / 365 = 3, where 1460 / 365 would already give year 4.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Inverse of the days-before-month formula: day 30 gives 152 / 153 = 0, March, and day 31 gives
  // 157 / 153 = 1, April.
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int64_t>(yoe) + era * 400 + (*month <= 2);
}

unsigned WeekdayFromDays(int64_t days) {
  // 1970-01-01 was a Thursday.
  const int64_t w = (days + 4) % 7;
  // The remainder keeps the sign of a day before 1970: day -5 gives -1, which becomes 6, Saturday.
  return static_cast<unsigned>(w < 0 ? w + 7 : w);
}

bool IsLeapYear(int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

unsigned DaysInMonth(int64_t year, unsigned month) {
  static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // No day number is valid in a month of 0 days.
  if (month < 1 || month > 12) return 0;
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

}  // namespace win32

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (st == nullptr || ft == nullptr) return Fail();
  // A signed 64-bit tick count runs out during the year 30828, so 30827 is the last year that fits
  // whole. The day of the week in st is not looked at.
  if (st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 ||
      st->wDay > win32::DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 ||
      st->wMilliseconds > 999) {
    return Fail();
  }
  const int64_t days = win32::DaysFromCivil(st->wYear, st->wMonth, st->wDay);
  const int64_t seconds = (days * 86400 + st->wHour * 3600 + st->wMinute * 60 + st->wSecond) + kEpochDifference;
  SetTicks(ft, seconds * kTicksPerSecond + st->wMilliseconds * 10000);
  return TRUE;
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (ft == nullptr || st == nullptr) return Fail();
  const int64_t ticks = Ticks(*ft);
  if (ticks < 0) return Fail();
  // The ticks are not negative, so the remainder is a true fraction of a second. The seconds turn
  // negative for dates before 1970, which FillSystemTime handles by rounding down.
  FillSystemTime(ticks / kTicksPerSecond - kEpochDifference, static_cast<unsigned>(ticks % kTicksPerSecond / 10000),
                 st);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
  if (ft == nullptr || local == nullptr) return Fail();
  const int64_t ticks = Ticks(*ft);
  if (ticks < 0) return Fail();
  const time_t t = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDifference);
  struct tm fields {};
  if (localtime_r(&t, &fields) == nullptr) return Fail();
  // The offset is the one in force at the instant being converted, daylight saving included. It is
  // whole seconds, so the fraction in ticks carries over unchanged.
  const int64_t shifted = ticks + static_cast<int64_t>(fields.tm_gmtoff) * kTicksPerSecond;
  if (shifted < 0) return Fail();
  SetTicks(local, shifted);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
  if (local == nullptr || ft == nullptr) return Fail();
  const int64_t ticks = Ticks(*local);
  if (ticks < 0) return Fail();
  // The local wall-clock fields, handed to mktime to find their UTC time.
  const time_t wall = static_cast<time_t>(ticks / kTicksPerSecond - kEpochDifference);
  struct tm fields {};
  if (gmtime_r(&wall, &fields) == nullptr) return Fail();
  // A negative value makes mktime work out itself whether daylight saving applies.
  fields.tm_isdst = -1;
  errno = 0;
  const time_t utc = mktime(&fields);
  // -1 is also the valid time one second before 1970, so errno, cleared before the call, tells the
  // two apart.
  if (utc == static_cast<time_t>(-1) && errno != 0) return Fail();
  // mktime works in whole seconds, so the fraction is added back from the input.
  const int64_t result = (static_cast<int64_t>(utc) + kEpochDifference) * kTicksPerSecond + ticks % kTicksPerSecond;
  if (result < 0) return Fail();
  SetTicks(ft, result);
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  SetTicks(ft, (static_cast<int64_t>(now.tv_sec) + kEpochDifference) * kTicksPerSecond + now.tv_nsec / 100);
}

void GetSystemTime(LPSYSTEMTIME st) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  FillSystemTime(now.tv_sec, static_cast<unsigned>(now.tv_nsec / 1000000), st);
}

void GetLocalTime(LPSYSTEMTIME st) {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  struct tm fields {};
  localtime_r(&now.tv_sec, &fields);
  // Adding the zone offset gives a count whose UTC calendar fields are the local wall clock.
  FillSystemTime(now.tv_sec + fields.tm_gmtoff, static_cast<unsigned>(now.tv_nsec / 1000000), st);
}

__time64_t _time64(__time64_t* t) {
  const auto now = static_cast<__time64_t>(time(nullptr));
  if (t != nullptr) *t = now;
  return now;
}

errno_t _localtime64_s(struct tm* out, const __time64_t* t) {
  if (out == nullptr) return EINVAL;
  // Bad input leaves each field set here at -1 rather than with stale values.
  if (t == nullptr || *t < 0 || *t > kMaxLocaltimeSeconds) {
    out->tm_sec = out->tm_min = out->tm_hour = out->tm_mday = out->tm_mon = out->tm_year = -1;
    out->tm_wday = out->tm_yday = out->tm_isdst = -1;
    return EINVAL;
  }
  const auto value = static_cast<time_t>(*t);
  if (localtime_r(&value, out) == nullptr) return EINVAL;
  return 0;
}
