/*
 * Tests the locks, the events and the classes that wait on several objects at once. Since
 * ownership belongs to a thread, most checks ask from a second thread whether a lock is free,
 * using the helpers at the top. Those give back what they took, so a probe does not change the
 * state under test. Time limits passed to Wait and to the multi-locks are in seconds, while the
 * sleeps here are in milliseconds. Blocking is shown either by a zero-length try that times out or
 * by a flag that stays false until the release.
 */
#include <ZuComboSyncObject.h>
#include <ZuMultiLock.h>
#include <ZuRwLock.h>
#include <ZuSyncObject.h>

#include <win32/error.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Runs fn on another thread and returns its result (fails the test instead
// of hanging when the thread does not finish within 10 s).
template <typename Fn>
auto OnOtherThread(Fn fn) {
  auto future = std::async(std::launch::async, fn);
  EXPECT_EQ(future.wait_for(10s), std::future_status::ready) << "the other thread hangs";
  return future.get();
}

// Tries the lock on another thread (TryLock, or TryLockShared when shared)
// and gives it back at once when it was taken.
template <typename Lock>
ZuResult TryOnOtherThread(Lock& lock, bool shared = false) {
  return OnOtherThread([&] {
    ZuResult r;
    // Decided at compile time: for a type without TryLockShared the shared flag has no effect, and
    // the branch that names that method is not compiled.
    if constexpr (requires { lock.TryLockShared(); }) {
      r = shared ? lock.TryLockShared() : lock.TryLock();
    } else {
      r = lock.TryLock();
    }
    // The release has to come from the thread that took the lock, so it happens here and not in
    // the caller.
    if (r == ZU_OK) lock.Unlock();
    return r;
  });
}

// Polls until a shared request from another thread would have to wait
// (a writer has started waiting); false after 10 s.
template <typename Lock>
bool UntilReadersWait(Lock& rw) {
  // 10000 passes with at least 1 ms of sleep each give the 10 s. A probe that succeeds has already
  // released its read lock, so it does not keep the writer waiting.
  for (int i = 0; i < 10000; ++i) {
    const ZuResult r = TryOnOtherThread(rw, true);
    if (r == ZU_E_TIMEOUT) return true;
    std::this_thread::sleep_for(1ms);
  }
  return false;
}

// A lock that answers with a preset result and counts its unlocks, so a guard can be tested
// without real blocking.
struct CountingLock : ZuSyncObject {
  ZuResult lockResult;
  int unlocks = 0;
  explicit CountingLock(ZuResult r) : lockResult(r) {}
  ZuResult Lock() override { return lockResult; }
  ZuResult Unlock() override {
    ++unlocks;
    return ZU_OK;
  }
  ZuResult TryLock() override { return lockResult; }
};

}  // namespace

TEST(ZuCriticalSection, RecursiveWithoutTry) {
  ZuCriticalSection cs;
  EXPECT_EQ(cs.TryLock(), ZU_E_TRYLOCK_UNSUPPORTED);
  // Asked from another thread, because on this one a recursive lock would succeed even if TryLock
  // had taken it.
  EXPECT_EQ(OnOtherThread([&] {
              cs.Lock();
              cs.Unlock();
              return true;
            }),
            true)
      << "TryLock took no lock";
  EXPECT_EQ(cs.Lock(), ZU_OK);
  EXPECT_EQ(cs.Lock(), ZU_OK);
  // Two locks and one unlock leave one level held, so the other thread must stay blocked.
  EXPECT_EQ(cs.Unlock(), ZU_OK);
  std::atomic<bool> entered{false};
  std::thread other([&] {
    ZuSingleLock lock(&cs);
    entered = true;
  });
  // Gives the other thread time to reach the lock. If it is slower, the check below still passes,
  // so a busy machine causes no false failure.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(entered) << "still held once";
  EXPECT_EQ(cs.Unlock(), ZU_OK);
  other.join();
  EXPECT_TRUE(entered);
}

TEST(ZuSingleLock, UnlocksOnlyAfterASuccessfulLock) {
  CountingLock failing(ZU_E_TIMEOUT);
  {
    ZuSingleLock lock(&failing);
    // The guard keeps the result of its lock call, and its destructor unlocks only if that was
    // ZU_OK.
    EXPECT_EQ(lock.GetLockResult(), ZU_E_TIMEOUT);
  }
  EXPECT_EQ(failing.unlocks, 0);
  CountingLock working(ZU_OK);
  try {
    ZuSingleLock lock(&working);
    throw 1;
  } catch (int) {
  }
  EXPECT_EQ(working.unlocks, 1) << "also when an exception passes";
  { ZuSingleLock none(nullptr); }
}

