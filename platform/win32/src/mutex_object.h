// The mutex kernel object: owned by one thread at a time, recursive, and
// abandoned when its owner thread ends without releasing it. The named form
// (named_mutex.cpp) adds a lock shared with other processes through hooks.
#pragma once

#include <win32/waitable.h>

namespace win32 {

class MutexObject : public Waitable {
 public:
  MutexObject() = default;
  ~MutexObject() override;

  bool IsSignaled(DWORD threadId) override;
  bool Acquire(DWORD threadId) override;

  // Releases one level of ownership; false when threadId is not the owner.
  // WaitLock() held.
  bool Release(DWORD threadId);

  // The owner ended: ownership goes away and the next acquirer is told the
  // mutex was abandoned. WaitLock() held.
  void Abandon();

  DWORD Owner() const { return owner_; }  // WaitLock() held

 protected:
  // Hooks for the named form, all called with WaitLock() held.
  // May the mutex be taken when no thread of this process owns it?
  virtual bool TryTakeProcessLock() { return true; }
  // The first ownership began; true when another process abandoned it.
  virtual bool OnOwned() { return false; }
  // Ownership ended, by release (abandoned false) or by the owner's end.
  virtual void OnUnowned(bool abandoned) {}

  DWORD owner_ = 0;  // guarded by WaitLock(); 0 = none
  uint32_t recursion_ = 0;

 private:
  bool abandoned_ = false;
};

// Makes sure the calling thread abandons the mutexes it still owns when it
// ends. Called by every wait and by CreateMutexW with an initial owner.
void PrepareThreadForOwnership();

// Abandons every mutex owned by threadId (the thread is ending).
void AbandonMutexesOwnedBy(DWORD threadId);

}  // namespace win32
