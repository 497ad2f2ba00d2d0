#include <ZuFileAvailableChecker.h>

#include <win32/file.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

// Shared with the workers, so that a worker still hung on its path when the
// checker goes away has somewhere to leave its answer.
struct ZuFileAvailableChecker::State {
  std::mutex mutex;
  std::condition_variable answered;
  uint64_t latest = 0;  // number of the newest request
  bool hasResult = false;
  bool result = false;
};

ZuFileAvailableChecker::ZuFileAvailableChecker() : state_(std::make_shared<State>()) {}

ZuFileAvailableChecker::~ZuFileAvailableChecker() = default;

bool ZuFileAvailableChecker::StartCheck(const ZuString& path, TestFunction test) {
  if (!test) return false;
  uint64_t number = 0;
  {
    // Numbered before the worker starts: a fast worker still knows it is
    // the newest.
    std::lock_guard<std::mutex> hold(state_->mutex);
    number = ++state_->latest;
    state_->hasResult = false;
  }
  try {
    std::thread([state = state_, path, test, number] {
      const bool available = test(path);
      std::lock_guard<std::mutex> hold(state->mutex);
      if (number != state->latest) return;
      state->result = available;
      state->hasResult = true;
      state->answered.notify_all();
    }).detach();
  } catch (...) {
    return false;
  }
  return true;
}

bool ZuFileAvailableChecker::WaitForResult(uint32_t timeoutMs, bool* available) {
  std::unique_lock<std::mutex> hold(state_->mutex);
  if (state_->latest == 0) return false;
  if (!state_->answered.wait_for(hold, std::chrono::milliseconds(timeoutMs), [&] { return state_->hasResult; }))
    return false;
  if (available) *available = state_->result;
  return true;
}

bool ZuFileAvailableChecker::IsAvailable(const ZuString& path, TestFunction test, uint32_t timeoutMs) {
  bool available = false;
  return StartCheck(path, test) && WaitForResult(timeoutMs, &available) && available;
}

bool ZuPathExistsTest(const ZuString& path) { return GetFileAttributesW(path.GetString()) != INVALID_FILE_ATTRIBUTES; }
