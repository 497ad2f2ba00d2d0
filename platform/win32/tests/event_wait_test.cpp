/*
 * Tests events, mutexes and the single and multiple wait calls with real threads. Waiters blocks a
 * group of threads on one handle and counts those released, so a test can signal, join and
 * compare. State is probed by waiting with a zero time-out, which also consumes the signal of an
 * auto-reset event. The helper threads wait with finite time-outs, so a lost wake-up appears as a
 * failed check and not as a hang.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/sync.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "test_threads.h"

namespace {

// Once the constructor returns without a failed check, all n threads are blocked on the handle, so
// a signal sent next meets real waiters. The threads hold a pointer to this object, which must
// stay in place until they are joined.
struct Waiters {
  std::vector<std::thread> threads;
  std::vector<unsigned> tids;
  // Guards tids, which the threads fill concurrently.
  std::mutex lock;
  std::atomic<int> woken{0};
  std::atomic<int> ready{0};

  // Starts n threads that each wait once on h (up to timeoutMs).
  Waiters(HANDLE h, int n, DWORD timeoutMs = 10000) {
    for (int i = 0; i < n; ++i) {
      threads.emplace_back([this, h, timeoutMs] {
        {
          std::lock_guard<std::mutex> g(lock);
          tids.push_back(GetCurrentThreadId());
        }
        // Raised after the id is stored, so ready == n means tids is complete.
        ++ready;
        if (WaitForSingleObject(h, timeoutMs) == WAIT_OBJECT_0) ++woken;
      });
    }
    EXPECT_TRUE(kerneltest::Eventually([&] { return ready == n; }));
    std::lock_guard<std::mutex> g(lock);
    // ready only shows that a thread is about to wait; this closes the gap up to the wait itself.
    EXPECT_TRUE(kerneltest::WaitUntilBlocked(tids));
  }
  void Join() {
    for (auto& t : threads) t.join();
    // Lets the destructor call Join again after a test has already done so.
    threads.clear();
  }
  ~Waiters() { Join(); }
};

}  // namespace

TEST(Event, AutoResetReleasesExactlyOneWaiterPerSet) {
  HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  ASSERT_NE(e, nullptr);
  Waiters w(e, 4);
  ASSERT_TRUE(SetEvent(e));
  ASSERT_TRUE(kerneltest::Eventually([&] { return w.woken == 1; }));
  // Gives a second waiter, if one were wrongly released, time to be counted.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(w.woken, 1);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the one release consumed the signal";
  // Each set must hand its signal to a waiter at once. If it only raised a flag, quick sets could
  // merge into one and leave threads to time out.
  for (int i = 0; i < 3; ++i) SetEvent(e);
  w.Join();
  EXPECT_EQ(w.woken, 4);
  CloseHandle(e);
}

TEST(Event, ManualResetReleasesAllAndStaysSignalled) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Waiters w(e, 4);
  SetEvent(e);
  w.Join();
  EXPECT_EQ(w.woken, 4);
  // Waiting twice shows that a wait does not consume a manual-reset signal; only ResetEvent clears
  // it.
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Event, InitialStateAndNamesRefused) {
  HANDLE on = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // The first wait takes the initial signal, so the second finds none.
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(on, 0), WAIT_TIMEOUT);
  CloseHandle(on);
  EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

TEST(Event, PulseReleasesOnlyThreadsWaitingNow) {
  struct Case {
    BOOL manual;
    int expectedWoken;
  };
  for (const Case c : {Case{TRUE, 3}, Case{FALSE, 1}}) {
    SCOPED_TRACE(c.manual ? "manual reset" : "auto reset");
    HANDLE e = CreateEventW(nullptr, c.manual, FALSE, nullptr);
    PulseEvent(e);  // nobody waits: nothing is kept
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    {
      Waiters w(e, 3, 2000);  // long enough that a loaded machine still pulses before they give up
      // Manual reset lets all three go, auto reset just one. The other two then run out their 2
      // seconds, and Join waits for them.
      PulseEvent(e);
      w.Join();
      EXPECT_EQ(w.woken, c.expectedWoken);
    }
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
    CloseHandle(e);
  }
}

TEST(Event, PingPongLosesNoWakeUps) {
  HANDLE ping = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE pong = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  constexpr int kRounds = 5000;
  std::thread peer([&] {
    for (int i = 0; i < kRounds; ++i) {
      ASSERT_EQ(WaitForSingleObject(ping, 10000), WAIT_OBJECT_0);
      SetEvent(pong);
    }
  });
  // Each side waits for the other's answer before setting again, so no two sets can merge and each
  // of the 5000 rounds needs both wake-ups.
  for (int i = 0; i < kRounds; ++i) {
    SetEvent(ping);
    ASSERT_EQ(WaitForSingleObject(pong, 10000), WAIT_OBJECT_0) << "round " << i;
  }
  peer.join();
  CloseHandle(ping);
  CloseHandle(pong);
}

TEST(Wait, WaitForOneAnswersTheLowestSignalledIndexAndTakesOnlyIt) {
  HANDLE e[4];
  for (auto& h : e) h = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  // Set in the order 3, 1 to show that the answer goes by index, not by time. The first wait takes
  // only 1, which leaves 3 for the second.
  SetEvent(e[3]);
  SetEvent(e[1]);
  EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_OBJECT_0 + 3);
  EXPECT_EQ(WaitForMultipleObjects(4, e, FALSE, 0), WAIT_TIMEOUT);
  // One handle twice is allowed when waiting for one.
  HANDLE twice[2] = {e[2], e[2]};
  SetEvent(e[2]);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0);
  for (auto h : e) CloseHandle(h);
}

TEST(Wait, WaitForAllTakesNothingUntilEverythingIsSignalled) {
  HANDLE e[2] = {CreateEventW(nullptr, FALSE, FALSE, nullptr), CreateEventW(nullptr, FALSE, FALSE, nullptr)};
  SetEvent(e[0]);
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 0), WAIT_TIMEOUT);
  // A wait that really blocks must also leave e[0] signalled when it gives up, not just one that
  // returns at once.
  EXPECT_EQ(WaitForMultipleObjects(2, e, TRUE, 30), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_OBJECT_0) << "a failed wait for all consumed e0";
  SetEvent(e[0]);

  // A value no wait here returns, so finding it unchanged after 20 ms shows the thread is still
  // blocked.
  std::atomic<DWORD> result{0xDEAD};
  std::thread t([&] { result = WaitForMultipleObjects(2, e, TRUE, 10000); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(result, 0xDEADu);
  SetEvent(e[1]);
  t.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  // The successful wait took both signals together.
  EXPECT_EQ(WaitForSingleObject(e[0], 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(e[1], 0), WAIT_TIMEOUT);
  CloseHandle(e[0]);
  CloseHandle(e[1]);
}

TEST(Wait, WaitForAllOnMutexesInOppositeOrdersNeverDeadlocks) {
  HANDLE a = CreateMutexW(nullptr, FALSE, nullptr);
  HANDLE b = CreateMutexW(nullptr, FALSE, nullptr);
  std::atomic<int> inside{0};
  std::atomic<bool> overlap{false};
  auto worker = [&](HANDLE first, HANDLE second) {
    // The two threads name the mutexes in opposite orders. Taking them one at a time could leave
    // each holding what the other needs, and the 10 second time-out would expose that.
    HANDLE both[2] = {first, second};
    for (int i = 0; i < 2000; ++i) {
      ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
      // Counts the threads that hold both mutexes; anything but 1 means two were inside together.
      if (++inside != 1) overlap = true;
      --inside;
      ReleaseMutex(second);
      ReleaseMutex(first);
    }
  };
  std::thread t1(worker, a, b);
  std::thread t2(worker, b, a);
  t1.join();
  t2.join();
  EXPECT_FALSE(overlap);
  CloseHandle(a);
  CloseHandle(b);
}

TEST(Wait, TimeOutsAreHonoured) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForSingleObject(e, 60), WAIT_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(60));
  // A long finite time-out does not overflow into an immediate one.
  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetEvent(e);
  });
  // One below INFINITE, roughly 49.7 days in milliseconds. A deadline that wrapped would time out
  // before the setter signals at 20 ms.
  EXPECT_EQ(WaitForSingleObject(e, 0xFFFFFFFEu), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(e);
}

TEST(Wait, BadArgumentsFail) {
  // A valid handle to an object that does not support waiting, as opposed to a stale or null one.
  struct NotWaitable : win32::KernelObject {};
  HANDLE plain = win32::InsertHandle(std::make_shared<NotWaitable>());
  HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  // Closed after the other handles were made, and the test creates no more, so a new object cannot
  // take over its value.
  CloseHandle(closed);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  HANDLE dup[2] = {e, e};
  HANDLE mixed[2] = {e, closed};

  struct Case {
    const char* what;
    std::function<DWORD()> wait;
    DWORD error;
  };
  const Case cases[] = {
      {"closed handle", [&] { return WaitForSingleObject(closed, 0); }, ERROR_INVALID_HANDLE},
      {"null handle", [&] { return WaitForSingleObject(nullptr, 0); }, ERROR_INVALID_HANDLE},
      {"not waitable", [&] { return WaitForSingleObject(plain, 0); }, ERROR_INVALID_HANDLE},
      {"one bad among good", [&] { return WaitForMultipleObjects(2, mixed, FALSE, 0); }, ERROR_INVALID_HANDLE},
      {"no handles", [&] { return WaitForMultipleObjects(0, &e, FALSE, 0); }, ERROR_INVALID_PARAMETER},
      {"null array", [&] { return WaitForMultipleObjects(1, nullptr, FALSE, 0); }, ERROR_INVALID_PARAMETER},
      {"65 handles", [&] { return WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, 0); },
       ERROR_INVALID_PARAMETER},
      {"duplicate in wait for all", [&] { return WaitForMultipleObjects(2, dup, TRUE, 0); }, ERROR_INVALID_PARAMETER},
  };
  for (const auto& c : cases) {
    // Cleared so that each case must set its own error.
    SetLastError(0);
    EXPECT_EQ(c.wait(), WAIT_FAILED) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Exactly the limit is accepted, and repeats of one handle are fine when waiting for any; index
  // 0 answers.
  EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), WAIT_OBJECT_0);
  CloseHandle(e);
  CloseHandle(plain);
}

TEST(Wait, AWaiterKeepsItsObjectAliveWhenTheHandleIsClosed) {
  HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<DWORD> result{0xDEAD};
  // 0 stands for a thread that has not started yet.
  std::atomic<unsigned> tid{0};
  std::thread t([&] {
    tid = GetCurrentThreadId();
    result = WaitForSingleObject(e, 200);
  });
  ASSERT_TRUE(kerneltest::Eventually([&] { return tid != 0; }));
  // The thread must be inside its wait before the handle closes, or it would just fail on a closed
  // handle.
  ASSERT_TRUE(kerneltest::WaitUntilBlocked({tid}));
  CloseHandle(e);
  t.join();
  // The wait ends by its own time-out and not with WAIT_FAILED, so closing the handle did not
  // disturb it.
  EXPECT_EQ(result, WAIT_TIMEOUT);
}
