// A worker thread that sleeps on a small array of auto-reset events and
// calls a virtual hook of its derived class for each one that fires.
// Event 0 is the stop event; events 1..n belong to the derived class.
//
//   Start()           the worker runs OnThreadStart, then waits;
//   SignalEvent(i)    the worker runs OnEvent(i) (signals before it wakes
//                     collapse into one call);
//   RequestStop()     the worker runs OnStopSignalled: 0 ends it, non-zero
//                     runs OnThreadStart again and keeps it waiting;
//   Stop(timeout)     requests the stop and waits for the worker, pumping
//                     the caller's messages meanwhile (the worker may be
//                     blocked in SendMessageW to the caller's window).
//
// Nothing kills the worker. When it has not ended within the time-out,
// Stop marks the stop as forced and calls OnForcedStop; the derived class
// then makes every blocking point of its worker return (cancel a copy,
// leave a wait), and the worker checks IsStopForced() there. Stop returns
// once the worker has ended.
//
// A derived class must call Stop in its own destructor, before its members
// go: the base destructor runs only after they are destroyed.
#pragma once

#include <win32/types.h>

#include <atomic>
#include <mutex>
#include <vector>

class CEventDrivenThread {
 public:
  CEventDrivenThread(int ownEventCount, DWORD timeout);
  virtual ~CEventDrivenThread();
  CEventDrivenThread(const CEventDrivenThread&) = delete;
  CEventDrivenThread& operator=(const CEventDrivenThread&) = delete;

  // A worker exists and has not left its loop.
  bool IsRunning() const;
  // False when a worker already runs (after OnStartWhileRunning) or when an
  // event or the thread could not be made.
  bool Start();
  // Index 0 and indexes out of range are ignored, as is a call while no
  // worker runs.
  void SignalEvent(int index);
  void RequestStop();
  // 0 when no worker was there; else non-zero once it has ended. Called on
  // the worker itself it only requests the stop (a thread cannot wait for
  // itself) and returns 0.
  BOOL Stop(DWORD timeout);

  // True once a Stop ran out of time: the worker should give up what it
  // waits for and return.
  bool IsStopForced() const { return forced_.load(); }

 protected:
  // Called on the worker before its first wait (non-zero ends the worker
  // at once) and after each stop answered with non-zero (result ignored).
  virtual int OnThreadStart() { return 0; }
  // Called by Start on the caller's thread when a worker already runs.
  virtual int OnStartWhileRunning() { return 0; }
  // 0 ends the worker's loop; non-zero keeps it.
  virtual int OnStopSignalled() { return 0; }
  virtual int OnEvent(int index) = 0;
  virtual int OnWaitTimeout() { return 0; }
  // Called by Stop on the caller's thread when the worker did not end in
  // time.
  virtual void OnForcedStop() {}

 private:
  static unsigned __stdcall ThreadProc(void* self);
  void Loop();
  // Waits for the worker's handle to be signalled, pumping messages.
  static bool WaitPumping(HANDLE thread, DWORD timeout);
  // Closes events and thread handle (the worker has ended). Returns
  // whether a thread handle was closed.
  BOOL CloseHandles();

  mutable std::mutex lock_;  // guards the handles and finished_
  HANDLE m_hThread = nullptr;
  unsigned m_threadId = 0;
  std::vector<HANDLE> m_events;
  const int m_eventCount;
  const DWORD m_timeout;
  bool finished_ = false;  // the worker left its loop
  std::atomic<bool> forced_{false};
};
