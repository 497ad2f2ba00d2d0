/*
 * Exercises the interlocked operations, critical sections and clock functions inside one process.
 * Single-threaded steps first pin down return values and ownership rules, each building on the
 * value left by the step before; threads then hammer one shared counter, whose exact total shows
 * that no update was lost. The clock test brackets one sleep with two kinds of clock.
 */
#include <win32/interlocked.h>
#include <win32/sync.h>
#include <win32/thread.h>
#include <win32/tick.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

TEST(Interlocked, ReturnValuesAndAtomicity) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The exchange-add returns the old 9 and leaves 9 + 3 = 12, which the next two compares rely on.
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12) << "no match: unchanged";
  EXPECT_EQ(v, 12);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);

  // Starts above 32 bits, so an operation limited to the low half would show.
  volatile LONGLONG w = 0x100000000LL;
  EXPECT_EQ(InterlockedIncrement64(&w), 0x100000001LL);
  // Adding -1 brings w back to 0x100000000, the comparand of the next exchange.
  EXPECT_EQ(InterlockedExchangeAdd64(&w, -1), 0x100000001LL);
  EXPECT_EQ(InterlockedCompareExchange64(&w, 7, 0x100000000LL), 0x100000000LL);
  EXPECT_EQ(w, 7);

  int a = 0, b = 0;
  PVOID volatile p = &a;
  // The comparand &b does not match, so p keeps &a for the next line to return.
  EXPECT_EQ(InterlockedCompareExchangePointer(&p, &b, &b), &a);
  EXPECT_EQ(InterlockedExchangePointer(&p, &b), &a);
  EXPECT_EQ(p, &b);

  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) InterlockedIncrement(&counter);
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 8 * 20000);
}

TEST(CriticalSection, RecursiveExclusiveAndTry) {
  CRITICAL_SECTION cs;
  EXPECT_TRUE(InitializeCriticalSectionAndSpinCount(&cs, 4000));
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs)) << "the owner re-enters";
  BOOL other = TRUE;
  // The owner would simply re-enter, so exclusion can be seen just from another thread.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other) << "still held once";
  LeaveCriticalSection(&cs);

  long total = 0;  // guarded by cs
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(&cs);
        ++total;
        LeaveCriticalSection(&cs);
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, 40000);
  DeleteCriticalSection(&cs);
}

TEST(Ticks, CountersAdvanceMonotonically) {
  LARGE_INTEGER frequency;
  EXPECT_TRUE(QueryPerformanceFrequency(&frequency));
  EXPECT_EQ(frequency.QuadPart, 1000000000);
  LARGE_INTEGER before, after;
  QueryPerformanceCounter(&before);
  const ULONGLONG tickBefore = GetTickCount64();
  Sleep(25);
  QueryPerformanceCounter(&after);
  const ULONGLONG tickAfter = GetTickCount64();
  EXPECT_GE(after.QuadPart - before.QuadPart, 25 * 1000000LL);
  EXPECT_GE(tickAfter - tickBefore, 24u);  // whole milliseconds of two readings
  const DWORD tick32 = GetTickCount();
  // Subtracting as DWORD stays right if the low 32 bits wrap between the readings; 1 allows for a
  // millisecond boundary.
  EXPECT_LE(static_cast<DWORD>(GetTickCount64()) - tick32, 1u) << "the low 32 bits of the same clock";
  Sleep(0);
  EXPECT_TRUE(SwitchToThread());
  EXPECT_EQ(SleepEx(1, TRUE), 0u);
}
