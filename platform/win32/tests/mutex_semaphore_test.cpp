/*
 * Tests unnamed mutexes and semaphores through waits from several threads. A mutex belongs to a
 * thread, so most ownership checks need a second thread: one to be refused, one to receive the
 * mutex, or one that ends while owning it and so abandons it. Waits of 0 ms read the present state
 * without blocking, while the 10-second limits keep a failure from hanging the run. A successful
 * wait changes the object, so the order of the checks matters.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/sync.h>
#include <win32/thread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "test_threads.h"

namespace {

// Waits on a mutex from a fresh thread, since the owner itself would just re-enter. If the wait
// gains the mutex, the same thread releases it before ending; otherwise its exit would abandon the
// mutex and spoil the caller's next wait.
DWORD WaitFromOtherThread(HANDLE h, DWORD ms) {
  DWORD result = 0;
  std::thread t([&] {
    result = WaitForSingleObject(h, ms);
    if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED) ReleaseMutex(h);
  });
  t.join();
  return result;
}

}  // namespace

TEST(Mutex, RecursiveOwnershipAndNotOwnerRelease) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  // Success is signalled through the last error too, because callers use it to tell a new mutex
  // from an existing one.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // held three times now

  EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_TIMEOUT);
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  std::thread([&] {
    otherRelease = ReleaseMutex(m);
    otherError = GetLastError();
  }).join();
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);

  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_TIMEOUT) << "still held once";
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitFromOtherThread(m, 0), WAIT_OBJECT_0);
  // The helper thread has taken and released the mutex, so this thread no longer owns it.
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(Mutex, ReleaseHandsOwnershipToABlockedWaiter) {
  HANDLE m = CreateMutexW(nullptr, TRUE, nullptr);
  // 0xDEAD stands for a wait that has not returned yet.
  std::atomic<DWORD> result{0xDEAD};
  std::atomic<unsigned> tid{0};
  std::atomic<bool> release{false};
  std::thread t([&] {
    tid = GetCurrentThreadId();
    // After gaining the mutex the thread holds it until release is set, so the main thread can
    // observe that ownership has moved.
    result = WaitForSingleObject(m, 10000);
    while (!release) std::this_thread::yield();
    ReleaseMutex(m);
  });
  ASSERT_TRUE(kerneltest::Eventually([&] { return tid != 0; }));
  // Without this check the release could come before the wait, and the test would no longer cover
  // the handover to a blocked thread.
  ASSERT_TRUE(kerneltest::WaitUntilBlocked({tid}));
  EXPECT_TRUE(ReleaseMutex(m));
  ASSERT_TRUE(kerneltest::Eventually([&] { return result != 0xDEADu; }));
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT) << "the waiter owns it";
  release = true;
  t.join();
  CloseHandle(m);
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  HANDLE a = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE b = CreateMutexW(nullptr, FALSE, nullptr);
  // The thread ends holding b twice and never releases it, which leaves b abandoned.
  std::thread([&] {
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // recursion ends with the thread too
  }).join();
  HANDLE both[2] = {a, b};
  // Both mutexes can be taken, and the lowest index wins. Since b is not taken, its abandoned
  // state must survive for the next wait.
  EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0) << "a is free and comes first";
  ReleaseMutex(a);
  HANDLE justB[1] = {b};
  EXPECT_EQ(WaitForMultipleObjects(1, justB, FALSE, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(b)) << "the abandoned wait gave ownership";
  // The dead thread's two levels of recursion are gone: the abandoned wait gave one level, which
  // the line above released.
  EXPECT_FALSE(ReleaseMutex(b));
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0) << "abandonment is reported once";
  ReleaseMutex(b);

  // A blocked waiter learns of the abandonment, with the index of the mutex.
  std::atomic<bool> own{false};
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread owner([&] {
    own = WaitForSingleObject(b, 0) == WAIT_OBJECT_0;
    SetEvent(ready);
    WaitForSingleObject(finish, 10000);
  });
  WaitForSingleObject(ready, 10000);
  ASSERT_TRUE(own);
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  std::thread waiter([&] {
    // The first event is never set, so b at index 1 ends the wait and the result must be
    // WAIT_ABANDONED_0 + 1.
    HANDLE list[2] = {never, b};
    result = WaitForMultipleObjects(2, list, FALSE, 10000);
    if (result == WAIT_ABANDONED_0 + 1) ReleaseMutex(b);
  });
  // Gives the waiter time to block before the owner is told to end.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  SetEvent(finish);
  owner.join();
  waiter.join();
  CloseHandle(never);
  EXPECT_EQ(result, WAIT_ABANDONED_0 + 1);
  CloseHandle(ready);
  CloseHandle(finish);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Mutex, ThreadFromCreateThreadAbandonsBeforeItsHandleIsSignalled) {
  // Static because the thread function is a lambda without captures, as the conversion to a plain
  // function pointer requires.
  static HANDLE s_mutex;
  s_mutex = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(
      nullptr, 0, [](LPVOID) -> DWORD { return WaitForSingleObject(s_mutex, 0); }, nullptr, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, 10000), WAIT_OBJECT_0);
  // The thread's handle is already signalled, and a wait of 0 leaves no time to catch up: the
  // abandonment must have happened before the signal.
  EXPECT_EQ(WaitForSingleObject(s_mutex, 0), WAIT_ABANDONED);
  ReleaseMutex(s_mutex);
  CloseHandle(t);
  CloseHandle(s_mutex);
}

TEST(Semaphore, CountsMaximumAndArguments) {
  EXPECT_EQ(CreateSemaphoreW(nullptr, 2, 1, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateSemaphoreW(nullptr, -1, 1, nullptr), nullptr);
  EXPECT_EQ(CreateSemaphoreW(nullptr, 0, 0, nullptr), nullptr);

  HANDLE s = CreateSemaphoreW(nullptr, 1, 3, nullptr);
  ASSERT_NE(s, nullptr);
  // A value the semaphore can't hold, so the check below proves that it was written.
  LONG previous = -7;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 1);
  // The count is 1 + 2 = 3, already the maximum, so one more is refused as a whole.
  EXPECT_FALSE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0) << i;
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous)) << "a refused release changed nothing";
  EXPECT_EQ(previous, 0);
  CloseHandle(s);
}

TEST(Semaphore, ReleaseOfTwoWakesTwoWaiters) {
  HANDLE s = CreateSemaphoreW(nullptr, 0, 10, nullptr);
  std::atomic<int> woken{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    threads.emplace_back([&] {
      // Two of the three waiters get a unit; the third runs into its 300 ms limit and is not
      // counted.
      if (WaitForSingleObject(s, 300) == WAIT_OBJECT_0) ++woken;
    });
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ReleaseSemaphore(s, 2, nullptr);
  for (auto& t : threads) t.join();
  EXPECT_EQ(woken, 2);
  CloseHandle(s);
}
