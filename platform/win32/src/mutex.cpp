/*
 * Creates, opens and releases mutexes. A non-empty name goes to the named form, and any other
 * request makes a MutexObject behind a new handle.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/sync.h>

#include "mutex_object.h"
#include "named_mutex.h"

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES, BOOL bInitialOwner, LPCWSTR lpName) {
  if (lpName != nullptr && *lpName != u'\0') {
    return win32::OpenOrCreateNamedMutex(lpName, true, bInitialOwner != FALSE);
  }
  auto mutex = std::make_shared<win32::MutexObject>();
  if (bInitialOwner) {
    // Comes before Acquire, so the thread already has its exit hook when it becomes owner.
    win32::PrepareThreadForOwnership();
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    mutex->Acquire(GetCurrentThreadId());
  }
  HANDLE h = win32::InsertHandle(std::move(mutex));
  if (h != nullptr) SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
  if (lpName == nullptr || *lpName == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return win32::OpenOrCreateNamedMutex(lpName, false, false);
}

BOOL ReleaseMutex(HANDLE hMutex) {
  auto mutex = win32::LookupHandleAs<win32::MutexObject>(hMutex);
  if (!mutex) return FALSE;
  // Declared after the mutex pointer and so unlocked first: if that pointer is the last one, the
  // destructor takes WaitLock() itself.
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  if (!mutex->Release(GetCurrentThreadId())) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
