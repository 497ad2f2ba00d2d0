/*
 * Checks the conversions between bytes and UTF-16, where the ANSI, OEM, thread and UTF-8 pages
 * must all act as UTF-8. The tests cover returned lengths, size queries, replacing or refusing
 * malformed input, and the last error after bad calls. The final test covers the helper that moves
 * a cut back to a character boundary.
 */
#include <win32/codepage.h>
#include <win32/error.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

TEST(CodePage, AnsiAndUtf8AreBothUtf8) {
  for (UINT page : {CP_ACP, CP_UTF8, CP_OEMCP, CP_THREAD_ACP}) {
    char16_t wide[16];
    // A length of -1 includes the terminator: four characters and the zero make 5, with the two
    // bytes of the accented letter becoming one unit.
    EXPECT_EQ(MultiByteToWideChar(page, 0, "caf\xC3\xA9", -1, wide, 16), 5);
    EXPECT_EQ(std::u16string(wide), u"caf\u00E9");
    char narrow[16];
    // Three bytes, four for the surrogate pair, and the terminator make 8.
    EXPECT_EQ(WideCharToMultiByte(page, 0, u"\u65E5\xD83D\xDE00", -1, narrow, 16, nullptr, nullptr), 8);
    EXPECT_EQ(std::string(narrow), "\xE6\x97\xA5\xF0\x9F\x98\x80");
  }
  EXPECT_EQ(GetACP(), CP_UTF8);
  EXPECT_FALSE(IsDBCSLeadByte(0x82));
}

TEST(CodePage, SizeQueriesLengthsAndInvalidInput) {
  // Size query with and without the terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abc", -1, nullptr, 0), 4);
  // An explicit length converts just those bytes and adds no terminator.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "abcdef", 3, nullptr, 0), 3);
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"\u00E9", -1, nullptr, 0, nullptr, nullptr), 3);

  char16_t wide[8];
  // The literal is split because b is a hex digit and would otherwise join the \xFF escape.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0,
                                "a\xFF"
                                "b",
                                3, wide, 8),
            3);
  EXPECT_EQ(std::u16string(wide, 3),
            u"a\xFFFD"
            "b");
  SetLastError(0);
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, MB_ERR_INVALID_CHARS, "a\xFF", 2, wide, 8), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  char narrow[8];
  // The lone surrogate becomes U+FFFD, three bytes, after the one for x.
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, u"x\xDC00", 2, narrow, 8, nullptr, nullptr), 4);
  EXPECT_EQ(std::string(narrow, 4), "x\xEF\xBF\xBD");
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, u"x\xDC00", 2, narrow, 8, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);

  struct Failure {
    std::function<int()> call;
    DWORD error;
  } failures[] = {
      {[&] { return MultiByteToWideChar(CP_ACP, 0, "abcdef", -1, wide, 3); }, ERROR_INSUFFICIENT_BUFFER},
      {[&] { return MultiByteToWideChar(CP_ACP, 0, "abc", 0, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_ACP, 0, nullptr, 3, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(932, 0, "abc", 3, wide, 8); }, ERROR_INVALID_PARAMETER},
      {[&] { return MultiByteToWideChar(CP_ACP, 0x1, "abc", 3, wide, 8); }, ERROR_INVALID_FLAGS},
      {[&] { return WideCharToMultiByte(CP_ACP, 0, u"abc", 3, narrow, 8, "?", nullptr); }, ERROR_INVALID_PARAMETER},
      {[&] { return WideCharToMultiByte(CP_ACP, 0, u"\u65E5", 1, narrow, 2, nullptr, nullptr); },
       ERROR_INSUFFICIENT_BUFFER},
  };
  for (const auto& f : failures) {
    // Cleared so that a code left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_EQ(f.call(), 0);
    EXPECT_EQ(GetLastError(), f.error);
  }
}

TEST(CodePage, CutsFallOnCharacterBoundaries) {
  // Characters start at 0, 1, 3 and 6 and the text ends at 10, so a cut at 5 moves back to 3, one
  // at 9 to 6, and 99 is held to 10.
  const std::string text = "a\xC3\xA9\xE6\x97\xA5\xF0\x9F\x98\x80";  // a, e acute, ri, smile
  struct Case {
    size_t n;
    size_t cut;
  } cases[] = {{0, 0}, {1, 1}, {2, 1}, {3, 3}, {4, 3}, {5, 3}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 10}, {99, 10}};
  for (const auto& c : cases) {
    EXPECT_EQ(win32::Utf8CutBefore(text.data(), text.size(), c.n), c.cut) << c.n;
  }
  // A truncated sequence at the end is not a character to protect.
  const std::string broken = "ab\xE6\x97";
  EXPECT_EQ(win32::Utf8CutBefore(broken.data(), broken.size(), 3), 3u);
}

}  // namespace
