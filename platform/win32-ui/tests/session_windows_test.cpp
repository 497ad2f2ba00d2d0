/*
 * Checks that windows can be found and sent messages across process boundaries within one session.
 * Each test points XDG_RUNTIME_DIR at a temporary folder, in which windows are published as files,
 * and starts a helper program that either sends to a window here or serves one of its own. The
 * helper reports through its standard output and exit status. While a helper may be sending, the
 * test thread has to keep handling messages, or both sides would wait for each other.
 */
#include <gtest/gtest.h>
#include <temp_folder.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include "ui_test_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

extern char** environ;

using uitest::Handler;
using uitest::MakeWindow;

namespace {

// Gives the test process (and its children) a session folder of its own.
class SessionWindowsTest : public ::testing::Test {
 protected:
  // Must come before any window is made or helper started: helpers get this process's environment
  // when they are spawned and so share the folder.
  void SetUp() override {
    ASSERT_FALSE(runtime_.Path().empty());
    ::setenv("XDG_RUNTIME_DIR", runtime_.Path().c_str(), 1);
  }

  // The process id in the title keeps runs at the same time from finding each other's windows.
  std::string Title(const char* what) const { return "RavelinSessionTest " + std::to_string(::getpid()) + " " + what; }

  testing_support::TempFolder runtime_;
};

// A helper process with its stdout on a pipe.
struct Helper {
  // Above 0 only while there is a child still to be waited for; -1 after a failed start or once
  // its exit status has been collected.
  pid_t pid = -1;
  int out = -1;
  explicit Helper(const std::vector<std::string>& args) {
    int fds[2];
    // Close-on-exec keeps the two pipe ends themselves out of the helper; the duplicate made as
    // its descriptor 1 stays open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    std::string path = std::string(RAVELIN_TEST_BIN_DIR) + "/ui_session_helper";
    std::vector<char*> argv{path.data()};
    // argv needs writable strings, so a copy is made that stays alive until the spawn call has
    // returned.
    std::vector<std::string> copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The write end was closed on this side just before, so ReadLine sees the end of the stream
    // once the helper has gone.
    out = fds[0];
  }
  // Kills a helper that is still running, so that a failed assertion leaves no process behind.
  ~Helper() {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    if (out >= 0) ::close(out);
  }
  // Reads byte by byte so that nothing after the newline is lost to the next call. It blocks
  // without handling messages; at the end of the stream it returns what it has, possibly an empty
  // string.
  std::string ReadLine() {
    std::string line;
    char c;
    while (::read(out, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }
  // Handles this thread's messages until the helper ends; its exit status.
  int PumpUntilExit() {
    // Up to 3000 rounds of 10 ms, about 30 s. The result is the exit status, -1 if a signal ended
    // the helper, or -2 if it never ended.
    for (int i = 0; i < 3000; ++i) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
      int status = 0;
      if (::waitpid(pid, &status, WNOHANG) == pid) {
        // Already waited for, so the destructor must not signal this number, which may by now
        // belong to another process.
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
    }
    return -2;
  }
};

TEST_F(SessionWindowsTest, AnotherProcessFindsTheWindowByTitleAndSendsToIt) {
  Handler h = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 1 ? static_cast<LRESULT>(w) * 3 + l : uitest::Default(hw, m, w, l);
  };
  const std::string title = Title("target");
  HWND w = MakeWindow(&h, nullptr, win32::Utf8ToUtf16(title).c_str());
  ASSERT_NE(w, nullptr);
  Helper helper({"send", title, "7"});
  ASSERT_GT(helper.pid, 0);
  EXPECT_EQ(helper.PumpUntilExit(), 0);
  // The pipe keeps the line after the helper has ended, so it can be read this late.
  EXPECT_EQ(helper.ReadLine(), "35 0");  // 7 * 3 + 14

  // A window without a title, or whose title went, is not found.
  SetWindowTextW(w, u"");
  Helper again({"send", title, "1"});
  // Status 2, unlike the 0 above, is how the helper reports that it did not find the window.
  EXPECT_EQ(again.PumpUntilExit(), 2);
  DestroyWindow(w);
}

TEST_F(SessionWindowsTest, SendsToAnotherProcessCarryResultsAndNestedSends) {
  const std::string mine = Title("mine");
  const std::string theirs = Title("theirs");
  Handler h = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    return m == WM_USER + 3 ? 5 : uitest::Default(hw, m, w, l);
  };
  HWND own = MakeWindow(&h, nullptr, win32::Utf8ToUtf16(mine).c_str());
  Helper helper({"serve", theirs, mine});
  ASSERT_GT(helper.pid, 0);
  // The helper's window may not exist before this line arrives, and a lookup made earlier could
  // miss it.
  ASSERT_EQ(helper.ReadLine(), "ready");

