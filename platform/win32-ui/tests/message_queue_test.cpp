/*
 * Checks the order and lifetime rules of window messages: posting, sending between threads,
 * quitting, timeouts, and what becomes of waiting messages when a window or its thread ends. Where
 * the order matters, a test holds the receiving thread inside a handler or leaves its queue
 * unpumped, waits until the sender is blocked, and only then lets things go on, so the outcome
 * does not hang on timing. A handler runs on the thread that owns the window, so data it shares
 * with another thread is atomic, locked or read after a join.
 */
#include <gtest/gtest.h>

#include <win32/error.h>
#include <win32/sync.h>

#include "ui_test_support.h"

#include <mutex>

using uitest::Handler;
using uitest::MakeWindow;
using uitest::WindowThread;

namespace {

// This lies between WM_USER and 0xC000, so the Recorder lists the gate message along with the
// others.
constexpr UINT kGate = WM_APP + 1;

// Records the messages a window gets from WM_USER up; kGate blocks until
// the gate event is set.
struct Recorder {
  std::mutex lock;
  std::vector<UINT> seen;
  // A manual-reset event: once set it stays set, so a later gate message would pass straight
  // through.
  HANDLE gate = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> inGate{false};
  ~Recorder() { CloseHandle(gate); }

  // The handler keeps a bare this, so the Recorder must outlive the window using it. The tests
  // declare it before the WindowThread, which makes it the last to be destroyed.
  Handler MakeHandler() {
    return [this](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
      // System messages lie below this range and registered ones start at 0xC000, so neither
      // disturbs the expected lists.
      if (m >= WM_USER && m < 0xC000) {
        std::lock_guard<std::mutex> guard(lock);
        seen.push_back(m);
      }
      // The lock is already released here. Waiting with it held would block Seen() for as long as
      // the gate is shut.
      if (m == kGate) {
        inGate = true;
        WaitForSingleObject(gate, INFINITE);
      }
      return uitest::Default(h, m, w, l);
    };
  }
  std::vector<UINT> Seen() {
    std::lock_guard<std::mutex> guard(lock);
    return seen;
  }
};

TEST(MessageQueueTest, SentMessagesGoBeforePostedOnesAndPostedKeepTheirOrder) {
  Recorder rec;
  WindowThread target(rec.MakeHandler());
  ASSERT_TRUE(PostMessageW(target.hwnd(), kGate, 0, 0));
  ASSERT_TRUE(uitest::WaitUntilBlocked(target.threadId()));
  // The target is held in the gate, so these three are all queued before it can take the next
  // message.
  for (UINT m : {WM_USER + 1, WM_USER + 2, WM_USER + 3}) ASSERT_TRUE(PostMessageW(target.hwnd(), m, 0, 0));
  std::atomic<DWORD> senderTid{0};
  std::thread sender([&] {
    senderTid = GetCurrentThreadId();
    SendMessageW(target.hwnd(), WM_USER + 9, 0, 0);
  });
  while (senderTid == 0) std::this_thread::yield();
  // Once the sender is blocked, its message is known to be waiting. It came after the three posted
  // ones and must still be handled first.
  ASSERT_TRUE(uitest::WaitUntilBlocked(senderTid));
  SetEvent(rec.gate);
  sender.join();
  // The sender returns as soon as its own message is handled, with the posted ones perhaps still
  // queued. Blocking again means that the target has emptied its queue.
  ASSERT_TRUE(uitest::WaitUntilBlocked(target.threadId()));
  EXPECT_EQ(rec.Seen(), (std::vector<UINT>{kGate, WM_USER + 9, WM_USER + 1, WM_USER + 2, WM_USER + 3}));
}

TEST(MessageQueueTest, QuitComesOnceNoPostedMessageIsLeft) {
  HWND w = MakeWindow(nullptr);
  ASSERT_NE(w, nullptr);
  PostMessageW(w, WM_USER + 1, 0, 0);
  // Quit is a state of the queue and not an entry in it, so the message posted after this call is
  // still delivered before WM_QUIT.
  PostQuitMessage(7);
  PostMessageW(w, WM_USER + 2, 0, 0);
  std::vector<UINT> got;
  MSG msg;
  BOOL r;
  while ((r = GetMessageW(&msg, nullptr, 0, 0)) > 0) got.push_back(msg.message);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 7u);
  EXPECT_EQ(got, (std::vector<UINT>{WM_USER + 1, WM_USER + 2}));
  EXPECT_FALSE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));  // quit is taken once
  DestroyWindow(w);
}

