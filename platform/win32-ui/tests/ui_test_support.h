// Helpers for the window-layer tests: windows whose procedure is a lambda,
// threads that own a window and run a message loop, and waiting for a
// thread to block.
#pragma once

#include <win32/ids.h>
#include <win32ui/messages.h>
#include <win32ui/window.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

namespace uitest {

using Handler = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// Routes every message to the Handler given as lpParam of CreateWindowExW.
inline LRESULT CALLBACK RoutingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTW*>(lParam);
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  auto* handler = reinterpret_cast<Handler*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (handler != nullptr && *handler) return (*handler)(hwnd, msg, wParam, lParam);
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

inline const WCHAR* RoutingClass() {
  static const bool registered = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = RoutingProc;
    wc.lpszClassName = u"UiTestRouting";
    return RegisterClassExW(&wc) != 0;
  }();
  return registered ? u"UiTestRouting" : nullptr;
}

// A window of the calling thread; handler may be null (DefWindowProcW).
inline HWND MakeWindow(Handler* handler, HWND parent = HWND_MESSAGE, const WCHAR* title = nullptr) {
  return CreateWindowExW(0, RoutingClass(), title, 0, 0, 0, 0, 0, parent, nullptr, nullptr, handler);
}

inline LRESULT Default(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  return DefWindowProcW(hwnd, msg, wParam, lParam);
}

// A thread with a window that runs GetMessageW until WM_QUIT (or returns
// when its handler sets stop).
class WindowThread {
 public:
  explicit WindowThread(Handler handler, HWND parent = HWND_MESSAGE, const WCHAR* title = nullptr)
      : handler_(std::move(handler)) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, parent, title, &ready] {
      threadId_ = GetCurrentThreadId();
      hwnd_ = MakeWindow(&handler_, parent, title);
      ready.set_value();
      MSG msg;
      while (!stop && GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    started.wait();
  }
  ~WindowThread() { Join(); }

  HWND hwnd() const { return hwnd_; }
  DWORD threadId() const { return threadId_; }
  void Join() {
    if (!thread_.joinable()) return;
    PostThreadMessageW(threadId_, WM_QUIT, 0, 0);
    thread_.join();
  }

  std::atomic<bool> stop{false};

 private:
  Handler handler_;
  std::thread thread_;
  HWND hwnd_ = nullptr;
  DWORD threadId_ = 0;
};

// True once the thread (kernel id) sleeps in the kernel; false after 10 s.
inline bool WaitUntilBlocked(DWORD tid) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto close = text.rfind(')');
    if (close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Removes whatever is left in the calling thread's queue.
inline void DrainQueue() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
}

}  // namespace uitest