TEST(ZuWaitResult, MapsWaitResultsAndLastErrors) {
  struct Case {
    uint32_t waitResult;
    DWORD lastError;
    ZuResult expected;
  };
  const Case cases[] = {
      {WAIT_OBJECT_0, 0, ZU_OK},
      {WAIT_ABANDONED, 0, ZU_E_ABANDONED},
      {WAIT_TIMEOUT, 0, ZU_E_TIMEOUT},
      {WAIT_FAILED, ERROR_INVALID_HANDLE, ZU_E_INVALID_SYNC},
      {WAIT_FAILED, ERROR_NOT_OWNER, ZU_E_NOT_OWNER},
      {WAIT_FAILED, ERROR_INVALID_PARAMETER, ZU_E_SYNC},
      {WAIT_FAILED, 0, ZU_E_SYNC},  // a failed wait is never a success
  };
  for (const auto& c : cases) {
    // Set directly before the call, since the last error is per-thread state that other calls may
    // overwrite. The rows with WAIT_FAILED depend on it.
    SetLastError(c.lastError);
    EXPECT_EQ(ZuWaitResultToCode(c.waitResult), c.expected) << c.waitResult << " / " << c.lastError;
  }
  const std::pair<DWORD, ZuResult> errors[] = {
      {0, ZU_OK}, {6, ZU_E_INVALID_SYNC}, {288, ZU_E_NOT_OWNER}, {5, ZU_E_SYNC}};
  // Here 0 does map to ZU_OK, unlike in the wait mapping above, where a failed wait with last
  // error 0 still gives ZU_E_SYNC.
  for (const auto& [error, expected] : errors) {
    SetLastError(error);
    EXPECT_EQ(ZuSyncErrorFromLastError(), expected) << error;
  }
}

TEST(ZuMutex, RecursiveOwnershipAndTimeOuts) {
  ZuMutex m;
  // A finite, non-zero time limit is refused at once, even though the mutex is free.
  EXPECT_EQ(m.Wait(5), ZU_E_INVALID_SYNC);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(m.Lock(), ZU_OK);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(TryOnOtherThread(m), ZU_E_TIMEOUT) << "after " << i << " unlocks";
    // The call reports ZU_OK although it releases nothing, so the result proves little. The proof
    // is the next pass, where the mutex must still be taken after only i unlocks by its owner.
    EXPECT_EQ(OnOtherThread([&] { return m.Unlock(); }), ZU_OK) << "a non-owner's unlock changes nothing";
    EXPECT_EQ(m.Unlock(), ZU_OK);
  }
  EXPECT_EQ(TryOnOtherThread(m), ZU_OK);
}

TEST(ZuMutex, BlockedLockGetsItOnRelease) {
  ZuMutex m;
  EXPECT_EQ(m.Lock(), ZU_OK);
  auto waiter = std::async(std::launch::async, [&] {
    const ZuResult r = m.Lock();
    m.Unlock();
    return r;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(m.Unlock(), ZU_OK);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), ZU_OK);
}

TEST(ZuSemaphore, CountsReleasesUpToTheMaximum) {
  ZuSemaphore s;
  // A new semaphore has nothing to take; each Unlock adds one unit.
  EXPECT_EQ(s.Unlock(), ZU_OK);
  EXPECT_EQ(s.Unlock(), ZU_OK);
  EXPECT_EQ(s.TryLock(), ZU_OK);
  EXPECT_EQ(s.TryLock(), ZU_OK);
  EXPECT_EQ(s.TryLock(), ZU_E_TIMEOUT);

  ZuSemaphore one(1);
  EXPECT_EQ(one.Unlock(), ZU_OK);
  // The maximum is 1, so this release is accepted but adds nothing: one try succeeds and the
  // second times out.
  EXPECT_EQ(one.Unlock(), ZU_OK);
  EXPECT_EQ(one.TryLock(), ZU_OK);
  EXPECT_EQ(one.TryLock(), ZU_E_TIMEOUT);
}

TEST(ZuSemaphore, ProducerAndConsumersLoseNoRelease) {
  ZuSemaphore s;
  constexpr int kItems = 4000;
  std::atomic<int> consumed{0};
  std::atomic<int> timeouts{0};
  std::vector<std::thread> consumers;
  for (int c = 0; c < 3; ++c) {
    consumers.emplace_back([&] {
      // A consumer that sees all items taken leaves; one already waiting leaves after its wait of
      // one second.
      while (consumed < kItems) {
        const ZuResult r = s.Wait(1);
        if (r == ZU_OK) {
          // A time-out counts only while items are missing. Near the end a consumer may well wait
          // in vain, because the others took the last ones.
          ++consumed;
        } else if (consumed < kItems) {
          ++timeouts;
        }
      }
    });
  }
  for (int i = 0; i < kItems; ++i) {
    EXPECT_EQ(s.Unlock(), ZU_OK);
    // Lets the consumers run in between, so releases meet both sleeping and busy waiters.
    if (i % 64 == 0) std::this_thread::yield();
  }
  for (auto& t : consumers) t.join();
  EXPECT_EQ(consumed, kItems);
  EXPECT_EQ(timeouts, 0) << "a release was lost and a consumer slept through it";
}

