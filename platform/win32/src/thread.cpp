/*
 * Runs threads on detached pthreads, each with a waitable object that its handles and the thread
 * itself share. CreateThread hands a heap block to ThreadStart, which stores its id, waits at a
 * gate until no suspend count is left, runs the start routine and marks the object ended through a
 * destructor. Thread-local storage keeps the object alive and carries the exit code. The object's
 * state and its gate are guarded by the one wait lock.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32/thread.h>
#include <win32/waitable.h>

#include "mutex_object.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

namespace {

class ThreadObject : public win32::Waitable {
 public:
  // Nothing sets ended back to false, so the object stays signaled once the thread is over.
  bool IsSignaled(DWORD) override { return ended; }
  bool Acquire(DWORD) override { return false; }

  void MarkEnded(DWORD code) {
    std::lock_guard<std::mutex> guard(win32::WaitLock());
    // A thread from CreateThread gets here twice, through EndOfThread and then through the
    // destructor of t_current. The first call fixes the exit code.
    if (ended) return;
    ended = true;
    exitCode = code;
    SignalWaiters();
  }

  // All guarded by WaitLock().
  DWORD threadId = 0;
  bool ended = false;
  DWORD exitCode = STILL_ACTIVE;
  // The new thread waits before its start routine while this is not 0: one
  // count for CREATE_SUSPENDED, one until the creator has stored the id.
  DWORD suspendCount = 0;
  // Serves both directions: the new thread announces its id, and the creator or ResumeThread
  // announces that the count reached 0. Each side waits with its own predicate.
  std::condition_variable startGate;
};

// The calling thread's object; made on first use for threads that were not
// started by CreateThread (the main thread, std::thread).
struct CurrentThread {
  std::shared_ptr<ThreadObject> object;
  DWORD exitCode = 0;
  ~CurrentThread() {
    // Without an object nobody has asked for this thread's handle, so there is no one to tell.
    if (!object) return;
    win32::AbandonMutexesOwnedBy(GetCurrentThreadId());
    object->MarkEnded(exitCode);
  }
};

thread_local CurrentThread t_current;

// Resolves the pseudo handle to whichever thread is calling, so the same handle value names a
// different object in each thread.
std::shared_ptr<win32::KernelObject> CurrentThreadObject() {
  if (!t_current.object) {
    auto object = std::make_shared<ThreadObject>();
    object->threadId = GetCurrentThreadId();
    t_current.object = std::move(object);
  }
  return t_current.object;
}

const HANDLE kCurrentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2));

// The comma expression makes the registration run during static initialization; the variable
// exists to carry it.
[[maybe_unused]] const bool g_pseudoRegistered =
    (win32::RegisterPseudoHandle(kCurrentThreadPseudoHandle, CurrentThreadObject), true);

struct StartBlock {
  LPTHREAD_START_ROUTINE start;
  LPVOID parameter;
  std::shared_ptr<ThreadObject> object;
};

// Marks the thread ended however its start routine is left (return or
// ExitThread's unwinding): first its mutexes are abandoned, then waiters
// on the thread handle are released.
struct EndOfThread {
  ThreadObject& object;
  ~EndOfThread() {
    win32::AbandonMutexesOwnedBy(GetCurrentThreadId());
    object.MarkEnded(t_current.exitCode);
  }
};

void* ThreadStart(void* p) {
  StartBlock* block = static_cast<StartBlock*>(p);
  const LPTHREAD_START_ROUTINE start = block->start;
  const LPVOID parameter = block->parameter;
  t_current.object = std::move(block->object);
  // The block is freed before the start routine runs, since ExitThread would leave this function
  // without coming back to it. The object lives on through t_current.
  delete block;
  ThreadObject& object = *t_current.object;
  win32::PrepareThreadForOwnership();
  {
    std::unique_lock<std::mutex> lock(win32::WaitLock());
    object.threadId = GetCurrentThreadId();
    object.startGate.notify_all();
    // Waiting releases the lock, which lets the creator read the id and take off its count.
    object.startGate.wait(lock, [&] { return object.suspendCount == 0; });
  }
  // Made after the gate, so its destructor runs on a normal return and on unwinding alike. On a
  // return the exit code has been stored by then.
  EndOfThread end{object};
  t_current.exitCode = start(parameter);
  return nullptr;
}

DWORD ErrorFromPthread(int rc) {
  switch (rc) {
    case EAGAIN:
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EPERM: return ERROR_ACCESS_DENIED;
    default: return ERROR_INVALID_PARAMETER;
  }
}

}  // namespace

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId) {
  if (lpStartAddress == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto object = std::make_shared<ThreadObject>();
  // A suspended thread starts at 2: CreateThread takes one off at its end, and the remaining one
  // waits for ResumeThread. Otherwise the count goes from 1 to 0 and the thread runs at once.
  object->suspendCount = (dwCreationFlags & CREATE_SUSPENDED) != 0 ? 2 : 1;
  auto* block = new (std::nothrow) StartBlock{lpStartAddress, lpParameter, object};
  if (block == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE handle = win32::InsertHandle(object);
  if (handle == nullptr) {
    delete block;
    return nullptr;
  }

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  int rc = 0;
  if (dwStackSize != 0) {
    constexpr SIZE_T kMinimum = 1u << 20;
    const SIZE_T page = static_cast<SIZE_T>(::sysconf(_SC_PAGESIZE));
    SIZE_T size = std::max(dwStackSize, kMinimum);
    // Rounds up to whole pages: with 4096-byte pages, 1048577 becomes 1052672. A size too large to
    // round becomes 0 and is reported as EINVAL.
    size = size > SIZE_MAX - page ? 0 : (size + page - 1) / page * page;
    rc = size == 0 ? EINVAL : pthread_attr_setstacksize(&attr, size);
  }
  pthread_t thread;
  // On success the block belongs to the new thread, which may already have freed it; it may be
  // deleted here just when creation failed.
  if (rc == 0) rc = pthread_create(&thread, &attr, ThreadStart, block);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    delete block;
    win32::RemoveHandle(handle);
    SetLastError(ErrorFromPthread(rc));
    return nullptr;
  }

  std::unique_lock<std::mutex> lock(win32::WaitLock());
  // The id is known to the new thread first, so the creator waits for it. This also ensures that
  // GetThreadId on the returned handle gives a real id.
  object->startGate.wait(lock, [&] { return object->threadId != 0; });
  if (lpThreadId != nullptr) *lpThreadId = object->threadId;
  if (--object->suspendCount == 0) object->startGate.notify_all();
  return handle;
}

DWORD ResumeThread(HANDLE hThread) {
  auto object = win32::LookupHandleAs<ThreadObject>(hThread);
  if (!object) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  const DWORD previous = object->suspendCount;
  // A thread past its gate has count 0, so this changes nothing and returns 0. Running threads are
  // not suspended by this count.
  if (previous > 0 && --object->suspendCount == 0) object->startGate.notify_all();
  return previous;
}

void ExitThread(DWORD dwExitCode) {
  // Stored first, because the unwinding started by pthread_exit runs EndOfThread, which reads it.
  t_current.exitCode = dwExitCode;
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode) {
  auto object = win32::LookupHandleAs<ThreadObject>(hThread);
  if (!object) return FALSE;
  if (lpExitCode == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  *lpExitCode = object->ended ? object->exitCode : STILL_ACTIVE;
  return TRUE;
}

HANDLE GetCurrentThread() { return kCurrentThreadPseudoHandle; }

DWORD GetThreadId(HANDLE Thread) {
  auto object = win32::LookupHandleAs<ThreadObject>(Thread);
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(win32::WaitLock());
  return object->threadId;
}

uintptr_t _beginthreadex(void*, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr) {
  if (start_address == nullptr) {
    errno = EINVAL;
    return 0;
  }
  HANDLE h = CreateThread(nullptr, stack_size, start_address, arglist, initflag, thrdaddr);
  if (h == nullptr) {
    // Callers of this function look at errno, so the last error is translated: lack of memory
    // becomes EAGAIN, anything else EINVAL.
    errno = GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? EAGAIN : EINVAL;
    return 0;
  }
  return reinterpret_cast<uintptr_t>(h);
}

void _endthreadex(unsigned retval) { ExitThread(retval); }

void Sleep(DWORD dwMilliseconds) {
  if (dwMilliseconds == 0) {
    sched_yield();
    return;
  }
  if (dwMilliseconds == INFINITE) {
    // pause returns after a signal handler has run, hence the loop.
    for (;;) ::pause();
  }
  timespec deadline{};
  // An absolute deadline on the monotonic clock lets an interrupted sleep resume without growing
  // longer, and changes to the wall clock do not affect it.
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += dwMilliseconds / 1000;
  deadline.tv_nsec += static_cast<long>(dwMilliseconds % 1000) * 1000000L;
  // Keeps the nanoseconds below one second: 700 ms on the clock plus a 500 ms remainder becomes
  // 200 ms and one more second.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
  }
}

DWORD SleepEx(DWORD dwMilliseconds, BOOL) {
  Sleep(dwMilliseconds);
  return 0;
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}
