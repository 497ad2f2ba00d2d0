// The library's lock interface, the critical-section lock, the scoped guard,
// and the mapping of wait results to ZuResult codes.
#pragma once

#include <ZuResult.h>

#include <win32/sync.h>

#include <cstdint>

// Every lock of the library. Results: 0 acquired, 0x8201 timed out or busy,
// 0x8204 abandoned, 0x8206 invalid or unsupported time-out, 0x8203 no
// try-lock.
class ZuSyncObject {
 public:
  ZuSyncObject() = default;
  ZuSyncObject(const ZuSyncObject&) = delete;
  ZuSyncObject& operator=(const ZuSyncObject&) = delete;

  [[nodiscard]] virtual ZuResult Lock() = 0;
  [[nodiscard]] virtual ZuResult Unlock() = 0;
  [[nodiscard]] virtual ZuResult TryLock() = 0;
  virtual ~ZuSyncObject() = default;
};

// A critical section: recursive for its owning thread, no time-out, no try.
class ZuCriticalSection : public ZuSyncObject {
 public:
  ZuCriticalSection();
  [[nodiscard]] ZuResult Lock() override;
  [[nodiscard]] ZuResult Unlock() override;
  // Always ZU_E_TRYLOCK_UNSUPPORTED; takes no lock.
  [[nodiscard]] ZuResult TryLock() override;
  ~ZuCriticalSection() override;

 private:
  CRITICAL_SECTION criticalSection;
};

// Scoped guard: locks the object (when not NULL) and unlocks it on
// destruction only when that lock succeeded.
class ZuSingleLock {
 public:
  explicit ZuSingleLock(ZuSyncObject* object);
  ZuSingleLock(const ZuSingleLock&) = delete;
  ZuSingleLock& operator=(const ZuSingleLock&) = delete;
  virtual ~ZuSingleLock();

  [[nodiscard]] ZuResult GetLockResult() const { return lockResult; }

 private:
  ZuSyncObject* object;
  ZuResult lockResult;
};

// A WaitForSingleObject result as a ZuResult: WAIT_OBJECT_0 0, WAIT_ABANDONED
// 0x8204, WAIT_TIMEOUT 0x8201, anything else from the last error (and
// 0x8200 when a failed wait left no last error).
[[nodiscard]] ZuResult ZuWaitResultToCode(uint32_t waitResult);

// The calling thread's last error as a synchronisation result: 0 -> 0,
// ERROR_INVALID_HANDLE -> 0x8206, ERROR_NOT_OWNER -> 0x8202, other -> 0x8200.
[[nodiscard]] ZuResult ZuSyncErrorFromLastError();
