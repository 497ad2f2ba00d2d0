// Waitable kernel objects and the one wait engine behind WaitForSingleObject,
// WaitForMultipleObjects and the message layer's MsgWaitForMultipleObjects.
//
// How it works
//   The state of every waitable object is guarded by one process-wide lock,
//   WaitLock(). A waiting thread registers itself with each object it waits
//   on and sleeps on a condition variable of its own. When an object becomes
//   signalled, the signalling thread calls SignalWaiters() (still under the
//   lock); that walks the object's registered waiters in arrival order and,
//   for each one whose whole wait is now satisfied, performs the acquisition
//   on the waiter's behalf (resets an auto-reset event, takes a semaphore
//   count or mutex ownership) and wakes exactly that waiter. So an auto-reset
//   event wakes one thread, a manual-reset event wakes all, PulseEvent
//   releases exactly the threads waiting at that moment, and a wait for all
//   objects acquires them in one step. Nothing polls, except waits on an
//   object that another process can release (a named mutex), which re-check
//   at a short, growing interval.
//
// Deriving a waitable object (a process, a message queue's input flag, ...)
//   class ProcessObject : public win32::Waitable {
//    public:
//     bool IsSignaled(DWORD) override { return ended_; }   // lock held
//     bool Acquire(DWORD) override { return false; }       // stays signalled
//     void MarkEnded(DWORD code) {
//       std::lock_guard<std::mutex> guard(win32::WaitLock());
//       ended_ = true;
//       exitCode_ = code;
//       SignalWaiters();
//     }
//    private:
//     bool ended_ = false;  // guarded by WaitLock()
//     DWORD exitCode_ = 0;
//   };
//   Put it in the handle table with InsertHandle; WaitForSingleObject and
//   WaitForMultipleObjects then accept its handle.
//
// Plugging in a message queue
//   A per-thread queue keeps a Waitable that is signalled while the thread
//   has input it has not yet been told about (win32::Event, manual reset, or
//   a class of its own). Posting a message, with the queue's own lock
//   released, sets it: lock WaitLock(), change the flag, SignalWaiters().
//   MsgWaitForMultipleObjectsEx resolves the caller's handles with
//   ResolveWaitHandles, appends the queue's Waitable as the last object and
//   calls WaitForWaitables: a result of WAIT_OBJECT_0 + nCount means "input".
//
// Rules for IsSignaled and Acquire
//   Both run with WaitLock() held, on the waiting thread or on whichever
//   thread's signal satisfies the wait; threadId is always the waiter's.
//   They must not block, must not take another lock that someone may hold
//   while taking WaitLock(), and must not release the last reference to a
//   waitable object. WaitLock() is the innermost lock of the layer.
#pragma once

#include <win32/handle.h>
#include <win32/types.h>

#include <memory>
#include <mutex>
#include <span>
#include <vector>

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_IO_COMPLETION 0x000000C0u
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u

namespace win32 {

struct Waiter;

// The lock that guards the state of every waitable object and every wait.
std::mutex& WaitLock();

class Waitable : public KernelObject {
 public:
  Waitable() = default;
  ~Waitable() override;

  // True when a wait by thread threadId would be satisfied now.
  virtual bool IsSignaled(DWORD threadId) = 0;

  // Takes the signal for thread threadId (called only right after IsSignaled
  // answered true). Returns true when the object is a mutex whose previous
  // owner ended without releasing it (the wait reports WAIT_ABANDONED).
  virtual bool Acquire(DWORD threadId) = 0;

  // A wait for all objects found this object signalled but another one not:
  // undo whatever IsSignaled reserved (a cross-process lock). Default: none.
  virtual void CancelReservation() {}

  // True when the object can become signalled without SignalWaiters being
  // called in this process (another process releasing it); waiters then
  // re-check at a short interval.
  virtual bool NeedsPolling() { return false; }

 protected:
  // Satisfies and wakes the registered waiters that the object's new state
  // lets through. Call with WaitLock() held, after the state changed.
  void SignalWaiters();

 private:
  friend class WaitEngine;
  std::vector<Waiter*> waiters_;  // guarded by WaitLock(), in arrival order
};

// Waits until one object (waitAll false) or all objects (waitAll true) of
// the list are signalled, at most `milliseconds` (INFINITE: no limit; 0:
// test only). Returns WAIT_OBJECT_0 + i (the lowest signalled index for a
// wait for one; 0 for a wait for all), WAIT_ABANDONED_0 + i (object i was
// an abandoned mutex; for a wait for all the lowest such index), or
// WAIT_TIMEOUT. An empty list or one of more than MAXIMUM_WAIT_OBJECTS, a
// null entry, or one object twice in a wait for all: WAIT_FAILED with
// ERROR_INVALID_PARAMETER. The caller keeps the objects alive.
DWORD WaitForWaitables(std::span<Waitable* const> objects, bool waitAll, DWORD milliseconds);

// Looks up count handles as waitable objects, appending them to `out`.
// False (last error ERROR_INVALID_HANDLE) when one is not a waitable handle.
bool ResolveWaitHandles(DWORD count, const HANDLE* handles, std::vector<std::shared_ptr<Waitable>>& out);

}  // namespace win32