TEST(MessageQueueTest, PeekFiltersByWindowAndRange) {
  struct Case {
    const char* name;
    // The value 2 is passed on as the window handle -1, which picks messages that have no window.
    // A range of 0 to 0 means no range.
    int filter;  // 0 none, 1 first window, 2 thread messages only
    UINT first, last;
    std::vector<UINT> expected;
  };
  const Case cases[] = {
      {"everything", 0, 0, 0, {0x401, 0x402, 0x403, 0x404}},
      {"one window", 1, 0, 0, {0x401, 0x404}},
      {"thread messages", 2, 0, 0, {0x403}},
      {"range", 0, 0x402, 0x403, {0x402, 0x403}},
      {"window and range", 1, 0x402, 0x404, {0x404}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND w1 = MakeWindow(nullptr);
    HWND w2 = MakeWindow(nullptr);
    PostMessageW(w1, 0x401, 0, 0);
    PostMessageW(w2, 0x402, 0, 0);
    PostThreadMessageW(GetCurrentThreadId(), 0x403, 0, 0);
    PostMessageW(w1, 0x404, 0, 0);
    HWND filter = c.filter == 0 ? nullptr : c.filter == 1 ? w1 : reinterpret_cast<HWND>(static_cast<intptr_t>(-1));
    std::vector<UINT> got;
    MSG msg;
    // A look without removal must agree with the case and leave the message in place, so the loop
    // below still finds the whole list.
    ASSERT_EQ(PeekMessageW(&msg, filter, c.first, c.last, PM_NOREMOVE), !c.expected.empty());
    while (PeekMessageW(&msg, filter, c.first, c.last, PM_REMOVE)) got.push_back(msg.message);
    EXPECT_EQ(got, c.expected);
    // The filter leaves other messages behind, and the thread's queue lives on into the next case,
    // so they are cleared here.
    uitest::DrainQueue();
    DestroyWindow(w1);
    DestroyWindow(w2);
  }
}

TEST(MessageQueueTest, PeekOfAnotherThreadsWindowFails) {
  WindowThread other(nullptr);
  MSG msg;
  EXPECT_FALSE(PeekMessageW(&msg, other.hwnd(), 0, 0, PM_REMOVE));
  // GetMessageW answers -1 for an error, apart from the 0 for WM_QUIT. That is why the message
  // loops here test for > 0 and not for nonzero.
  EXPECT_EQ(GetMessageW(&msg, other.hwnd(), 0, 0), -1);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST(MessageQueueTest, DestroyDropsQueuedMessagesAndFailsWaitingSenders) {
  std::vector<UINT> lifecycle;
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_DESTROY || m == WM_NCDESTROY) lifecycle.push_back(m);
    return uitest::Default(hw, m, w, l);
  };
  HWND doomed = MakeWindow(&h);
  HWND other = MakeWindow(nullptr);
  for (UINT m : {WM_USER + 1, WM_USER + 2}) PostMessageW(doomed, m, 0, 0);
  PostMessageW(other, WM_USER + 3, 0, 0);

  std::atomic<DWORD> senderTid{0};
  // Starts at a value other than the expected 0, so that the check shows the send did return and
  // set it.
  LRESULT sendResult = -1;
  DWORD sendError = 0;
  std::thread sender([&] {
    senderTid = GetCurrentThreadId();
    sendResult = SendMessageW(doomed, WM_USER + 4, 0, 0);
    sendError = GetLastError();
  });
  while (senderTid == 0) std::this_thread::yield();
  ASSERT_TRUE(uitest::WaitUntilBlocked(senderTid));
  // This thread owns doomed and has not pumped since the send, so the sender is still waiting.
  // Destroying the window has to release it, or the join below would never end.
  ASSERT_TRUE(DestroyWindow(doomed));
  sender.join();
  EXPECT_EQ(sendResult, 0);
  EXPECT_EQ(sendError, ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_EQ(lifecycle, (std::vector<UINT>{WM_DESTROY, WM_NCDESTROY}));

  MSG msg;
  std::vector<UINT> left;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) left.push_back(msg.message);
  // Only the messages of the destroyed window are dropped; those of other windows on the same
  // thread stay queued.
  EXPECT_EQ(left, std::vector<UINT>{WM_USER + 3});

  EXPECT_FALSE(IsWindow(doomed));
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(doomed, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  SetLastError(0);
  EXPECT_EQ(SendMessageW(doomed, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  DestroyWindow(other);
}

TEST(MessageQueueTest, CrossThreadSendRunsOnTheWindowsThreadAndReturnsTheResult) {
  std::atomic<DWORD> handlerTid{0};
  std::atomic<BOOL> inSend{FALSE};
  WindowThread target([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) {
      handlerTid = GetCurrentThreadId();
      inSend = InSendMessage();
      return static_cast<LRESULT>(w * 2 + l);
    }
    return uitest::Default(h, m, w, l);
  });
  // 20 * 2 + 1 = 41, so both parameters and the result made it across the threads.
  EXPECT_EQ(SendMessageW(target.hwnd(), WM_USER + 1, 20, 1), 41);
  EXPECT_EQ(handlerTid.load(), target.threadId());
  EXPECT_TRUE(inSend.load());

  // Starts as TRUE so that the handler has to run and write FALSE. InSendMessage is true only for
  // a message sent by another thread.
  BOOL sameThreadInSend = TRUE;
  Handler own = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 1) sameThreadInSend = InSendMessage();
    return uitest::Default(h, m, w, l);
  };
  HWND mine = MakeWindow(&own);
  SendMessageW(mine, WM_USER + 1, 0, 0);
  EXPECT_FALSE(sameThreadInSend);
  DestroyWindow(mine);
}

