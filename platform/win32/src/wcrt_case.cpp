/*
 * Changes the case of UTF-16 units and applies that to strings and counted buffers. ASCII is done
 * by arithmetic and the rest by a search in range tables. Each unit is mapped by itself, so a text
 * never changes length.
 */
#include <win32/wcrt.h>

#include <cstdint>

#include "casetable.h"

namespace win32 {
namespace {

// The table must be sorted by first unit for the binary search to work.
char16_t Map(const CaseRange* table, size_t count, char16_t c) {
  // The last range whose first unit is not above c.
  size_t lo = 0;
  size_t hi = count;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (table[mid].first <= c) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == 0) return c;
  const CaseRange& r = table[lo - 1];
  // In a range starting at 0x100 with stride 2, 0x102 is mapped but 0x103 is returned unchanged.
  if (c > r.last || (c - r.first) % r.stride != 0) return c;
  return static_cast<char16_t>((c + r.delta) & 0xFFFF);
}

template <char16_t (*Fn)(char16_t)>
LPWSTR MapInPlace(LPWSTR text) {
  const auto value = reinterpret_cast<uintptr_t>(text);
  // This also covers null, which maps to 0 and comes back as null.
  if (value <= 0xFFFF) {
    // One character passed in the pointer itself.
    return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(Fn(static_cast<char16_t>(value))));
  }
  for (WCHAR* p = text; *p != 0; ++p) *p = Fn(*p);
  return text;
}

template <char16_t (*Fn)(char16_t)>
DWORD MapBuffer(LPWSTR text, DWORD length) {
  if (text == nullptr) return 0;
  // The length alone ends the loop, so text after an embedded NUL is mapped too.
  for (DWORD i = 0; i < length; ++i) text[i] = Fn(text[i]);
  return length;
}

}  // namespace

char16_t ToUpper(char16_t c) {
  if (c < 0x80) return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 0x20) : c;
  return Map(kUpperRanges, kUpperRangesCount, c);
}

char16_t ToLower(char16_t c) {
  if (c < 0x80) return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c + 0x20) : c;
  return Map(kLowerRanges, kLowerRangesCount, c);
}

// Going through upper case first gives two lower-case units that share an upper-case form the same
// result.
char16_t FoldCase(char16_t c) { return ToLower(ToUpper(c)); }

bool IsWideSpace(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace win32

LPWSTR CharLowerW(LPWSTR text) { return win32::MapInPlace<win32::ToLower>(text); }
LPWSTR CharUpperW(LPWSTR text) { return win32::MapInPlace<win32::ToUpper>(text); }
DWORD CharLowerBuffW(LPWSTR text, DWORD length) { return win32::MapBuffer<win32::ToLower>(text, length); }
DWORD CharUpperBuffW(LPWSTR text, DWORD length) { return win32::MapBuffer<win32::ToUpper>(text, length); }
