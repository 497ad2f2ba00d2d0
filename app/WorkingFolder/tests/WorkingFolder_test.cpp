/*
 * Tests GetWorkingFolder and MakeWorkingFilePath against the real file system, with TMPDIR pointed
 * into a TempFolder in each test. The first test damages the folder step by step and asks for it
 * again, the second builds file paths for sources outside and inside it, and the third looks at
 * what remains once a process has ended. Because removal happens at process exit, the third test
 * runs the code in forked children and judges them by their exit status.
 */
#include <WorkingFolder.h>

#include <win32/unicode.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string Native(const ZuString& s) { return win32::PathToNative(s.GetString()); }
ZuString Z(const std::string& s) { return ZuString(win32::PathFromNative(s).c_str()); }

// A missing path gives false just as a plain file does, which lets the exit test use this to prove
// removal.
bool IsDir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

TEST(WorkingFolder, IsPrivateMadeOnceAndMadeAnewOnlyWhenGone) {
  testing_support::TempFolder temp;
  ::setenv("TMPDIR", temp.Native("").c_str(), 1);
  ZuString first, again;
  ASSERT_TRUE(GetWorkingFolder(&first));
  const std::string folder = Native(first);
  ASSERT_EQ(folder.back(), '/');
  // A search that may only start at position 0 is a prefix test: the folder must lie below TMPDIR.
  EXPECT_EQ(folder.rfind(temp.Native(""), 0), 0u) << folder;
  struct stat st {};
  ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_TRUE(GetWorkingFolder(&again));
  EXPECT_TRUE(again == first);

  // Opened up to others, or swapped for a link: refused, not used.
  ::chmod(folder.c_str(), 0777);
  EXPECT_FALSE(GetWorkingFolder(&again));
  EXPECT_TRUE(again.IsEmpty());
  ::chmod(folder.c_str(), 0700);
  // Without the trailing slash the name stands for the directory entry itself, which rename,
  // symlink and unlink have to act on.
  const std::string bare = folder.substr(0, folder.size() - 1);
  const std::string elsewhere = temp.Native("elsewhere");
  ::mkdir(elsewhere.c_str(), 0700);
  // The real folder is moved aside and the link leads to another folder made with mode 0700 by the
  // same user, so a check that followed links would see nothing wrong.
  ASSERT_EQ(::rename(bare.c_str(), temp.Native("moved").c_str()), 0);
  ASSERT_EQ(::symlink(elsewhere.c_str(), bare.c_str()), 0);
  EXPECT_FALSE(GetWorkingFolder(&again));

  // Gone: a new private one.
  ::unlink(bare.c_str());
  ASSERT_TRUE(GetWorkingFolder(&again));
  EXPECT_FALSE(again == first);
  EXPECT_TRUE(IsDir(Native(again)));
}

TEST(WorkingFolder, TheWorkingFileIsNeverTheSource) {
  testing_support::TempFolder temp;
  ::setenv("TMPDIR", temp.Native("").c_str(), 1);
  ZuString folder, path;
  ASSERT_TRUE(GetWorkingFolder(&folder));
  const std::string outside = temp.Native("photo.jpg");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // next call looks at it.
  std::ofstream(outside) << "x";
  ASSERT_TRUE(MakeWorkingFilePath(Z("photo.jpg"), Z(outside), &path));
  EXPECT_TRUE(path == folder + Z("photo.jpg"));

  // A source picked from inside the working folder, by its name or by
  // another name of the same file.
  const std::string inside = Native(folder) + "clip.avi";
  std::ofstream(inside) << "y";
  EXPECT_FALSE(MakeWorkingFilePath(Z("clip.avi"), Z(inside), &path));
  EXPECT_TRUE(path.IsEmpty());
  // A hard link gives one file two names, so comparing the path texts would not reveal the clash.
  ASSERT_EQ(::link(inside.c_str(), (Native(folder) + "same.avi").c_str()), 0);
  EXPECT_FALSE(MakeWorkingFilePath(Z("same.avi"), Z(inside), &path));
  // A source inside the folder is fine as long as the new name does not lead back to it.
  EXPECT_TRUE(MakeWorkingFilePath(Z("clip.JPG"), Z(inside), &path));
  // The source lies outside here, so only the name itself can be the reason for the refusal.
  for (const char* bad : {"", ".", "..", "../escape.jpg", "a/b.jpg"})
    EXPECT_FALSE(MakeWorkingFilePath(Z(bad), Z(outside), &path)) << bad;
}

TEST(WorkingFolder, IsRemovedAtExitWithWhatWasLeftInIt) {
  testing_support::TempFolder temp;
  ::setenv("TMPDIR", temp.Native("").c_str(), 1);
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ZuString folder;
    if (!GetWorkingFolder(&folder)) ::_exit(2);
    const std::string path = Native(folder);
    std::ofstream(path + "left.avi") << "z";
    if (::write(pipeFds[1], path.data(), path.size()) != static_cast<ssize_t>(path.size())) ::_exit(3);
    // std::exit runs the exit handlers that remove the folder; the _exit calls above skip them and
    // tell the parent which step failed.
    std::exit(0);
  }
  ::close(pipeFds[1]);
  char buffer[4096] = {};
  // The parent has closed its own write end, so a child that dies before writing gives end of file
  // here instead of a read that blocks.
  const ssize_t n = ::read(pipeFds[0], buffer, sizeof buffer - 1);
  ::close(pipeFds[0]);
  int status = 0;
  // The wait must come before the folder check, because the folder exists until the child's exit
  // handlers have run.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_GT(n, 0);
  EXPECT_FALSE(IsDir(std::string(buffer, static_cast<size_t>(n))));

  // No temp folder to make it in: no working folder.
  ::setenv("TMPDIR", temp.Native("missing").c_str(), 1);
  const pid_t second = ::fork();
  if (second == 0) {
    ZuString folder;
    ::_exit(!GetWorkingFolder(&folder) && folder.IsEmpty() ? 0 : 1);
  }
  ASSERT_EQ(::waitpid(second, &status, 0), second);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
