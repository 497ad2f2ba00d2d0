/*
 * Carries sent messages to window procedures and their results back. Send calls the procedure
 * directly for a window of the calling thread, uses RemoteDeliver for a remote one, and otherwise
 * queues a SentMessage on the owning thread and blocks in AwaitReply. The owning thread picks it
 * up in HandleIncomingSends and completes it. A waiting sender still handles sends to its own
 * windows unless SMTO_BLOCK is set, so two threads sending to each other do not lock up.
 */
#include <win32/error.h>
#include <win32ui/messages.h>

#include "window_table.h"

namespace win32ui {

namespace {

// The message from another thread or process that the calling thread's
// window procedure is handling now, or null.
thread_local SentMessage* tlsCurrentSent = nullptr;

// Scopes nest on the stack: when a procedure handles another message while it waits, InSendMessage
// and ReplyMessage refer to the outer message again afterwards.
class CurrentSentScope {
 public:
  explicit CurrentSentScope(SentMessage* message) : previous_(tlsCurrentSent) { tlsCurrentSent = message; }
  ~CurrentSentScope() { tlsCurrentSent = previous_; }
  CurrentSentScope(const CurrentSentScope&) = delete;
  CurrentSentScope& operator=(const CurrentSentScope&) = delete;

 private:
  SentMessage* previous_;
};

void DeliverSent(ThreadQueue& queue, const std::shared_ptr<SentMessage>& message) {
  auto window = PeekWindow(message->hwnd);
  // The window may have gone since the message was queued. It is still completed, with an error,
  // or the sender would go on waiting.
  if (!window || window->queue.get() != &queue) {
    message->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
    return;
  }
  LRESULT result = 0;
  {
    CurrentSentScope scope(message.get());
    result = CallWindowProcW(window->proc.load(), message->hwnd, message->message, message->wParam, message->lParam);
  }
  // The procedure may have answered already through ReplyMessage, so this can be the second
  // Complete on one message.
  message->Complete(result, 0);
}

bool Send(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, DWORD timeout, LRESULT* result) {
  *result = 0;
  if (hwnd == HWND_BROADCAST) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  auto window = LookupWindow(hwnd);
  if (!window) return false;
  const bool handleSends = (flags & SMTO_BLOCK) == 0;
  if (window->remote) return RemoteDeliver(*window, message, wParam, lParam, false, timeout, handleSends, result);
  auto self = CurrentQueue();
  if (!self) {
    SetLastError(ERROR_INVALID_THREAD_ID);
    return false;
  }
  // No queueing here: the thread would be waiting for itself. The timeout plays no part in a
  // direct call.
  if (window->queue == self) {
    *result = CallProcedure(*window, message, wParam, lParam);
    return true;
  }
  // Shared, because a sender that times out leaves while the receiving thread may still hold the
  // message.
  auto sent = std::make_shared<SentMessage>();
  sent->hwnd = hwnd;
  sent->message = message;
  sent->wParam = wParam;
  sent->lParam = lParam;
  sent->sender = self;
  {
    std::lock_guard<std::mutex> guard(window->queue->lock);
    // Tested under the same lock as the push, so nothing is added to a queue already marked dead,
    // where an INFINITE send might never be answered.
    if (!window->queue->alive || !window->Usable()) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return false;
    }
    window->queue->sent.push_back(sent);
    window->queue->UpdateLocked(QS_SENDMESSAGE);
  }
  if (!AwaitReply(*self, *sent, timeout, handleSends)) {
    SetLastError(ERROR_TIMEOUT);
    return false;
  }
  if (sent->Error() != 0) {
    SetLastError(sent->Error());
    return false;
  }
  *result = sent->Result();
  return true;
}

}  // namespace

bool AwaitReply(ThreadQueue& self, SentMessage& message, DWORD timeout, bool handleSends) {
  const bool limited = timeout != INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(limited ? timeout : 0);
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(win32::WaitLock());
      // Cleared before Done() is tested. A reply that comes after the test sets the bit again and
      // ends the wait; clearing later could lose that wake-up.
      self.signal->changed &= ~kReplyBit;
    }
    if (handleSends) HandleIncomingSends(self);
    if (message.Done()) return true;
    DWORD wait = INFINITE;
    if (limited) {
      // Rounded up, so 0.4 ms left waits 1 ms; rounding down would give waits of 0 and a busy loop
      // until the deadline.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<DWORD>(left);
    }
    WaitForQueue(self, {}, false, wait, kReplyBit | (handleSends ? QS_SENDMESSAGE : 0), handleSends);
  }
}

void HandleIncomingSends(ThreadQueue& queue) {
  for (;;) {
    std::shared_ptr<SentMessage> message;
    {
      std::lock_guard<std::mutex> guard(queue.lock);
      if (queue.sent.empty()) return;
      // Taken out under the lock but delivered without it, since the procedure may come back into
      // this function. Each round looks at the front afresh, so nested calls can empty the queue.
      message = queue.sent.front();
      queue.sent.pop_front();
      queue.UpdateLocked(0);
    }
    DeliverSent(queue, message);
  }
}

LRESULT CallProcedure(Window& window, UINT message, WPARAM wParam, LPARAM lParam) {
  // A direct call hides any outer sent message: inside it InSendMessage is false, and ReplyMessage
  // cannot answer the outer sender.
  CurrentSentScope scope(nullptr);
  return CallWindowProcW(window.proc.load(), window.handle, message, wParam, lParam);
}

}  // namespace win32ui

LRESULT SendMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  // A failed send returns 0, just as a procedure may; only the last error tells them apart.
  win32ui::Send(hWnd, Msg, wParam, lParam, SMTO_NORMAL, INFINITE, &result);
  return result;
}

LRESULT SendMessageTimeoutW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam, UINT fuFlags, UINT uTimeout,
                            PDWORD_PTR lpdwResult) {
  LRESULT result = 0;
  const bool ok = win32ui::Send(hWnd, Msg, wParam, lParam, fuFlags, uTimeout, &result);
  if (lpdwResult != nullptr) *lpdwResult = static_cast<DWORD_PTR>(result);
  return ok ? TRUE : FALSE;
}

BOOL InSendMessage() { return win32ui::tlsCurrentSent != nullptr ? TRUE : FALSE; }

BOOL ReplyMessage(LRESULT lResult) {
  return win32ui::tlsCurrentSent != nullptr && win32ui::tlsCurrentSent->Complete(lResult, 0) ? TRUE : FALSE;
}
