// Waits on several event-driven objects at once. A waiter registers with
// every object; each release of one of them unlocks the waiter's wake
// object (normally a ZuSemaphore, so that no release is lost between a try
// and the wait), and the waiter tries the objects again.
#pragma once

#include <ZuComboSyncObject.h>

#include <cstdint>
#include <vector>

class ZuMultiWaiterBase {
 public:
  explicit ZuMultiWaiterBase(ZuSyncObject* wakeObject) : wakeObject(wakeObject) {}
  ZuMultiWaiterBase(const ZuMultiWaiterBase&) = delete;
  ZuMultiWaiterBase& operator=(const ZuMultiWaiterBase&) = delete;
  virtual ~ZuMultiWaiterBase() = default;

  ZuSyncObject* GetWakeObject() const { return wakeObject; }
  [[nodiscard]] ZuResult GetResult() const { return result; }
  bool IsLocked() const { return locked; }

 protected:
  // Waits for the wake object: Wait(time-out) of an event-driven object;
  // for another kind only no limit (Lock) or 0 (TryLock) are possible, any
  // other time-out gives 0x8206.
  [[nodiscard]] ZuResult WaitForWake(uint32_t timeoutSeconds);

  ZuSyncObject* wakeObject;
  ZuResult result = ZU_E_INVALID_SYNC;
  bool locked = false;
};

// Waits, on construction, until one of the objects can be taken; the first
// in list order wins. The acquired object stays held: the caller releases
// it with its Unlock. Result 0, or the wake object's wait result (0x8201
// when the time-out passed).
class ZuMultiLockOne : public ZuMultiWaiterBase {
 public:
  ZuMultiLockOne(const std::vector<ZuComboSyncObject*>& objects, ZuSyncObject* wakeObject, uint32_t timeoutSeconds);
  ~ZuMultiLockOne() override = default;

  int32_t GetIndex() const { return index; }  // -1 = none
  ZuComboSyncObject* GetAcquired() const { return acquired; }

 private:
  int32_t index = -1;
  ZuComboSyncObject* acquired = nullptr;
  std::vector<ZuComboSyncObject*> objects;
};

// Waits, on construction, until all objects are taken together; the
// destructor releases them when they were.
class ZuMultiLockAll : public ZuMultiWaiterBase {
 public:
  ZuMultiLockAll(const std::vector<ZuComboSyncObject*>& objects, ZuSyncObject* wakeObject, uint32_t timeoutSeconds);
  ~ZuMultiLockAll() override;

 private:
  std::vector<ZuComboSyncObject*> objects;
};
