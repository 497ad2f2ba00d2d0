/*
 * Drives CWindowImpl windows through their message maps, once on a worker thread that answers sent
 * commands and then on the test's own thread with posted events. In the first test the worker
 * creates the window, waits on an event and its message queue together, and destroys the window
 * once the main thread sets a flag. The main thread has to wait for the ready event before it uses
 * the window, and has to join the worker before it checks the teardown.
 */
#include <gtest/gtest.h>

#include <win32/error.h>
#include <win32/ids.h>
#include <win32/sync.h>
#include <win32ui/window_impl.h>

#include <atomic>
#include <thread>

namespace {

constexpr UINT kCommand = WM_APP + 0x200;
constexpr UINT kEvent = WM_APP + 0x100;

// A job in the engine's manner: a message-only window on a worker thread,
// commands by SendMessage, a loop over MsgWaitForMultipleObjects.
class Job : public CWindowImpl<Job> {
 public:
  DECLARE_WND_CLASS(u"WindowImplTest.Job")
  BEGIN_MSG_MAP(Job)
  MESSAGE_HANDLER(kCommand, OnCommand)
  MESSAGE_RANGE_HANDLER(kCommand + 1, kCommand + 2, OnRange)
  END_MSG_MAP()

  LRESULT OnCommand(UINT, WPARAM wParam, LPARAM, BOOL&) {
    commandThread = GetCurrentThreadId();
    return static_cast<LRESULT>(wParam) + 1;
  }
  // For kCommand + 2 the 77 is discarded: bHandled is FALSE, so the message goes on to the default
  // procedure and the sender gets that procedure's 0.
  LRESULT OnRange(UINT msg, WPARAM, LPARAM, BOOL& bHandled) {
    bHandled = msg == kCommand + 1;  // the other one goes to DefWindowProc
    return 77;
  }
  void OnFinalMessage(HWND) override { finalMessages++; }

  std::atomic<DWORD> commandThread{0};
  std::atomic<int> finalMessages{0};
};

TEST(WindowImplTest, AJobWindowOnAWorkerThreadTakesSentCommands) {
  Job job;
  HANDLE ready = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  // Auto-reset, so the wait that returns for it also clears it and one SetEvent counts once. Left
  // signalled, it would satisfy each wait at once and no timeout would be counted.
  HANDLE graphEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  std::atomic<bool> stop{false};
  std::atomic<int> timeouts{0};
  std::atomic<int> graphEvents{0};
  DWORD workerId = 0;
  std::thread worker([&] {
    workerId = GetCurrentThreadId();
    job.Create(HWND_MESSAGE, CWindow::rcDefault, u"WindowImplTest Job", 0x56000000);
    // Both workerId and m_hWnd are written before this point, and the main thread reads them only
    // after its wait on ready returns.
    SetEvent(ready);
    while (!stop) {
      // With one handle, WAIT_OBJECT_0 means graphEvent and WAIT_OBJECT_0 + 1 means queue input.
      // The 50 ms limit also bounds how long an idle loop takes to notice stop.
      const DWORD r = MsgWaitForMultipleObjects(1, &graphEvent, FALSE, 50, QS_ALLINPUT);
      if (r == WAIT_OBJECT_0 + 1) {
        MSG msg;
        // Messages sent from another thread are delivered inside PeekMessageW, not returned by it,
        // so this call is needed even when nothing was posted.
        while (PeekMessageW(&msg, job.m_hWnd, 0, 0, PM_REMOVE)) {
          TranslateMessage(&msg);
          DispatchMessageW(&msg);
        }
      } else if (r == WAIT_TIMEOUT) {
        ++timeouts;
      } else if (r == WAIT_OBJECT_0) {
        ++graphEvents;
      }
    }
    // Has to run here, because only the thread that owns a window can destroy it.
    job.DestroyWindow();
  });
  WaitForSingleObject(ready, INFINITE);
  ASSERT_NE(job.m_hWnd, nullptr);
  EXPECT_EQ(GetWindowLongPtrW(job.m_hWnd, GWL_STYLE), 0x56000000);
  EXPECT_EQ(job.SendMessage(kCommand, 41), 42);
  EXPECT_EQ(job.commandThread.load(), workerId);
  EXPECT_EQ(job.SendMessage(kCommand + 1), 77);
  EXPECT_EQ(job.SendMessage(kCommand + 2), 0);  // not handled: DefWindowProc
  WCHAR text[32];
  // The title has 18 characters; the terminator is not counted.
  EXPECT_EQ(job.SendMessage(WM_GETTEXT, 32, reinterpret_cast<LPARAM>(text)), 18);
  SetEvent(graphEvent);
  while (graphEvents == 0 || timeouts == 0) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Copied now because m_hWnd is null once the worker has destroyed the window.
  const HWND hwnd = job.m_hWnd;
  stop = true;
  worker.join();
  EXPECT_EQ(job.m_hWnd, nullptr);
  EXPECT_EQ(job.finalMessages.load(), 1);
  EXPECT_FALSE(IsWindow(hwnd));
  SetLastError(0);
  EXPECT_EQ(SendMessageW(hwnd, kCommand, 0, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  CloseHandle(ready);
  CloseHandle(graphEvent);
}

// A publisher in the engine's manner: events posted by other threads reach
// the window on its own thread in posting order.
class Publisher : public CWindowImpl<Publisher> {
 public:
  BEGIN_MSG_MAP(Publisher)
  MESSAGE_HANDLER(kEvent, OnEvent)
  END_MSG_MAP()
  LRESULT OnEvent(UINT, WPARAM wParam, LPARAM, BOOL&) {
    seen.push_back(static_cast<int>(wParam));
    return 0;
  }
  // Needs no lock: OnEvent runs on the thread that pumps the window, and the posting thread does
  // not touch it.
  std::vector<int> seen;
};

TEST(WindowImplTest, PostedEventsArriveInOrderAndDieWithTheWindow) {
  Publisher publisher;
  ASSERT_NE(publisher.Create(HWND_MESSAGE), nullptr);
  // Joining first puts all five events in the queue before the loop below starts, so it cannot run
  // dry early.
  std::thread([&] {
    for (int i = 0; i < 5; ++i) publisher.PostMessage(kEvent, static_cast<WPARAM>(i));
  }).join();
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(publisher.seen, (std::vector<int>{0, 1, 2, 3, 4}));

  publisher.PostMessage(kEvent, 9);
  EXPECT_TRUE(publisher.DestroyWindow());
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
  EXPECT_EQ(publisher.seen.size(), 5u);  // the queued event was never delivered

  // The class stays registered: a second window of the class works.
  Publisher second;
  EXPECT_NE(second.Create(HWND_MESSAGE), nullptr);
}

TEST(WindowImplTest, AnObjectDestroyedFirstTakesItsWindowAlong) {
  HWND hwnd = nullptr;
  {
    // There is no DestroyWindow call: p leaving its scope has to end the window, so the handle is
    // kept outside the block.
    Publisher p;
    hwnd = p.Create(HWND_MESSAGE);
    ASSERT_NE(hwnd, nullptr);
  }
  EXPECT_FALSE(IsWindow(hwnd));
}

}  // namespace
