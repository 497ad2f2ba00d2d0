/*
 * Table-driven checks of the path helpers, which work on the text of a path alone. Each row gives
 * an input and the pieces expected from it, and the row's path is printed on most failures. Only
 * '/' separates here, and a trailing slash does not hide the last component.
 */
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <gtest/gtest.h>

#include <win32/unicode.h>

namespace {

std::string U8(const ZuString& s) { return win32::Utf16ToUtf8(s.GetString()); }

// The last dot of the last component starts the extension, so "a.b.c" gives "a.b" and ".c", while
// ".profile" is all extension with an empty title.
TEST(ZuPath, Split) {
  struct Case {
    const char16_t* path;
    const char* folder;
    const char* title;
    const char* extension;
  } cases[] = {
      {u"/dir/name.ext", "/dir/", "name", ".ext"},
      {u"/dir/", "/", "dir", ""},
      {u"/dir.x/name", "/dir.x/", "name", ""},  // the dot lies in the folder
      {u"/dir.x/", "/", "dir", ".x"},
      {u".profile", "", "", ".profile"},
      {u"/", "/", "", ""},
      {u"name", "", "name", ""},
      {u"a.b.c", "", "a.b", ".c"},
      {u"/a\\b.c", "/", "a\\b", ".c"},  // a backslash is part of the name
      {u"", "", "", ""},
  };
  for (const auto& c : cases) {
    ZuString folder, title, extension;
    ZuPathSplit(c.path, &folder, &title, &extension);
    EXPECT_EQ(U8(folder), c.folder) << U8(c.path);
    EXPECT_EQ(U8(title), c.title) << U8(c.path);
    EXPECT_EQ(U8(extension), c.extension) << U8(c.path);
    // The single-piece getters must agree with the full split for every row.
    EXPECT_EQ(U8(ZuPathGetFolder(c.path)), c.folder);
    EXPECT_EQ(U8(ZuPathGetFileTitle(c.path)), c.title);
  }
  ZuPathSplit(u"/a/b.c", nullptr, nullptr, nullptr);  // every output may be left out
}

// Unlike the split, the extension getter finds nothing in "/dir.x/", though the name getter still
// returns "dir.x". The root is "/" for absolute paths and the first component with its slash for
// "a/b", but empty for "./x".
TEST(ZuPath, NameExtensionAndRoot) {
  struct Case {
    const char16_t* path;
    const char* name;
    const char* extension;
    const char* root;
  } cases[] = {
      {u"/dir//", "dir", "", "/"},         {u"/", "", "", "/"},     {u"/dir.x/", "dir.x", "", "/"},
      {u"/a/b.jpg", "b.jpg", ".jpg", "/"}, {u"a/b", "b", "", "a/"}, {u"./x", "x", "", ""},
      {u"name", "name", "", ""},           {u"", "", "", ""},       {u"//server/share", "share", "", "/"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(U8(ZuPathGetFileName(c.path)), c.name) << U8(c.path);
    EXPECT_EQ(U8(ZuPathGetExtension(c.path)), c.extension) << U8(c.path);
    EXPECT_EQ(U8(ZuPathGetRoot(c.path)), c.root) << U8(c.path);
  }
}

// Joining supplies a missing slash and drops at most one from the front of the name: "/" with
// "//x" keeps one of the two and gives "//x". An empty folder adds no slash.
TEST(ZuPath, CombineChangeAndTrim) {
  struct Case {
    const char16_t* folder;
    const char16_t* name;
    const char* combined;
  } cases[] = {
      {u"/dir", u"/name", "/dir/name"}, {u"", u"name", "name"},  {u"/", u"//x", "//x"},
      {u"/dir/", u"name", "/dir/name"}, {u"/dir", u"", "/dir/"}, {u"", u"/name", "name"},
  };
  for (const auto& c : cases) EXPECT_EQ(U8(ZuPathCombine(c.folder, c.name)), c.combined) << U8(c.folder);

  EXPECT_EQ(U8(ZuPathChangeExtension(u"/a/b.jpg", u"jpeg")), "/a/b.jpeg");
  // The dot is always supplied by the function, so an extension passed with its own dot ends up
  // with two.
  EXPECT_EQ(U8(ZuPathChangeExtension(u"/a/b.jpg", u".jpeg")), "/a/b..jpeg");
  EXPECT_EQ(U8(ZuPathChangeExtension(u"b", u"avi")), "b.avi");
  // The whole of ".bashrc" counts as extension, so nothing of it remains.
  EXPECT_EQ(U8(ZuPathChangeExtension(u".bashrc", u"jpg")), ".jpg");

  ZuString path = u"/a/b//";
  ZuPathRemoveTrailingBackslash(path);
  EXPECT_EQ(U8(path), "/a/b/");  // one at most
  path = u"/a";
  ZuPathRemoveTrailingBackslash(path);
  EXPECT_EQ(U8(path), "/a");

  // The search includes the start index and returns an absolute position: from 1 the next slash is
  // at 2. A start outside the string gives -1.
  EXPECT_EQ(ZuFileOperation::FindSeparator(u"/a/b", 1), 2);
  EXPECT_EQ(ZuFileOperation::FindSeparator(u"/a/b", 3), -1);
  EXPECT_EQ(ZuFileOperation::FindSeparator(u"/a/b", 9), -1);
  EXPECT_EQ(ZuFileOperation::FindSeparator(u"/a/b", -1), -1);
}

}  // namespace
