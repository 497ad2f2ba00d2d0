/*
 * Turns UTF-16 text into integers and doubles behind the C run time's names. The integer functions
 * share one path: ParseDigits reads sign, prefix and digits into a 64-bit magnitude with flags,
 * then ToSigned or ToUnsigned narrows it, clamping and setting errno to ERANGE when it does not
 * fit. Floating point takes another route, through strtod on a UTF-8 copy.
 */
#include <win32/unicode.h>
#include <win32/wcrt.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

namespace {

// 99 is above the largest base allowed, 36, so one comparison with the base rejects both
// non-digits and digits too large for it.
int DigitValue(WCHAR c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'z') return c - u'a' + 10;
  if (c >= u'A' && c <= u'Z') return c - u'A' + 10;
  return 99;
}

struct Parsed {
  uint64_t magnitude = 0;
  bool negative = false;
  bool overflow = false;
  const WCHAR* end = nullptr;  // the text itself when nothing was read
};

Parsed ParseDigits(const WCHAR* text, int base) {
  Parsed r;
  r.end = text;
  if (text == nullptr || base < 0 || base == 1 || base > 36) {
    errno = EINVAL;
    return r;
  }
  const WCHAR* p = text;
  while (win32::IsWideSpace(*p)) ++p;
  if (*p == u'+' || *p == u'-') {
    r.negative = *p == u'-';
    ++p;
  }
  // The prefix counts only when a hex digit follows. "0xg" keeps p at the zero, which is read as
  // the number 0, and the end then points at the x.
  if ((base == 0 || base == 16) && p[0] == u'0' && (p[1] == u'x' || p[1] == u'X') && DigitValue(p[2]) < 16) {
    p += 2;
    base = 16;
  } else if (base == 0) {
    base = p[0] == u'0' ? 8 : 10;
  }
  const WCHAR* digits = p;
  for (int d; (d = DigitValue(*p)) < base; ++p) {
    // Tests before multiplying, so nothing wraps. In base 10, 1844674407370955161 can still take a
    // 5, which gives UINT64_MAX, but not a 6. The loop runs on after an overflow so that the end
    // lies past the whole number.
    if (r.magnitude > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) {
      r.overflow = true;
    } else {
      r.magnitude = r.magnitude * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
  }
  if (p != digits) r.end = p;
  return r;
}

template <typename T>
T ToSigned(const Parsed& r) {
  const uint64_t max = static_cast<uint64_t>(std::numeric_limits<T>::max());
  if (r.negative) {
    if (r.overflow || r.magnitude > max + 1) {
      errno = ERANGE;
      return std::numeric_limits<T>::min();
    }
    // Subtracting 1 first keeps the lowest value in range: 2147483648 becomes -2147483647 - 1. For
    // "-0" the unsigned subtraction wraps, the cast gives -1, and the result is 0.
    return static_cast<T>(-static_cast<int64_t>(r.magnitude - 1) - 1);
  }
  if (r.overflow || r.magnitude > max) {
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  return static_cast<T>(r.magnitude);
}

template <typename T>
T ToUnsigned(const Parsed& r) {
  const uint64_t max = std::numeric_limits<T>::max();
  // The range is tested on the magnitude, before the sign. With a 32-bit T, "-1" gives 4294967295
  // while "-4294967296" clamps.
  if (r.overflow || r.magnitude > max) {
    errno = ERANGE;
    return std::numeric_limits<T>::max();
  }
  // A minus sign negates in the result type, as the C run time does.
  return r.negative ? static_cast<T>(0u - static_cast<T>(r.magnitude)) : static_cast<T>(r.magnitude);
}

void SetEnd(WCHAR** end, const WCHAR* at) {
  if (end != nullptr) *end = const_cast<WCHAR*>(at);
}

}  // namespace

int _wtoi(const WCHAR* text) { return ToSigned<int32_t>(ParseDigits(text, 10)); }
LONG _wtol(const WCHAR* text) { return ToSigned<LONG>(ParseDigits(text, 10)); }
LONGLONG _wtoi64(const WCHAR* text) { return ToSigned<LONGLONG>(ParseDigits(text, 10)); }

namespace win32 {

LONG wcstol(const WCHAR* text, WCHAR** end, int base) {
  const Parsed r = ParseDigits(text, base);
  SetEnd(end, r.end);
  return ToSigned<LONG>(r);
}

ULONG wcstoul(const WCHAR* text, WCHAR** end, int base) {
  const Parsed r = ParseDigits(text, base);
  SetEnd(end, r.end);
  return ToUnsigned<ULONG>(r);
}

}  // namespace win32

LONGLONG _wcstoi64(const WCHAR* text, WCHAR** end, int base) {
  const Parsed r = ParseDigits(text, base);
  SetEnd(end, r.end);
  return ToSigned<LONGLONG>(r);
}

ULONGLONG _wcstoui64(const WCHAR* text, WCHAR** end, int base) {
  const Parsed r = ParseDigits(text, base);
  SetEnd(end, r.end);
  return ToUnsigned<ULONGLONG>(r);
}

namespace win32 {

double wcstod(const WCHAR* text, WCHAR** end) {
  // Set first, so null text or text without a number reports the start.
  SetEnd(end, text);
  if (text == nullptr) return 0.0;
  // strtod reads the number with the C locale's decimal point; hand it the
  // text as UTF-8 and map the end it reports back to a unit.
  std::string bytes;
  std::vector<size_t> unitAt;  // unitAt[byte offset] = unit index
  size_t i = 0;
  for (; text[i] != 0; ++i) {
    const std::string piece = win32::Utf16ToUtf8(std::u16string_view(text + i, 1));
    for (size_t k = 0; k < piece.size(); ++k) unitAt.push_back(i);
    bytes += piece;
  }
  // One more entry for the offset after the last byte, where strtod stops when it reads
  // everything: "1.5" maps to 0, 1, 2 and then 3.
  unitAt.push_back(i);
  char* stop = nullptr;
  const double value = std::strtod(bytes.c_str(), &stop);
  const size_t used = static_cast<size_t>(stop - bytes.c_str());
  if (used > 0) SetEnd(end, text + unitAt[used]);
  return value;
}

}  // namespace win32

double _wtof(const WCHAR* text) { return win32::wcstod(text, nullptr); }