TEST(ZuManualEvent, StaysSetUntilCleared) {
  ZuManualEvent e;
  EXPECT_EQ(e.TryLock(), ZU_E_TIMEOUT);
  e.SetState(true);
  // A wait does not use up the event, so repeated waits and one on another thread all succeed.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(e.Wait(0), ZU_OK);
  EXPECT_EQ(OnOtherThread([&] { return e.Lock(); }), ZU_OK);
  e.SetState(false);
  EXPECT_EQ(e.TryLock(), ZU_E_TIMEOUT);
  EXPECT_EQ(e.Unlock(), ZU_OK);
  EXPECT_EQ(e.TryLock(), ZU_OK) << "Unlock sets it";
}

TEST(ZuManualEvent, LongTimeOutDoesNotWrapToAShortOne) {
  // 4294968 s is 4294968000 ms: in 32 bits that would be a 704 ms wait.
  ZuManualEvent e;
  std::thread setter([&] {
    // 1100 ms lies beyond the 704 ms after which a wrapped wait would give up, so a wrapped limit
    // shows as a time-out.
    std::this_thread::sleep_for(1100ms);
    e.SetState(true);
  });
  EXPECT_EQ(e.Wait(4294968u), ZU_OK);
  setter.join();
}

TEST(ZuRwLock, WaitingWriterHoldsOffNewReaders) {
  ZuRwLock rw;
  ASSERT_EQ(rw.WaitShared(ZU_WAIT_INFINITE), ZU_OK);
  EXPECT_EQ(TryOnOtherThread(rw, true), ZU_OK) << "readers share it";
  std::atomic<bool> writing{false};
  std::thread writer([&] {
    // The writer takes three levels: two writes and a read that counts as a write. Hence three
    // unlocks; with one fewer, the TryLock after the join would fail.
    EXPECT_EQ(rw.Lock(), ZU_OK);
    writing = true;
    EXPECT_EQ(rw.Lock(), ZU_OK) << "writer recursion";
    EXPECT_EQ(rw.WaitShared(0), ZU_OK) << "the writer's read is another write level";
    rw.Unlock();
    rw.Unlock();
    rw.Unlock();
  });
  // Must come before the unlock below: it makes sure the writer is really waiting while this
  // thread still reads.
  EXPECT_TRUE(UntilReadersWait(rw)) << "a waiting writer holds off new readers";
  EXPECT_FALSE(writing);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  writer.join();
  EXPECT_TRUE(writing);
  EXPECT_EQ(rw.TryLock(), ZU_OK) << "all levels were released";
  EXPECT_EQ(rw.Unlock(), ZU_OK);
}

TEST(ZuRwLock, WriterThatTimesOutLetsReadersInAgain) {
  ZuRwLock rw;
  ASSERT_EQ(rw.WaitShared(ZU_WAIT_INFINITE), ZU_OK);
  // The writer gives up after one second. It must withdraw its claim then, or new readers would be
  // held off although no writer is left.
  EXPECT_EQ(OnOtherThread([&] { return rw.Wait(1); }), ZU_E_TIMEOUT);
  EXPECT_EQ(TryOnOtherThread(rw, true), ZU_OK);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
}

TEST(ZuRwLockEx, UpgradesAndReentry) {
  ZuRwLockEx rw;
  ASSERT_EQ(rw.WaitShared(0), ZU_OK);
  // The levels go from one read to a write on top of it, then a second write level. Two unlocks
  // bring it back to the read, where other readers get in but writers do not, and the third unlock
  // frees the lock.
  EXPECT_EQ(rw.Wait(0), ZU_OK) << "the only reader may take the write lock";
  EXPECT_EQ(rw.WaitShared(0), ZU_OK) << "the writer's read is another write level";
  EXPECT_EQ(TryOnOtherThread(rw, true), ZU_E_TIMEOUT);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  EXPECT_EQ(TryOnOtherThread(rw), ZU_E_TIMEOUT) << "still reading";
  EXPECT_EQ(TryOnOtherThread(rw, true), ZU_OK);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  EXPECT_EQ(TryOnOtherThread(rw), ZU_OK);
}

