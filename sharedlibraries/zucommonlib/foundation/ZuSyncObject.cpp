/*
 * Wraps a Win32 critical section, locks a sync object for the length of a scope and translates
 * Win32 wait results and last errors into ZuResult codes.
 */
#include <ZuSyncObject.h>

#include <win32/error.h>

ZuCriticalSection::ZuCriticalSection() { InitializeCriticalSection(&criticalSection); }

ZuCriticalSection::~ZuCriticalSection() { DeleteCriticalSection(&criticalSection); }

ZuResult ZuCriticalSection::Lock() {
  EnterCriticalSection(&criticalSection);
  return ZU_OK;
}

ZuResult ZuCriticalSection::Unlock() {
  LeaveCriticalSection(&criticalSection);
  return ZU_OK;
}

ZuResult ZuCriticalSection::TryLock() { return ZU_E_TRYLOCK_UNSUPPORTED; }

// Keeps the result of Lock, so that the destructor unlocks only what was really locked; a null
// object yields ZU_E_INVALID_SYNC.
ZuSingleLock::ZuSingleLock(ZuSyncObject* object)
    : object(object), lockResult(object != nullptr ? object->Lock() : ZU_E_INVALID_SYNC) {}

ZuSingleLock::~ZuSingleLock() {
  if (object != nullptr && lockResult == ZU_OK) object->Unlock();
}

ZuResult ZuSyncErrorFromLastError() {
  switch (GetLastError()) {
    case ERROR_SUCCESS: return ZU_OK;
    case ERROR_INVALID_HANDLE: return ZU_E_INVALID_SYNC;
    case ERROR_NOT_OWNER: return ZU_E_NOT_OWNER;
    default: return ZU_E_SYNC;
  }
}

// Call this right after the wait: the default branch reads the thread's last error, which a later
// call may overwrite.
ZuResult ZuWaitResultToCode(uint32_t waitResult) {
  switch (waitResult) {
    case WAIT_OBJECT_0: return ZU_OK;
    case WAIT_ABANDONED: return ZU_E_ABANDONED;
    case WAIT_TIMEOUT: return ZU_E_TIMEOUT;
    default: {
      // A wait that did not succeed is never reported as success.
      const ZuResult code = ZuSyncErrorFromLastError();
      return code == ZU_OK ? ZU_E_SYNC : code;
    }
  }
}
