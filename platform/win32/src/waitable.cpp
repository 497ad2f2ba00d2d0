/*
 * Blocks threads until one or all of a set of objects are signalled. WaitForWaitables first tries
 * to acquire at once, and otherwise registers a Waiter with each object and sleeps. SignalWaiters
 * acquires on behalf of the sleeping thread and then wakes it, so the woken thread only reads its
 * result. One process-wide lock covers waiter lists and object state; SignalWaiters does not take
 * it, so its caller must hold it.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/waitable.h>

#include "mutex_object.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <pthread.h>

namespace win32 {

// One thread's wait, on its own stack for the length of the wait.
struct Waiter {
  DWORD threadId = 0;
  std::span<Waitable* const> objects;
  bool waitAll = false;
  std::condition_variable wake;
  // Set once the objects have been acquired; the wait loop tests it, so a spurious wakeup does no
  // harm.
  bool done = false;
  DWORD result = WAIT_TIMEOUT;
};

class WaitEngine {
 public:
  // Acquires what the wait needs when it can be satisfied now.
  static bool TrySatisfy(Waiter& w) {
    const auto n = w.objects.size();
    if (!w.waitAll) {
      // The lowest signalled index wins, and only that object is acquired.
      for (size_t i = 0; i < n; ++i) {
        if (w.objects[i]->IsSignaled(w.threadId)) {
          const bool abandoned = w.objects[i]->Acquire(w.threadId);
          w.result = static_cast<DWORD>((abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + i);
          return true;
        }
      }
      return false;
    }
    // Waiting for all checks every object before acquiring any, so a failed try takes nothing.
    // Those that had answered yes get their reservation cancelled.
    size_t ready = 0;
    while (ready < n && w.objects[ready]->IsSignaled(w.threadId)) ++ready;
    if (ready < n) {
      for (size_t j = 0; j < ready; ++j) w.objects[j]->CancelReservation();
      return false;
    }
    size_t abandonedIndex = n;
    for (size_t i = 0; i < n; ++i) {
      // Acquire stands first in the condition so that it runs for every object, even after an
      // abandoned one has been found.
      if (w.objects[i]->Acquire(w.threadId) && abandonedIndex == n) abandonedIndex = i;
    }
    w.result = abandonedIndex == n ? WAIT_OBJECT_0 : static_cast<DWORD>(WAIT_ABANDONED_0 + abandonedIndex);
    return true;
  }

  static void Signal(Waitable& object) {
    for (Waiter* w : object.waiters_) {
      // A satisfied waiter stays listed until its thread runs, so it is skipped here or it would
      // acquire twice. Acquiring can use up the signal, in which case later waiters in the list
      // stay asleep.
      if (w->done || !TrySatisfy(*w)) continue;
      w->done = true;
      w->wake.notify_one();
    }
  }

  static void Register(Waiter& w) {
    for (Waitable* o : w.objects) o->waiters_.push_back(&w);
  }

  // The lists hold pointers to a Waiter on the stack, so this must run before the wait returns. An
  // object listed twice was registered twice, and each pass removes one entry.
  static void Unregister(Waiter& w) {
    for (Waitable* o : w.objects) {
      auto it = std::find(o->waiters_.begin(), o->waiters_.end(), &w);
      if (it != o->waiters_.end()) o->waiters_.erase(it);
    }
  }

  static bool AnyNeedsPolling(Waiter& w) {
    return std::any_of(w.objects.begin(), w.objects.end(), [](Waitable* o) { return o->NeedsPolling(); });
  }
};

std::mutex& WaitLock() {
  // Never destroyed: objects may be signalled by static destructors at exit.
  static std::mutex* lock = new std::mutex;
  return *lock;
}

namespace {

// A child forked while another thread held the lock would deadlock on its
// first wait: hold the lock across fork so that both sides start unlocked.
void LockBeforeFork() { WaitLock().lock(); }
void UnlockAfterFork() { WaitLock().unlock(); }
// The initialiser registers the fork handlers when the library is loaded.
[[maybe_unused]] const int g_atfork = pthread_atfork(LockBeforeFork, UnlockAfterFork, UnlockAfterFork);

}  // namespace

Waitable::~Waitable() = default;

void Waitable::SignalWaiters() { WaitEngine::Signal(*this); }

DWORD WaitForWaitables(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds) {
  const bool badList = objects.empty() || objects.size() > MAXIMUM_WAIT_OBJECTS ||
                       std::find(objects.begin(), objects.end(), nullptr) != objects.end();
  // A repeated object is refused only when waiting for all, which would have to acquire it twice.
  bool duplicate = false;
  if (!badList && waitAll) {
    for (size_t i = 0; i < objects.size() && !duplicate; ++i) {
      duplicate = std::find(objects.begin() + i + 1, objects.end(), objects[i]) != objects.end();
    }
  }
  if (badList || duplicate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  PrepareThreadForOwnership();

  using Clock = std::chrono::steady_clock;
  Waiter w;
  w.threadId = GetCurrentThreadId();
  w.objects = objects;
  w.waitAll = waitAll;

  std::unique_lock<std::mutex> lock(WaitLock());
  // Comes before the timeout test, so a timeout of 0 still acquires an object that is ready.
  if (WaitEngine::TrySatisfy(w)) return w.result;
  if (milliseconds == 0) return WAIT_TIMEOUT;

  const bool infinite = milliseconds == INFINITE;
  const auto deadline = Clock::now() + std::chrono::milliseconds(infinite ? 0 : milliseconds);
  auto pollDelay = std::chrono::milliseconds(1);
  WaitEngine::Register(w);
  while (!w.done) {
    const bool poll = WaitEngine::AnyNeedsPolling(w);
    if (infinite && !poll) {
      w.wake.wait(lock);
      continue;
    }
    auto wakeAt = infinite ? Clock::time_point::max() : deadline;
    if (poll) {
      wakeAt = std::min(wakeAt, Clock::now() + pollDelay);
      // The pauses grow 1, 2, 4, 8, 16, 32 and then stay at 50 ms.
      pollDelay = std::min(pollDelay * 2, std::chrono::milliseconds(50));
    }
    w.wake.wait_until(lock, wakeAt);
    // A signal may arrive just as the time runs out. The objects are already acquired then, so
    // this must win over the timeout.
    if (w.done) break;
    // Polled objects can become ready without a call to SignalWaiters, so they are tried again
    // here.
    if (poll && WaitEngine::TrySatisfy(w)) {
      w.done = true;
      break;
    }
    if (!infinite && Clock::now() >= deadline) break;
  }
  WaitEngine::Unregister(w);
  return w.done ? w.result : WAIT_TIMEOUT;
}

// Stops at the first handle that is not waitable; objects resolved before it stay in out.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>& out) {
  for (DWORD i = 0; i < count; ++i) {
    auto object = LookupHandleAs<Waitable>(handles[i]);
    if (!object) return false;
    out.push_back(std::move(object));
  }
  return true;
}

}  // namespace win32
