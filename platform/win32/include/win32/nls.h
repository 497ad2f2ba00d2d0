// Locale ids and the date and time texts of the user's locale.
//
// The user's locale is the one the environment names for dates and times
// (LC_ALL, then LC_TIME, then LANG); a locale that is not installed counts
// as "C". Texts are built from that locale's own patterns and names
// (nl_langinfo) without touching the process locale:
//   short date      the locale's date pattern, always with a 4-digit year;
//   long date       weekday, day, month name and year in the locale's order;
//   year and month  month name and year;
//   time            the locale's time pattern (12- or 24-hour); the TIME_*
//                   flags drop seconds, minutes or the AM/PM marker, or force
//                   the 24-hour clock.
#pragma once

#include <win32/error.h>
#include <win32/types.h>

#define LOCALE_USER_DEFAULT 0x0400u
#define LOCALE_SYSTEM_DEFAULT 0x0800u
#define LOCALE_INVARIANT 0x007Fu
#define LOCALE_NOUSEROVERRIDE 0x80000000u

#define LANG_NEUTRAL 0x00u
#define LANG_ENGLISH 0x09u
#define SUBLANG_DEFAULT 0x01u
#define SORT_DEFAULT 0x0u
#define MAKELANGID(p, s) (static_cast<LANGID>((static_cast<WORD>(s) << 10) | static_cast<WORD>(p)))
#define PRIMARYLANGID(l) (static_cast<WORD>(l) & 0x3FF)
#define SUBLANGID(l) (static_cast<WORD>(l) >> 10)
#define MAKELCID(l, sort) (static_cast<LCID>((static_cast<DWORD>(sort) << 16) | static_cast<WORD>(l)))
#define LANGIDFROMLCID(lcid) (static_cast<LANGID>(lcid))

#define DATE_SHORTDATE 0x00000001u
#define DATE_LONGDATE 0x00000002u
#define DATE_USE_ALT_CALENDAR 0x00000004u
#define DATE_YEARMONTH 0x00000008u
#define DATE_LTRREADING 0x00000010u
#define DATE_RTLREADING 0x00000020u
#define DATE_AUTOLAYOUT 0x00000040u

#define TIME_NOMINUTESORSECONDS 0x00000001u
#define TIME_NOSECONDS 0x00000002u
#define TIME_NOTIMEMARKER 0x00000004u
#define TIME_FORCE24HOURFORMAT 0x00000008u

// The user's locale as a Windows locale id (en-US for "C", a language
// without a known territory gives its default sublanguage).
LCID GetUserDefaultLCID();
LANGID GetUserDefaultLangID();
LCID GetSystemDefaultLCID();
LANGID GetSystemDefaultLangID();

// Locale: LOCALE_USER_DEFAULT, LOCALE_SYSTEM_DEFAULT, LOCALE_INVARIANT or a
// locale id. date/time NULL: now. A picture (format) is not supported.
// Returns the units written with the terminator, or the units needed when
// the output size is 0; 0 on failure with ERROR_INVALID_PARAMETER,
// ERROR_INVALID_FLAGS, ERROR_INSUFFICIENT_BUFFER or ERROR_NOT_SUPPORTED.
int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int dateCount);
int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int timeCount);

namespace win32 {

// The locale id of a POSIX locale name such as "de_DE.UTF-8@euro".
LCID LcidFromLocaleName(const char* name);
// The POSIX name ("de_DE.UTF-8") of a locale id, or NULL when unknown.
const char* LocaleNameFromLcid(LCID lcid);

}  // namespace win32
