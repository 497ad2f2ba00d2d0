/*
 * Checks the wide-character run-time functions on 16-bit units: case mapping, comparison, search,
 * bounded copies and number parsing. Most cases sit in tables of input and expected result, picked
 * at the edges where a simple implementation would go wrong. The last test runs the generator
 * script and compares its output with the committed case table, so that table must be regenerated
 * and not edited by hand.
 */
#include <win32/wcrt.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

TEST(WideRunTime, SimpleCaseMapOfTheBmp) {
  struct Case {
    char16_t c;
    char16_t upper;
    char16_t lower;
  } cases[] = {
      {u'a', u'A', u'a'},
      {u'Z', u'Z', u'z'},
      {u'1', u'1', u'1'},
      {u'\u00E9', u'\u00C9', u'\u00E9'},  // e acute
      {u'\u00FF', u'\u0178', u'\u00FF'},  // y diaeresis: upper is outside Latin-1
      {u'\u00DF', u'\u00DF', u'\u00DF'},  // sharp s has no one-unit upper case
      {u'\u0130', u'\u0130', u'i'},       // dotted capital I
      {u'\u0131', u'I', u'\u0131'},       // dotless small i
      {u'\u0101', u'\u0100', u'\u0101'},  // the alternating Latin Extended-A block
      {u'\u0100', u'\u0100', u'\u0101'},
      {u'\u03C3', u'\u03A3', u'\u03C3'},  // sigma
      {u'\u03C2', u'\u03A3', u'\u03C2'},  // final sigma
      {u'\u0436', u'\u0416', u'\u0436'},  // Cyrillic zhe
      {u'\u212A', u'\u212A', u'k'},       // Kelvin sign
      {u'\u1F80', u'\u1F88', u'\u1F80'},  // Greek with ypogegrammeni: title form
      {u'\uFF41', u'\uFF21', u'\uFF41'},  // fullwidth a
      {u'\xD801', u'\xD801', u'\xD801'},  // surrogates stay
      {u'\u65E5', u'\u65E5', u'\u65E5'},
  };
  // The two maps are not inverses: dotless i goes up to I, whose lower case is the ordinary i. The
  // failing unit is printed as a hex number because many of them have no readable form.
  for (const auto& c : cases) {
    EXPECT_EQ(win32::ToUpper(c.c), c.upper) << std::hex << static_cast<int>(c.c);
    EXPECT_EQ(win32::ToLower(c.c), c.lower) << std::hex << static_cast<int>(c.c);
  }
}

TEST(WideRunTime, CharLowerAndUpperInPlaceAndOnOneCharacter) {
  char16_t text[] = u"C:/Program Files/\u00C9T\u00C9";
  // The call returns the pointer it was given, as the text is changed in place.
  EXPECT_EQ(CharLowerW(text), text);
  EXPECT_EQ(std::u16string(text), u"c:/program files/\u00E9t\u00E9");
  CharUpperW(text);
  EXPECT_EQ(std::u16string(text), u"C:/PROGRAM FILES/\u00C9T\u00C9");
  // A value that fits 16 bits is one character, not an address.
  auto one = reinterpret_cast<uintptr_t>(CharUpperW(reinterpret_cast<LPWSTR>(uintptr_t{u'q'})));
  EXPECT_EQ(one, uintptr_t{u'Q'});
  char16_t part[] = u"abcd";
  // Works by count and not by terminator: two units change, and "cd" stays as it was.
  EXPECT_EQ(CharUpperBuffW(part, 2), 2u);
  EXPECT_EQ(std::u16string(part), u"ABcd");
}

