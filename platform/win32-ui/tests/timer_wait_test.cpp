/*
 * Checks timers, waits that end on messages or handles, and the hooks that let a foreign event
 * loop drive the message queue. The tests set timers or post from this or another thread, then
 * compare what a peek, a wait or the wake descriptor reports. Waits that should succeed have long
 * limits and waits that should time out have short ones, so a slow machine seldom matters. Queue
 * state belongs to the thread and carries over, so the tests take out or drain what they posted.
 */
#include <gtest/gtest.h>

#include <win32/error.h>
#include <win32/sync.h>
#include <win32ui/loop_hook.h>

#include "ui_test_support.h"

#include <poll.h>

#include <algorithm>

using uitest::Handler;
using uitest::MakeWindow;
using uitest::WindowThread;

namespace {

// The next message of the calling thread, waiting at most 10 s.
bool NextMessage(MSG* msg) {
  for (int i = 0; i < 1000; ++i) {
    if (PeekMessageW(msg, nullptr, 0, 0, PM_REMOVE)) return true;
    // Waits for new input instead of spinning. The peek comes first because a wait does not report
    // messages that an earlier look at the queue has already seen.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
  return false;
}

TEST(TimerTest, FiresRepeatedlyUntilKilled) {
  HWND w = MakeWindow(nullptr);
  ASSERT_EQ(SetTimer(w, 5, 10, nullptr), 5u);
  for (int i = 0; i < 3; ++i) {
    MSG msg;
    ASSERT_TRUE(NextMessage(&msg));
    EXPECT_EQ(msg.message, WM_TIMER);
    EXPECT_EQ(msg.hwnd, w);
    EXPECT_EQ(msg.wParam, 5u);
  }
  EXPECT_TRUE(KillTimer(w, 5));
  // 50 ms is five periods of the killed timer, so one still running would end this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  SetLastError(0);
  // Killing a timer a second time fails; the last error was cleared so that the code checked next
  // must come from this call.
  EXPECT_FALSE(KillTimer(w, 5));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  DestroyWindow(w);
}

TEST(TimerTest, ALateQueueGetsOneTimerMessageAfterThePostedOnes) {
  HWND w = MakeWindow(nullptr);
  SetTimer(w, 1, 50, nullptr);
  PostMessageW(w, WM_USER + 1, 0, 0);
  PostMessageW(w, WM_USER + 2, 0, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // six periods pass
  std::vector<UINT> got;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE) && got.size() < 10) got.push_back(msg.message);
  ASSERT_GE(got.size(), 3u);
  // The timer came due while both posts were waiting, yet its message is handed out only when no
  // posted ones are left.
  EXPECT_EQ(std::vector<UINT>(got.begin(), got.begin() + 3), (std::vector<UINT>{WM_USER + 1, WM_USER + 2, WM_TIMER}));
  // A second one is allowed, since another 50 ms period may pass while the queue is being read.
  EXPECT_LT(std::count(got.begin(), got.end(), WM_TIMER), 3);  // not one per missed period
  DestroyWindow(w);                                            // its timer goes with it
  // Longer than one 50 ms period, so a timer that outlived its window would show up.
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
}

std::atomic<int> gTimerCalls{0};
// Without a window the system chooses the timer's id, so it is kept here for CountTimer to tell
// its own timer from others.
UINT_PTR gTimerId = 0;
void CALLBACK CountTimer(HWND, UINT msg, UINT_PTR id, DWORD) {
  if (msg == WM_TIMER && id == gTimerId) ++gTimerCalls;
}
std::atomic<int> gForgedCalls{0};
void CALLBACK ForgedTarget(HWND, UINT, UINT_PTR, DWORD) { ++gForgedCalls; }

TEST(TimerTest, TimerProcIsCalledOnlyForItsLiveTimer) {
  gTimerCalls = 0;
  gForgedCalls = 0;
  gTimerId = SetTimer(nullptr, 0, 10, CountTimer);
  ASSERT_NE(gTimerId, 0u);
  MSG msg;
  ASSERT_TRUE(NextMessage(&msg));
  ASSERT_EQ(msg.message, WM_TIMER);
  DispatchMessageW(&msg);
  EXPECT_EQ(gTimerCalls.load(), 1);
  KillTimer(nullptr, gTimerId);
  // Dispatches the same message again. It still carries the address of CountTimer, so this shows
  // that the timer must be alive for the call to be made.
  DispatchMessageW(&msg);  // the timer is gone
  EXPECT_EQ(gTimerCalls.load(), 1);

  // A posted WM_TIMER naming an arbitrary procedure calls nothing.
  PostThreadMessageW(GetCurrentThreadId(), WM_TIMER, 77, reinterpret_cast<LPARAM>(&ForgedTarget));
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  DispatchMessageW(&msg);
  // The message was well formed and named a real function, but no timer was ever set with it.
  EXPECT_EQ(gForgedCalls.load(), 0);
}

TEST(TimerTest, ATimerSetFromAnotherThreadWakesTheWindowsThread) {
  HWND w = MakeWindow(nullptr);
  std::thread setter([&] {
    // Gives the main thread time to block in GetMessageW, so that the timer has to wake a wait
    // already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    SetTimer(w, 2, 10, nullptr);
  });
  MSG msg;
  ASSERT_EQ(GetMessageW(&msg, nullptr, 0, 0), 1);  // blocks until the timer is due
  EXPECT_EQ(msg.message, WM_TIMER);
  EXPECT_EQ(msg.wParam, 2u);
  setter.join();
  KillTimer(w, 2);
  DestroyWindow(w);
}

enum class Wake { kPost, kSend, kEvent, kNothing };

TEST(MsgWaitTest, WakesOnPostSendAndEventAndTimesOut) {
  struct Case {
    const char* name;
    Wake wake;
    // Input is reported as WAIT_OBJECT_0 plus the number of handles. With one handle that is index
    // 1, while index 0 is the event itself.
    DWORD expected;
  };
  const Case cases[] = {{"post", Wake::kPost, WAIT_OBJECT_0 + 1},
                        {"send", Wake::kSend, WAIT_OBJECT_0 + 1},
                        {"event", Wake::kEvent, WAIT_OBJECT_0},
                        {"nothing", Wake::kNothing, WAIT_TIMEOUT}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handler h = [](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      return m == WM_USER + 1 ? 42 : uitest::Default(hw, m, w, l);
    };
    HWND w = MakeWindow(&h);
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    LRESULT sendResult = 0;
    std::thread other([&] {
      if (c.wake == Wake::kPost) PostMessageW(w, WM_USER + 2, 0, 0);
      if (c.wake == Wake::kSend) sendResult = SendMessageW(w, WM_USER + 1, 0, 0);
      if (c.wake == Wake::kEvent) SetEvent(event);
    });
    // The wait returns within the time-out, or at once for what arrived.
    const DWORD limit = c.wake == Wake::kNothing ? 50 : 10000;
    EXPECT_EQ(MsgWaitForMultipleObjects(1, &event, FALSE, limit, QS_ALLINPUT), c.expected);
    // A sent message ends the wait but is not yet handled. Without this the sending thread would
    // stay blocked in SendMessageW and the join below would never return.
    uitest::DrainQueue();  // handles the sent message
    other.join();
    if (c.wake == Wake::kSend) {
      // Read only after the join, which makes the other thread's write visible here.
      EXPECT_EQ(sendResult, 42);
    }
    CloseHandle(event);
    DestroyWindow(w);
  }
}

TEST(MsgWaitTest, ReportsOnlyInputThatArrivedSinceTheQueueWasRead) {
  HWND w1 = MakeWindow(nullptr);
  HWND w2 = MakeWindow(nullptr);
  PostMessageW(w1, WM_USER, 0, 0);
  MSG msg;
  // The filter for w2 leaves the message for w1 in the queue but marks it as seen, so the plain
  // wait below times out.
  EXPECT_FALSE(PeekMessageW(&msg, w2, 0, 0, PM_REMOVE));  // looks at the queue, takes nothing
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT), WAIT_TIMEOUT);
  // This flag makes input that was already seen count as well. With no handles, input is index 0.
  EXPECT_EQ(MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, MWMO_INPUTAVAILABLE), WAIT_OBJECT_0);
  // The wake mask: posted input does not end a wait for timers only.
  PostMessageW(w1, WM_USER, 0, 0);
  // The post is new, but it is not in the mask, so only a timer could have ended this wait.
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_TIMER), WAIT_TIMEOUT);
  SetTimer(w1, 1, 10, nullptr);
  EXPECT_EQ(MsgWaitForMultipleObjects(0, nullptr, FALSE, 10000, QS_TIMER), WAIT_OBJECT_0);
  uitest::DrainQueue();
  DestroyWindow(w1);
  DestroyWindow(w2);
  HANDLE bogus = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x7777));
  // A made-up handle makes the whole wait fail at once instead of being ignored.
  EXPECT_EQ(MsgWaitForMultipleObjects(1, &bogus, FALSE, 0, QS_ALLINPUT), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(MsgWaitTest, QueueStatusReportsWhatIsThereAndWhatIsNew) {
  HWND w = MakeWindow(nullptr);
  GetQueueStatus(QS_ALLINPUT);  // forget what came before
  PostMessageW(w, WM_USER, 0, 0);
  const DWORD first = GetQueueStatus(QS_ALLINPUT);
  // The high word tells what is in the queue, the low word what has arrived since the last call.
  // The second call therefore still finds the post in the high word but no longer in the low one.
  EXPECT_TRUE(HIWORD(first) & QS_POSTMESSAGE);
  EXPECT_TRUE(LOWORD(first) & QS_POSTMESSAGE);
  const DWORD second = GetQueueStatus(QS_ALLINPUT);
  EXPECT_TRUE(HIWORD(second) & QS_POSTMESSAGE);
  EXPECT_FALSE(LOWORD(second) & QS_POSTMESSAGE);
  uitest::DrainQueue();
  DestroyWindow(w);
}

// With 0 ms this asks for the state right now; a longer time waits for the descriptor to turn
// readable.
bool Readable(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, ms) == 1;
}

