/*
 * Checks that joining a thread yields its exit code and uses up the object, that a thread joining
 * itself is refused, and that a thread outlives its deleted object. The thread functions and the
 * tests talk through the atomics below, which a test resets before it creates the thread.
 */
#include <ZuResult.h>
#include <ZuThread.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

std::atomic<ZuThread*> g_self{nullptr};
std::atomic<uint32_t> g_selfJoin{0};
std::atomic<bool> g_wasCurrent{false};
std::atomic<bool> g_release{false};
std::atomic<bool> g_finished{false};

uint32_t __stdcall ReturnSeven(void*) { return 7; }

// The thread may run before Create has returned its pointer to the test, so it spins until g_self
// is published.
uint32_t __stdcall JoinsItself(void*) {
  while (g_self.load() == nullptr) std::this_thread::yield();
  g_wasCurrent = g_self.load()->IsCurrentThread();
  g_selfJoin = ZuThread::Join(g_self.load());
  return 3;
}

uint32_t __stdcall RunsUntilReleased(void*) {
  while (!g_release) ZuThread::Sleep(1);
  g_finished = true;
  return 0;
}

}  // namespace

TEST(ZuThread, JoinReturnsTheExitCode) {
  EXPECT_EQ(ZuThread::Join(nullptr), ZU_E_INVALID_SYNC);
  ZuThread* t = ZuThread::Create(ReturnSeven, nullptr, 0);
  ASSERT_NE(t, nullptr);
  EXPECT_FALSE(t->IsCurrentThread());
  EXPECT_EQ(ZuThread::Join(t), 7u);  // and t is deleted: the leak check would see it otherwise

  ZuThread* small = ZuThread::Create(ReturnSeven, nullptr, 0x19000);
  ASSERT_NE(small, nullptr);
  EXPECT_EQ(ZuThread::Join(small), 7u);
  EXPECT_EQ(ZuThread::Create(nullptr, nullptr, 0), nullptr);
}

TEST(ZuThread, JoiningItselfIsRefusedAndKeepsTheObject) {
  g_self = nullptr;
  ZuThread* t = ZuThread::Create(JoinsItself, nullptr, 0);
  ASSERT_NE(t, nullptr);
  g_self = t;
  EXPECT_EQ(ZuThread::Join(t), 3u);
  EXPECT_EQ(g_selfJoin, ZU_E_JOIN_SELF);
  EXPECT_TRUE(g_wasCurrent);
}

TEST(ZuThread, DeletingTheObjectLeavesTheThreadRunning) {
  g_release = false;
  g_finished = false;
  ZuThread* t = ZuThread::Create(RunsUntilReleased, nullptr, 0);
  ASSERT_NE(t, nullptr);
  delete t;
  ZuThread::Sleep(10);
  EXPECT_FALSE(g_finished);
  g_release = true;
  // The wait ends after 10000 sleeps of 1 ms, so a thread that never finishes fails the test
  // instead of hanging it.
  for (int i = 0; i < 10000 && !g_finished; ++i) ZuThread::Sleep(1);
  EXPECT_TRUE(g_finished);
}
