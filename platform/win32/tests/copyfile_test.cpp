/*
 * Exercises file copies and moves on real temporary folders: content, mode and times, progress
 * calls, cancelling, error codes, moves between file systems, and clearing up after a killed copy.
 * Routine is the shared progress callback; it logs into the Progress passed as its data pointer
 * and answers by that struct's settings. Listing and PartFiles then show what is on disk, which is
 * how the tests notice a leftover temporary. The cross-device tests are skipped where /dev/shm is
 * absent or shares a file system with the other folder.
 */
#include <win32/copyfile.h>

#include "../src/temp_owner.h"
#include "temp_folder.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <thread>
#include <vector>

// POSIX leaves this declaration to the program; the spawned child gets its environment from it.
extern char** environ;

namespace {

using testing_support::TempFolder;

// Hidden names are included, so a leftover temporary shows up in the count. A folder that cannot
// be opened gives an empty list.
std::vector<std::string> Listing(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  while (dir != nullptr) {
    struct dirent* entry = ::readdir(dir);
    if (entry == nullptr) break;
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  if (dir) ::closedir(dir);
  return names;
}

struct Progress {
  // Pairs of total size and bytes done, one for each call and in step with reasons.
  std::vector<std::pair<int64_t, int64_t>> calls;
  std::vector<DWORD> reasons;
  // A negative value turns this off.
  int64_t cancelAt = -1;  // reply PROGRESS_CANCEL once this many bytes are done
  DWORD reply = PROGRESS_CONTINUE;
  // When set, Routine raises this flag and answers PROGRESS_CONTINUE, so the copy has to notice
  // the flag by itself.
  LPBOOL cancelFlag = nullptr;
};

// Logs before choosing the reply, so the call that cancels is recorded too. With cancelAt at 1,
// the opening call with no bytes done passes and the first finished chunk cancels.
DWORD CALLBACK Routine(LARGE_INTEGER total, LARGE_INTEGER done, LARGE_INTEGER, LARGE_INTEGER, DWORD, DWORD reason,
                       HANDLE, HANDLE, LPVOID data) {
  auto* progress = static_cast<Progress*>(data);
  progress->calls.emplace_back(total.QuadPart, done.QuadPart);
  progress->reasons.push_back(reason);
  if (progress->cancelAt >= 0 && done.QuadPart >= progress->cancelAt) {
    if (progress->cancelFlag) {
      *progress->cancelFlag = TRUE;
      return PROGRESS_CONTINUE;
    }
    return PROGRESS_CANCEL;
  }
  return progress->reply;
}

std::string Big(size_t bytes) {
  std::string s(bytes, '\0');
  // Bytes run 7, 138, 13 and so on. As 131 is odd, each run of 256 holds every byte value, zero
  // included.
  for (size_t i = 0; i < bytes; ++i) s[i] = static_cast<char>(i * 131 + 7);
  return s;
}

TEST(CopyFile, CopiesContentModeAndTimes) {
  TempFolder dir;
  dir.Write("src", "payload");
  ::chmod(dir.Native("src").c_str(), 0640);
  // The first entry is the access time, the second the modification time checked below. Both lie
  // far in the past, so the time at which the copy is made cannot match by chance.
  struct timespec times[2] = {{1000000000, 0}, {1100000000, 0}};
  ::utimensat(AT_FDCWD, dir.Native("src").c_str(), times, 0);
  ASSERT_TRUE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), TRUE));
  EXPECT_EQ(dir.Read("dst"), "payload");
  struct stat st {};
  ASSERT_EQ(::stat(dir.Native("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(st.st_mtim.tv_sec, 1100000000);
  // No temporary is left beside the copy.
  EXPECT_EQ(Listing(dir.Path()).size(), 2u);
}

TEST(CopyFile, FailIfExistsLeavesTheTargetAlone) {
  TempFolder dir;
  dir.Write("src", "new");
  dir.Write("dst", "old");
  EXPECT_FALSE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_EQ(dir.Read("dst"), "old");
  // The same pair with the last argument FALSE replaces the target, so the refusal above came from
  // that argument alone.
  ASSERT_TRUE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), FALSE));
  EXPECT_EQ(dir.Read("dst"), "new");
}

