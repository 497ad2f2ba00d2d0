// System time: SYSTEMTIME and FILETIME (100 ns units since 1601-01-01 UTC),
// the clocks, and the run time's 64-bit time functions.
//
// Local time follows the process time zone (TZ). Converting between local
// and UTC file times applies the offset in force at the date converted,
// including daylight saving time at that date (the platform applies the
// offset of the moment of the call to every date).
#pragma once

#include <win32/types.h>
#include <win32/wcrt.h>

#include <ctime>

typedef int64_t __time64_t;

// Fields must form a real date and time from 1601 to 30827 (the day of the
// week is ignored); else FALSE with ERROR_INVALID_PARAMETER.
[[nodiscard]] BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// The day of the week is filled in. Times from 0x8000000000000000 on fail.
[[nodiscard]] BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
[[nodiscard]] BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, LPFILETIME fileTime);
[[nodiscard]] BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);

void GetSystemTime(LPSYSTEMTIME systemTime);
void GetLocalTime(LPSYSTEMTIME systemTime);
void GetSystemTimeAsFileTime(LPFILETIME fileTime);

// Seconds since 1970-01-01 UTC; also stored through t when it is not NULL.
__time64_t _time64(__time64_t* t);
// Local calendar time of *t. EINVAL for a NULL argument or a time before
// 1970 or after 3000-12-31 23:59:59 UTC (the fields are then all -1).
errno_t _localtime64_s(struct tm* out, const __time64_t* t);

namespace win32 {

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t* year, unsigned* month, unsigned* day);
// 0 = Sunday.
unsigned WeekdayFromDays(int64_t days);
bool IsLeapYear(int64_t year);
unsigned DaysInMonth(int64_t year, unsigned month);

}  // namespace win32