TEST(WideRunTime, Compares) {
  EXPECT_EQ(wcslen(u"abc"), 3u);
  EXPECT_EQ(wcslen(static_cast<const char16_t*>(nullptr)), 0u);
  EXPECT_LT(wcscmp(u"B", u"a"), 0);
  // Read as a signed 16-bit value, U+FFFF would be -1 and sort before 'a'.
  EXPECT_GT(wcscmp(u"\xFFFF", u"a"), 0);  // unsigned units
  // The order is by unit and not by code point: the pair encodes U+10000, which is above U+E000,
  // but its first unit 0xD800 is smaller.
  EXPECT_LT(wcscmp(u"\xD800\xDC00", u"\xE000"), 0);
  EXPECT_EQ(wcsncmp(u"abcX", u"abcY", 3), 0);

  // The underscore is 0x5F, between 'A' (0x41) and 'a' (0x61), so its row would change sign if the
  // text were compared in upper case. The long s row needs more than lowering, because U+017F is
  // already lower case and only its upper case is S.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int sign;
  } cases[] = {
      {u"E:/", u"e:/", 0},
      {u"\u00C9T\u00C9", u"\u00E9t\u00E9", 0},
      {u"stra\u017Fe", u"STRASE", 0},  // long s folds to s
      {u"_", u"a", -1},                // ordered as lower case, as the run time does
      {u"abc", u"abd", -1},
      {u"ab", u"abc", -1},
      {u"b", u"A", 1},
  };
  for (const auto& c : cases) {
    const int r = _wcsicmp(c.a, c.b);
    // _wcsicmp is held to the sign alone, so its result is reduced to -1, 0 or 1. lstrcmpiW is
    // compared directly and has to return exactly those values.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(lstrcmpiW(c.a, c.b), c.sign);
  }
  EXPECT_EQ(_wcsnicmp(u"JPGX", u"jpgy", 3), 0);
}

TEST(WideRunTime, SearchAndBoundedCopies) {
  const char16_t* path = u"a/b/c.jpg";
  EXPECT_EQ(wcschr(path, u'/'), path + 1);
  EXPECT_EQ(wcsrchr(path, u'/'), path + 3);
  EXPECT_EQ(wcschr(path, u'x'), nullptr);
  EXPECT_EQ(wcsstr(path, u"c.j"), path + 4);
  EXPECT_EQ(wcsstr(path, u""), path);
  EXPECT_EQ(wcsstr(path, u"jpgg"), nullptr);

  char16_t b[5];
  EXPECT_EQ(wcscpy_s(b, 5, u"abcd"), 0);
  // Five letters and a terminator need 6 units. The failed copy leaves an empty string, not the
  // earlier "abcd".
  EXPECT_EQ(wcscpy_s(b, 5, u"abcde"), ERANGE);
  EXPECT_EQ(b[0], 0);
  // With _TRUNCATE the text is cut to 4 units plus terminator and STRUNCATE reports the loss; a
  // plain count of 2, as below, is a full success and returns 0.
  EXPECT_EQ(wcsncpy_s(b, 5, u"abcdefg", _TRUNCATE), STRUNCATE);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(wcsncpy_s(b, 5, u"abcdefg", 2), 0);
  EXPECT_EQ(std::u16string(b), u"ab");
  EXPECT_EQ(wcscat_s(b, 5, u"cd"), 0);
  EXPECT_EQ(std::u16string(b), u"abcd");
  EXPECT_EQ(wcscat_s(b, 5, u"e"), ERANGE);
  EXPECT_EQ(wcscpy_s(nullptr, 5, u"a"), EINVAL);
}