TEST(CopyFile, Errors) {
  TempFolder dir;
  dir.Write("src", "x");
  dir.MakeFolder("folder");
  EXPECT_FALSE(CopyFileW(dir.Wide("missing").c_str(), dir.Wide("dst").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // A missing destination folder gives a different code from a missing source file.
  EXPECT_FALSE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("nofolder/dst").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CopyFileW(dir.Wide("folder").c_str(), dir.Wide("dst").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("folder").c_str(), FALSE));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Copying a file onto itself must fail with the content intact; opening the target for
  // truncation first would empty the source.
  EXPECT_FALSE(CopyFileW(dir.Wide("src").c_str(), dir.Wide("src").c_str(), FALSE));
  EXPECT_EQ(dir.Read("src"), "x");
}

TEST(CopyFileEx, ReportsProgressInChunks) {
  TempFolder dir;
  // The extra 17 bytes make the last chunk an odd size, so the final count has to be exact and not
  // a multiple of a buffer.
  const std::string content = Big(3 * 1024 * 1024 + 17);
  dir.Write("src", content);
  Progress progress;
  ASSERT_TRUE(CopyFileExW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), Routine, &progress, nullptr, 0));
  EXPECT_EQ(dir.Read("dst"), content);
  ASSERT_GE(progress.calls.size(), 3u);
  EXPECT_EQ(progress.reasons.front(), CALLBACK_STREAM_SWITCH);
  EXPECT_EQ(progress.calls.front().second, 0);
  EXPECT_EQ(progress.calls.back().second, static_cast<int64_t>(content.size()));
  // Starts at 1 because call 0 is the stream switch, with nothing done yet. After it the byte
  // count must rise with each call, so no chunk is reported twice.
  for (size_t i = 1; i < progress.calls.size(); ++i) {
    EXPECT_EQ(progress.reasons[i], CALLBACK_CHUNK_FINISHED);
    EXPECT_GT(progress.calls[i].second, progress.calls[i - 1].second);
    EXPECT_EQ(progress.calls[i].first, static_cast<int64_t>(content.size()));
  }
}

TEST(CopyFileEx, QuietStopsTheCalls) {
  TempFolder dir;
  dir.Write("src", Big(3 * 1024 * 1024));
  Progress progress;
  // Given in answer to the opening call: the copy goes on to succeed but reports nothing more.
  progress.reply = PROGRESS_QUIET;
  ASSERT_TRUE(CopyFileExW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), Routine, &progress, nullptr, 0));
  EXPECT_EQ(progress.calls.size(), 1u);
}

// A cancel by the routine, by STOP, or by the flag removes only the partial
// copy: a destination that was there stays as it was.
TEST(CopyFileEx, CancelLeavesNoPartialFileAndKeepsTheOldOne) {
  for (int way = 0; way < 3; ++way) {
    TempFolder dir;
    dir.Write("src", Big(4 * 1024 * 1024));
    dir.Write("dst", "previous");
    Progress progress;
    BOOL cancel = FALSE;
    if (way == 0) progress.cancelAt = 1;
    // Sent from the very first call, before any bytes are done, whereas the other two ways wait
    // for the first chunk.
    if (way == 1) progress.reply = PROGRESS_STOP;
    if (way == 2) {
      progress.cancelAt = 1;
      progress.cancelFlag = &cancel;
    }
    // The flag is passed in all three rounds, but only the last one gives Routine a pointer to
    // raise it.
    EXPECT_FALSE(CopyFileExW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), Routine, &progress, &cancel, 0));
    EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED) << way;
    EXPECT_EQ(dir.Read("dst"), "previous") << way;
    // Two names are the source and the old target; a third would be a partial copy.
    EXPECT_EQ(Listing(dir.Path()).size(), 2u) << way;
  }
  // A flag already set cancels before anything is written.
  TempFolder dir;
  dir.Write("src", "x");
  BOOL cancel = TRUE;
  // With no routine given, the flag is the only thing that can stop this copy.
  EXPECT_FALSE(CopyFileExW(dir.Wide("src").c_str(), dir.Wide("dst").c_str(), nullptr, nullptr, &cancel, 0));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_FALSE(dir.Exists("dst"));
}

