/*
 * Covers the ZuFileOperation helpers that create files and folders and those that test whether
 * something can be written. EntryCount shows whether a probe left anything behind, and AsNobody
 * repeats a check without root rights. The tests look at the folder after the call as well as at
 * the result, since a probe that leaves traces would be wrong even with the right answer.
 */
#include <ZuFileOperation.h>

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <dirent.h>
#include <functional>
#include <sys/wait.h>

namespace {

// Names with a leading dot are counted too, so a leftover hidden probe file shows. A folder that
// cannot be opened gives 0.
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
  // The drop happens in a child because a process that gives up root this way cannot take it back,
  // and the later tests need the old rights.
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The group has to change first: after setuid the process may no longer change it. _exit skips
    // the exit handlers and stream buffers that the child inherited from the test program.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    ::_exit(check() ? 1 : 0);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // 3 means the child did not exit normally, for example because a signal ended it.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 3;
}

TEST(ZuFileUtilities, UniqueTempFiles) {
  testing_support::TempFolder dir;
  dir.Write("0.temp", "");
  dir.Write("1.temp", "");
  // The lowest free number is taken: 0 and 1 exist, so the result is 2.temp.
  const ZuString made = ZuFileOperation::CreateUniqueTempFile(dir.Wide().c_str());
  EXPECT_EQ(made, ZuString(dir.Wide("2.temp").c_str()));
  EXPECT_EQ(dir.Read("2.temp"), "");
  testing_support::TempFolder other;
  // A folder occupies a name just as a file does.
  other.MakeFolder("0.temp");
  EXPECT_EQ(ZuFileOperation::CreateUniqueTempFile(other.Wide().c_str()), ZuString(other.Wide("1.temp").c_str()));
  EXPECT_TRUE(ZuFileOperation::CreateUniqueTempFile(dir.Wide("missing").c_str()).IsEmpty());
}

TEST(ZuFileUtilities, CreateNewFileAndDirectories) {
  testing_support::TempFolder dir;
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Wide("n").c_str()), ZU_OK);
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Wide("n").c_str()), ZU_E_ALREADY_EXISTS);
  // A missing parent gives ZU_E_FILE here, while CreateDirectory reports ZU_E_PATH_NOT_FOUND for
  // the same situation.
  EXPECT_EQ(ZuFileOperation::CreateNewFile(dir.Wide("no/n").c_str()), ZU_E_FILE);
  EXPECT_EQ(ZuFileOperation::CreateDirectory(dir.Wide("missing/x").c_str()), ZU_E_PATH_NOT_FOUND);
  EXPECT_EQ(ZuFileOperation::CreateDirectory(dir.Wide("n/x").c_str()), ZU_E_PATH_NOT_FOUND);  // a file in the way
  dir.MakeFolder("a");
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Wide("a/b/c").c_str()), ZU_OK);
  EXPECT_TRUE(ZuFileOperation::IsDirectory(dir.Wide("a/b/c").c_str()));
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Wide("a/b/c").c_str()), ZU_E_ALREADY_EXISTS);
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(dir.Wide("a/d/").c_str()), ZU_E_ALREADY_EXISTS);  // made on the way
  EXPECT_TRUE(ZuFileOperation::IsDirectory(dir.Wide("a/d").c_str()));
  // A relative path is refused, as is an empty one.
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(u"a/b"), ZU_E_BAD_PATH);
  EXPECT_EQ(ZuFileOperation::CreateDirectoryTree(u""), ZU_E_BAD_PATH);
}

TEST(ZuFileUtilities, WritableProbes) {
  testing_support::TempFolder dir;
  EXPECT_TRUE(ZuFileOperation::IsDirectoryWritable(dir.Wide().c_str()));
  EXPECT_EQ(EntryCount(dir.Path()), 0u);  // the probe is gone again
  // Someone's writable probe is used as it is and left alone.
  dir.Write(".00000000.tmp", "keep");
  EXPECT_TRUE(ZuFileOperation::IsDirectoryWritable(dir.Wide().c_str()));
  EXPECT_EQ(dir.Read(".00000000.tmp"), "keep");
  // Still one entry, so no second probe was left beside the existing file.
  EXPECT_EQ(EntryCount(dir.Path()), 1u);
  EXPECT_FALSE(ZuFileOperation::IsDirectoryWritable(dir.Wide("missing").c_str()));

  dir.Write("file", "x");
  EXPECT_TRUE(ZuFileOperation::IsWritableFile(dir.Wide("file").c_str()));
  ::chmod(dir.Native("file").c_str(), 0444);
  // Root can open a 0444 file for writing, so under root this holds only if the mode bits are
  // looked at.
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Wide("file").c_str()));
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Wide("missing").c_str()));
  // Asking about a missing file must not create it.
  EXPECT_FALSE(dir.Exists("missing"));
  EXPECT_FALSE(ZuFileOperation::IsWritableFile(dir.Wide().c_str()));
}

TEST(ZuFileUtilities, UnwritableFolderAsAnotherUser) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to drop to an unprivileged user";
  testing_support::TempFolder dir;
  ::chmod(dir.Path().c_str(), 0755);  // others may look but not write
  const ZuString folder = ZuString(dir.Wide().c_str());
  const int answer = AsNobody([&] { return ZuFileOperation::IsDirectoryWritable(folder); });
  if (answer == 2) GTEST_SKIP() << "cannot switch to uid 65534";
  // 0 means the child did switch users and the folder was reported as not writable.
  EXPECT_EQ(answer, 0);
  EXPECT_EQ(EntryCount(dir.Path()), 0u);
  // The lambda returns IsEmpty, so 1 is the expected failure to create a file.
  EXPECT_EQ(AsNobody([&] { return ZuFileOperation::CreateUniqueTempFile(folder).IsEmpty(); }), 1);
}

}  // namespace
