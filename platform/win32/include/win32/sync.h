// Synchronisation kernel objects (events, mutexes, semaphores), the waits on
// kernel object handles, and critical sections.
//
// Events and semaphores are process-local; a name given to CreateEventW or
// CreateSemaphoreW is refused with ERROR_NOT_SUPPORTED. Mutexes may be named:
// a named mutex is visible to every process of the same user and login
// session ("Global\" names: of the whole machine), see CreateMutexW.
#pragma once

#include <win32/handle.h>
#include <win32/types.h>
#include <win32/waitable.h>

#include <pthread.h>

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define MUTEX_MODIFY_STATE 0x0001u
#define MUTEX_ALL_ACCESS 0x001F0001u
#define SEMAPHORE_MODIFY_STATE 0x0002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

// --- Events --------------------------------------------------------------

// A manual-reset event stays signalled until ResetEvent and releases every
// waiter; an auto-reset event releases one waiter and resets itself.
HANDLE CreateEventW(LPSECURITY_ATTRIBUTES lpEventAttributes, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName);
BOOL SetEvent(HANDLE hEvent);
BOOL ResetEvent(HANDLE hEvent);
// Releases the threads waiting at this moment (manual reset: all of them;
// auto reset: one) and leaves the event not signalled.
BOOL PulseEvent(HANDLE hEvent);

// --- Mutexes -------------------------------------------------------------

// Recursive, owned by a thread. When the owner thread ends without releasing
// it, the next wait that gets it returns WAIT_ABANDONED(_0 + i).
//
// Named mutexes: the name is looked up among the mutexes open in any process
// of the session ("Local\" prefix or none) or of the machine ("Global\"
// prefix). When it exists, the existing mutex is returned, bInitialOwner is
// ignored and the last error is ERROR_ALREADY_EXISTS; otherwise the last
// error is ERROR_SUCCESS. A named mutex exists while some process holds a
// handle to it; a process that ends owning it abandons it. Names are at most
// MAX_PATH units; a '\' after the namespace prefix gives ERROR_PATH_NOT_FOUND.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName);
// Opens an existing named mutex; ERROR_FILE_NOT_FOUND when none exists.
HANDLE OpenMutexW(DWORD dwDesiredAccess, BOOL bInheritHandle, LPCWSTR lpName);
// ERROR_NOT_OWNER when the calling thread does not own the mutex.
BOOL ReleaseMutex(HANDLE hMutex);

// --- Semaphores ----------------------------------------------------------

// 0 <= lInitialCount <= lMaximumCount and lMaximumCount > 0, else
// ERROR_INVALID_PARAMETER.
HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES lpSemaphoreAttributes, LONG lInitialCount, LONG lMaximumCount,
                        LPCWSTR lpName);
// Adds lReleaseCount (> 0); ERROR_TOO_MANY_POSTS, with the count unchanged,
// when the maximum would be passed.
BOOL ReleaseSemaphore(HANDLE hSemaphore, LONG lReleaseCount, LPLONG lpPreviousCount);

// --- Waits ---------------------------------------------------------------

// Time-outs are in milliseconds on a monotonic clock; INFINITE waits without
// limit. Thread handles are signalled once the thread has ended.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Wait for one: WAIT_OBJECT_0 + the lowest signalled index (only that object
// is acquired). Wait for all: all objects acquired in one step, WAIT_OBJECT_0.
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT; WAIT_FAILED with ERROR_INVALID_HANDLE
// for a handle that is not waitable, ERROR_INVALID_PARAMETER for a count of 0
// or above MAXIMUM_WAIT_OBJECTS, or one handle twice in a wait for all.
DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds);

// --- Critical sections ---------------------------------------------------

// Recursive for the owning thread; process-local; no time-out.
typedef struct _RTL_CRITICAL_SECTION {
  pthread_mutex_t Mutex;
  DWORD SpinCount;
} CRITICAL_SECTION, *LPCRITICAL_SECTION, *PCRITICAL_SECTION;

void InitializeCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION lpCriticalSection, DWORD dwSpinCount);
void EnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
[[nodiscard]] BOOL TryEnterCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void LeaveCriticalSection(LPCRITICAL_SECTION lpCriticalSection);
void DeleteCriticalSection(LPCRITICAL_SECTION lpCriticalSection);

namespace win32 {

// The event object, for parts of the layer that need one outside the handle
// table (a message queue's input flag). Set, Reset and Pulse lock WaitLock().
class Event : public Waitable {
 public:
  Event(bool manualReset, bool initialState) : manualReset_(manualReset), signaled_(initialState) {}
  void Set();
  void Reset();
  void Pulse();
  bool IsSignaled(DWORD) override { return signaled_; }
  bool Acquire(DWORD) override;

 private:
  const bool manualReset_;
  bool signaled_;  // guarded by WaitLock()
};

}  // namespace win32
