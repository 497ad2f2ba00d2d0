/*
 * Creates, changes and destroys this process's windows and answers the Win32 calls on them.
 * CreateWindowExW enters a window in the table, sends it WM_NCCREATE and WM_CREATE, then publishes
 * it if it is top-level and tells the backend. DestroyWindow and a failed creation both end in
 * DestroyNow, entered after an exchange from kAlive to kDestroying that one caller can win.
 * Proxies for other processes' windows answer text and id queries from their copied record, but
 * LocalWindow refuses to change them. A window's lock guards its text, icons and extra bytes;
 * procedure, styles, control id and user data are atomic.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/icon.h>
#include <win32ui/window.h>

#include "controls.h"
#include "ui_backend.h"
#include "window_table.h"

#include <algorithm>
#include <cstring>

#ifndef ERROR_INVALID_INDEX
#define ERROR_INVALID_INDEX 1413u
#endif

namespace win32ui {

namespace {

// Drops what the queue still holds for a window that is gone.
void PurgeQueued(Window& window) {
  // Senders still waiting on this window get an error instead of waiting for a reply that cannot
  // come. They are collected under the queue lock and completed after it is released.
  std::vector<std::shared_ptr<SentMessage>> failed;
  {
    std::lock_guard<std::mutex> guard(window.queue->lock);
    auto& posted = window.queue->posted;
    posted.erase(std::remove_if(posted.begin(), posted.end(), [&](const MSG& m) { return m.hwnd == window.handle; }),
                 posted.end());
    auto& sent = window.queue->sent;
    for (auto it = sent.begin(); it != sent.end();) {
      if ((*it)->hwnd == window.handle) {
        failed.push_back(*it);
        it = sent.erase(it);
      } else {
        ++it;
      }
    }
    RemoveWindowTimersLocked(*window.queue, window.handle);
    window.queue->UpdateLocked(0);
  }
  for (auto& m : failed) m->Complete(0, ERROR_INVALID_WINDOW_HANDLE);
}

// The caller must already have moved the state to kDestroying. The order matters: the window stops
// being findable first, its children go between WM_DESTROY and WM_NCDESTROY, and the handle stays
// in the table until both messages are handled. The procedure is loaded afresh for each message,
// since a handler may replace it.
void DestroyNow(const std::shared_ptr<Window>& window, bool sendDestroy) {
  const HWND hwnd = window->handle;
  WithdrawWindow(*window);
  if (sendDestroy) CallWindowProcW(window->proc.load(), hwnd, WM_DESTROY, 0, 0);
  for (auto& child : AllWindows()) {
    if (child->parent != hwnd || child->queue != window->queue) continue;
    WindowState expected = WindowState::kAlive;
    // A child whose own destruction has already begun fails the exchange and is not torn down
    // twice.
    if (child->state.compare_exchange_strong(expected, WindowState::kDestroying)) DestroyNow(child, true);
  }
  if (UiBackend* backend = Backend()) backend->WindowDestroyed(hwnd);
  ForgetDropTarget(hwnd);
  CallWindowProcW(window->proc.load(), hwnd, WM_NCDESTROY, 0, 0);
  window->state = WindowState::kGone;
  PurgeQueued(*window);
  RemoveWindow(hwnd);
  // Balances the increment in CreateWindowExW, which failed creations have made too.
  --window->windowClass->windowCount;
}

// The local window for a change: remote windows cannot be changed.
std::shared_ptr<Window> LocalWindow(HWND hwnd) {
  auto window = LookupWindow(hwnd);
  if (window && window->remote) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window;
}

// A null result sends the caller on to the other named indexes and then to the extra bytes.
std::atomic<LONG_PTR>* Field(Window& w, int index) {
  switch (index) {
    case GWLP_USERDATA: return &w.userData;
    case GWLP_ID: return &w.controlId;
    case GWL_STYLE: return &w.style;
    case GWL_EXSTYLE: return &w.exStyle;
    default: return nullptr;
  }
}

// The whole value must fit: with 16 extra bytes and an 8-byte LONG_PTR, index 8 passes (8 + 8 =
// 16) and 9 does not. Negative indexes are refused before the cast would turn them into huge ones.
// Callers hold the window's lock.
bool ExtraInRange(const Window& w, int index) {
  return index >= 0 && static_cast<size_t>(index) + sizeof(LONG_PTR) <= w.extra.size();
}

}  // namespace

}  // namespace win32ui

using win32ui::Window;
using win32ui::WindowState;

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam) {
  auto cls = win32ui::FindWindowClass(lpClassName);
  if (!cls) {
    // The controls' classes are there without InitCommonControls.
    win32ui::controls::RegisterControlClasses();
    cls = win32ui::FindWindowClass(lpClassName);
  }
  if (!cls) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  if (hWndParent != nullptr && hWndParent != HWND_MESSAGE) {
    auto parent = win32ui::LocalWindow(hWndParent);
    if (!parent) return nullptr;
    if (parent->threadId != GetCurrentThreadId()) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
  }
  auto queue = win32ui::CurrentQueue();
  if (!queue) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto window = std::make_shared<Window>();
  window->windowClass = cls;
  window->queue = queue;
  window->threadId = queue->threadId;
  window->parent = hWndParent;
  window->instance = hInstance;
  window->proc = cls->proc;
  window->style = static_cast<LONG_PTR>(dwStyle);
  window->exStyle = static_cast<LONG_PTR>(dwExStyle);
  window->controlId = static_cast<LONG_PTR>(reinterpret_cast<intptr_t>(hMenu));
  window->extra.assign(static_cast<size_t>(cls->wndExtra), 0);
  if (lpWindowName != nullptr) window->text = lpWindowName;
  // CW_USEDEFAULT places a window at the origin with no size until it is moved.
  const int left = X == CW_USEDEFAULT ? 0 : X;
  const int top = Y == CW_USEDEFAULT ? 0 : Y;
  // Negative sizes become 0, so the rectangle is never inverted: left 10 with width -5 gives right
  // 10. The CREATESTRUCTW below still carries the caller's own numbers.
  window->rect = RECT{left, top, left + (nWidth == CW_USEDEFAULT ? 0 : std::max(nWidth, 0)),
                      top + (nHeight == CW_USEDEFAULT ? 0 : std::max(nHeight, 0))};
  ++cls->windowCount;
  // The handle has to be in the table before the first message, so that the procedure can use it
  // while handling WM_NCCREATE.
  const HWND hwnd = win32ui::InsertWindow(window);

  CREATESTRUCTW cs{};
  cs.lpCreateParams = lpParam;
  cs.hInstance = hInstance;
  cs.hMenu = hMenu;
  cs.hwndParent = hWndParent;
  cs.cx = nWidth;
  cs.cy = nHeight;
  cs.x = X;
  cs.y = Y;
  cs.style = static_cast<LONG>(dwStyle);
  cs.lpszName = lpWindowName;
  cs.lpszClass = lpClassName;
  cs.dwExStyle = dwExStyle;
  // Cleared so that an error left by a handler can be told from none; with none, a failed creation
  // reports ERROR_CANCELLED.
  SetLastError(ERROR_SUCCESS);
  const bool accepted =
      CallWindowProcW(window->proc.load(), hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs)) != FALSE;
  // A handler may destroy its own window, so Usable is checked after each of the two messages.
  const bool created = accepted && window->Usable() &&
                       CallWindowProcW(window->proc.load(), hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) != -1;
  if (!created || !window->Usable()) {
    const DWORD error = GetLastError();
    WindowState expected = WindowState::kAlive;
    // Skipped when a handler has already destroyed the window. One that refused WM_NCCREATE gets
    // WM_NCDESTROY alone; one that failed WM_CREATE gets WM_DESTROY as well. The error was read
    // before this, because those handlers may change it.
    if (window->state.compare_exchange_strong(expected, WindowState::kDestroying)) {
      win32ui::DestroyNow(window, accepted);
    }
    SetLastError(error != ERROR_SUCCESS ? error : ERROR_CANCELLED);
    return nullptr;
  }
  if (window->IsTopLevel()) win32ui::PublishWindow(*window);
  win32ui::NotifyWindowChanged(hwnd, win32ui::kChangeCreated);
  return hwnd;
}

BOOL DestroyWindow(HWND hWnd) {
  auto window = win32ui::LocalWindow(hWnd);
  if (!window) return FALSE;
  if (window->threadId != GetCurrentThreadId()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  WindowState expected = WindowState::kAlive;
  // Fails for a second call made from within the window's own WM_DESTROY handler.
  if (!window->state.compare_exchange_strong(expected, WindowState::kDestroying)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  win32ui::DestroyNow(window, true);
  return TRUE;
}

BOOL IsWindow(HWND hWnd) {
  auto window = win32ui::PeekWindow(hWnd);
  if (!window) return FALSE;
  // This asks the owning process over its socket, so the call can block for seconds when that
  // process hangs.
  if (window->remote) return win32ui::RemoteIsAlive(*window) ? TRUE : FALSE;
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
  auto window = win32ui::LookupWindow(hWnd);
  if (!window) {
    if (lpdwProcessId != nullptr) *lpdwProcessId = 0;
    return 0;
  }
  if (lpdwProcessId != nullptr) {
    *lpdwProcessId = window->remote ? window->remote->processId : GetCurrentProcessId();
  }
  return window->remote ? window->remote->threadId : window->threadId;
}

HWND GetParent(HWND hWnd) {
  auto window = win32ui::LookupWindow(hWnd);
  if (!window || window->parent == HWND_MESSAGE) return nullptr;
  return window->parent;
}

int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount) {
  auto window = win32ui::LookupWindow(hWnd);
  // Emptied before the window is checked, so a caller that ignores a failure still reads a
  // terminated string.
  if (lpString != nullptr && nMaxCount > 0) lpString[0] = u'\0';
  if (!window || lpString == nullptr || nMaxCount <= 0) return 0;
  std::u16string text;
  {
    std::lock_guard<std::mutex> guard(window->lock);
    text = window->text;
  }
  // One place is kept for the terminator: "hello" with nMaxCount 4 gives "hel" and returns 3.
  const size_t n = std::min(text.size(), static_cast<size_t>(nMaxCount - 1));
  std::copy_n(text.data(), n, lpString);
  lpString[n] = u'\0';
  return static_cast<int>(n);
}

int GetWindowTextLengthW(HWND hWnd) {
  auto window = win32ui::LookupWindow(hWnd);
  if (!window) return 0;
  std::lock_guard<std::mutex> guard(window->lock);
  return static_cast<int>(window->text.size());
}

BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString) {
  if (!win32ui::LocalWindow(hWnd)) return FALSE;
  // The text changes only if the window's procedure passes WM_SETTEXT on to DefWindowProcW, which
  // stores and republishes it; a procedure may also handle it differently.
  return SendMessageW(hWnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(lpString)) != 0 ? TRUE : FALSE;
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  auto window = win32ui::LocalWindow(hWnd);
  if (!window) return 0;
  if (auto* field = win32ui::Field(*window, nIndex)) return field->load();
  switch (nIndex) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(window->proc.load());
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(window->instance);
    case GWLP_HWNDPARENT: return reinterpret_cast<LONG_PTR>(window->parent);
    default: break;
  }
  std::lock_guard<std::mutex> guard(window->lock);
  if (!win32ui::ExtraInRange(*window, nIndex)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR value = 0;
  std::memcpy(&value, window->extra.data() + nIndex, sizeof value);
  return value;
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  auto window = win32ui::LocalWindow(hWnd);
  if (!window) return 0;
  // A previous value of 0 is valid, so callers tell it from a failure by the last error.
  SetLastError(ERROR_SUCCESS);
  if (auto* field = win32ui::Field(*window, nIndex)) {
    const LONG_PTR previous = field->exchange(dwNewLong);
    if (nIndex == GWL_STYLE || nIndex == GWL_EXSTYLE) {
      win32ui::NotifyWindowChanged(
          hWnd, win32ui::kChangeStyle | win32ui::kChangeVisible | win32ui::kChangeEnabled | win32ui::kChangeRedraw);
    }
    return previous;
  }
  if (nIndex == GWLP_WNDPROC) {
    if (dwNewLong == 0) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    // The caller keeps the old procedure and passes messages on to it with CallWindowProcW. Other
    // windows of the class are unaffected, as each has its own copy.
    return reinterpret_cast<LONG_PTR>(window->proc.exchange(reinterpret_cast<WNDPROC>(dwNewLong)));
  }
  std::lock_guard<std::mutex> guard(window->lock);
  if (!win32ui::ExtraInRange(*window, nIndex)) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  LONG_PTR previous = 0;
  std::memcpy(&previous, window->extra.data() + nIndex, sizeof previous);
  std::memcpy(window->extra.data() + nIndex, &dwNewLong, sizeof dwNewLong);
  return previous;
}

LONG GetWindowLongW(HWND hWnd, int nIndex) {
  // These three hold pointers or handles, which a 32-bit LONG would cut short on a 64-bit build.
  if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE || nIndex == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(GetWindowLongPtrW(hWnd, nIndex));
}

LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong) {
  if (nIndex == GWLP_WNDPROC || nIndex == GWLP_HINSTANCE || nIndex == GWLP_HWNDPARENT) {
    SetLastError(ERROR_INVALID_INDEX);
    return 0;
  }
  return static_cast<LONG>(SetWindowLongPtrW(hWnd, nIndex, dwNewLong));
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  switch (Msg) {
    // Returning 0 here would make CreateWindowExW give up.
    case WM_NCCREATE: return TRUE;
    case WM_SETTEXT: {
      auto window = win32ui::LocalWindow(hWnd);
      if (!window) return FALSE;
      const LPCWSTR text = reinterpret_cast<LPCWSTR>(lParam);
      {
        std::lock_guard<std::mutex> guard(window->lock);
        window->text = text != nullptr ? text : u"";
      }
      // Runs after the lock is released, because PublishWindow takes it again. An empty text
      // withdraws the window from searches.
      if (window->IsTopLevel()) win32ui::PublishWindow(*window);
      win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeText | win32ui::kChangeRedraw);
      return TRUE;
    }
    case WM_GETTEXT:
      // Capped before the cast, so a size such as 0x80000000 does not turn into a negative count.
      return GetWindowTextW(hWnd, reinterpret_cast<LPWSTR>(lParam),
                            static_cast<int>(std::min<WPARAM>(wParam, 0x7FFFFFFF)));
    case WM_GETTEXTLENGTH: return GetWindowTextLengthW(hWnd);
    case WM_SETICON: {
      auto window = win32ui::LocalWindow(hWnd);
      if (!window) return 0;
      HICON previous;
      {
        std::lock_guard<std::mutex> guard(window->lock);
        // Slot 1 is the big icon; every other wParam shares slot 0. The replaced handle goes back
        // to the caller and is not destroyed here.
        HICON& slot = window->icons[wParam == ICON_BIG ? 1 : 0];
        previous = slot;
        slot = reinterpret_cast<HICON>(lParam);
      }
      win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeIcon);
      return reinterpret_cast<LRESULT>(previous);
    }
    case WM_GETICON: {
      auto window = win32ui::LocalWindow(hWnd);
      if (!window) return 0;
      std::lock_guard<std::mutex> guard(window->lock);
      HICON icon = window->icons[wParam == ICON_BIG ? 1 : 0];
      // Only ICON_SMALL2 falls back to the big icon; ICON_SMALL reports null when slot 0 is empty.
      if (icon == nullptr && wParam == ICON_SMALL2) icon = window->icons[1];
      return reinterpret_cast<LRESULT>(icon);
    }
    // A procedure that handles WM_CLOSE itself, without passing it on, can keep its window open.
    case WM_CLOSE: DestroyWindow(hWnd); return 0;
    default: return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (lpPrevWndFunc == nullptr) return 0;
  return lpPrevWndFunc(hWnd, Msg, wParam, lParam);
}
