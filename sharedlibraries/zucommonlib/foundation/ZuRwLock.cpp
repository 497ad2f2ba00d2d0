/*
 * Implements two reader/writer locks that prefer waiting writers and let the writing thread lock
 * again. Wait and WaitShared both lead to WaitFor, which takes guard, tests the counters and calls
 * WaitForSignal for as long as the test fails, since a signal is no grant. Unlock lowers the
 * counters under the same guard and signals, so that waiters test again. ZuRwLock merely counts
 * its readers, while ZuRwLockEx records them by thread and can therefore let a reader become the
 * writer.
 */
#include <ZuRwLock.h>

#include <win32/ids.h>

#include <algorithm>

bool ZuRwLock::IsWriter() const { return writerRecursion > 0 && writerThreadId == GetCurrentThreadId(); }

ZuResult ZuRwLock::Wait(uint32_t timeoutSeconds) { return WaitFor(true, timeoutSeconds); }

ZuResult ZuRwLock::WaitShared(uint32_t timeoutSeconds) { return WaitFor(false, timeoutSeconds); }

ZuResult ZuRwLock::TryLockShared() { return WaitShared(0); }

ZuResult ZuRwLock::WaitFor(bool exclusive, uint32_t timeoutSeconds) {
  ZuSingleLock lock(&guard);
  const uint32_t me = GetCurrentThreadId();
  // The writer's shared request can never pass the writer check below (it
  // would wait for itself); it becomes one more level of its write lock.
  if (!exclusive && IsWriter()) {
    ++writerRecursion;
    return ZU_OK;
  }
  // Announcing the writer before the test holds back new readers, so a steady stream of them
  // cannot starve it.
  if (exclusive) ++writersWaiting;
  ZuResult result = ZU_OK;
  for (;;) {
    const bool mayProceed = exclusive ? readers < 1 && (writerRecursion < 1 || writerThreadId == me)
                                      : writerRecursion < 1 && writersWaiting < 1;
    if (mayProceed) break;
    result = WaitForSignal(timeoutSeconds);
    if (result != ZU_OK) break;
  }
  if (exclusive) --writersWaiting;
  if (result != ZU_OK) {
    // A writer that gives up must not keep readers out.
    if (exclusive && writersWaiting == 0) Signal();
    return result;
  }
  if (exclusive) {
    ++writerRecursion;
    writerThreadId = me;
  } else {
    ++readers;
  }
  return ZU_OK;
}

ZuResult ZuRwLock::Unlock() {
  ZuSingleLock lock(&guard);
  if (IsWriter()) {
    if (--writerRecursion == 0) writerThreadId = 0;
  } else if (readers > 0) {
    --readers;
  }
  if (readers == 0 || writerRecursion == 0) Signal();
  return ZU_OK;
}

bool ZuRwLockEx::IsWriter() const { return writerRecursion > 0 && writerThreadId == GetCurrentThreadId(); }

ZuRwLockEx::Reader* ZuRwLockEx::FindReader(uint32_t threadId) {
  auto it = std::find_if(readers.begin(), readers.end(), [&](const Reader& r) { return r.threadId == threadId; });
  return it == readers.end() ? nullptr : &*it;
}

// A write request passes when the only reader is the caller itself, which allows an upgrade: with
// thread 7 as the sole reader, 7 proceeds, while with readers 7 and 9 it waits until 9 has gone.
bool ZuRwLockEx::MustWait(bool exclusive, uint32_t me) const {
  if (writerRecursion > 0 && writerThreadId != me) return true;
  if (exclusive) return readers.size() > 1 || (readers.size() == 1 && readers[0].threadId != me);
  if (writerRecursion > 0) return false;  // the caller is the writer
  if (writersWaiting < 1) return false;
  // A thread that already reads would wait for a writer that waits for it.
  return std::none_of(readers.begin(), readers.end(), [&](const Reader& r) { return r.threadId == me; });
}

ZuResult ZuRwLockEx::Wait(uint32_t timeoutSeconds) { return WaitFor(true, timeoutSeconds); }

ZuResult ZuRwLockEx::WaitShared(uint32_t timeoutSeconds) { return WaitFor(false, timeoutSeconds); }

ZuResult ZuRwLockEx::TryLockShared() { return WaitShared(0); }

ZuResult ZuRwLockEx::WaitFor(bool exclusive, uint32_t timeoutSeconds) {
  ZuSingleLock lock(&guard);
  const uint32_t me = GetCurrentThreadId();
  if (exclusive) ++writersWaiting;
  ZuResult result = ZU_OK;
  while (MustWait(exclusive, me)) {
    result = WaitForSignal(timeoutSeconds);
    if (result != ZU_OK) break;
  }
  if (exclusive) --writersWaiting;
  if (result != ZU_OK) {
    if (exclusive && writersWaiting == 0) Signal();
    return result;
  }
  // A shared request by the writer adds a write level, as in ZuRwLock, so that it stays balanced
  // with Unlock, which lowers write levels first.
  if (exclusive || IsWriter()) {
    ++writerRecursion;
    writerThreadId = me;
  } else if (Reader* reader = FindReader(me)) {
    ++reader->count;
  } else {
    readers.push_back({me, 1});
  }
  return ZU_OK;
}

ZuResult ZuRwLockEx::Unlock() {
  ZuSingleLock lock(&guard);
  const uint32_t me = GetCurrentThreadId();
  // Write levels go before read entries, so a thread that went from reading to writing still holds
  // its read lock after the last write level is released.
  if (IsWriter()) {
    if (--writerRecursion == 0) writerThreadId = 0;
  } else if (Reader* reader = FindReader(me)) {
    if (--reader->count == 0) {
      readers.erase(readers.begin() + (reader - readers.data()));
    }
  }
  if (readers.empty() || writerRecursion == 0) Signal();
  return ZU_OK;
}