TEST(ZuRwLockEx, ReaderMayReadAgainWhileAWriterWaits) {
  ZuRwLockEx rw;
  ASSERT_EQ(rw.WaitShared(0), ZU_OK);
  std::atomic<bool> written{false};
  std::thread writer([&] {
    EXPECT_EQ(rw.Lock(), ZU_OK);
    written = true;
    rw.Unlock();
  });
  EXPECT_TRUE(UntilReadersWait(rw)) << "new readers wait";
  // A thread that already reads is let in past the waiting writer, unlike the new reader probed
  // just before. It now holds two read levels, and the writer gets in after both are released.
  EXPECT_EQ(rw.WaitShared(5), ZU_OK) << "waiting here would wait for the writer that waits for us";
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  EXPECT_FALSE(written);
  EXPECT_EQ(rw.Unlock(), ZU_OK);
  writer.join();
  EXPECT_TRUE(written);
}

TEST(ZuMultiLockOne, TakesTheFirstAvailableOrWaitsForOne) {
  ZuSemaphore a, b, wake;
  EXPECT_EQ(b.Unlock(), ZU_OK);
  {
    ZuMultiLockOne lock({&a, &b}, &wake, 0);
    EXPECT_EQ(lock.GetResult(), ZU_OK);
    // a has nothing to give, so the second object is taken and its position in the list, counted
    // from 0, is reported.
    EXPECT_EQ(lock.GetIndex(), 1);
    EXPECT_EQ(lock.GetAcquired(), &b);
  }
  std::thread releaser([&] {
    std::this_thread::sleep_for(30ms);
    a.Unlock();
  });
  {
    // The unit of b was used up above and did not come back at the end of that block. The lock
    // therefore finds nothing at first and waits until a is released after about 30 ms.
    ZuMultiLockOne lock({&a, &b}, &wake, 10);
    EXPECT_EQ(lock.GetResult(), ZU_OK);
    EXPECT_EQ(lock.GetIndex(), 0);
    EXPECT_TRUE(lock.IsLocked());
  }
  releaser.join();
  // The unit of a is used up as well, so nothing is left and the wait ends after one second.
  ZuMultiLockOne timedOut({&a, &b}, &wake, 1);
  EXPECT_EQ(timedOut.GetResult(), ZU_E_TIMEOUT);
  EXPECT_EQ(timedOut.GetIndex(), -1);
  EXPECT_EQ(timedOut.GetAcquired(), nullptr);
}

TEST(ZuMultiLockOne, UnregistersSoLaterReleasesDoNotReachIt) {
  ZuManualEvent e;
  {
    auto wake = std::make_unique<ZuSemaphore>();
    // Declared after wake, so it is destroyed first and can unregister while the wake object still
    // exists.
    ZuMultiLockOne lock({&e}, wake.get(), 0);
    EXPECT_EQ(lock.GetResult(), ZU_E_TIMEOUT);
  }
  e.SetState(true);  // would unlock the destroyed wake object if still registered
  ZuSemaphore wake;
  // The same object may be listed twice; the first position is reported.
  ZuMultiLockOne lock({&e, &e}, &wake, 0);
  EXPECT_EQ(lock.GetIndex(), 0);
}

TEST(ZuMultiLockAll, TakesAllTogetherAndReleasesOnDestruction) {
  ZuMutex a, b;
  ZuSemaphore wake;
  EXPECT_EQ(b.Lock(), ZU_OK);
  // 0xFFFF stands for no result yet and shows below that the thread is still waiting.
  std::atomic<ZuResult> result{0xFFFF};
  std::thread t([&] {
    ZuMultiLockAll lock({&a, &b}, &wake, ZU_WAIT_INFINITE);
    result = lock.GetResult();
    EXPECT_TRUE(lock.IsLocked());
  });
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(result, 0xFFFFu);
  // The waiter may hold a for a moment while it tries b, but never keeps it.
  bool aFree = false;
  // A single try could hit the moment in which the waiter holds a, so up to 1000 tries are allowed
  // and one success is enough.
  for (int i = 0; i < 1000 && !aFree; ++i) {
    aFree = TryOnOtherThread(a) == ZU_OK;
  }
  EXPECT_TRUE(aFree) << "a is not kept while b is busy";
  EXPECT_EQ(b.Unlock(), ZU_OK);
  t.join();
  EXPECT_EQ(result, ZU_OK);
  // The lock object died inside the thread, so after the join both mutexes must be free for this
  // thread.
  EXPECT_EQ(a.TryLock(), ZU_OK) << "released by the destructor";
  EXPECT_EQ(b.TryLock(), ZU_OK);
}
