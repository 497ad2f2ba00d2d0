/*
 * Exercises SHFileOperationW and the two path checks on real files in temporary folders. Operate
 * builds the request for a single source, while the list test fills the structure itself to pass
 * two. Wide turns a name in the folder into the form the calls take, and Read and Exists then
 * check what happened on disk.
 */
#include <win32/shell.h>

#include "env_guard.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

namespace {

using testing_support::EnvGuard;
using testing_support::TempFolder;

// Performs one operation on one item and returns 0 or an error code. pFrom and pTo are lists
// closed by an empty entry, so a zero is added to the one that c_str() supplies. An empty target
// is passed as null, which is what the deletes use.
int Operate(UINT function, const std::u16string& from, const std::u16string& to, FILEOP_FLAGS flags) {
  std::u16string fromList = from + u'\0';
  std::u16string toList = to + u'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = function;
  op.pFrom = fromList.c_str();
  op.pTo = to.empty() ? nullptr : toList.c_str();
  op.fFlags = flags;
  return SHFileOperationW(&op);
}

TEST(Trash, DeleteWithUndoGoesToTheHomeTrash) {
  TempFolder dir;
  EnvGuard env;
  // Places the home trash inside the temporary folder, where the test can read it. This has to
  // happen before the first delete.
  env.Set("XDG_DATA_HOME", dir.Native("data"));
  dir.MakeFolder("work");
  dir.Write("work/my photo#1.jpg", "first");
  const std::u16string path = dir.Wide("work/my photo#1.jpg");
  ASSERT_EQ(Operate(FO_DELETE, path, u"", FOF_ALLOWUNDO | FOF_NOCONFIRMATION | FOF_SILENT), 0);
  EXPECT_FALSE(dir.Exists("work/my photo#1.jpg"));
  EXPECT_EQ(dir.Read("data/Trash/files/my photo#1.jpg"), "first");
  const std::string info = dir.Read("data/Trash/info/my photo#1.jpg.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
  // The path is percent-encoded, with the space as %20 and # as %23, while slashes stay as they
  // are.
  EXPECT_NE(info.find("Path=" + dir.Path() + "/work/my%20photo%231.jpg\n"), std::string::npos) << info;
  // Matches just the century, as the rest depends on the day of the run.
  EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;
  // A second item of the same name gets its own entry.
  dir.Write("work/my photo#1.jpg", "second");
  ASSERT_EQ(Operate(FO_DELETE, path, u"", FOF_ALLOWUNDO), 0);
  // The number follows the complete name, extension included, and the info entry has to carry the
  // same one.
  EXPECT_EQ(dir.Read("data/Trash/files/my photo#1.jpg.2"), "second");
  EXPECT_TRUE(dir.Exists("data/Trash/info/my photo#1.jpg.2.trashinfo"));
  EXPECT_EQ(dir.Read("data/Trash/files/my photo#1.jpg"), "first");
  // A missing item fails.
  EXPECT_EQ(Operate(FO_DELETE, path, u"", FOF_ALLOWUNDO), static_cast<int>(ERROR_FILE_NOT_FOUND));
}

TEST(ShellOperation, DeleteCopyMoveTrees) {
  TempFolder dir;
  dir.MakeFolder("tree");
  dir.MakeFolder("tree/sub");
  dir.Write("tree/a", "A");
  dir.Write("tree/sub/b", "B");
  dir.MakeFolder("into");
  // into already exists, so the tree is placed inside it under its own name.
  ASSERT_EQ(Operate(FO_COPY, dir.Wide("tree"), dir.Wide("into"), FOF_NOCONFIRMATION), 0);
  EXPECT_EQ(dir.Read("into/tree/sub/b"), "B");
  // The name is taken: without the right to replace nothing changes.
  dir.Write("tree/a", "A2");
  EXPECT_EQ(Operate(FO_COPY, dir.Wide("tree/a"), dir.Wide("into/tree"), 0), static_cast<int>(ERROR_ALREADY_EXISTS));
  EXPECT_EQ(dir.Read("into/tree/a"), "A");
  ASSERT_EQ(Operate(FO_COPY, dir.Wide("tree/a"), dir.Wide("into/tree"), FOF_NOCONFIRMATION), 0);
  EXPECT_EQ(dir.Read("into/tree/a"), "A2");
  // A single item may be given its new name.
  ASSERT_EQ(Operate(FO_COPY, dir.Wide("tree/a"), dir.Wide("renamed"), 0), 0);
  EXPECT_EQ(dir.Read("renamed"), "A2");
  // moved does not exist yet, so it becomes the new name of the tree.
  ASSERT_EQ(Operate(FO_MOVE, dir.Wide("tree"), dir.Wide("moved"), 0), 0);
  EXPECT_FALSE(dir.Exists("tree"));
  EXPECT_EQ(dir.Read("moved/sub/b"), "B");
  ASSERT_EQ(Operate(FO_DELETE, dir.Wide("moved"), u"", FOF_NOCONFIRMATION), 0);
  EXPECT_FALSE(dir.Exists("moved"));
}

TEST(ShellOperation, ListsIntoAFolderAndErrors) {
  TempFolder dir;
  dir.Write("1", "one");
  dir.Write("2", "two");
  // Each name ends with a zero, and one more zero closes the list.
  std::u16string list = dir.Wide("1") + u'\0' + dir.Wide("2") + u'\0' + u'\0';
  std::u16string to = dir.Wide("new/folder") + u'\0';
  SHFILEOPSTRUCTW op{};
  op.wFunc = FO_COPY;
  op.pFrom = list.c_str();
  op.pTo = to.c_str();
  // Neither new nor folder exists, so the copy has to create both levels.
  op.fFlags = FOF_NOCONFIRMMKDIR;
  ASSERT_EQ(SHFileOperationW(&op), 0);
  EXPECT_EQ(dir.Read("new/folder/1"), "one");
  EXPECT_EQ(dir.Read("new/folder/2"), "two");
  // Two zeros make a list without items, which must be reported as an error.
  const std::u16string empty(2, u'\0');
  op.pFrom = empty.c_str();
  EXPECT_NE(SHFileOperationW(&op), 0);
  EXPECT_NE(Operate(FO_COPY, dir.Wide("missing"), dir.Wide("new"), 0), 0);
}

TEST(PathTests, ExistsAndIsDirectory) {
  TempFolder dir;
  dir.Write("f", "x");
  EXPECT_TRUE(PathFileExistsW(dir.Wide("f").c_str()));
  EXPECT_FALSE(PathIsDirectoryW(dir.Wide("f").c_str()));
  EXPECT_TRUE(PathIsDirectoryW(dir.Wide().c_str()));
  // The star is taken literally: the folder contains f, but nothing called *.
  EXPECT_FALSE(PathFileExistsW(dir.Wide("*").c_str()));
}

}  // namespace
