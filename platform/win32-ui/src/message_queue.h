// The per-thread message queue behind the message calls.
//
// Lock order: a queue's lock, then WaitLock() (innermost). The queue's
// QueueSignal is the Waitable that the thread's own waits (GetMessageW,
// MsgWaitForMultipleObjects, the wait inside SendMessageW) add to their list.
#pragma once

#include <win32/types.h>
#include <win32/waitable.h>
#include <win32ui/messages.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace win32ui {

using Clock = std::chrono::steady_clock;

// Bits of the layer's own beside the QS_ kinds.
constexpr DWORD kReplyBit = 0x40000000u;  // a message this thread sent was answered
constexpr DWORD kKickBit = 0x20000000u;   // the timers changed: recompute the wait
constexpr DWORD kPublicBits = 0x0000FFFFu;

// Signalled while the owning thread has input of the kinds its current wait
// asks for. All fields are guarded by WaitLock().
class QueueSignal final : public win32::Waitable {
 public:
  bool IsSignaled(DWORD) override { return ((changed | (inputAvailable ? present : 0)) & wakeMask) != 0; }
  bool Acquire(DWORD) override { return false; }
  void Notify() { SignalWaiters(); }

  DWORD changed = 0;  // kinds that arrived since the thread last looked
  DWORD present = 0;  // kinds now in the queue (QS_POSTMESSAGE, QS_SENDMESSAGE)
  DWORD wakeMask = 0;
  bool inputAvailable = false;
};

class ThreadQueue;

// One message sent to another thread's window, shared by sender and receiver.
class SentMessage {
 public:
  HWND hwnd = nullptr;
  UINT message = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
  // The local sender to wake, or a completion for a sender in another
  // process (runs on the completing thread, must not block).
  std::shared_ptr<ThreadQueue> sender;
  std::function<void(LRESULT, DWORD)> onComplete;

  // The first completion wins; later ones (the procedure's result after a
  // ReplyMessage) are dropped. error 0: handled.
  bool Complete(LRESULT result, DWORD error);
  bool Done() const { return done_.load(std::memory_order_acquire); }
  LRESULT Result() const { return result_; }
  DWORD Error() const { return error_; }

 private:
  std::mutex lock_;
  std::atomic<bool> done_{false};
  LRESULT result_ = 0;
  DWORD error_ = 0;
};

struct Timer {
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  UINT elapse = 0;
  Clock::time_point due;
  TIMERPROC proc = nullptr;
  bool announced = false;  // counted as new input since it became due
};

class WakeDescriptor;

class ThreadQueue {
 public:
  explicit ThreadQueue(DWORD threadId);
  ~ThreadQueue();

  const DWORD threadId;
  std::mutex lock;
  // Guarded by lock:
  std::deque<MSG> posted;
  std::deque<std::shared_ptr<SentMessage>> sent;
  std::vector<Timer> timers;
  bool quitPosted = false;
  int quitCode = 0;
  bool alive = true;
  UINT_PTR nextThreadTimerId = 1;

  const std::shared_ptr<QueueSignal> signal;

  // Call with lock held: records what is in the queue now, adds `arrived`
  // to the new-input bits and wakes the thread.
  void UpdateLocked(DWORD arrived);
  // Call with lock held: forgets the new-input bits (the thread looks now).
  void ClearChangedLocked();
  // Wakes the thread's wait to recompute its timers (no lock needed).
  void Kick();
  // Sets the reply bit (a send of this thread was answered).
  void Reply();

  // The descriptor of the loop hook, made on first use; -1 on failure.
  int WakeFd();
  // Call with lock held, after the timers changed.
  void RearmTimersLocked();

 private:
  std::unique_ptr<WakeDescriptor> wake_;  // guarded by lock
};

// The calling thread's queue, made on first use (nullptr only when out of
// memory).
std::shared_ptr<ThreadQueue> CurrentQueue();
// The calling thread's queue when it has one.
std::shared_ptr<ThreadQueue> CurrentQueueIfAny();
// The live queue of a thread, or nullptr.
std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId);

// Handles every message sent to the calling thread that is waiting now.
void HandleIncomingSends(ThreadQueue& queue);

// Waits until the message is answered; handles messages sent to this thread
// meanwhile unless handleSends is false. False on time-out.
bool AwaitReply(ThreadQueue& self, SentMessage& message, DWORD timeout, bool handleSends);

// Waits for input of `mask` kinds on the calling thread's queue, or for the
// handles. Returns WAIT_OBJECT_0 + objects.size() for input.
DWORD WaitForQueue(ThreadQueue& queue, std::span<win32::Waitable* const> objects, bool waitAll, DWORD milliseconds,
                   DWORD mask, bool inputAvailable);

// Timers: the earliest due time, and marks due timers as announced (with the
// lock held); true when one became due since the thread last looked.
bool AnnounceDueTimersLocked(ThreadQueue& queue, Clock::time_point now, Clock::time_point* nextDue);
// Makes a WM_TIMER for a due timer that matches the filter (lock held).
bool TakeTimerMessageLocked(ThreadQueue& queue, HWND filter, UINT first, UINT last, bool remove, MSG* out);
// Drops a window's timers (lock held).
void RemoveWindowTimersLocked(ThreadQueue& queue, HWND hwnd);
// True when (hwnd, id) is a live timer of the calling thread with that proc.
bool IsLiveTimerProc(HWND hwnd, UINT_PTR id, TIMERPROC proc);

// A retrieval's window filter: NULL any, (HWND)-1 thread messages only,
// else that window.
inline bool MatchesWindowFilter(HWND hwnd, HWND filter) {
  if (filter == nullptr) return true;
  if (filter == reinterpret_cast<HWND>(static_cast<intptr_t>(-1))) return hwnd == nullptr;
  return hwnd == filter;
}

// Message time stamp (GetTickCount).
DWORD MessageTime();

}  // namespace win32ui
