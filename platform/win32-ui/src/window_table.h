// Window objects and the process's window table (private to the layer).
#pragma once

#include <win32/types.h>
#include <win32ui/window.h>

#include "message_queue.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace win32ui {

struct WindowClass {
  ATOM atom = 0;
  std::u16string name;
  UINT style = 0;
  WNDPROC proc = nullptr;
  int clsExtra = 0;
  int wndExtra = 0;
  HINSTANCE instance = nullptr;
  HICON icon = nullptr;
  HCURSOR cursor = nullptr;
  HBRUSH background = nullptr;
  HICON iconSmall = nullptr;
  std::atomic<int> windowCount{0};
};

// A window of another process, as its published entry describes it.
struct RemoteWindow {
  std::string key;         // the entry's name in the session folder
  std::string socketPath;  // where its process listens for it
  DWORD processId = 0;
  DWORD threadId = 0;
  std::u16string className;  // the title is the window's text
};

enum class WindowState { kAlive, kDestroying, kGone };

class Window {
 public:
  HWND handle = nullptr;
  std::shared_ptr<WindowClass> windowClass;
  std::shared_ptr<ThreadQueue> queue;  // null for a remote window
  DWORD threadId = 0;
  HWND parent = nullptr;  // HWND_MESSAGE for a message-only window
  HINSTANCE instance = nullptr;
  std::atomic<WNDPROC> proc{nullptr};
  std::atomic<LONG_PTR> userData{0};
  std::atomic<LONG_PTR> controlId{0};
  std::atomic<LONG_PTR> style{0};
  std::atomic<LONG_PTR> exStyle{0};
  std::atomic<WindowState> state{WindowState::kAlive};
  std::unique_ptr<RemoteWindow> remote;

  std::mutex lock;                   // guards text, extra and the published entry
  std::u16string text;               // for a remote window: its published title
  std::vector<unsigned char> extra;  // the cbWndExtra bytes
  std::string publishedKey;          // set while published to the session
  RECT rect{};                       // in the parent's client coordinates (screen for top level)
  HWND owner = nullptr;              // a dialog's owner window
  int showCmd = 0;                   // the last ShowWindow command (SW_HIDE at first)
  HICON icons[2] = {};               // WM_SETICON's ICON_SMALL and ICON_BIG

  bool IsMessageOnly() const { return parent == HWND_MESSAGE; }
  bool IsTopLevel() const { return parent == nullptr && remote == nullptr; }
  bool Visible() const { return (static_cast<DWORD>(style.load()) & WS_VISIBLE) != 0; }
  bool Usable() const { return state.load() != WindowState::kGone; }
};

// Adds the window and gives it its handle.
HWND InsertWindow(const std::shared_ptr<Window>& window);
// The live window (alive or handling WM_DESTROY), else nullptr with
// ERROR_INVALID_WINDOW_HANDLE.
std::shared_ptr<Window> LookupWindow(HWND hwnd);
// As LookupWindow, without touching the last error.
std::shared_ptr<Window> PeekWindow(HWND hwnd);
void RemoveWindow(HWND hwnd);
// Every window in the table, in creation order.
std::vector<std::shared_ptr<Window>> AllWindows();

// Destroys the windows of an ending thread without calling their procedures.
void ForgetThreadWindows(ThreadQueue& queue);

// Class table.
std::shared_ptr<WindowClass> FindWindowClass(LPCWSTR nameOrAtom);

// Session publishing of top-level titled windows (session_windows.cpp).
void PublishWindow(Window& window);
void WithdrawWindow(Window& window);
// Delivery to a window of another process. post: PostMessageW.
bool RemoteDeliver(const Window& window, UINT message, WPARAM wParam, LPARAM lParam, bool post, DWORD timeoutMs,
                   bool handleSends, LRESULT* result);
bool RemoteIsAlive(const Window& window);
// Messages that may cross a process boundary.
bool IsIntegerMessage(UINT message);
// The matching windows published by other processes, as local handles.
std::vector<HWND> FindSessionWindows(LPCWSTR className, LPCWSTR title);

// Case-insensitive text equality.
bool SameText(std::u16string_view a, std::u16string_view b);

}  // namespace win32ui

namespace win32ui {

// Calls the window's procedure on its own thread as a direct call (not a
// message sent by another thread, for InSendMessage).
LRESULT CallProcedure(Window& window, UINT message, WPARAM wParam, LPARAM lParam);

}  // namespace win32ui
