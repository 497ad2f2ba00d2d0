/*
 * Runs a function on a thread of its own and hands back its result through Join. Create passes
 * function and argument to ThreadProc in a heap block and returns an object that holds the handle
 * and id. A successful Join deletes that object, so the pointer must not be used afterwards.
 */
#include <ZuSyncObject.h>
#include <ZuThread.h>

#include <win32/handle.h>
#include <win32/ids.h>
#include <win32/thread.h>

#include <new>

namespace {

struct StartBlock {
  ZuThread::ThreadFunction fn;
  void* arg;
};

}  // namespace

unsigned __stdcall ZuThread::ThreadProc(void* startBlock) {
  auto* block = static_cast<StartBlock*>(startBlock);
  const ThreadFunction fn = block->fn;
  void* const arg = block->arg;
  // The new thread owns the block and frees it before fn runs, so it does not leak even if fn
  // never returns.
  delete block;
  return fn(arg);
}

ZuThread* ZuThread::Create(ThreadFunction fn, void* arg, uint32_t stackSize) {
  auto* object = new (std::nothrow) ZuThread;
  auto* block = new (std::nothrow) StartBlock{fn, arg};
  if (object == nullptr || block == nullptr || fn == nullptr) {
    delete object;
    delete block;
    return nullptr;
  }
  // Started suspended, so that handle and id are stored before fn can ask
  // IsCurrentThread or join itself.
  unsigned id = 0;
  const uintptr_t handle = _beginthreadex(nullptr, stackSize, ThreadProc, block, CREATE_SUSPENDED, &id);
  if (handle == 0) {
    delete object;
    // No thread was started, so ThreadProc will not free the block.
    delete block;
    return nullptr;
  }
  object->thread = reinterpret_cast<HANDLE>(handle);
  object->threadId = id;
  ResumeThread(object->thread);
  return object;
}

uint32_t ZuThread::Join(ZuThread* thread) {
  if (thread == nullptr) return ZU_E_INVALID_SYNC;
  if (thread->threadId == GetCurrentThreadId()) return ZU_E_JOIN_SELF;
  const DWORD wait = WaitForSingleObject(thread->thread, INFINITE);
  if (wait != WAIT_OBJECT_0) return ZuWaitResultToCode(wait);
  DWORD exitCode = 0;
  // A thread just waited for has its code; it stays 0 should the handle say otherwise.
  static_cast<void>(GetExitCodeThread(thread->thread, &exitCode));
  // Deleting closes the handle, so the exit code is fetched first. A failed wait above keeps the
  // object alive for another try.
  delete thread;
  return exitCode;
}

bool ZuThread::IsCurrentThread() const { return GetCurrentThreadId() == threadId; }

void ZuThread::Sleep(uint32_t milliseconds) { ::Sleep(milliseconds); }

ZuThread::~ZuThread() {
  if (thread != nullptr) CloseHandle(thread);
}
