// The wide run time: length, compare, search, copy, case mapping and number
// parsing on UTF-16 text (WCHAR = char16_t).
//
// The names and results are those of the Windows run time. Compares are
// ordinal on 16-bit code units. Case mapping is the simple Unicode case map
// of the Basic Multilingual Plane and does not depend on the locale;
// case-insensitive compares fold both sides the same way (upper, then lower)
// and order by the folded lower-case units, as the run time orders them.
#pragma once

#include <win32/types.h>

#include <cstddef>

typedef int errno_t;

#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif

namespace win32 {

// Simple case mapping of one UTF-16 unit; units without a mapping (and
// surrogates) come back unchanged.
char16_t ToUpper(char16_t c);
char16_t ToLower(char16_t c);

// The unit used to compare case-insensitively: ToLower(ToUpper(c)).
char16_t FoldCase(char16_t c);

// C-locale white space: blank, tab, line feed, vertical tab, form feed,
// carriage return.
bool IsWideSpace(char16_t c);

}  // namespace win32

// Length and compare. A NULL text counts as empty wherever the run time
// would otherwise fault.
size_t wcslen(const WCHAR* text);
size_t wcsnlen(const WCHAR* text, size_t maxCount);
int wcscmp(const WCHAR* a, const WCHAR* b);
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count);

int lstrlenW(LPCWSTR text);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

// Search; NULL when not found.
const WCHAR* wcschr(const WCHAR* text, WCHAR c);
WCHAR* wcschr(WCHAR* text, WCHAR c);
const WCHAR* wcsrchr(const WCHAR* text, WCHAR c);
WCHAR* wcsrchr(WCHAR* text, WCHAR c);
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* part);
WCHAR* wcsstr(WCHAR* text, const WCHAR* part);

// Bounded copies with the secure run time's rules: 0 on success; EINVAL for
// a NULL argument, ERANGE when the text does not fit (the destination is
// then empty); with count _TRUNCATE as much as fits is copied and STRUNCATE
// is returned when that is not all.
errno_t wcscpy_s(WCHAR* dest, size_t destCount, const WCHAR* src);
errno_t wcsncpy_s(WCHAR* dest, size_t destCount, const WCHAR* src, size_t count);
errno_t wcscat_s(WCHAR* dest, size_t destCount, const WCHAR* src);

// In-place case mapping. As on the platform, a "pointer" whose value fits
// 16 bits is taken as one character and its mapping is returned the same way.
LPWSTR CharLowerW(LPWSTR text);
LPWSTR CharUpperW(LPWSTR text);
DWORD CharLowerBuffW(LPWSTR text, DWORD length);
DWORD CharUpperBuffW(LPWSTR text, DWORD length);

// Number parsing: leading white space and one sign are skipped; parsing
// stops at the first unit that does not fit. Integer overflow saturates and
// sets errno to ERANGE. Text that is not a number gives 0.
int _wtoi(const WCHAR* text);
LONG _wtol(const WCHAR* text);
LONGLONG _wtoi64(const WCHAR* text);
LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base);
ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base);

// Reals follow the decimal point of the C locale in force (the thread's
// locale when one is set with uselocale, else the process locale). A result
// out of range sets errno to ERANGE.
double _wtof(const WCHAR* text);

// The C names stay out of the global namespace: the C++ library takes the
// addresses of its own wide versions there.
namespace win32 {
LONG wcstol(const WCHAR* text, WCHAR** end, int base);
ULONG wcstoul(const WCHAR* text, WCHAR** end, int base);
double wcstod(const WCHAR* text, WCHAR** end);
}  // namespace win32
