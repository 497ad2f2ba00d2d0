#include <ZuFileOperation.h>

#include "ZuTestFolder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <sys/wait.h>

namespace {

size_t EntryCount(const std::string& folder) {
  size_t count = 0;
  DIR* dir = ::opendir(folder.c_str());
  while (dir != nullptr) {
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..") ++count;
  }
  if (dir) ::closedir(dir);
  return count;
}

// Runs check in a child that has dropped to an unprivileged user; its answer
// comes back as the exit status (0 false, 1 true, 2 could not drop).
int AsNobody(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(ZuFileUtilities, UniqueTempFiles) {
  ZuTestFolder dir;
  dir.Write("0.temp", "");
  dir.Write("1.temp", "");
  const ZuString made = ZuFileOperation::CreateUniqueTempFile(dir.Path());
  EXPECT_EQ(made, dir.Path("2.temp"));
  EXPECT_EQ(dir.Read("2.temp"), "");
  ZuTestFolder other;
  other.MakeFolder("0.temp");
  EXPECT_EQ(ZuFileOperation::CreateUniqueTempFile(other.Path()), other.Path("1.temp"));
  EXPECT_TRUE(ZuFileOperation::CreateUniqueTempFile(dir.Path("missing")).IsEmpty());
}

TEST(ZuFileUtilities, CreateNewFileAndDirectories) {
  ZuTestFolder dir;
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Path("n")), ZU_OK);
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Path("n")), ZU_E_ALREADY_EXISTS);
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Path("no/n")), ZU_E_FILE);
  EXPECT_EQ(ZuFileOperation::CreateDirectory(dir.Path("missing/x")), ZU_E_PATH_NOT_FOUND);
  EXPECT_EQ(ZuFileOperation::CreateDirectory(dir.Path("n/x")), ZU_E_PATH_NOT_FOUND);  // a file in the way
  dir.MakeFolder("a");
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Path("a/b/c")), ZU_OK);
  EXPECT_TRUE(ZuFileOperation::IsDirectory(dir.Path("a/b/c")));
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Path("a/b/c")), ZU_E_ALREADY_EXISTS);
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Path("a/d/")), ZU_E_ALREADY_EXISTS);  // made on the way
  EXPECT_TRUE(ZuFileOperation::IsDirectory(dir.Path("a/d")));
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(u"a/b"), ZU_E_BAD_PATH);
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(u""), ZU_E_BAD_PATH);
}

TEST(ZuFileUtilities, WritableProbes) {
  ZuTestFolder dir;
  EXPECT_TRUE(ZuFileOperation::IsDirectoryWritable(dir.Path()));
  EXPECT_EQ(EntryCount(dir.Native()), 0u);  // the probe is gone again
  // Someone's writable probe is used as it is and left alone.
  dir.Write(".00000000.tmp", "keep");
  EXPECT_TRUE(ZuFileOperation::IsDirectoryWritable(dir.Path()));
  EXPECT_EQ(dir.Read(".00000000.tmp"), "keep");
  EXPECT_EQ(EntryCount(dir.Native()), 1u);
  EXPECT_FALSE(ZuFileOperation::IsDirectoryWritable(dir.Path("missing")));

  dir.Write("file", "x");
  EXPECT_TRUE(ZuFileOperation::IsWritableFile(dir.Path("file")));
  ::chmod(dir.Native("file").c_str(), 0444);
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Path("file")));
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Path("missing")));
  EXPECT_FALSE(dir.Exists("missing"));
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Path()));
}

TEST(ZuFileUtilities, UnwritableFolderAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  ZuTestFolder dir;
  ::chmod(dir.Native().c_str(), 0755);  // others may look but not write
  const ZuString folder = dir.Path();
  const int answer = AsNobody([&] { return ZuFileOperation::IsDirectoryWritable(folder); });
  if (answer == 2) GTEST_SKIP() << "cannot switch to uid 65534";
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(EntryCount(dir.Native()), 0u);
  EXPECT_EQ(AsNobody([&] { return ZuFileOperation::CreateUniqueTempFile(folder).IsEmpty(); }), 1);
}

}  // namespace
