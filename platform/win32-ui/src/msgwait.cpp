/*
 * Blocks the calling thread until handles are signalled, input of the wanted kinds arrives or the
 * time runs out. The public calls check their arguments, resolve the handles and pass them to
 * WaitForQueue, which puts the queue's signal behind them, so input is reported as the index one
 * past the last handle. Its loop sets up the wait afresh on each pass, because a due timer or a
 * kick can end the inner wait without ending the caller's.
 */
#include <win32/error.h>
#include <win32/sync.h>
#include <win32ui/messages.h>

#include "message_queue.h"
#include "ui_backend.h"

#include <vector>

namespace win32ui {

DWORD WaitForQueue(ThreadQueue& queue, std::span<win32::Waitable* const> objects, bool waitAll, DWORD milliseconds,
                   DWORD mask, bool inputAvailable) {
  const bool limited = milliseconds != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? milliseconds : 0);
  std::vector<win32::Waitable*> list(objects.begin(), objects.end());
  list.push_back(queue.signal.get());
  const DWORD inputIndex = WAIT_OBJECT_0 + static_cast<DWORD>(objects.size());
  for (;;) {
    const auto now = Clock::now();
    Clock::time_point nextDue;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      // Done before the wait starts, so a timer that is already due marks the signal as new input
      // and the wait below can return at once.
      if (AnnounceDueTimersLocked(queue, now, &nextDue)) queue.UpdateLocked(QS_TIMER);
    }
    {
      std::lock_guard<std::mutex> guard(win32::WaitLock());
      // With wait-all a kick must not count: it would make the signal look ready and could
      // complete the wait without input, as that result is returned unchecked.
      queue.signal->wakeMask = mask | (waitAll ? 0 : kKickBit);
      queue.signal->inputAvailable = inputAvailable;
    }
    DWORD wait = INFINITE;
    if (limited) {
      // Rounded up: with 0.4 ms left a truncated 0 would make the loop spin until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
      wait = static_cast<DWORD>(left > 0 ? left : 0);
    }
    // With 500 ms left and a timer due in 120 ms this waits 120 ms; the time-out then loops, since
    // the deadline has not passed.
    if ((mask & QS_TIMER) != 0 && nextDue != Clock::time_point::max()) {
      const auto untilTimer = std::chrono::ceil<std::chrono::milliseconds>(nextDue - now).count();
      wait = std::min<DWORD>(wait, static_cast<DWORD>(untilTimer > 0 ? untilTimer : 0));
    }
    UiBackend* backend = Backend();
    const DWORD result = backend != nullptr && backend->IsGuiThread() ? backend->Wait(list, waitAll, wait)
                                                                      : win32::WaitForWaitables(list, waitAll, wait);
    if (result == WAIT_TIMEOUT) {
      if (limited && Clock::now() >= deadline) return WAIT_TIMEOUT;
      continue;  // a timer came due: look again
    }
    if (!waitAll && result == inputIndex) {
      // The signal also fires for a kick, so the cause is read again under the lock. The kick bit
      // is cleared, or the next wait would end at once; the input bits stay set.
      std::lock_guard<std::mutex> guard(win32::WaitLock());
      QueueSignal& s = *queue.signal;
      const bool input = ((s.changed | (inputAvailable ? s.present : 0)) & mask) != 0;
      s.changed &= ~kKickBit;
      if (input) return result;
      continue;  // only the timers changed
    }
    return result;
  }
}

}  // namespace win32ui

DWORD MsgWaitForMultipleObjectsEx(DWORD nCount, const HANDLE* pHandles, DWORD dwMilliseconds, DWORD dwWakeMask,
                                  DWORD dwFlags) {
  // One slot of the wait list is kept for the queue's signal, hence >= rather than >.
  if (nCount >= MAXIMUM_WAIT_OBJECTS || (nCount > 0 && pHandles == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive through the wait, which works on raw pointers.
  std::vector<std::shared_ptr<win32::Waitable>> held;
  if (nCount > 0 && !win32::ResolveWaitHandles(nCount, pHandles, held)) return WAIT_FAILED;
  auto queue = win32ui::CurrentQueue();
  if (!queue) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return WAIT_FAILED;
  }
  std::vector<win32::Waitable*> objects;
  objects.reserve(held.size());
  for (auto& object : held) objects.push_back(object.get());
  return win32ui::WaitForQueue(*queue, objects, (dwFlags & MWMO_WAITALL) != 0, dwMilliseconds,
                               dwWakeMask & win32ui::kPublicBits, (dwFlags & MWMO_INPUTAVAILABLE) != 0);
}

DWORD MsgWaitForMultipleObjects(DWORD nCount, const HANDLE* pHandles, BOOL fWaitAll, DWORD dwMilliseconds,
                                DWORD dwWakeMask) {
  return MsgWaitForMultipleObjectsEx(nCount, pHandles, dwMilliseconds, dwWakeMask, fWaitAll ? MWMO_WAITALL : 0);
}

BOOL WaitMessage() {
  auto queue = win32ui::CurrentQueue();
  if (!queue) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  win32ui::WaitForQueue(*queue, {}, false, INFINITE, QS_ALLINPUT, false);
  return TRUE;
}
