/*
 * Takes messages from the calling thread's queue and passes them to window procedures. Peek first
 * handles messages sent from elsewhere, then looks for a posted message, a pending quit and a due
 * timer, in that order. PeekMessageW does this once, while GetMessageW repeats it and waits in
 * between. GetQueueStatus reports what is there without taking it.
 */
#include <win32/error.h>
#include <win32/tick.h>
#include <win32ui/messages.h>

#include "window_table.h"

namespace win32ui {

namespace {

const HWND kThreadMessagesOnly = reinterpret_cast<HWND>(static_cast<intptr_t>(-1));

// Two zeros mean no filter; otherwise both ends are included.
bool InRange(UINT message, UINT first, UINT last) {
  return (first == 0 && last == 0) || (message >= first && message <= last);
}

// A window filter must name a window of the calling thread.
bool FilterValid(ThreadQueue& queue, HWND filter) {
  if (filter == nullptr || filter == kThreadMessagesOnly) return true;
  auto window = LookupWindow(filter);
  if (window && window->queue.get() == &queue) return true;
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return false;
}

bool Peek(ThreadQueue& queue, MSG* out, HWND filter, UINT first, UINT last, bool remove) {
  {
    // Cleared before the search, so that a message arriving during it leaves its mark instead of
    // having it wiped afterwards.
    std::lock_guard<std::mutex> guard(queue.lock);
    queue.ClearChangedLocked();
  }
  // Must run without queue.lock: it takes that lock itself, and the window procedures it calls may
  // post or send in turn.
  HandleIncomingSends(queue);
  std::lock_guard<std::mutex> guard(queue.lock);
  auto& posted = queue.posted;
  for (auto it = posted.begin(); it != posted.end();) {
    if (it->hwnd != nullptr && !PeekWindow(it->hwnd)) {
      it = posted.erase(it);  // for a window that is gone
      continue;
    }
    if (MatchesWindowFilter(it->hwnd, filter) && InRange(it->message, first, last)) {
      *out = *it;
      // Erasing invalidates the iterator, so the copy is made before and the loop is left right
      // after.
      if (remove) posted.erase(it);
      queue.UpdateLocked(0);
      return true;
    }
    ++it;
  }
  queue.UpdateLocked(0);
  // Quit is a flag, not a queued message, so matching posted messages come out first. The window
  // filter does not hide it, but a message range without WM_QUIT does, and then it stays pending.
  if (queue.quitPosted && InRange(WM_QUIT, first, last)) {
    *out = MSG{};
    out->message = WM_QUIT;
    out->wParam = static_cast<WPARAM>(static_cast<intptr_t>(queue.quitCode));
    out->time = MessageTime();
    if (remove) {
      queue.quitPosted = false;
      queue.UpdateLocked(0);
    }
    return true;
  }
  return TakeTimerMessageLocked(queue, filter, first, last, remove, out);
}

}  // namespace

}  // namespace win32ui

BOOL PeekMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax, UINT wRemoveMsg) {
  auto queue = win32ui::CurrentQueue();
  if (lpMsg == nullptr || !queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!win32ui::FilterValid(*queue, hWnd)) return FALSE;
  return win32ui::Peek(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, (wRemoveMsg & PM_REMOVE) != 0) ? TRUE : FALSE;
}

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  auto queue = win32ui::CurrentQueue();
  if (lpMsg == nullptr || !queue) {
    SetLastError(ERROR_INVALID_PARAMETER);
    // -1 is nonzero, so a loop that only tests for zero would take this failure for a message.
    return -1;
  }
  if (!win32ui::FilterValid(*queue, hWnd)) return -1;
  while (!win32ui::Peek(*queue, lpMsg, hWnd, wMsgFilterMin, wMsgFilterMax, true)) {
    win32ui::WaitForQueue(*queue, {}, false, INFINITE, QS_ALLINPUT, false);
  }
  // Zero ends the caller's loop, whether WM_QUIT came from the quit flag or was posted as an
  // ordinary message.
  return lpMsg->message == WM_QUIT ? 0 : 1;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (lpMsg->message == WM_TIMER && lpMsg->lParam != 0) {
    // Only the procedure of a live timer: a posted WM_TIMER must not be
    // able to make this thread call an address of the poster's choosing.
    auto proc = reinterpret_cast<TIMERPROC>(lpMsg->lParam);
    if (win32ui::IsLiveTimerProc(lpMsg->hwnd, lpMsg->wParam, proc)) {
      proc(lpMsg->hwnd, WM_TIMER, lpMsg->wParam, GetTickCount());
    }
    return 0;
  }
  if (lpMsg->hwnd == nullptr) return 0;
  auto window = win32ui::LookupWindow(lpMsg->hwnd);
  if (!window) return 0;
  // A window procedure runs only on the thread that owns the window.
  if (window->remote || window->queue != win32ui::CurrentQueueIfAny()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  return win32ui::CallProcedure(*window, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

DWORD GetQueueStatus(UINT flags) {
  auto queue = win32ui::CurrentQueue();
  if (!queue) return 0;
  std::lock_guard<std::mutex> guard(queue->lock);
  const auto now = win32ui::Clock::now();
  win32ui::Clock::time_point next;
  if (win32ui::AnnounceDueTimersLocked(*queue, now, &next)) queue->UpdateLocked(QS_TIMER);
  DWORD present = 0;
  if (!queue->posted.empty() || queue->quitPosted) present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!queue->sent.empty()) present |= QS_SENDMESSAGE;
  for (const auto& t : queue->timers) {
    if (t.due <= now) present |= QS_TIMER;
  }
  DWORD changed = 0;
  {
    // The changed bits are guarded by the wait lock, not by the queue's lock, so both are held
    // here, the queue's first.
    std::lock_guard<std::mutex> waitGuard(win32::WaitLock());
    changed = queue->signal->changed & win32ui::kPublicBits;
  }
  queue->ClearChangedLocked();
  // The high word tells what is waiting, the low word what is new since the bits were last
  // cleared. With flags 8, a message that is waiting and new gives 0x00080008; once seen but not
  // taken, it gives 0x00080000.
  return ((present & flags) << 16) | (changed & flags & 0xFFFFu);
}
