/*
 * Checks the conversions between UTF-8 and UTF-16, one pair for text and one for path names. The
 * text pair replaces malformed input with U+FFFD and so loses it, while the path pair must give
 * back the same bytes, valid or not.
 */
#include <win32/unicode.h>

#include <gtest/gtest.h>

using win32::PathFromNative;
using win32::PathToNative;
using win32::Utf16ToUtf8;
using win32::Utf8ToUtf16;

TEST(Unicode, TextRoundTripsValidUtf8) {
  const std::string samples[] = {"", "plain", "caf\xC3\xA9", "\xE6\x97\xA5\xE6\x9C\xAC", "\xF0\x9F\x98\x80 smile"};
  for (const auto& s : samples) EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(s)), s);
  EXPECT_EQ(Utf8ToUtf16("\xF0\x9F\x98\x80"), std::u16string(u"\xD83D\xDE00"));
}

TEST(Unicode, MalformedTextBecomesReplacement) {
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"a\xFF"
       "b",
       u"a\xFFFD"
       "b"},
      {"\xC0\xAF", u"\xFFFD\xFFFD"},            // overlong
      {"\xED\xA0\x80", u"\xFFFD\xFFFD\xFFFD"},  // encoded surrogate
      {"\xE6\x97", u"\xFFFD\xFFFD"},            // truncated
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.in), c.out);
  EXPECT_EQ(Utf16ToUtf8(std::u16string(1, u'\xD800')), "\xEF\xBF\xBD");
}

TEST(Unicode, PathCodecRoundTripsAnyBytes) {
  const std::string names[] = {"photo.jpg", "f\xFF\xFEname", "\xED\xA0\x80", "caf\xC3\xA9/\x80", std::string("a\\b")};
  for (const auto& n : names) EXPECT_EQ(PathToNative(PathFromNative(n)), n);
  // The stray byte 0xFF becomes the lone low surrogate 0xDC00 + 0xFF = 0xDCFF, which valid UTF-8
  // cannot produce, so the way back can recognise it.
  EXPECT_EQ(PathFromNative("x\xFF"), std::u16string(u"x\xDCFF"));
}
