/*
 * Checks that GetCurrentThreadId matches the kernel's gettid, in the calling thread and after a
 * fork, and differs between threads.
 */
#include <win32/ids.h>

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <thread>
#include <unistd.h>

TEST(Ids, ThreadIdsDifferAndForkedChildGetsItsOwn) {
  const DWORD mine = GetCurrentThreadId();
  EXPECT_EQ(mine, static_cast<DWORD>(::gettid()));
  DWORD other = 0;
  std::thread([&] { other = GetCurrentThreadId(); }).join();
  EXPECT_NE(other, mine);

  // An id cached before the fork would still be the parent's, so the child compares with a fresh
  // gettid.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(::gettid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