TEST(LoopHookTest, DescriptorSignalsInputAndPumpHandlesIt) {
  int handled = 0;
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1 || m == WM_TIMER) ++handled;
    return uitest::Default(hw, m, w, l);
  };
  HWND w = MakeWindow(&h);
  // Starts from an empty queue, since anything left over would make the descriptor readable from
  // the outset.
  uitest::DrainQueue();
  const int fd = win32ui::GetQueueWakeDescriptor();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd, 0));
  EXPECT_EQ(win32ui::GetNextTimerDelay(), INFINITE);

  // Joined at once, so the post is complete before the descriptor is examined, and it comes from
  // another thread as a real wake-up would.
  std::thread([&] { PostMessageW(w, WM_USER + 1, 0, 0); }).join();
  EXPECT_TRUE(Readable(fd, 10000));
  int code = -1;
  EXPECT_TRUE(win32ui::PumpPendingMessages(&code));
  EXPECT_EQ(handled, 1);
  EXPECT_FALSE(Readable(fd, 0));

  SetTimer(w, 3, 20, nullptr);
  // At most the full period of 20 ms, less whatever has passed since SetTimer; with no timer set
  // it was INFINITE.
  EXPECT_LE(win32ui::GetNextTimerDelay(), 20u);
  EXPECT_TRUE(Readable(fd, 10000));  // the timer came due
  EXPECT_TRUE(win32ui::PumpPendingMessages(&code));
  EXPECT_EQ(handled, 2);
  KillTimer(w, 3);
  EXPECT_FALSE(Readable(fd, 0));

  // A budget that runs out leaves the descriptor readable.
  for (int i = 0; i < 3; ++i) PostMessageW(w, WM_USER + 1, 0, 0);
  // A budget of 1 handles one of the three posts. The descriptor must stay readable, or an outer
  // loop would go to sleep on the other two.
  EXPECT_TRUE(win32ui::PumpPendingMessages(&code, 1));
  EXPECT_TRUE(Readable(fd, 0));
  EXPECT_TRUE(win32ui::PumpPendingMessages(&code));
  // One post and one timer tick from before, plus these three.
  EXPECT_EQ(handled, 5);

  PostQuitMessage(3);
  EXPECT_TRUE(Readable(fd, 0));
  // False tells the outer loop to end, and code receives the value given to PostQuitMessage.
  EXPECT_FALSE(win32ui::PumpPendingMessages(&code));
  EXPECT_EQ(code, 3);
  DestroyWindow(w);
}

}  // namespace
