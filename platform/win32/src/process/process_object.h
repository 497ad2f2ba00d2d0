// The kernel objects behind a child's process and thread handles.
#pragma once

#include <win32/handle.h>
#include <win32/waitable.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace win32 {

class ChildThreadObject;

// Waitable: signalled once the child has ended.
class ProcessObject : public Waitable {
 public:
  explicit ProcessObject(pid_t pid);

  // Starts the thread that reaps the child when it ends.
  static void StartReaper(const std::shared_ptr<ProcessObject>& self);

  pid_t Pid() const { return pid_; }
  DWORD ExitCode();
  bool HasExited();
  // false when the child has already ended.
  bool Terminate(UINT exitCode);
  // true when the child ended within the time.
  bool WaitExit(DWORD timeoutMs);
  // The thread object that ends with the process (set before the reaper runs).
  void SetThread(const std::shared_ptr<ChildThreadObject>& thread) { thread_ = thread; }

  bool IsSignaled(DWORD) override { return signaled_; }
  bool Acquire(DWORD) override { return false; }  // stays signalled

 private:
  friend class ChildThreadObject;
  void Reap();

  pid_t pid_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool exited_ = false;
  bool terminated_ = false;
  DWORD exitCode_ = 0;
  DWORD terminateCode_ = 0;
  bool signaled_ = false;  // guarded by WaitLock()
  std::weak_ptr<ChildThreadObject> thread_;
};

// The child's "main thread": ends, and is signalled, with the process.
class ChildThreadObject : public Waitable {
 public:
  explicit ChildThreadObject(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
  const std::shared_ptr<ProcessObject>& Process() const { return process_; }

  bool IsSignaled(DWORD) override { return process_->signaled_; }
  bool Acquire(DWORD) override { return false; }
  // With WaitLock() held, once the process has ended.
  void Signal() { SignalWaiters(); }

 private:
  std::shared_ptr<ProcessObject> process_;
};

// The process behind a process or child-thread handle.
std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle);

}  // namespace win32
