// A worker thread started through the C run time, with a join that returns
// the thread's exit code and deletes the object.
#pragma once

#include <ZuResult.h>

#include <win32/types.h>

#include <cstdint>

class ZuThread {
 public:
  typedef uint32_t(__stdcall* ThreadFunction)(void* arg);

  // Starts fn(arg) on a new thread (stackSize 0: the default stack). NULL
  // when the thread cannot be started. The object knows the thread's handle
  // and id before fn runs.
  static ZuThread* Create(ThreadFunction fn, void* arg, uint32_t stackSize);

  // Waits for the thread to end, deletes the object and returns the
  // thread's exit code; NULL gives 0x8206, the thread itself 0x8205 (the
  // object stays). Exit codes and error codes share the value. One thread
  // joins a given object, once.
  static uint32_t Join(ZuThread* thread);

  bool IsCurrentThread() const;

  static void Sleep(uint32_t milliseconds);

  // Closes the handle; a running thread goes on running.
  virtual ~ZuThread();

  ZuThread(const ZuThread&) = delete;
  ZuThread& operator=(const ZuThread&) = delete;

 private:
  ZuThread() = default;
  static unsigned __stdcall ThreadProc(void* startBlock);

  HANDLE thread = nullptr;
  uint32_t threadId = 0;
};
