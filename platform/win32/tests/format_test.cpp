/*
 * Tests the wide formatter through its two entrances: the typed one, which sees the type of each
 * argument, and the va_list one, which must trust the format. The helpers F and V wrap these and
 * turn failure into the text "<error>", so most cases are plain pairs of got and wanted text. The
 * last test uses small buffers to check truncation, return values and errno.
 */
#include <win32/format.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <string>

namespace {

// Passes the arguments with their types, so a mismatch can be detected. The reported length is
// also compared with the position of the NUL in each successful call.
template <typename... Args>
std::u16string F(const char16_t* format, const Args&... args) {
  char16_t buffer[512];
  const win32::FormatOutcome r = win32::FormatWide(buffer, 512, format, args...);
  if (r.status != win32::FormatStatus::kOk) return u"<error>";
  EXPECT_EQ(r.length, std::char_traits<char16_t>::length(buffer));
  return buffer;
}

// Goes through the va_list function instead. As _TRUNCATE returns -1 for a text that does not fit,
// "<error>" would also stand for a result over 511 units.
std::u16string V(const char16_t* format, ...) {
  char16_t buffer[512];
  va_list args;
  va_start(args, format);
  const int n = _vsnwprintf_s(buffer, 512, _TRUNCATE, format, args);
  va_end(args);
  return n < 0 ? u"<error>" : std::u16string(buffer);
}

// A text object as the library's string types are.
struct Named {
  // The formatter takes an object with GetString for %s; the returned pointer must outlive the
  // call, as that of a literal does.
  const char16_t* GetString() const { return u"Named"; }
};
// The narrow counterpart, used below with %S.
struct NarrowNamed {
  const char* GetString() const { return "narrow"; }
};

TEST(Format, StringsTheSystemFormats) {
  // The value is above the int32_t maximum and becomes negative in the cast; %08x still prints its
  // 32 bits as 80004005.
  const int32_t hr = static_cast<int32_t>(0x80004005);
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {F(u"hr %08x\r\n%s(%d)", hr, u"graph.cpp", 120), u"hr 80004005\r\ngraph.cpp(120)"},
      {F(u"hr %08x", 0x40), u"hr 00000040"},
      {F(u"%I64d", int64_t{-9223372036854775807 - 1}), u"-9223372036854775808"},
      {F(u"durations : %I64d", int64_t{123456789012}), u"durations : 123456789012"},
      {F(u"%04ld:%02ld:%02ldT%02ld:%02ld:%02ldZ", 2008, 7, 1, 9, 5, 0), u"2008:07:01T09:05:00Z"},
      {F(u"%04d/%02d/%02d", 2026, 3, 1), u"2026/03/01"},
      {F(u"Memory File(%32p)", nullptr), u"Memory File(                0000000000000000)"},
      {F(u"%32p", reinterpret_cast<void*>(0x1234ABCD)), u"                000000001234ABCD"},
      {F(u"%p", reinterpret_cast<void*>(0xFEDCBA9876543210)), u"FEDCBA9876543210"},
      {F(u"Assert ! (%S)\r\nFile = %S\r\nLine = %d\r\nLastError = %d, %08x", "n > 0", "a.cpp", 7, 5, 5),
       u"Assert ! (n > 0)\r\nFile = a.cpp\r\nLine = 7\r\nLastError = 5, 00000005"},
      {F(u"%s(%d) : error : '%s' : Assertion test was failed.\n", u"x.cpp", 3, u"p"),
       u"x.cpp(3) : error : 'p' : Assertion test was failed.\n"},
      {F(u"%.15f", 0.1), u"0.100000000000000"},
      {F(u"%02x%02x", 0xAB, 5), u"ab05"},
      {F(u"%lu/%lu", 300u, 4294967295u), u"300/4294967295"},
      {F(u"%ld/%ld", -3, 2), u"-3/2"},
      {F(u"%lf", 1.5), u"1.500000"},
      {F(u"%c:\\", u'E'), u"E:\\"},
      {F(u"\"%s\" %s", u"/opt/app", u"-x"), u"\"/opt/app\" -x"},
      {F(u"%04X04B0", uint16_t{0x0409}), u"040904B0"},
      {F(u"%02X%02X%02X%02X", 4, 9, 4, 0xB0), u"040904B0"},
      {F(u"<%%s>-\r\n-%%%ds<%%s>[%%s]", 12), u"<%s>-\r\n-%12s<%s>[%s]"},
      {F(u"capability_%02x.xml", 255), u"capability_ff.xml"},
      {F(u".%08x.tmp", 0u), u".00000000.tmp"},
      {F(u"%s%01x%01x", u"ab", 0xC, 0x3), u"abc3"},
      {F(u"%s-%d", u"photo.jpg", 0), u"photo.jpg-0"},
      {F(u"[TID=%d]", 4242), u"[TID=4242]"},
      {F(u"%x", 0xE8D4u), u"e8d4"},
      {F(u"%d: %I64d, %I64d(%I64d), size %d", 3, int64_t{0}, int64_t{333333}, int64_t{333333}, 90),
       u"3: 0, 333333(333333), size 90"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Sizes follow the platform, and wider values are cut to them: %ld keeps the low 32 bits of
// 0x100000005, which is 5; %hd turns 70000 into 70000 - 65536 = 4464; %hhu turns 300 into 300 -
// 256 = 44. A negative width passed for "*" means left-justified, so -3 and 9 give "9" and two
// spaces.
TEST(Format, FlagsWidthsAndSizes) {
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {F(u"%ld", int64_t{0x100000005}), u"5"},  // long is 32 bits
      {F(u"%hd", 70000), u"4464"},
      {F(u"%hhu", 300), u"44"},
      {F(u"%lld|%I64u|%I64x", int64_t{-2}, UINT64_MAX, uint64_t{0xABCDEF012345}),
       u"-2|18446744073709551615|abcdef012345"},
      {F(u"%Id|%zu", intptr_t{-1}, size_t{1} << 40), u"-1|1099511627776"},
      {F(u"%u", -1), u"4294967295"},
      {F(u"%+d|% d|%-5d|%05d|%.3d|%#x|%#o|%X", 7, 7, 7, -7, 7, 255, 8, 0xabcu), u"+7| 7|7    |-0007|007|0xff|010|ABC"},
      {F(u"%*d|%-*d|%.*d", 4, 1, 3, 2, 3, 5), u"   1|2  |005"},
      {F(u"%*d", -3, 9), u"9  "},
      {F(u"%6s|%-6s|%.2s|%06s", u"ab", u"ab", u"abcdef", u"ab"), u"    ab|ab    |ab|0000ab"},
      {F(u"%s|%S", static_cast<const char16_t*>(nullptr), static_cast<const char*>(nullptr)), u"(null)|(null)"},
      {F(u"%hs|%ls|%ws", "narrow", u"wide", u"wide"), u"narrow|wide|wide"},
      {F(u"%S", "caf\xC3\xA9 \xFF"), u"caf\u00E9 \xFFFD"},
      {F(u"%c%C%c", u'\u00E9', 'A', u'\xD83D'), u"\u00E9A\xD83D"},
      {F(u"%e|%E|%g|%G", 12345.678, 0.00012, 12345.678, 1e20), u"1.234568e+04|1.200000E-04|12345.7|1E+20"},
      {F(u"%8.3f|%-8.1f|%+.0f", 3.14159, 2.5, 2.5), u"   3.142|2.5     |+2"},
      {F(u"%%|100%%"), u"%|100%"},
      {F(u"%5%|%-05%|%.3%|%l%|%I64%"), u"%|%|%|%|%"},
      {F(u"%s and %S", Named{}, NarrowNamed{}), u"Named and narrow"},
      {F(u"%s", "a narrow text for %s"), u"a narrow text for %s"},
      {F(u"%d %u", true, u'A'), u"1 65"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// Wrong kinds, missing arguments, unknown conversions, a lone "%" at the end and excessive widths
// all end in an error status. The width 2^40 passed for "*" is refused instead of being cut to 32
// bits.
TEST(Format, ArgumentsThatDoNotFitTheirConversionAreErrors) {
  EXPECT_EQ(F(u"%d", u"text"), u"<error>");
  EXPECT_EQ(F(u"%s", 5), u"<error>");
  EXPECT_EQ(F(u"%f", 5), u"<error>");
  EXPECT_EQ(F(u"%d", 1.5), u"<error>");
  EXPECT_EQ(F(u"%d %d", 1), u"<error>");
  EXPECT_EQ(F(u"%n", 1), u"<error>");
  EXPECT_EQ(F(u"%y", 1), u"<error>");
  EXPECT_EQ(F(u"trailing %"), u"<error>");
  EXPECT_EQ(F(u"%2000000d", 1), u"<error>");
  EXPECT_EQ(F(u"%*d", int64_t{1} << 40, 1), u"<error>");
  // Filled beforehand so that the 0 in the first unit shows that a failed call empties the buffer.
  char16_t buffer[8] = u"keep";
  EXPECT_EQ(win32::FormatWide(buffer, 8, nullptr).status, win32::FormatStatus::kError);
  EXPECT_EQ(buffer[0], 0);
}

TEST(Format, VaListBackEndReadsPlatformSizes) {
  // 0x123456789 needs more than 32 bits, so reading it at the wrong size would spoil this number
  // and the -5 after it.
  const long long big = 0x123456789LL;
  EXPECT_EQ(V(u"%I64d %lld %d", big, big, -5), u"4886718345 4886718345 -5");
  EXPECT_EQ(V(u"%s %S %c", u"wide", "narrow", 'z'), u"wide narrow z");
  // As a 16-bit signed value 65535 is -1, and a null pointer is printed as 16 zeros.
  EXPECT_EQ(V(u"%ld %hd %p", 7, 65535, static_cast<void*>(nullptr)), u"7 -1 0000000000000000");
  EXPECT_EQ(V(u"%.15f %Lf", 0.25, 1.5L), u"0.250000000000000 1.500000");
}

TEST(Format, SecureFunctionsTruncateOrEmptyAsThePlatformDoes) {
  // Room for five units and the NUL, which is why "abcde" fits exactly and "abcdefgh" is cut.
  char16_t b[6];
  // _TRUNCATE: as much as fits, -1 when that is not all.
  EXPECT_EQ(_snwprintf_s(b, 6, _TRUNCATE, u"%s", u"abcdefgh"), -1);
  EXPECT_EQ(std::u16string(b), u"abcde");
  EXPECT_EQ(_snwprintf_s(b, 6, _TRUNCATE, u"%s", u"abcde"), 5);
  EXPECT_EQ(std::u16string(b), u"abcde");
  // count below the buffer size: at most count units.
  EXPECT_EQ(_snwprintf_s(b, 6, 3, u"%d", 123456), -1);
  EXPECT_EQ(std::u16string(b), u"123");
  // With count 3 the text "12" fits, so the return value is its length and not -1.
  EXPECT_EQ(_snwprintf_s(b, 6, 3, u"%d", 12), 2);
  // A text that does not fit the buffer itself: empty, ERANGE.
  errno = 0;
  EXPECT_EQ(swprintf_s(b, u"%s", u"toolong"), -1);
  // Unlike _TRUNCATE, swprintf_s keeps no partial text: 7 units do not fit into 6, so the buffer
  // is emptied.
  EXPECT_EQ(b[0], 0);
  EXPECT_EQ(errno, ERANGE);
  EXPECT_EQ(swprintf_s(b, 6, u"%d", 42), 2);
  EXPECT_EQ(std::u16string(b), u"42");
  // errno is cleared first because the ERANGE from above would otherwise still be there.
  errno = 0;
  EXPECT_EQ(swprintf_s(b, u"%q"), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(_snwprintf_s(nullptr, 0, _TRUNCATE, u"x"), -1);

  // The full length is known after truncation, so callers can size a retry.
  const win32::FormatOutcome r = win32::FormatWide(b, 6, u"%s=%d", u"key", 12345);
  // "key=12345" has 9 units; the buffer takes the first five, "key=1". A retry needs 9 + 1 units
  // for the NUL.
  EXPECT_EQ(r.status, win32::FormatStatus::kTruncated);
  EXPECT_EQ(r.length, 9u);
  EXPECT_EQ(std::u16string(b), u"key=1");
}

}  // namespace
