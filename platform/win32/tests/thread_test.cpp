/*
 * These tests drive threads through the Win32 calls and check exit codes, suspension, ids, early
 * exit and the current-thread pseudo handle. The thread bodies report back through globals: g_gate
 * holds a thread until a test sets it, and g_ran counts the bodies that got past it. A test must
 * therefore create the gate and reset the globals it reads before it starts a thread. Results are
 * read after a wait on the thread handle, or by polling where the handle is already closed.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/sync.h>
#include <win32/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>

namespace {

HANDLE g_gate;
std::atomic<int> g_ran{0};

// The exit code travels inside the parameter pointer, so a test that passes 7 cast to LPVOID reads
// back 7. The wait is bounded, so a gate that is not set delays the thread by 10 s instead of
// hanging it.
DWORD WINAPI WaitGateThenReturn(LPVOID code) {
  WaitForSingleObject(g_gate, 10000);
  ++g_ran;
  return static_cast<DWORD>(reinterpret_cast<uintptr_t>(code));
}

struct SetOnDestroy {
  std::atomic<bool>* flag;
  ~SetOnDestroy() { *flag = true; }
};

std::atomic<bool> g_destroyed{false};

// Exits from a frame below the one that owns the guard, so g_destroyed turns true only if the
// callers' frames are unwound too.
[[noreturn]] void LeaveFromDeepInside(DWORD code) { ExitThread(code); }

DWORD WINAPI ExitsEarly(LPVOID) {
  SetOnDestroy guard{&g_destroyed};
  LeaveFromDeepInside(5);
}

unsigned __stdcall EndsThroughRunTime(void*) { _endthreadex(11); }

// CreateThread writes g_seenId in the creator's call, while the new thread writes g_ownId itself.
DWORD g_seenId;
DWORD g_ownId;
DWORD WINAPI RecordIds(LPVOID) {
  g_ownId = GetCurrentThreadId();
  return 0;
}

}  // namespace

TEST(Thread, ExitCodeIsStillActiveUntilTheThreadReturns) {
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  DWORD id = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitGateThenReturn, reinterpret_cast<LPVOID>(7), 0, &id);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(id, 0u);
  EXPECT_EQ(GetThreadId(t), id);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 20), WAIT_TIMEOUT);
  SetEvent(g_gate);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  CloseHandle(t);
  // Cleared first, so the error checked below can only come from the call on the closed handle.
  SetLastError(0);
  EXPECT_FALSE(GetExitCodeThread(t, &code));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(GetExitCodeThread(g_gate, &code)) << "not a thread";
  CloseHandle(g_gate);
}

TEST(Thread, SuspendedThreadWaitsForResume) {
  // The gate starts open, which leaves the suspension as the only thing that can hold the thread
  // back.
  g_gate = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  g_ran = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitGateThenReturn, nullptr, CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 30), WAIT_TIMEOUT);
  EXPECT_EQ(g_ran, 0);
  // The result is the suspend count before the call: 1 here, and 0 below once the thread has
  // ended.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(g_ran, 1);
  EXPECT_EQ(ResumeThread(t), 0u);
  CloseHandle(t);
  CloseHandle(g_gate);
}

TEST(Thread, IdIsStoredBeforeTheThreadRuns) {
  // The thread may read its id through the creator's variable at once.
  for (int i = 0; i < 50; ++i) {
    g_ownId = 0;
    HANDLE t = CreateThread(
        nullptr, 0, [](LPVOID) -> DWORD { return g_seenId == GetCurrentThreadId() ? 0 : 1; }, nullptr, 0, &g_seenId);
    ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
    DWORD code = 99;
    EXPECT_TRUE(GetExitCodeThread(t, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(t);
  }
  HANDLE t = CreateThread(nullptr, 0, RecordIds, nullptr, 0, &g_seenId);
  WaitForSingleObject(t, 10000);
  EXPECT_EQ(g_ownId, g_seenId);
  CloseHandle(t);
}

TEST(Thread, ExitThreadUnwindsAndSetsTheCode) {
  g_destroyed = false;
  HANDLE t = CreateThread(nullptr, 0, ExitsEarly, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 5u);
  EXPECT_TRUE(g_destroyed);
  CloseHandle(t);

  unsigned id = 0;
  const uintptr_t rt = _beginthreadex(nullptr, 0x19000, EndsThroughRunTime, nullptr, 0, &id);
  ASSERT_NE(rt, 0u);
  HANDLE h = reinterpret_cast<HANDLE>(rt);
  ASSERT_EQ(WaitForSingleObject(h, 10000), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(h, &code));
  EXPECT_EQ(code, 11u);
  EXPECT_EQ(GetThreadId(h), id);
  CloseHandle(h);

  errno = 0;
  EXPECT_EQ(_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Thread, ClosingTheLastHandleLeavesTheThreadRunning) {
  g_gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  g_ran = 0;
  HANDLE t = CreateThread(nullptr, 0, WaitGateThenReturn, nullptr, 0, nullptr);
  EXPECT_TRUE(CloseHandle(t));
  SetEvent(g_gate);
  EXPECT_TRUE([&] {
    // No handle is left to wait on, so the counter is polled for about 10 s. It rises after the
    // gate wait, which makes closing the gate afterwards harmless to the thread.
    for (int i = 0; i < 10000 && g_ran == 0; ++i) Sleep(1);
    return g_ran == 1;
  }());
  CloseHandle(g_gate);
}

TEST(Thread, CurrentThreadPseudoHandle) {
  HANDLE self = GetCurrentThread();
  EXPECT_EQ(GetThreadId(self), GetCurrentThreadId());
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(self, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(self, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(self));
  EXPECT_EQ(GetThreadId(GetCurrentThread()), GetCurrentThreadId()) << "closing it did nothing";
  DWORD other = 0;
  // The pseudo handle means whichever thread uses it, so inside the new thread it must give that
  // thread's id and not the creator's.
  HANDLE t = CreateThread(
      nullptr, 0,
      [](LPVOID p) -> DWORD {
        *static_cast<DWORD*>(p) = GetThreadId(GetCurrentThread());
        return 0;
      },
      &other, 0, nullptr);
  WaitForSingleObject(t, 10000);
  EXPECT_EQ(other, GetThreadId(t));
  EXPECT_NE(other, GetCurrentThreadId());
  CloseHandle(t);
}
