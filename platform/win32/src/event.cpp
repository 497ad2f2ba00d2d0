/*
 * Implements events on top of the shared wait engine: each state change happens under WaitLock(),
 * and handle calls look up the object before acting on it.
 */
#include <win32/error.h>
#include <win32/sync.h>

namespace win32 {

void Event::Set() {
  std::lock_guard<std::mutex> guard(WaitLock());
  signaled_ = true;
  SignalWaiters();
}

void Event::Reset() {
  std::lock_guard<std::mutex> guard(WaitLock());
  signaled_ = false;
}

void Event::Pulse() {
  std::lock_guard<std::mutex> guard(WaitLock());
  signaled_ = true;
  SignalWaiters();
  // Cleared before the lock is released, so a thread that starts waiting later does not see the
  // pulse.
  signaled_ = false;
}

bool Event::Acquire(DWORD) {
  // Clearing here lets an auto-reset event release a single waiter per signal.
  if (!manualReset_) signaled_ = false;
  return false;
}

}  // namespace win32

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES, BOOL bManualReset, BOOL bInitialState, LPCWSTR lpName) {
  if (lpName != nullptr && *lpName != u'\0') {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  HANDLE h = win32::InsertHandle(std::make_shared<win32::Event>(bManualReset != FALSE, bInitialState != FALSE));
  // Clears any stale code, so a caller checking the last error after success does not misread it.
  if (h != nullptr) SetLastError(ERROR_SUCCESS);
  return h;
}

namespace {

template <typename Fn>
[[nodiscard]] BOOL WithEvent(HANDLE h, Fn fn) {
  auto event = win32::LookupHandleAs<win32::Event>(h);
  if (!event) return FALSE;
  fn(*event);
  return TRUE;
}

}  // namespace

BOOL SetEvent(HANDLE hEvent) {
  return WithEvent(hEvent, [](win32::Event& e) { e.Set(); });
}
BOOL ResetEvent(HANDLE hEvent) {
  return WithEvent(hEvent, [](win32::Event& e) { e.Reset(); });
}
BOOL PulseEvent(HANDLE hEvent) {
  return WithEvent(hEvent, [](win32::Event& e) { e.Pulse(); });
}
