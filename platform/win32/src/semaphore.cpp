/*
 * Implements an unnamed counting semaphore on top of the shared handle table and wait code. It is
 * signaled while its count is above zero; acquiring takes one, and a release adds to the count and
 * signals the waiters under WaitLock().
 */
#include <win32/error.h>
#include <win32/sync.h>

namespace {

class SemaphoreObject : public win32::Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : count_(initial), maximum_(maximum) {}
  bool IsSignaled(DWORD) override { return count_ > 0; }
  // Does not test the count, so IsSignaled must have returned true under the same hold of the
  // lock.
  bool Acquire(DWORD) override {
    --count_;
    return false;
  }
  // WaitLock() held by the caller.
  bool Release(LONG n, LONG* previous) {
    // Added in 64 bits, as 1 + 2147483647 would overflow a LONG. A release past the maximum is
    // refused whole, leaving the count and *previous unchanged.
    if (static_cast<int64_t>(count_) + n > maximum_) return false;
    if (previous != nullptr) *previous = count_;
    count_ += n;
    SignalWaiters();
    return true;
  }

 private:
  LONG count_;  // guarded by WaitLock()
  const LONG maximum_;
};

}  // namespace

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES, LONG lInitialCount, LONG lMaximumCount, LPCWSTR lpName) {
  // An empty name counts as no name.
  if (lpName != nullptr && *lpName != u'\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (lMaximumCount <= 0 || lInitialCount < 0 || lInitialCount > lMaximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = win32::InsertHandle(std::make_shared<SemaphoreObject>(lInitialCount, lMaximumCount));
  if (h != nullptr) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount) {
  auto semaphore = win32::LookupHandleAs<SemaphoreObject>(hSemaphore);
  if (!semaphore) return FALSE;
  if (lReleaseCount <= 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  if (!semaphore->Release(lReleaseCount, lpPreviousCount)) {
    SetLastError(ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}
