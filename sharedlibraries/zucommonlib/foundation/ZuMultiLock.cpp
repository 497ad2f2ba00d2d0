/*
 * Locks one or all of several combo sync objects, with all the waiting done in the constructors,
 * which leave the outcome in result and locked. Each registers as a waiter before its first
 * attempt, tries the objects without blocking, sleeps on wakeObject when it cannot get on, and
 * unregisters at the end. The timeout holds for each sleep, not for the whole call.
 */
#include <ZuMultiLock.h>

#include <algorithm>

ZuResult ZuMultiWaiterBase::WaitForWake(uint32_t timeoutSeconds) {
  if (wakeObject == nullptr) return ZU_E_INVALID_SYNC;
  // Only a combo object can wait for a given number of seconds; other objects support just waiting
  // forever or a single try.
  if (auto* combo = dynamic_cast<ZuComboSyncObject*>(wakeObject)) return combo->Wait(timeoutSeconds);
  if (timeoutSeconds == ZU_WAIT_INFINITE) return wakeObject->Lock();
  if (timeoutSeconds == 0) return wakeObject->TryLock();
  return ZU_E_INVALID_SYNC;
}

ZuMultiLockOne::ZuMultiLockOne(const std::vector<ZuComboSyncObject*>& objects, ZuSyncObject* wakeObject,
                               uint32_t timeoutSeconds)
    : ZuMultiWaiterBase(wakeObject), objects(objects) {
  for (ZuComboSyncObject* o : this->objects) o->AddWaiter(this);
  for (;;) {
    // Starts from the front on every round, so the free object with the lowest index wins.
    for (size_t i = 0; i < this->objects.size(); ++i) {
      if (this->objects[i]->Wait(0) == ZU_OK) {
        acquired = this->objects[i];
        index = static_cast<int32_t>(i);
        break;
      }
    }
    if (acquired != nullptr) {
      result = ZU_OK;
      break;
    }
    result = WaitForWake(timeoutSeconds);
    if (result != ZU_OK) break;
  }
  locked = result == ZU_OK;
  for (ZuComboSyncObject* o : this->objects) o->RemoveWaiter(this);
}

ZuMultiLockAll::ZuMultiLockAll(const std::vector<ZuComboSyncObject*>& objects, ZuSyncObject* wakeObject,
                               uint32_t timeoutSeconds)
    : ZuMultiWaiterBase(wakeObject), objects(objects) {
  for (ZuComboSyncObject* o : this->objects) o->AddWaiter(this);
  // The object that was busy last time is tried first: while it stays busy
  // nothing is taken and given back, so our own releases do not keep waking us.
  size_t blocker = 0;
  for (;;) {
    std::vector<ZuComboSyncObject*> order(this->objects);
    // Moves the blocker to the front and keeps the rest in order: with blocker 2, A B C D becomes
    // C A B D.
    if (blocker < order.size()) std::rotate(order.begin(), order.begin() + blocker, order.begin() + blocker + 1);
    std::vector<ZuComboSyncObject*> taken;
    size_t busy = order.size();
    for (size_t i = 0; i < order.size(); ++i) {
      if (order[i]->Wait(0) != ZU_OK) {
        busy = i;
        break;
      }
      taken.push_back(order[i]);
    }
    if (busy == order.size()) {
      result = ZU_OK;
      break;
    }
    blocker =
        static_cast<size_t>(std::find(this->objects.begin(), this->objects.end(), order[busy]) - this->objects.begin());
    for (auto it = taken.rbegin(); it != taken.rend(); ++it) (*it)->Unlock();
    // Sleeps only when the first object tried was busy. After a partial success the loop retries
    // at once, now starting with the object that failed.
    if (!taken.empty()) continue;
    result = WaitForWake(timeoutSeconds);
    if (result != ZU_OK) break;
  }
  locked = result == ZU_OK;
  for (ZuComboSyncObject* o : this->objects) o->RemoveWaiter(this);
}

ZuMultiLockAll::~ZuMultiLockAll() {
  if (!locked) return;
  for (auto it = objects.rbegin(); it != objects.rend(); ++it) (*it)->Unlock();
}
