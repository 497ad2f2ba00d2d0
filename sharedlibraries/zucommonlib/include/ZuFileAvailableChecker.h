// ZuFileAvailableChecker runs a caller's availability test for a path on a
// worker thread of its own, so that a slow or hanging path (a dead network
// drive, a card being pulled) never blocks the caller. Only the newest
// request's answer counts: an older one that comes late is dropped.
#pragma once

#include <ZuString.h>

#include <memory>

class ZuFileAvailableChecker {
 public:
  typedef bool (*TestFunction)(const ZuString& path);

  ZuFileAvailableChecker();
  ZuFileAvailableChecker(const ZuFileAvailableChecker&) = delete;
  ZuFileAvailableChecker& operator=(const ZuFileAvailableChecker&) = delete;
  // Does not wait for tests still running: they finish on their own and
  // their answers are dropped.
  virtual ~ZuFileAvailableChecker();

  // Starts test(path) on a new thread; false when no thread could start.
  bool StartCheck(const ZuString& path, TestFunction test);
  // Waits up to timeoutMs for the newest request's answer; false on
  // time-out (or when nothing was asked).
  bool WaitForResult(uint32_t timeoutMs, bool* available);
  // Both in one: false also when the test did not answer in time.
  bool IsAvailable(const ZuString& path, TestFunction test, uint32_t timeoutMs);

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The test most callers want: the path exists (file or folder).
bool ZuPathExistsTest(const ZuString& path);
