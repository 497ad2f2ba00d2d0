/*
 * Runs one worker thread that waits on an array of events and turns each wake-up into a virtual
 * call. Start makes the events and the thread, SignalEvent and RequestStop set events, and Loop
 * answers them on the worker. One mutex covers the handles and finished_, and the waits are made
 * with it released. The handles outlive the worker's loop: Stop or a later Start closes them once
 * the thread has ended.
 */
#include "EventDrivenThread.h"

#include <win32/handle.h>
#include <win32/ids.h>
#include <win32/sync.h>
#include <win32/thread.h>
#include <win32/tick.h>
#include <win32/error.h>
#include <win32ui/messages.h>

#include <cstdio>

// Slot 0 is the stop event, hence one more than the derived class asks for: 2 own events give a
// count of 3 and valid indexes 1 and 2.
CEventDrivenThread::CEventDrivenThread(int ownEventCount, DWORD timeout)
    : m_eventCount(ownEventCount + 1), m_timeout(timeout) {}

// Returns at once if a derived destructor has stopped the worker, since CloseHandles left
// m_hThread null.
CEventDrivenThread::~CEventDrivenThread() { Stop(500); }

bool CEventDrivenThread::IsRunning() const {
  std::lock_guard<std::mutex> guard(lock_);
  return m_hThread != nullptr && !finished_;
}

bool CEventDrivenThread::Start() {
  std::unique_lock<std::mutex> guard(lock_);
  if (m_hThread != nullptr) {
    if (!finished_) {
      // The mutex is not recursive, so it is released before a hook that may call back into this
      // object.
      guard.unlock();
      OnStartWhileRunning();
      return false;
    }
    // A worker that left its loop is about to return: let it, then start
    // afresh rather than mistake it for a running one.
    HANDLE old = m_hThread;
    guard.unlock();
    WaitForSingleObject(old, INFINITE);
    guard.lock();
    CloseHandles();
  }
  // Filled with nulls first, so that after a failed CreateEventW the cleanup skips the slots not
  // yet made.
  m_events.assign(static_cast<size_t>(m_eventCount), nullptr);
  for (HANDLE& event : m_events) {
    event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) {
      CloseHandles();
      return false;
    }
  }
  finished_ = false;
  // Clears what an earlier forced stop left behind; otherwise the new worker would give up at its
  // first check.
  forced_ = false;
  // The worker's first step takes the lock, so it sees m_hThread set.
  m_hThread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, &ThreadProc, this, 0, &m_threadId));
  if (m_hThread == nullptr) {
    CloseHandles();
    return false;
  }
  return true;
}

void CEventDrivenThread::SignalEvent(int index) {
  // Held across SetEvent too, so the handle cannot be closed between the check and its use.
  std::lock_guard<std::mutex> guard(lock_);
  if (m_hThread == nullptr || index < 1 || index >= m_eventCount) return;
  SetEvent(m_events[static_cast<size_t>(index)]);
}

void CEventDrivenThread::RequestStop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (m_hThread != nullptr) SetEvent(m_events[0]);
}

BOOL CEventDrivenThread::Stop(DWORD timeout) {
  std::unique_lock<std::mutex> guard(lock_);
  if (m_hThread == nullptr) return 0;
  if (GetCurrentThreadId() == m_threadId) {
    SetEvent(m_events[0]);
    return 0;
  }
  SetEvent(m_events[0]);
  // Kept locally because m_hThread may change once the lock is released. Waiting with the lock
  // held would deadlock: the worker needs it to set finished_.
  HANDLE thread = m_hThread;
  guard.unlock();
  if (!WaitPumping(thread, timeout)) {
    // Set before the hook runs, so a worker released by the hook already finds IsStopForced()
    // true.
    forced_ = true;
    OnForcedStop();
    WaitPumping(thread, INFINITE);
  }
  guard.lock();
  // A Start meanwhile may already have cleared this worker away.
  return m_hThread == thread ? CloseHandles() : TRUE;
}

bool CEventDrivenThread::WaitPumping(HANDLE thread, DWORD timeout) {
  const DWORD start = GetTickCount();
  bool quit = false;
  int quitCode = 0;
  bool ended = false;
  for (;;) {
    DWORD left = INFINITE;
    if (timeout != INFINITE) {
      // Unsigned subtraction survives the tick counter's wrap: from 0xFFFFFFF0 to 0x10 is 32 ms.
      // With a time-out of 500 and 120 spent, 380 remain.
      const DWORD spent = GetTickCount() - start;
      left = spent >= timeout ? 0 : timeout - spent;
    }
    const DWORD r = MsgWaitForMultipleObjects(1, &thread, FALSE, left, QS_ALLINPUT);
    // One past the single handle means that messages are waiting; any other result ends the wait.
    if (r != WAIT_OBJECT_0 + 1) {
      ended = r == WAIT_OBJECT_0;  // else the time-out (or a bad handle)
      break;
    }
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // Only noted here, while the queue is drained further. Posting it again inside the loop
        // would keep waking the wait.
        quit = true;
        quitCode = static_cast<int>(msg.wParam);
        continue;
      }
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  // The quit belongs to the caller's own loop.
  if (quit) PostQuitMessage(quitCode);
  return ended;
}

BOOL CEventDrivenThread::CloseHandles() {
  for (HANDLE event : m_events)
    if (event != nullptr) CloseHandle(event);
  m_events.clear();
  BOOL closed = 0;
  if (m_hThread != nullptr) closed = CloseHandle(m_hThread);
  m_hThread = nullptr;
  m_threadId = 0;
  finished_ = false;
  return closed;
}

unsigned __stdcall CEventDrivenThread::ThreadProc(void* self) {
  if (self == nullptr) return 0xFFFFFFFFu;
  static_cast<CEventDrivenThread*>(self)->Loop();
  return 0;
}

void CEventDrivenThread::Loop() {
  std::vector<HANDLE> events;
  {
    std::lock_guard<std::mutex> guard(lock_);
    // A private copy lets the worker wait without the lock, which SignalEvent and Stop need
    // meanwhile.
    events = m_events;  // stay open until the worker has ended
  }
  if (OnThreadStart() == 0) {
    for (;;) {
      // With several events set, the lowest index is returned, so a stop goes ahead of the others,
      // which stay set for the next round.
      const DWORD r = WaitForMultipleObjects(static_cast<DWORD>(events.size()), events.data(), FALSE, m_timeout);
      if (r == WAIT_TIMEOUT) {
        OnWaitTimeout();
      } else if (r == WAIT_OBJECT_0) {
        if (OnStopSignalled() == 0) break;
        OnThreadStart();
      } else if (r > WAIT_OBJECT_0 && r < WAIT_OBJECT_0 + events.size()) {
        OnEvent(static_cast<int>(r - WAIT_OBJECT_0));
      } else {
        // Our own handles cannot go bad while we run; waiting again would
        // only spin.
        std::fprintf(stderr, "worker: wait failed (%u, error %u); ending\n", r, GetLastError());
        break;
      }
    }
  }
  // Also reached when OnThreadStart refuses. The handles are left open, as this thread is still
  // running on one of them.
  std::lock_guard<std::mutex> guard(lock_);
  finished_ = true;
}