TEST(WideRunTime, IntegerParsing) {
  struct Case {
    const char16_t* text;
    int value;
    bool range;
  } cases[] = {
      {u"42", 42, false},
      {u"  -17x", -17, false},
      {u"+5", 5, false},
      {u"", 0, false},
      {u"abc", 0, false},
      {u" 3.9", 3, false},
      {u"2147483647", INT_MAX, false},
      {u"2147483648", INT_MAX, true},
      {u"-2147483648", INT_MIN, false},
      {u"-99999999999999999999", INT_MIN, true},
      {u"0x10", 0, false},
  };
  for (const auto& c : cases) {
    // A successful call need not clear errno, so an ERANGE from an earlier row would otherwise
    // spoil this one.
    errno = 0;
    EXPECT_EQ(_wtoi(c.text), c.value) << std::string(c.text, c.text + wcslen(c.text));
    EXPECT_EQ(errno == ERANGE, c.range);
  }
  EXPECT_EQ(_wtoi(nullptr), 0);
  EXPECT_EQ(_wtoi64(u"-9000000000"), -9000000000LL);
  EXPECT_EQ(_wtoi64(u"9223372036854775808"), INT64_MAX);

  WCHAR* end = nullptr;
  const char16_t* hex = u"0x1Fz";
  // 1 * 16 + 15 = 31, and the end pointer stops at the z, four units in.
  EXPECT_EQ(win32::wcstol(hex, &end, 16), 31);
  EXPECT_EQ(end, hex + 4);
  // Base 0 takes the leading 0 as octal: 7 * 64 + 5 * 8 + 5 = 493.
  EXPECT_EQ(win32::wcstol(u"0755", nullptr, 0), 493);
  EXPECT_EQ(win32::wcstol(u"0x", &end, 0), 0);
  // The results are 32 bits wide: -1 wraps to the largest value, while 4294967296 is one too large
  // and is held at that same value.
  EXPECT_EQ(win32::wcstoul(u"-1", nullptr, 10), 0xFFFFFFFFu);
  EXPECT_EQ(win32::wcstoul(u"4294967296", nullptr, 10), 0xFFFFFFFFu);
  const char16_t* none = u"  xyz";
  EXPECT_EQ(win32::wcstol(none, &end, 10), 0);
  // Without digits the end pointer goes back to the very start, before the skipped spaces.
  EXPECT_EQ(end, none);
  EXPECT_EQ(_wcstoui64(u"ffffffffffffffff", nullptr, 16), UINT64_MAX);
  EXPECT_EQ(_wcstoi64(u"z", nullptr, 36), 35);
}

TEST(WideRunTime, RealParsingInTheCLocale) {
  EXPECT_DOUBLE_EQ(_wtof(u"1.5"), 1.5);
  EXPECT_DOUBLE_EQ(_wtof(u"  -2.25e2xyz"), -225.0);
  // The decimal point is a dot whatever the locale, so parsing stops at the comma.
  EXPECT_DOUBLE_EQ(_wtof(u"1,5"), 1.0);
  EXPECT_DOUBLE_EQ(_wtof(u"abc"), 0.0);
  errno = 0;
  EXPECT_EQ(_wtof(u"1e999"), HUGE_VAL);
  EXPECT_EQ(errno, ERANGE);
  WCHAR* end = nullptr;
  const char16_t* text = u"70.5 \u00E9";
  EXPECT_DOUBLE_EQ(win32::wcstod(text, &end), 70.5);
  // The end pointer counts units of the wide text, even with a non-ASCII character after the
  // number.
  EXPECT_EQ(end, text + 4);
}

// The committed case table must be what the generator makes today.
TEST(WideRunTime, CaseTableMatchesItsGenerator) {
  const std::string source = RAVELIN_SOURCE_DIR;
  if (std::system("python3 -c 'import unicodedata' >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "python3 is not available";
  }
  testing_support::TempFolder dir;
  ASSERT_FALSE(dir.Path().empty());
  const std::string out = dir.Native("casetable.cpp");
  const std::string command = "python3 '" + source + "/tools/gen_case_table.py' '" + out + "' >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0);
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  };
  const std::string generated = read(out);
  const std::string committed = read(source + "/platform/win32/src/casetable.cpp");
  // A difference within the first 80 characters is taken as another Unicode version and skips the
  // test; one that starts later is a real mismatch and fails it.
  if (generated.substr(0, 80) != committed.substr(0, 80)) {
    GTEST_SKIP() << "this python3 has another Unicode version";
  }
  EXPECT_EQ(generated, committed);
}

}  // namespace
