/*
 * Tracks the owner and recursion depth of each mutex, and lists the owned ones so that a thread's
 * end can abandon them. Ownership changes under WaitLock(), and the waiters are signaled when it
 * ends.
 */
#include "mutex_object.h"

#include <win32/ids.h>

#include <algorithm>
#include <vector>

namespace win32 {
namespace {

// Every owned mutex, so that a thread's end can abandon what it holds.
// Guarded by WaitLock(); never destroyed (threads end during exit).
std::vector<MutexObject*>& OwnedMutexes() {
  static auto* owned = new std::vector<MutexObject*>;
  return *owned;
}

void Forget(MutexObject* m) {
  auto& owned = OwnedMutexes();
  auto it = std::find(owned.begin(), owned.end(), m);
  if (it != owned.end()) owned.erase(it);
}

struct ThreadExitHook {
  ~ThreadExitHook() { AbandonMutexesOwnedBy(GetCurrentThreadId()); }
};

}  // namespace

// Takes WaitLock(), so the last reference must not be dropped while that lock is held.
MutexObject::~MutexObject() {
  std::lock_guard<std::mutex> guard(WaitLock());
  Forget(this);
}

// Asking may change state: the named form can take its process lock here.
bool MutexObject::IsSignaled(DWORD threadId) {
  if (owner_ == threadId) return true;
  return owner_ == 0 && TryTakeProcessLock();
}

// Expects IsSignaled to have just returned true for this thread. The result reports abandonment
// once, to the first new owner.
bool MutexObject::Acquire(DWORD threadId) {
  if (owner_ == threadId) {
    ++recursion_;
    return false;
  }
  owner_ = threadId;
  recursion_ = 1;
  OwnedMutexes().push_back(this);
  const bool abandoned = OnOwned() || abandoned_;
  abandoned_ = false;
  return abandoned;
}

bool MutexObject::Release(DWORD threadId) {
  if (owner_ == 0 || owner_ != threadId) return false;
  if (--recursion_ == 0) {
    owner_ = 0;
    Forget(this);
    OnUnowned(false);
    SignalWaiters();
  }
  return true;
}

void MutexObject::Abandon() {
  owner_ = 0;
  recursion_ = 0;
  abandoned_ = true;
  Forget(this);
  OnUnowned(true);
  SignalWaiters();
}

void PrepareThreadForOwnership() {
  // Built on a thread's first call and destroyed when that thread ends.
  static thread_local ThreadExitHook hook;
  (void)hook;
}

void AbandonMutexesOwnedBy(DWORD threadId) {
  std::lock_guard<std::mutex> guard(WaitLock());
  auto& owned = OwnedMutexes();
  // Abandon erases from the owned list, so the matches are collected before that list changes.
  std::vector<MutexObject*> mine;
  for (MutexObject* m : owned) {
    if (m->Owner() == threadId) mine.push_back(m);
  }
  for (MutexObject* m : mine) m->Abandon();
}

}  // namespace win32
