/*
 * Implements a mutex, a semaphore and a manual event on one shared base that pairs a guard with a
 * condition variable. Each Wait tests its state under the guard and sleeps in WaitForSignal until
 * Signal wakes it to test again. Signal also unlocks the wake object of each registered
 * multi-waiter, so threads waiting on several objects notice the change.
 */
#include <ZuAssert.h>
#include <ZuComboSyncObject.h>
#include <ZuMultiLock.h>

#include <win32/ids.h>

#include <algorithm>
#include <chrono>

namespace {

// The guard as a lock the condition variable can release and take again.
struct GuardLock {
  ZuCriticalSection& guard;
  void lock() { guard.Lock(); }
  void unlock() { guard.Unlock(); }
};

}  // namespace

ZuComboSyncObject::~ZuComboSyncObject() = default;

ZuResult ZuComboSyncObject::Lock() { return Wait(ZU_WAIT_INFINITE); }

ZuResult ZuComboSyncObject::TryLock() { return Wait(0); }

// The caller must hold guard: the wait releases it while asleep and takes it back before
// returning. ZU_OK means only that the thread woke, perhaps spuriously, so the state must be
// tested again.
ZuResult ZuComboSyncObject::WaitForSignal(uint32_t timeoutSeconds) {
  GuardLock lock{guard};
  if (timeoutSeconds == ZU_WAIT_INFINITE) {
    signal.wait(lock);
    return ZU_OK;
  }
  // In 64-bit milliseconds: seconds * 1000 does not fit 32 bits above ~49 days.
  const auto timeout = std::chrono::milliseconds(static_cast<uint64_t>(timeoutSeconds) * 1000u);
  return signal.wait_for(lock, timeout) == std::cv_status::timeout ? ZU_E_TIMEOUT : ZU_OK;
}

void ZuComboSyncObject::Signal() {
  signal.notify_all();
  NotifyWaiters();
}

void ZuComboSyncObject::NotifyWaiters() {
  // The list is walked without locking here; the Signal callers in these classes already hold
  // guard.
  for (ZuMultiWaiterBase* waiter : waiters) {
    if (waiter->GetWakeObject() != nullptr) waiter->GetWakeObject()->Unlock();
  }
}

void ZuComboSyncObject::AddWaiter(ZuMultiWaiterBase* waiter) {
  ZuSingleLock lock(&guard);
  if (std::find(waiters.begin(), waiters.end(), waiter) == waiters.end()) waiters.push_back(waiter);
}

void ZuComboSyncObject::RemoveWaiter(ZuMultiWaiterBase* waiter) {
  ZuSingleLock lock(&guard);
  auto it = std::find(waiters.begin(), waiters.end(), waiter);
  if (it != waiters.end()) waiters.erase(it);
}

bool ZuMutex::IsOwnedByCaller() const { return recursion > 0 && ownerThreadId == GetCurrentThreadId(); }

ZuResult ZuMutex::Wait(uint32_t timeoutSeconds) {
  // Only try (0) and wait forever are supported for a mutex.
  if (timeoutSeconds != 0 && timeoutSeconds != ZU_WAIT_INFINITE) return ZU_E_INVALID_SYNC;
  ZuSingleLock lock(&guard);
  const uint32_t me = GetCurrentThreadId();
  for (;;) {
    if (recursion < 1) {
      ownerThreadId = me;
      recursion = 1;
      return ZU_OK;
    }
    if (ownerThreadId == me) {
      // The owner may lock again without blocking, and needs one Unlock for each lock.
      ++recursion;
      return ZU_OK;
    }
    const ZuResult result = WaitForSignal(timeoutSeconds);
    if (result != ZU_OK) return result;
  }
}

ZuResult ZuMutex::Unlock() {
  ZuSingleLock lock(&guard);
  ZU_ASSERT(IsOwnedByCaller());
  if (IsOwnedByCaller() && --recursion == 0) {
    ownerThreadId = 0;
    Signal();
  }
  return ZU_OK;
}

ZuResult ZuSemaphore::Wait(uint32_t timeoutSeconds) {
  ZuSingleLock lock(&guard);
  if (count > 0) {
    --count;
    return ZU_OK;
  }
  for (;;) {
    const ZuResult result = WaitForSignal(timeoutSeconds);
    if (count > 0) {
      // If the wait timed out, the unit stays for another thread even though count is positive.
      if (result == ZU_OK) --count;
      return result;
    }
    if (result != ZU_OK) return result;
  }
}

ZuResult ZuSemaphore::Unlock() {
  ZuSingleLock lock(&guard);
  // A maximum of 0xFFFFFFFF means no cap; at any other maximum an extra Unlock leaves count as it
  // is and still returns ZU_OK.
  if (maximum == 0xFFFFFFFFu || count < static_cast<int64_t>(maximum)) ++count;
  if (count != 0) Signal();
  return ZU_OK;
}

ZuResult ZuManualEvent::Wait(uint32_t timeoutSeconds) {
  ZuSingleLock lock(&guard);
  // Waiting does not clear the state, so every waiter passes until SetState(false).
  while (!state) {
    const ZuResult result = WaitForSignal(timeoutSeconds);
    if (result != ZU_OK) return result;
  }
  return ZU_OK;
}

ZuResult ZuManualEvent::Unlock() {
  SetState(true);
  return ZU_OK;
}

void ZuManualEvent::SetState(bool set) {
  ZuSingleLock lock(&guard);
  state = set;
  if (set) Signal();
}
