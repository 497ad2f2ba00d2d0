/*
 * Implements wide string comparison, search, length and bounded copying over 16-bit units. The
 * public functions are mostly thin wrappers: comparisons go through CompareN with a fold function
 * fixed at compile time, and searches through templates that serve const and mutable text alike.
 * Null text reads as empty, or as not found in a search. The bounded copies answer with an error
 * code and leave the buffer terminated whenever there is one to write to.
 */
#include <win32/wcrt.h>

#include <cerrno>
#include <climits>

namespace {

const WCHAR kEmpty[1] = {0};

const WCHAR* OrEmpty(const WCHAR* text) { return text != nullptr ? text : kEmpty; }

int Sign(int d) { return d < 0 ? -1 : (d > 0 ? 1 : 0); }

template <char16_t (*Fold)(char16_t)>
int CompareN(const WCHAR* a, const WCHAR* b, size_t count) {
  a = OrEmpty(a);
  b = OrEmpty(b);
  for (size_t i = 0; i < count; ++i) {
    const int ca = Fold(a[i]);
    const int cb = Fold(b[i]);
    if (ca != cb) return ca - cb;
    // Both units are equal here, so a zero means both texts end; going on would read past them.
    if (ca == 0) break;
  }
  return 0;
}

char16_t Same(char16_t c) { return c; }

template <typename Ch>
Ch* FindUnit(Ch* text, WCHAR c) {
  if (text == nullptr) return nullptr;
  for (;; ++text) {
    // Tested before the terminator, so a search for 0 finds the terminator itself.
    if (*text == c) return text;
    if (*text == 0) return nullptr;
  }
}

template <typename Ch>
Ch* FindLastUnit(Ch* text, WCHAR c) {
  if (text == nullptr) return nullptr;
  Ch* found = nullptr;
  for (;; ++text) {
    if (*text == c) found = text;
    if (*text == 0) return found;
  }
}

template <typename Ch>
Ch* FindText(Ch* text, const WCHAR* part) {
  if (text == nullptr) return nullptr;
  part = OrEmpty(part);
  // Needed before the loop, which would not run for empty text: an empty part matches at the start
  // of that too.
  if (*part == 0) return text;
  for (; *text != 0; ++text) {
    // The inner loop cannot pass the end of text, because the terminator there differs from a
    // nonzero unit of part.
    size_t i = 0;
    while (part[i] != 0 && text[i] == part[i]) ++i;
    if (part[i] == 0) return text;
  }
  return nullptr;
}

}  // namespace

size_t wcslen(const WCHAR* text) { return wcsnlen(text, SIZE_MAX); }

size_t wcsnlen(const WCHAR* text, size_t maxCount) {
  if (text == nullptr) return 0;
  size_t n = 0;
  while (n < maxCount && text[n] != 0) ++n;
  return n;
}

int wcscmp(const WCHAR* a, const WCHAR* b) { return Sign(CompareN<Same>(a, b, SIZE_MAX)); }
int wcsncmp(const WCHAR* a, const WCHAR* b, size_t count) { return Sign(CompareN<Same>(a, b, count)); }
// Gives the difference of the folded units, not -1, 0 or 1 as wcscmp does; lstrcmpiW reduces it.
int _wcsicmp(const WCHAR* a, const WCHAR* b) { return CompareN<win32::FoldCase>(a, b, SIZE_MAX); }
int _wcsnicmp(const WCHAR* a, const WCHAR* b, size_t count) { return CompareN<win32::FoldCase>(a, b, count); }

int lstrlenW(LPCWSTR text) {
  const size_t n = wcslen(text);
  return n > INT_MAX ? INT_MAX : static_cast<int>(n);
}
// The platform sorts these by word rules; ordinal order is what the system
// relies on (equality and a stable order).
int lstrcmpW(LPCWSTR a, LPCWSTR b) { return wcscmp(a, b); }
int lstrcmpiW(LPCWSTR a, LPCWSTR b) { return Sign(_wcsicmp(a, b)); }

const WCHAR* wcschr(const WCHAR* text, WCHAR c) { return FindUnit(text, c); }
WCHAR* wcschr(WCHAR* text, WCHAR c) { return FindUnit(text, c); }
const WCHAR* wcsrchr(const WCHAR* text, WCHAR c) { return FindLastUnit(text, c); }
WCHAR* wcsrchr(WCHAR* text, WCHAR c) { return FindLastUnit(text, c); }
const WCHAR* wcsstr(const WCHAR* text, const WCHAR* part) { return FindText(text, part); }
WCHAR* wcsstr(WCHAR* text, const WCHAR* part) { return FindText(text, part); }

// For a buffer of 4 and "abcdef", a count of 3 copies "abc", a count of 4 empties the buffer and
// gives ERANGE, and _TRUNCATE keeps "abc" and gives STRUNCATE.
errno_t wcsncpy_s(WCHAR* dest, size_t destCount, const WCHAR* src, size_t count) {
  if (dest == nullptr || destCount == 0) return EINVAL;
  if (src == nullptr) {
    dest[0] = 0;
    return EINVAL;
  }
  const size_t n = wcsnlen(src, count);
  if (n < destCount) {
    for (size_t i = 0; i < n; ++i) dest[i] = src[i];
    dest[n] = 0;
    return 0;
  }
  if (count == _TRUNCATE) {
    // src has at least destCount units here, so these reads stay inside it.
    for (size_t i = 0; i + 1 < destCount; ++i) dest[i] = src[i];
    dest[destCount - 1] = 0;
    return STRUNCATE;
  }
  dest[0] = 0;
  return ERANGE;
}

errno_t wcscpy_s(WCHAR* dest, size_t destCount, const WCHAR* src) {
  if (dest == nullptr || destCount == 0) return EINVAL;
  if (src == nullptr) {
    dest[0] = 0;
    return EINVAL;
  }
  const size_t n = wcslen(src);
  if (n >= destCount) {
    dest[0] = 0;
    return ERANGE;
  }
  for (size_t i = 0; i <= n; ++i) dest[i] = src[i];
  return 0;
}

errno_t wcscat_s(WCHAR* dest, size_t destCount, const WCHAR* src) {
  if (dest == nullptr || destCount == 0) return EINVAL;
  // Bounded by destCount, so a buffer without a terminator is not overrun.
  const size_t have = wcsnlen(dest, destCount);
  if (have == destCount || src == nullptr) {
    // No terminator inside the buffer, or nothing to append from.
    dest[0] = 0;
    return EINVAL;
  }
  const size_t n = wcslen(src);
  // The sum must leave room for the terminator: "abc" in a buffer of 6 takes "de" but not "def". A
  // refusal also drops the text that was there.
  if (have + n >= destCount) {
    dest[0] = 0;
    return ERANGE;
  }
  for (size_t i = 0; i <= n; ++i) dest[have + i] = src[i];
  return 0;
}
