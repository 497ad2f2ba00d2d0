/*
 * Lets a foreign event loop serve this thread's message queue: it waits on the descriptor, or for
 * at most the timer delay, and then pumps a bounded number of messages. The first two calls use
 * CurrentQueue, which makes the queue if needed; GetNextTimerDelay only looks at an existing one.
 */
#include <win32ui/loop_hook.h>
#include <win32ui/messages.h>

#include "message_queue.h"

namespace win32ui {

int GetQueueWakeDescriptor() {
  auto queue = CurrentQueue();
  return queue ? queue->WakeFd() : -1;
}

bool PumpPendingMessages(int* quitCode, unsigned maxMessages) {
  auto queue = CurrentQueue();
  if (!queue) return true;
  MSG msg;
  for (unsigned n = 0; n < maxMessages && PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE); ++n) {
    if (msg.message == WM_QUIT) {
      if (quitCode != nullptr) *quitCode = static_cast<int>(msg.wParam);
      return false;
    }
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  std::lock_guard<std::mutex> guard(queue->lock);
  // Input left over (the budget ran out): keep the descriptor readable.
  if (!queue->posted.empty() || !queue->sent.empty() || queue->quitPosted) queue->UpdateLocked(QS_POSTMESSAGE);
  queue->RearmTimersLocked();
  return true;
}

DWORD GetNextTimerDelay() {
  auto queue = CurrentQueueIfAny();
  if (!queue) return INFINITE;
  std::lock_guard<std::mutex> guard(queue->lock);
  if (queue->timers.empty()) return INFINITE;
  auto earliest = queue->timers.front().due;
  for (const auto& t : queue->timers) earliest = std::min(earliest, t.due);
  // Rounds up, so 0.4 ms left gives 1 and not 0, which would make the caller spin until the timer
  // is due.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(earliest - Clock::now()).count();
  if (left <= 0) return 0;
  return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
}

}  // namespace win32ui
