// Holders of one named kernel-object handle each, for the suite's browser
// folder watcher, content analyser and analysing event: the handle given at
// construction is closed with the holder.
#pragma once

#include <win32/types.h>

class RyKernelObjectWrapper {
 public:
  explicit RyKernelObjectWrapper(HANDLE handle = nullptr) : handle_(handle) {}
  virtual ~RyKernelObjectWrapper();
  RyKernelObjectWrapper(const RyKernelObjectWrapper&) = delete;
  RyKernelObjectWrapper& operator=(const RyKernelObjectWrapper&) = delete;

  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

class RyBrowserFolderWatcherSuspendMutexWrapper : public RyKernelObjectWrapper {
  using RyKernelObjectWrapper::RyKernelObjectWrapper;
};

class RyContentAnalyzerSuspendMutexWrapper : public RyKernelObjectWrapper {
  using RyKernelObjectWrapper::RyKernelObjectWrapper;
};

class RyContentAnalyzingEventWrapper : public RyKernelObjectWrapper {
  using RyKernelObjectWrapper::RyKernelObjectWrapper;
};