  HWND peer = FindWindowW(nullptr, win32::Utf8ToUtf16(theirs).c_str());
  ASSERT_NE(peer, nullptr);
  // When a class name is given as well, both it and the title have to match.
  EXPECT_EQ(FindWindowW(u"UiSessionHelper", win32::Utf8ToUtf16(theirs).c_str()), peer);
  EXPECT_EQ(FindWindowW(u"NoSuchClass", win32::Utf8ToUtf16(theirs).c_str()), nullptr);
  EXPECT_TRUE(IsWindow(peer));
  DWORD pid = 0;
  GetWindowThreadProcessId(peer, &pid);
  EXPECT_EQ(pid, static_cast<DWORD>(helper.pid));

  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 4, 5), 10);
  // The helper's handler sends back to us while we wait for it.
  EXPECT_EQ(SendMessageW(peer, WM_USER + 2, 0, 0), 6);
  // Messages whose parameters are pointers do not cross.
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(peer, WM_SETTEXT, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  EXPECT_TRUE(PostMessageW(peer, WM_CLOSE, 0, 0));
  // The posted close ends the helper; waiting for its exit first makes the checks on the vanished
  // window independent of timing.
  EXPECT_EQ(helper.PumpUntilExit(), 0);
  EXPECT_FALSE(IsWindow(peer));
  // A result of 0 could also be a handler's answer, so the last error is cleared first to show
  // that this call failed.
  SetLastError(0);
  EXPECT_EQ(SendMessageW(peer, WM_USER + 1, 1, 1), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(FindWindowW(nullptr, win32::Utf8ToUtf16(theirs).c_str()), nullptr);
  DestroyWindow(own);
}

TEST_F(SessionWindowsTest, EntriesOfEndedProcessesAreIgnoredAndRemoved) {
  const std::string title = Title("stale");
  Helper helper({"serve", title, "nobody"});
  ASSERT_EQ(helper.ReadLine(), "ready");
  const std::string folder = runtime_.Native("ravelin/windows");
  std::vector<std::string> before;
  for (auto& e : std::filesystem::directory_iterator(folder)) before.push_back(e.path().string());
  EXPECT_EQ(before.size(), 2u);  // its socket and its record
  ::kill(helper.pid, SIGKILL);   // no chance to withdraw them
  ::waitpid(helper.pid, nullptr, 0);
  // The process was waited for by hand, so the destructor is told there is nothing left to kill.
  helper.pid = -1;

  // Looking the title up is what clears away the dead process's files, so the folder is checked
  // for emptiness only afterwards.
  EXPECT_EQ(FindWindowW(nullptr, win32::Utf8ToUtf16(title).c_str()), nullptr);
  EXPECT_TRUE(std::filesystem::is_empty(folder));

  // Our own window publishes two entries and withdraws them when destroyed.
  HWND w = MakeWindow(nullptr, nullptr, u"Published");
  EXPECT_FALSE(std::filesystem::is_empty(folder));
  DestroyWindow(w);
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

TEST_F(SessionWindowsTest, TheFolderIsPrivate) {
  // A window is made first so that the folder exists when it is examined.
  HWND w = MakeWindow(nullptr, nullptr, u"Private");
  struct stat st {};
  ASSERT_EQ(::stat((runtime_.Native("ravelin/windows")).c_str(), &st), 0);
  // The mask keeps the permission bits alone: the owner may do everything, group and others
  // nothing.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  DestroyWindow(w);
}

}  // namespace
