/*
 * Keeps one message queue per thread and wakes the threads that wait on it. CurrentQueue makes the
 * queue on first use and registers it by thread id, FindQueue finds it for other threads, and
 * ThreadEnded empties it at thread exit and answers the senders still waiting. What has arrived is
 * published in signal under win32::WaitLock and, once WakeFd has been called, through a
 * descriptor. Where both locks are held, the queue's lock is taken before WaitLock.
 */
#include "message_queue.h"

#include <win32/error.h>
#include <win32/ids.h>
#include <win32/tick.h>

#include "wake_descriptor.h"
#include "window_table.h"

#include <unordered_map>

namespace win32ui {

namespace {

struct QueueRegistry {
  std::mutex lock;
  std::unordered_map<DWORD, std::weak_ptr<ThreadQueue>> queues;
};

// Never destroyed: threads may end during static destruction.
QueueRegistry& Registry() {
  static QueueRegistry* registry = new QueueRegistry;
  return *registry;
}

void ThreadEnded(const std::shared_ptr<ThreadQueue>& queue) {
  std::deque<std::shared_ptr<SentMessage>> pending;
  {
    std::lock_guard<std::mutex> guard(queue->lock);
    queue->alive = false;
    pending.swap(queue->sent);
    queue->posted.clear();
    queue->timers.clear();
    queue->UpdateLocked(0);
  }
  // Senders wait for an answer that this thread can no longer give. Done without the queue lock,
  // since Complete calls into the sender's queue and onComplete.
  for (auto& message : pending) message->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
  ForgetThreadWindows(*queue);
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.queues.find(queue->threadId);
  // Thread ids are reused, so the entry may already belong to a newer thread's queue.
  if (it != registry.queues.end() && it->second.lock() == queue) registry.queues.erase(it);
}

// Set once the thread's queue has ended; trivially destructible, so it can
// be read from other thread-exit code that runs later.
thread_local bool tlsEnded = false;

// Ends the queue with the thread.
struct QueueHolder {
  std::shared_ptr<ThreadQueue> queue;
  ~QueueHolder() {
    // Set first, so that CurrentQueue, if called during the clean-up, returns null and does not
    // make a new queue.
    tlsEnded = true;
    if (queue) ThreadEnded(queue);
  }
};

thread_local QueueHolder tlsQueue;

}  // namespace

bool SentMessage::Complete(LRESULT result, DWORD error) {
  {
    std::lock_guard<std::mutex> guard(lock_);
    // The first answer wins; a late one, such as from the thread's end, changes nothing and
    // returns false.
    if (done_.load(std::memory_order_relaxed)) return false;
    result_ = result;
    error_ = error;
    done_.store(true, std::memory_order_release);
  }
  if (sender) sender->Reply();
  if (onComplete) onComplete(result, error);
  return true;
}

ThreadQueue::ThreadQueue(DWORD id) : threadId(id), signal(std::make_shared<QueueSignal>()) {}

ThreadQueue::~ThreadQueue() = default;

void ThreadQueue::UpdateLocked(DWORD arrived) {
  DWORD present = 0;
  if (!posted.empty() || quitPosted) present |= QS_POSTMESSAGE | QS_ALLPOSTMESSAGE;
  if (!sent.empty()) present |= QS_SENDMESSAGE;
  {
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    signal->present = present;
    // present is worked out anew from the containers, while changed gathers bits until they are
    // cleared; arrived = 0 just refreshes present and wakes nobody.
    signal->changed |= arrived;
    if (arrived != 0) signal->Notify();
  }
  if ((arrived & kPublicBits) != 0 && wake_) wake_->Raise();
}

void ThreadQueue::ClearChangedLocked() {
  {
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    signal->changed &= ~kPublicBits;
  }
  if (wake_) wake_->Drain();
}

void ThreadQueue::Kick() {
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  signal->changed |= kKickBit;
  signal->Notify();
}

void ThreadQueue::Reply() {
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  signal->changed |= kReplyBit;
  signal->Notify();
}

int ThreadQueue::WakeFd() {
  std::lock_guard<std::mutex> guard(lock);
  if (!wake_) {
    wake_ = WakeDescriptor::Make();
    if (!wake_) return -1;
    DWORD changed = 0;
    {
      std::lock_guard<std::mutex> waitGuard(win32::WaitLock());
      // Messages that came before the descriptor existed could not raise it, so it is raised now
      // for what is pending.
      changed = signal->changed | signal->present;
    }
    if ((changed & kPublicBits) != 0) wake_->Raise();
    RearmTimersLocked();
  }
  return wake_->Fd();
}

void ThreadQueue::RearmTimersLocked() {
  if (!wake_) return;
  bool any = false;
  Clock::time_point earliest{};
  for (const Timer& t : timers) {
    if (!any || t.due < earliest) earliest = t.due;
    any = true;
  }
  wake_->ArmTimer(any, earliest);
}

std::shared_ptr<ThreadQueue> CurrentQueue() {
  if (tlsEnded) return nullptr;
  if (tlsQueue.queue) return tlsQueue.queue;
  auto queue = std::make_shared<ThreadQueue>(GetCurrentThreadId());
  auto& registry = Registry();
  {
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.queues[queue->threadId] = queue;
  }
  tlsQueue.queue = queue;
  return queue;
}

std::shared_ptr<ThreadQueue> CurrentQueueIfAny() { return tlsEnded ? nullptr : tlsQueue.queue; }

std::shared_ptr<ThreadQueue> FindQueue(DWORD threadId) {
  auto& registry = Registry();
  std::lock_guard<std::mutex> guard(registry.lock);
  auto it = registry.queues.find(threadId);
  return it == registry.queues.end() ? nullptr : it->second.lock();
}

DWORD MessageTime() { return GetTickCount(); }

}  // namespace win32ui
