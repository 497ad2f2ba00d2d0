/*
 * Keeps the timers of a message queue and turns a due one into WM_TIMER. SetTimer and KillTimer
 * edit the list of the queue that TimerQueue picks, and TakeTimerMessageLocked builds the message
 * when asked, so a killed timer leaves none waiting. The queue's lock guards the list and must be
 * held by callers of the Locked functions; changes to the list or a due time are followed by
 * RearmTimersLocked.
 */
#include <win32/error.h>
#include <win32ui/messages.h>

#include "window_table.h"

#include <algorithm>

namespace win32ui {

namespace {

std::shared_ptr<ThreadQueue> TimerQueue(HWND hwnd) {
  if (hwnd == nullptr) return CurrentQueue();
  auto window = LookupWindow(hwnd);
  if (!window) return nullptr;
  if (window->remote) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window->queue;
}

}  // namespace

// True when a timer has come due that no earlier call announced. With now = 100 and due times 90
// (announced), 95 and 130, it returns true and sets nextDue to 130; a second call returns false.
// nextDue is the maximum time when no timer lies ahead.
bool AnnounceDueTimersLocked(ThreadQueue& queue, Clock::time_point now, Clock::time_point* nextDue) {
  bool fresh = false;
  *nextDue = Clock::time_point::max();
  for (Timer& t : queue.timers) {
    if (t.due <= now) {
      fresh = fresh || !t.announced;
      t.announced = true;
    } else {
      *nextDue = std::min(*nextDue, t.due);
    }
  }
  return fresh;
}

bool TakeTimerMessageLocked(ThreadQueue& queue, HWND filter, UINT first, UINT last, bool remove, MSG* out) {
  if (!((first == 0 && last == 0) || (WM_TIMER >= first && WM_TIMER <= last))) return false;
  const auto now = Clock::now();
  Timer* best = nullptr;
  for (Timer& t : queue.timers) {
    if (t.due <= now && MatchesWindowFilter(t.hwnd, filter) && (best == nullptr || t.due < best->due)) best = &t;
  }
  if (best == nullptr) return false;
  *out = MSG{};
  out->hwnd = best->hwnd;
  out->message = WM_TIMER;
  out->wParam = best->id;
  out->lParam = reinterpret_cast<LPARAM>(best->proc);
  out->time = MessageTime();
  // Without remove the timer stays due and the next call finds it again. With it, a 100 ms timer
  // due at 1000 and taken at 1350 is next due at 1450.
  if (remove) {
    // The next period counts from now: a late queue gets one WM_TIMER, not
    // a burst of the ones it missed.
    best->due = now + std::chrono::milliseconds(best->elapse);
    best->announced = false;
    queue.RearmTimersLocked();
  }
  return true;
}

void RemoveWindowTimersLocked(ThreadQueue& queue, HWND hwnd) {
  auto& timers = queue.timers;
  timers.erase(std::remove_if(timers.begin(), timers.end(), [&](const Timer& t) { return t.hwnd == hwnd; }),
               timers.end());
  queue.RearmTimersLocked();
}

// Window, id and procedure must all match, so a WM_TIMER whose timer was killed, or one posted
// with another lParam, does not count as live.
bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc) {
  auto queue = CurrentQueueIfAny();
  if (!queue) return false;
  std::lock_guard<std::mutex> guard(queue->lock);
  return std::any_of(queue->timers.begin(), queue->timers.end(),
                     [&](const Timer& t) { return t.hwnd == hwnd && t.id == id && t.proc == proc; });
}

}  // namespace win32ui

UINT_PTR SetTimer(HWND hWnd, UINT_PTR nIDEvent, UINT uElapse, TIMERPROC lpTimerFunc) {
  auto queue = win32ui::TimerQueue(hWnd);
  if (!queue) return 0;
  const UINT elapse = std::clamp<UINT>(uElapse, USER_TIMER_MINIMUM, USER_TIMER_MAXIMUM);
  UINT_PTR id = nIDEvent;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    if (!queue->alive) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    auto& timers = queue->timers;
    auto it = std::find_if(timers.begin(), timers.end(),
                           [&](const win32ui::Timer& t) { return t.hwnd == hWnd && t.id == id; });
    // A null window with a known id resets that timer. An unknown id is not adopted: the caller
    // has to keep the returned one for KillTimer.
    if (hWnd == nullptr && (id == 0 || it == timers.end())) {
      // A new thread timer gets an id no other thread timer of the queue has.
      do {
        id = queue->nextThreadTimerId++;
        if (id == 0) id = queue->nextThreadTimerId++;
      } while (std::any_of(timers.begin(), timers.end(),
                           [&](const win32ui::Timer& t) { return t.hwnd == nullptr && t.id == id; }));
      it = timers.end();
    }
    if (it == timers.end()) {
      timers.emplace_back();
      it = timers.end() - 1;
      it->hwnd = hWnd;
      it->id = id;
    }
    it->elapse = elapse;
    it->proc = lpTimerFunc;
    it->due = win32ui::Clock::now() + std::chrono::milliseconds(elapse);
    it->announced = false;
    queue->RearmTimersLocked();
  }
  // Another thread may be waiting for a due time worked out before this change, so its queue is
  // woken, after the lock is released.
  if (queue != win32ui::CurrentQueueIfAny()) queue->Kick();
  // 0 means failure, so a window timer stored under id 0 reports 1.
  return hWnd != nullptr && id == 0 ? 1 : id;
}

BOOL KillTimer(HWND hWnd, UINT_PTR uIDEvent) {
  auto queue = win32ui::TimerQueue(hWnd);
  if (!queue) return FALSE;
  std::lock_guard<std::mutex> guard(queue->lock);
  auto& timers = queue->timers;
  auto it = std::find_if(timers.begin(), timers.end(),
                         [&](const win32ui::Timer& t) { return t.hwnd == hWnd && t.id == uIDEvent; });
  if (it == timers.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  timers.erase(it);
  queue->RearmTimersLocked();
  return TRUE;
}
