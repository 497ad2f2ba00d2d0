// The event-driven locks: a guard critical section plus a signal that wakes
// every waiter of the object, each of which re-checks its condition under
// the guard. Time-outs are in seconds (0xFFFFFFFF = no limit) and apply to
// each single wait for the signal, not to the whole call.
#pragma once

#include <ZuSyncObject.h>

#include <condition_variable>
#include <cstdint>
#include <vector>

class ZuMultiWaiterBase;

constexpr uint32_t ZU_WAIT_INFINITE = 0xFFFFFFFFu;

class ZuComboSyncObject : public ZuSyncObject {
 public:
  ZuComboSyncObject() = default;

  // Wait(no limit).
  [[nodiscard]] ZuResult Lock() override;
  // Wait(0).
  [[nodiscard]] ZuResult TryLock() override;
  ~ZuComboSyncObject() override;
  [[nodiscard]] virtual ZuResult Wait(uint32_t timeoutSeconds) = 0;

  // Wakes every waiter, then the registered multi-object waiters. Called
  // with the guard held.
  void Signal();
  // Unlocks the wake object of every registered multi-object waiter.
  void NotifyWaiters();
  // A waiter is registered at most once; removal drops its first entry.
  void AddWaiter(ZuMultiWaiterBase* waiter);
  void RemoveWaiter(ZuMultiWaiterBase* waiter);

 protected:
  // Called with the guard held once: waits for the next Signal, at most the
  // time-out. 0 when signalled (or woken spuriously: re-check), 0x8201 when
  // the time ran out.
  [[nodiscard]] ZuResult WaitForSignal(uint32_t timeoutSeconds);

  ZuCriticalSection guard;
  std::vector<ZuMultiWaiterBase*> waiters;  // under guard

 private:
  // Waiting and signalling both happen under the guard, so a release can
  // never slip between a waiter's check and its sleep.
  std::condition_variable_any signal;
};

// Recursive mutex owned by a thread. Only the time-outs 0 and no limit are
// supported; others give 0x8206.
class ZuMutex : public ZuComboSyncObject {
 public:
  ZuMutex() = default;
  // Releases one level; a thread that does not own it changes nothing (0).
  [[nodiscard]] ZuResult Unlock() override;
  [[nodiscard]] ZuResult Wait(uint32_t timeoutSeconds) override;

 private:
  bool IsOwnedByCaller() const;

  uint32_t ownerThreadId = 0;  // 0 = none
  int32_t recursion = 0;
};

// Counting semaphore; Unlock releases one, Wait takes one. The count stops
// at the maximum (0xFFFFFFFF = none).
class ZuSemaphore : public ZuComboSyncObject {
 public:
  explicit ZuSemaphore(uint32_t maximum = 0xFFFFFFFFu) : maximum(maximum) {}
  [[nodiscard]] ZuResult Unlock() override;
  [[nodiscard]] ZuResult Wait(uint32_t timeoutSeconds) override;

 private:
  int64_t count = 0;
  uint32_t maximum;
};

// Manual event: stays set until SetState(false); a successful Wait does not
// reset it. Unlock = SetState(true).
class ZuManualEvent : public ZuComboSyncObject {
 public:
  ZuManualEvent() = default;
  [[nodiscard]] ZuResult Unlock() override;
  [[nodiscard]] ZuResult Wait(uint32_t timeoutSeconds) override;
  void SetState(bool set);

 private:
  bool state = false;
};