TEST(MessageQueueTest, ThreadsSendingToEachOtherDoNotDeadlock) {
  // A handler that sends back to the other thread's window: A -> B -> A -> ...
  constexpr UINT kPing = WM_USER + 20;
  std::atomic<HWND> mineHandle{nullptr};
  std::atomic<HWND> otherHandle{nullptr};
  Handler own = [&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kPing) return w == 0 ? 0 : SendMessageW(otherHandle.load(), kPing, w - 1, 0) + 1;
    return uitest::Default(h, m, w, l);
  };
  HWND mine = MakeWindow(&own);
  mineHandle = mine;
  WindowThread other([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == kPing) return w == 0 ? 0 : SendMessageW(mineHandle.load(), kPing, w - 1, 0) + 1;
    return uitest::Default(h, m, w, l);
  });
  // Both handles must be set before the first ping, since each handler sends to the other one's
  // window.
  otherHandle = other.hwnd();
  // Each hop sends one less and adds 1 on the way back: 11 goes to the other thread, 10 comes back
  // here, and so on down to 0, which answers 0, giving 11. It works only if a thread waiting in
  // SendMessageW still handles messages sent to it.
  EXPECT_EQ(SendMessageW(other.hwnd(), kPing, 11, 0), 11);
  DestroyWindow(mine);
}

TEST(MessageQueueTest, SendToAWindowWhoseThreadEndedFails) {
  HWND orphan = nullptr;
  // The thread ends without destroying its window. After the join the handle is known to be stale.
  std::thread([&] { orphan = MakeWindow(nullptr); }).join();
  ASSERT_NE(orphan, nullptr);
  EXPECT_FALSE(IsWindow(orphan));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(orphan, WM_USER, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_FALSE(PostMessageW(orphan, WM_USER, 0, 0));
}

TEST(MessageQueueTest, ASendWaitingWhenTheThreadEndsFails) {
  Recorder rec;
  // The loop ends after the gate message.
  std::atomic<WindowThread*> self{nullptr};
  Handler base = rec.MakeHandler();
  auto target = std::make_unique<WindowThread>([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    const LRESULT r = base(h, m, w, l);
    if (m == kGate) self.load()->stop = true;
    return r;
  });
  // The handler reaches its own WindowThread through self, which can be set only once the object
  // exists. This has to happen before the gate message is posted, as the handler uses the pointer
  // unchecked.
  self = target.get();
  ASSERT_TRUE(PostMessageW(target->hwnd(), kGate, 0, 0));
  ASSERT_TRUE(uitest::WaitUntilBlocked(target->threadId()));
  std::atomic<DWORD> senderTid{0};
  LRESULT result = -1;
  DWORD error = 0;
  std::thread sender([&] {
    senderTid = GetCurrentThreadId();
    result = SendMessageW(target->hwnd(), WM_USER + 5, 0, 0);
    error = GetLastError();
  });
  while (senderTid == 0) std::this_thread::yield();
  // With the sender blocked before the gate opens, its message is waiting when the handler sets
  // stop, so the loop ends with the send unanswered.
  ASSERT_TRUE(uitest::WaitUntilBlocked(senderTid));
  SetEvent(rec.gate);
  sender.join();
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
  // The waiting message never reached the handler; the sender was released by the end of the
  // thread.
  EXPECT_EQ(rec.Seen(), std::vector<UINT>{kGate});
}

TEST(MessageQueueTest, TenThreadsPostingLoseNothingAndKeepTheirOrder) {
  constexpr int kThreads = 10;
  constexpr int kEach = 2000;
  std::vector<int> next(kThreads, 0);
  int received = 0;
  bool inOrder = true;
  Handler h = [&](HWND hw, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 7) {
      // wParam is the poster and lParam its running number, so a lost or swapped message shows as
      // a gap. The order between different posters is left open. The window belongs to this
      // thread, so these counters need no lock.
      inOrder = inOrder && l == next[w];
      next[w] = static_cast<int>(l) + 1;
      ++received;
    }
    return uitest::Default(hw, m, w, l);
  };
  HWND sink = MakeWindow(&h);
  std::vector<std::thread> posters;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if (!PostMessageW(sink, WM_USER + 7, static_cast<WPARAM>(t), i)) ++failures;
      }
    });
  }
  MSG msg;
  // A failed post would keep received below 20000, so failures is looked at between messages as
  // well.
  while (received < kThreads * kEach && failures == 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
    DispatchMessageW(&msg);
  }
  for (auto& p : posters) p.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(received, kThreads * kEach);
  EXPECT_TRUE(inOrder);
  DestroyWindow(sink);
}