TEST(MoveFile, RenamesAndRespectsReplace) {
  TempFolder dir;
  dir.Write("a", "A");
  dir.Write("b", "B");
  // A move onto an existing name reports ERROR_ALREADY_EXISTS, where a copy reports
  // ERROR_FILE_EXISTS.
  EXPECT_FALSE(MoveFileW(dir.Wide("a").c_str(), dir.Wide("b").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(dir.Read("a"), "A");
  ASSERT_TRUE(MoveFileExW(dir.Wide("a").c_str(), dir.Wide("b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(dir.Exists("a"));
  EXPECT_EQ(dir.Read("b"), "A");
  ASSERT_TRUE(MoveFileW(dir.Wide("b").c_str(), dir.Wide("c").c_str()));
  EXPECT_EQ(dir.Read("c"), "A");
  EXPECT_FALSE(MoveFileW(dir.Wide("missing").c_str(), dir.Wide("d").c_str()));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  // Folders move too, but never replace a folder.
  dir.MakeFolder("f1");
  dir.MakeFolder("f2");
  EXPECT_FALSE(MoveFileExW(dir.Wide("f1").c_str(), dir.Wide("f2").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(MoveFileW(dir.Wide("f1").c_str(), dir.Wide("f3").c_str()));
}

// Needs two file systems: the test folder and /dev/shm (tmpfs).
class CrossDevice : public ::testing::Test {
 protected:
  // Skipping in SetUp keeps the test body from running. The empty path is tested first, because
  // the device numbers mean something only when both folders exist.
  void SetUp() override {
    if (other_.Path().empty()) GTEST_SKIP() << "no /dev/shm to move across file systems";
    struct stat a {
    }, b{};
    ::stat(other_.Path().c_str(), &a);
    ::stat(dir_.Path().c_str(), &b);
    // Equal device numbers would let a plain rename succeed, and the copy-then-delete path would
    // not be tried.
    if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is on the same file system as /tmp";
  }
  TempFolder dir_;
  TempFolder other_{"/dev/shm"};
};

TEST_F(CrossDevice, MoveCopiesThenDeletes) {
  const std::string content = Big(2 * 1024 * 1024 + 5);
  dir_.Write("src", content);
  // Without MOVEFILE_COPY_ALLOWED the move must fail and leave the source in place.
  EXPECT_FALSE(MoveFileExW(dir_.Wide("src").c_str(), other_.Wide("dst").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
  EXPECT_TRUE(dir_.Exists("src"));
  Progress progress;
  ASSERT_TRUE(MoveFileWithProgressW(dir_.Wide("src").c_str(), other_.Wide("dst").c_str(), Routine, &progress,
                                    MOVEFILE_COPY_ALLOWED));
  EXPECT_FALSE(dir_.Exists("src"));
  EXPECT_GE(progress.calls.size(), 2u);
  std::ifstream in(other_.Native("dst"), std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), content);
}

TEST_F(CrossDevice, CancelledMoveKeepsTheSource) {
  dir_.Write("src", Big(3 * 1024 * 1024));
  Progress progress;
  // Cancels at the first chunk, when a partial copy may exist. The source must survive, and the
  // other folder must end up empty.
  progress.cancelAt = 1;
  EXPECT_FALSE(MoveFileWithProgressW(dir_.Wide("src").c_str(), other_.Wide("dst").c_str(), Routine, &progress,
                                     MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_REQUEST_ABORTED);
  EXPECT_TRUE(dir_.Exists("src"));
  EXPECT_TRUE(Listing(other_.Path()).empty());
}

TEST_F(CrossDevice, FoldersDoNotMoveAcross) {
  dir_.MakeFolder("folder");
  // MOVEFILE_COPY_ALLOWED helps files only; a folder still fails as it would without the flag.
  EXPECT_FALSE(MoveFileExW(dir_.Wide("folder").c_str(), other_.Wide("folder").c_str(), MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SAME_DEVICE);
}

}  // namespace

namespace {

std::vector<std::string> PartFiles(const std::string& folder) {
  std::vector<std::string> parts;
  for (const std::string& name : Listing(folder)) {
    // The length test keeps the subtraction from wrapping and leaves out a file named just
    // ".part".
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) parts.push_back(name);
  }
  return parts;
}

}  // namespace

// A copy killed half way leaves its hidden partial file behind. The next copy
// into that folder removes it, and leaves alone what is not an abandoned
// copy: the temporary of a copy whose process still runs, and a user's file.
TEST(CopyFileEx, ACopyKilledHalfWayIsClearedByTheNextCopyThere) {
  TempFolder dir;
  // Large enough for the polling below to see 2 MiB written before the copy completes.
  dir.Write("src", Big(24 * 1024 * 1024));
  std::string child = RAVELIN_TEST_BIN_DIR "/win32_child";
  // Held in named strings because argv needs writable char pointers that stay valid through the
  // spawn.
  std::string command = "copy", from = dir.Native("src"), to = dir.Native("dst");
  char* argv[] = {child.data(), command.data(), from.data(), to.data(), nullptr};
  pid_t pid = -1;
  // The copy runs in a process of its own, since SIGKILL must end it with no chance to clean up.
  ASSERT_EQ(::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  bool halfWay = false;
  // Polls every 2 ms until a partial file reaches 2 MiB or 20 seconds pass. Either way the child
  // is killed next, so it does not outlive the test.
  while (!halfWay && std::chrono::steady_clock::now() < deadline) {
    for (const std::string& part : PartFiles(dir.Path())) {
      struct stat st {};
      if (::stat(dir.Native(part).c_str(), &st) == 0 && st.st_size >= 2 * 1024 * 1024) halfWay = true;
    }
    if (!halfWay) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  // Reaped before the checks below, so a failed one leaves no zombie, and the owner of the partial
  // file is gone before the next copy starts.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(halfWay) << "the copy never got half way";
  // A child that finished before the kill has a normal exit status, and there would be no
  // abandoned file to clear.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the copy ended before it was killed";
  const std::vector<std::string> left = PartFiles(dir.Path());
  ASSERT_EQ(left.size(), 1u);
  EXPECT_FALSE(dir.Exists("dst"));

  // Carries the tag of the test process itself, which is alive, so the clearing must pass it over.
  const std::string running =
      ".other" + std::string(win32::kTempOwnerMarker) + win32::TempOwnerTag() + ".0000abcd.part";
  dir.Write(running, "a copy of this process, still running");
  // Shares the leading dot and the .part ending, so those alone must not be enough to delete a
  // file.
  dir.Write(".notes.part", "a user's own file");
  dir.Write("small", "x");
  // An unrelated small copy into the same folder is enough to trigger the clearing.
  ASSERT_TRUE(CopyFileExW(dir.Wide("small").c_str(), dir.Wide("copy").c_str(), nullptr, nullptr, nullptr, 0));
  EXPECT_FALSE(dir.Exists(left[0]));
  EXPECT_TRUE(dir.Exists(running));
  EXPECT_TRUE(dir.Exists(".notes.part"));
  EXPECT_EQ(dir.Read("copy"), "x");
}
