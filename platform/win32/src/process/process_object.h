// The kernel objects behind a child's process and thread handles.
#pragma once

#include <win32/handle.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <sys/types.h>

namespace win32 {

class ProcessObject : public KernelObject {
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

 protected:
  // Called once, with the lock held, when the child has ended.
  virtual void OnExited() {}

 private:
  void Reap();

  pid_t pid_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool exited_ = false;
  bool terminated_ = false;
  DWORD exitCode_ = 0;
  DWORD terminateCode_ = 0;
};

// The child's "main thread": ends with the process.
class ChildThreadObject : public KernelObject {
 public:
  explicit ChildThreadObject(std::shared_ptr<ProcessObject> process) : process_(std::move(process)) {}
  const std::shared_ptr<ProcessObject>& Process() const { return process_; }

 private:
  std::shared_ptr<ProcessObject> process_;
};

// The process behind a process or child-thread handle.
std::shared_ptr<ProcessObject> LookupProcess(HANDLE handle);

}  // namespace win32