TEST(MessageQueueTest, SendTimeoutGivesUpAndReplyMessageReleasesTheSenderEarly) {
  Recorder rec;
  HANDLE finish = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  Handler base = rec.MakeHandler();
  WindowThread target([&](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
    if (m == WM_USER + 30) {
      ReplyMessage(7);
      EXPECT_FALSE(ReplyMessage(8));  // only the first reply counts
      WaitForSingleObject(finish, INFINITE);
      return 9;
    }
    return base(h, m, w, l);
  });
  ASSERT_TRUE(PostMessageW(target.hwnd(), kGate, 0, 0));
  ASSERT_TRUE(uitest::WaitUntilBlocked(target.threadId()));
  DWORD_PTR result = 123;
  SetLastError(0);
  // The gate still holds the target, so nobody can take this message within the 50 ms.
  EXPECT_FALSE(SendMessageTimeoutW(target.hwnd(), WM_USER + 31, 0, 0, SMTO_NORMAL, 50, &result));
  EXPECT_EQ(GetLastError(), ERROR_TIMEOUT);
  SetEvent(rec.gate);

  // The answer is the 7 from ReplyMessage, not the 9 the handler returns later. finish is set only
  // after this call, so a send that waited for the handler's return would hang here.
  EXPECT_EQ(SendMessageW(target.hwnd(), WM_USER + 30, 0, 0), 7);  // while the handler still runs
  SetEvent(finish);
  // The target can take this message only after it has left the wait on finish, so a success also
  // means that the event can be closed below.
  EXPECT_TRUE(SendMessageTimeoutW(target.hwnd(), WM_USER + 32, 0, 0, SMTO_NORMAL, 10000, &result));
  EXPECT_FALSE(ReplyMessage(1));  // not inside a sent message
  CloseHandle(finish);
}

TEST(MessageQueueTest, PostThreadMessageNeedsALiveQueue) {
  DWORD ended = 0;
  std::thread([&] {
    ended = GetCurrentThreadId();
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);  // makes the queue
  }).join();
  SetLastError(0);
  EXPECT_FALSE(PostThreadMessageW(ended, WM_USER, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_THREAD_ID);

  // Posted to the thread and not to a window, so it comes out with a null hwnd and its parameters
  // unchanged.
  ASSERT_TRUE(PostThreadMessageW(GetCurrentThreadId(), WM_USER + 2, 5, 6));
  MSG msg;
  ASSERT_TRUE(PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.hwnd, nullptr);
  EXPECT_EQ(msg.message, WM_USER + 2);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_EQ(msg.lParam, 6);
}

TEST(MessageQueueTest, RegisteredMessagesShareANumberPerName) {
  const UINT a = RegisterWindowMessageW(u"Ravelin.TestMessage");
  EXPECT_GE(a, 0xC000u);
  // Names are compared without regard to case, so this spelling gets the same number.
  EXPECT_EQ(RegisterWindowMessageW(u"ravelin.testmessage"), a);
  EXPECT_NE(RegisterWindowMessageW(u"Ravelin.OtherMessage"), a);
  EXPECT_EQ(RegisterWindowMessageW(u""), 0u);
  EXPECT_EQ(RegisterWindowMessageW(nullptr), 0u);
}

}  // namespace
