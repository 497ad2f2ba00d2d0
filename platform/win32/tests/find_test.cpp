/*
 * Tests file search in two layers: the wildcard matcher on plain strings, then FindFirstFileW and
 * FindNextFileW on a temporary folder. Most searches go through Names, which runs a whole
 * enumeration and also checks how it ends. Tests that look at the record itself call
 * FindFirstFileW directly and close the handle themselves.
 */
#include <win32/find.h>

#include "temp_folder.h"

#include <gtest/gtest.h>

#include <set>

namespace {

using testing_support::TempFolder;

// "*" takes any run of characters, even none, and "?" takes exactly one. A final ".*" also accepts
// a name without a dot, so "name.*" matches "name" but not "names". ASCII letters match in either
// case.
TEST(Wildcard, PlatformRules) {
  struct Case {
    const char16_t* pattern;
    const char16_t* name;
    bool matches;
  } cases[] = {
      {u"*", u"anything", true},
      {u"*.*", u"noext", true},
      {u"*.*", u"a.b.c", true},
      {u"*.jpg", u"photo.JPG", true},
      {u"*.jpg", u"photo.jpgx", false},
      {u"*.jpg", u"x.jpg.txt", false},
      {u"a?c", u"abc", true},
      {u"a?c", u"ac", false},
      {u"a?c", u"abbc", false},
      {u"IMG*", u"img_0001.jpg", true},
      {u"*mid*", u"xxmidyy", true},
      {u"*mid*", u"mdi", false},
      {u"name.*", u"name", true},
      {u"name.*", u"name.txt", true},
      {u"name.*", u"names", false},
      {u"a*b*c", u"aXbYc", true},
      {u"a*b*c", u"aXbY", false},
      {u"**", u"", true},
      {u"\u00e9*", u"\u00c9t\u00e9", false},  // letters beyond ASCII compare exactly
  };
  for (const auto& c : cases) {
    EXPECT_EQ(win32::MatchesWildcard(c.pattern, c.name), c.matches)
        << win32::Utf16ToUtf8(c.pattern) << " vs " << win32::Utf16ToUtf8(c.name);
  }
}

// Collects into a set because the order of the entries is not part of the test. An empty result
// means the first call failed; firstError is written only then.
std::set<std::u16string> Names(const std::u16string& pattern, DWORD* firstError = nullptr) {
  std::set<std::u16string> names;
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(pattern.c_str(), &data);
  if (h == INVALID_HANDLE_VALUE) {
    if (firstError) *firstError = GetLastError();
    return names;
  }
  // FindFirstFileW has already filled in the first match, so it is stored before asking for the
  // next.
  do {
    names.insert(data.cFileName);
  } while (FindNextFileW(h, &data));
  // The loop ends on any failure; this error tells a normal end from a broken one, and is read
  // before FindClose can change it.
  EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
  EXPECT_TRUE(FindClose(h));
  return names;
}

TEST(FindFile, EnumeratesWithPatterns) {
  TempFolder dir;
  dir.Write("a.jpg", "1");
  dir.Write("B.JPG", "22");
  dir.Write("c.png", "333");
  dir.MakeFolder("sub.jpg");
  // "*" lists the folder's own "." and ".." too, and "*.jpg" also returns the folder "sub.jpg",
  // since only the name is matched.
  EXPECT_EQ(Names(dir.Wide("*")), (std::set<std::u16string>{u".", u"..", u"a.jpg", u"B.JPG", u"c.png", u"sub.jpg"}));
  EXPECT_EQ(Names(dir.Wide("*.jpg")), (std::set<std::u16string>{u"a.jpg", u"B.JPG", u"sub.jpg"}));
  DWORD error = 0;
  EXPECT_TRUE(Names(dir.Wide("*.gif"), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(Names(dir.Wide("missing/*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
  // A file used as a folder gives the same error as a missing folder.
  EXPECT_TRUE(Names(dir.Wide("a.jpg/*"), &error).empty());
  EXPECT_EQ(error, ERROR_PATH_NOT_FOUND);
}

TEST(FindFile, RecordHoldsSizeAndAttributes) {
  TempFolder dir;
  dir.Write("data.bin", "12345");
  dir.MakeFolder("folder");
  WIN32_FIND_DATAW data;
  HANDLE h = FindFirstFileW(dir.Wide("data.*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(data.cFileName), u"data.bin");
  EXPECT_EQ(data.nFileSizeLow, 5u);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
  FindClose(h);
  h = FindFirstFileW(dir.Wide("fold?r").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // Tests the bit alone, so further attributes would not fail the check.
  EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
  FindClose(h);
  // A link is marked as one, with its target's other attributes.
  ASSERT_EQ(::symlink(dir.Native("folder").c_str(), dir.Native("link").c_str()), 0);
  h = FindFirstFileW(dir.Wide("lin*").c_str(), &data);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  FindClose(h);
  EXPECT_EQ(GetFileAttributesW(dir.Wide("link").c_str()), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

// Only "*" and "?" make a pattern here: the brackets in "a[1].txt" stand for themselves.
TEST(FindFile, LiteralNamesAreNotPatterns) {
  TempFolder dir;
  dir.Write("a[1].txt", "x");
  dir.Write("Case.txt", "x");
  EXPECT_EQ(Names(dir.Wide("a[1].txt")), (std::set<std::u16string>{u"a[1].txt"}));
  // A literal name is looked up as it stands: no listing, no case folding.
  DWORD error = 0;
  EXPECT_TRUE(Names(dir.Wide("case.txt"), &error).empty());
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // FindClose refuses other handles.
  EXPECT_FALSE(FindClose(nullptr));
}

}  // namespace
