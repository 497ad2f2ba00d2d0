/*
 * Exercises ZuDir on real temporary folders: searches with kind and name filters, recursive sizes
 * and counts, disk space and times. A search runs FindFirst, then FindNext until it yields an
 * empty pointer, then FindClose, and List packs that order into one call. List returns a set, so
 * the order in which the file system hands out entries has no effect on a comparison. One ZuDir
 * object holds one running search, which other queries on the same object can end.
 */
#include <ZuDir.h>

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <set>

namespace {

// Folders come back with a slash after the name, so an expected set also pins the kind of each
// entry. The checks inside are EXPECT and not ASSERT, because a fatal gtest assertion needs a
// function that returns void.
std::set<std::string> List(ZuDir& dir, uint32_t flags, const char16_t* name = u"") {
  std::set<std::string> names;
  EXPECT_EQ(dir.FindFirst(flags, name), ZU_OK);
  while (ZuSharedPtr<ZuAbstractFSObj> entry = dir.FindNext()) {
    const ZuString path = entry->GetPath();
    std::string text = win32::Utf16ToUtf8(path.GetString());
    names.insert(text.substr(text.rfind('/') + 1) + (entry->IsDirectory() ? "/" : ""));
  }
  EXPECT_EQ(dir.FindClose(), ZU_OK);
  return names;
}

TEST(ZuDir, EmptyAndMissingFolders) {
  testing_support::TempFolder folder;
  ZuDir dir(folder.Wide().c_str());
  ASSERT_EQ(dir.FindFirst(ZuFind_Directories | ZuFind_Files, u""), ZU_OK);
  EXPECT_FALSE(dir.FindNext());
  // Asking again after the end must keep giving an empty pointer.
  EXPECT_FALSE(dir.FindNext());
  EXPECT_TRUE(dir.IsEmpty());
  EXPECT_EQ(dir.GetSize(), 0);
  ZuDir missing(folder.Wide("missing").c_str());
  EXPECT_EQ(missing.FindFirst(3, u""), ZU_E_PATH_NOT_FOUND);
  EXPECT_FALSE(missing.IsEmpty());
  // A size of -1 sets a missing folder apart from an empty one, which has size 0.
  EXPECT_EQ(missing.GetSize(), -1);
  // The failed FindFirst left no search open, so there is nothing to close.
  EXPECT_EQ(missing.FindClose(), ZU_E_INVALID_HANDLE);
  folder.Write("file", "");
  ZuDir notAFolder(folder.Wide("file").c_str());
  EXPECT_EQ(notAFolder.FindFirst(3, u""), ZU_E_PATH_NOT_FOUND);
}

TEST(ZuDir, KindAndNameFilters) {
  testing_support::TempFolder folder;
  folder.Write("a.jpg", "");
  folder.Write("B.JPG", "");
  folder.Write("photo.jpgx", "");
  folder.Write("img_01.png", "");
  folder.Write("x*y", "");
  folder.MakeFolder("x.jpg");
  folder.MakeFolder("img_dir");
  ZuDir dir(folder.Wide().c_str());
  // Names match without regard to case: "IMG" finds img_01.png. The folder x.jpg has the wanted
  // suffix but must stay out of a files-only search, and with flags 0 neither kind is selected.
  struct Case {
    uint32_t flags;
    const char16_t* name;
    std::set<std::string> expected;
  } cases[] = {
      {ZuFind_Files | ZuFind_Suffix, u".jpg", {"a.jpg", "B.JPG"}},
      {ZuFind_Directories, u"", {"x.jpg/", "img_dir/"}},
      {0, u"", {}},
      {ZuFind_Files | ZuFind_Directories | ZuFind_Prefix, u"IMG", {"img_01.png", "img_dir/"}},
      {ZuFind_Files | ZuFind_Contains, u"hoto", {"photo.jpgx"}},
      {ZuFind_Files | ZuFind_Exact, u"b.jpg", {"B.JPG"}},
      {ZuFind_Files | ZuFind_Exact, u"*", {}},  // wildcards are plain text
      {ZuFind_Files | ZuFind_Contains, u"*", {"x*y"}},
      {ZuFind_Files | ZuFind_Exact | ZuFind_Prefix, u"a", {"a.jpg"}},  // the prefix wins
      {ZuFind_Files | ZuFind_Suffix, u".gif", {}},                     // nothing matching: empty, not an error
  };
  for (const auto& c : cases) {
    EXPECT_EQ(List(dir, c.flags, c.name), c.expected) << c.flags << " " << win32::Utf16ToUtf8(c.name);
  }
}

TEST(ZuDir, RecursiveSizeAndCounts) {
  testing_support::TempFolder folder;
  folder.MakeFolder("d1");
  folder.MakeFolder("d1/d2");
  folder.Write("f", "12345");
  folder.Write("d1/g", "123");
  folder.Write("d1/d2/h", "1234567");
  // A link back up must not make the walk endless.
  ASSERT_EQ(::symlink(folder.Path().c_str(), folder.Native("d1/d2/loop").c_str()), 0);
  ZuDir dir(folder.Wide().c_str());
  // 5 + 3 + 7 bytes; the link adds nothing.
  EXPECT_EQ(dir.GetSize(), 15);
  EXPECT_EQ(dir.GetChildCount(false), 2u);
  // The entries are d1, d2, f, g, h and loop: the link counts as one entry but is not entered.
  EXPECT_EQ(dir.GetChildCount(true), 6u);
  EXPECT_FALSE(dir.IsEmpty());
  EXPECT_EQ(ZuDir(folder.Wide("d1/").c_str()).GetSize(), 10);  // a trailing separator is fine
}

TEST(ZuDir, OneSearchAtATime) {
  testing_support::TempFolder folder;
  folder.Write("1", "");
  folder.Write("2", "");
  ZuDir dir(folder.Wide().c_str());
  ASSERT_EQ(dir.FindFirst(ZuFind_Files, u""), ZU_OK);
  // Only one of the two files is taken here, so the empty result further down cannot come from a
  // search that simply ran out.
  ASSERT_TRUE(dir.FindNext());
  // Another query ends the running search.
  EXPECT_EQ(dir.GetChildCount(false), 2u);
  EXPECT_FALSE(dir.FindNext());
  ZuDir copy(u"/");
  copy.Assign(dir);
  EXPECT_EQ(copy.GetPath(), dir.GetPath());
}

TEST(ZuDir, SpaceClustersAndTimes) {
  testing_support::TempFolder folder;
  ZuDir dir(folder.Wide().c_str());
  const uint32_t cluster = dir.GetClusterSize();
  EXPECT_GT(cluster, 0u);
  EXPECT_EQ(cluster % 512, 0u);
  EXPECT_EQ(dir.GetAllocatedSize(0), 0u);
  EXPECT_EQ(dir.GetAllocatedSize(1), cluster);
  // Sizes round up to whole clusters: with 4096-byte clusters, 4097 bytes take 8192.
  EXPECT_EQ(dir.GetAllocatedSize(cluster + 1), 2ull * cluster);
  const uint64_t total = dir.GetTotalBytes();
  // UINT64_MAX is the failure value and must be ruled out first, or the two upper bounds below
  // would hold for any number.
  ASSERT_NE(total, UINT64_MAX);
  EXPECT_LE(dir.GetUsedBytes(), total);
  EXPECT_LE(dir.GetFreeBytes(), total);
  EXPECT_EQ(ZuDir(folder.Wide("missing").c_str()).GetFreeBytes(), UINT64_MAX);
  EXPECT_TRUE(dir.GetLastWriteTime().IsValid());
  EXPECT_EQ(ZuDir(folder.Wide("missing").c_str()).GetTimes(nullptr, nullptr, nullptr), ZU_E_FILE_NOT_FOUND);
  EXPECT_EQ(dir.SetTimes(nullptr, nullptr, nullptr), ZU_E_NOT_SUPPORTED);
  EXPECT_TRUE(dir.IsDirectory());
  EXPECT_FALSE(dir.IsHidden());
}

}  // namespace
