/*
 * Implements window placement, visibility, enabling, foreground, capture, navigation between
 * windows, system metrics and rectangle arithmetic on the layer's own Window objects. Calls that
 * change a window resolve its handle, update its fields and then tell NotifyWindowChanged which
 * aspects changed. Rectangles are read and written under the window's lock, while style words are
 * atomics changed by compare-and-exchange. Positions are stored relative to the parent, so screen
 * coordinates come from walking up the parent chain. Screen size and DPI come from the UiBackend
 * when there is one and from fixed defaults otherwise.
 */
#include <win32/error.h>
#include <win32/ids.h>
#include <win32ui/window_pos.h>

#include "ui_backend.h"
#include "window_table.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

#ifndef ERROR_CONTROL_ID_NOT_FOUND
#define ERROR_CONTROL_ID_NOT_FOUND 1421u
#endif

namespace win32ui {

namespace {

std::atomic<HWND> g_foreground{nullptr};
std::atomic<HWND> g_capture{nullptr};

// Resolves a handle for calls that work only on this process's windows. The last error is set on
// both failure paths, by LookupWindow for an unknown handle and here for a remote one, so callers
// can simply return.
std::shared_ptr<Window> Local(HWND hwnd) {
  auto window = LookupWindow(hwnd);
  if (window && window->remote) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return window;
}

void SetStyleBit(Window& w, DWORD bit, bool on) {
  LONG_PTR style = w.style.load();
  // A failed exchange reloads style, so the new value is worked out again and bits changed
  // meanwhile by another thread survive. The bit is widened before it is inverted; inverting the
  // 32-bit value first would clear the upper half of a 64-bit style.
  while (!w.style.compare_exchange_weak(style, on ? (style | bit) : (style & ~static_cast<LONG_PTR>(bit)))) {
  }
}

void SetExStyleBit(Window& w, DWORD bit, bool on) {
  LONG_PTR style = w.exStyle.load();
  while (!w.exStyle.compare_exchange_weak(style, on ? (style | bit) : (style & ~static_cast<LONG_PTR>(bit)))) {
  }
}

// Copies all four edges under the lock, so a reader does not see a half-finished move. The mutex
// is not recursive: do not call this while holding w.lock.
RECT RectOf(Window& w) {
  std::lock_guard<std::mutex> guard(w.lock);
  return w.rect;
}

// The offset of a window's client origin on the screen.
POINT ScreenOrigin(const std::shared_ptr<Window>& window) {
  POINT p{0, 0};
  // Adds the corner of the window and of each ancestor: a child at (10, 20) in a parent at (100,
  // 200) gives (110, 220). The walk stops at a top-level or message-only window, or where the
  // parent is no longer in the table. Only one window lock is held at a time.
  for (auto w = window; w; w = (w->parent != nullptr && w->parent != HWND_MESSAGE) ? PeekWindow(w->parent) : nullptr) {
    const RECT r = RectOf(*w);
    p.x += r.left;
    p.y += r.top;
  }
  return p;
}

// The defaults are handed to the backend to overwrite, so they stand when there is none. Null out
// pointers are skipped.
void ScreenInfo(RECT* screen, RECT* work, int* dpi) {
  RECT s{0, 0, 1920, 1080};
  RECT a = s;
  int d = 96;
  if (UiBackend* backend = Backend()) backend->Screen(&s, &a, &d);
  if (screen != nullptr) *screen = s;
  if (work != nullptr) *work = a;
  if (dpi != nullptr) *dpi = d;
}

}  // namespace

}  // namespace win32ui

using win32ui::Window;

// Returns whether the window was visible before, not whether the call succeeded; a failed lookup
// also gives FALSE.
BOOL ShowWindow(HWND hWnd, int nCmdShow) {
  auto window = win32ui::Local(hWnd);
  if (!window) return FALSE;
  const bool was = window->Visible();
  const bool show = nCmdShow != SW_HIDE && nCmdShow != SW_MINIMIZE;
  {
    // The lock ends with this block, because the window procedure called below may itself ask for
    // the rectangle and would then deadlock.
    std::lock_guard<std::mutex> guard(window->lock);
    window->showCmd = nCmdShow == SW_MINIMIZE ? SW_SHOWMINIMIZED : nCmdShow;
  }
  win32ui::SetStyleBit(*window, WS_VISIBLE, show);
  win32ui::SetStyleBit(*window, WS_MINIMIZE,
                       nCmdShow == SW_MINIMIZE || nCmdShow == SW_SHOWMINIMIZED || nCmdShow == SW_SHOWMINNOACTIVE);
  win32ui::SetStyleBit(*window, WS_MAXIMIZE, nCmdShow == SW_SHOWMAXIMIZED);
  // The procedure hears only of a real change, and is called directly only when the caller is on
  // the window's own thread.
  if (was != show && window->threadId == GetCurrentThreadId()) {
    CallWindowProcW(window->proc.load(), hWnd, WM_SHOWWINDOW, show ? TRUE : FALSE, 0);
  }
  win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeVisible | win32ui::kChangeStyle);
  return was ? TRUE : FALSE;
}

// Applies each aspect that the flags do not exclude, gathers the matching change bits, and
// notifies once after the lock is released.
BOOL SetWindowPos(HWND hWnd, HWND hWndInsertAfter, int X, int Y, int cx, int cy, UINT uFlags) {
  auto window = win32ui::Local(hWnd);
  if (!window) return FALSE;
  unsigned changes = 0;
  {
    std::lock_guard<std::mutex> guard(window->lock);
    RECT& r = window->rect;
    if ((uFlags & SWP_NOMOVE) == 0) {
      // The size is read before the rectangle is overwritten, so a move without a resize keeps it.
      const int w = r.right - r.left;
      const int h = r.bottom - r.top;
      r = RECT{X, Y, X + w, Y + h};
      changes |= win32ui::kChangeGeometry;
    }
    if ((uFlags & SWP_NOSIZE) == 0) {
      // Measured from the corner as already moved, so this step must follow the move: position
      // (100, 200) with size 300 by 150 ends at (400, 350). Negative sizes become zero.
      r.right = r.left + std::max(cx, 0);
      r.bottom = r.top + std::max(cy, 0);
      changes |= win32ui::kChangeGeometry;
    }
  }
  if ((uFlags & SWP_NOZORDER) == 0) {
    // These two values alter the topmost bit; no other value of hWndInsertAfter changes the stored
    // style.
    if (hWndInsertAfter == HWND_TOPMOST) win32ui::SetExStyleBit(*window, WS_EX_TOPMOST, true);
    if (hWndInsertAfter == HWND_NOTOPMOST) win32ui::SetExStyleBit(*window, WS_EX_TOPMOST, false);
    changes |= win32ui::kChangeStyle;
  }
  if ((uFlags & SWP_FRAMECHANGED) != 0) changes |= win32ui::kChangeStyle;
  if ((uFlags & (SWP_SHOWWINDOW | SWP_HIDEWINDOW)) != 0) {
    // If both flags are given, showing wins.
    win32ui::SetStyleBit(*window, WS_VISIBLE, (uFlags & SWP_SHOWWINDOW) != 0);
    changes |= win32ui::kChangeVisible;
  }
  if ((uFlags & SWP_NOREDRAW) == 0) changes |= win32ui::kChangeRedraw;
  win32ui::NotifyWindowChanged(hWnd, changes);
  return TRUE;
}

BOOL MoveWindow(HWND hWnd, int X, int Y, int nWidth, int nHeight, BOOL bRepaint) {
  // The null insert-after handle is ignored because of SWP_NOZORDER.
  return SetWindowPos(hWnd, nullptr, X, Y, nWidth, nHeight,
                      SWP_NOZORDER | SWP_NOACTIVATE | (bRepaint ? 0u : SWP_NOREDRAW));
}

BOOL GetWindowRect(HWND hWnd, LPRECT lpRect) {
  auto window = win32ui::Local(hWnd);
  if (!window || lpRect == nullptr) {
    // Set only when the window was found, so that the error left by Local is not overwritten.
    if (window) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const RECT r = win32ui::RectOf(*window);
  POINT origin{0, 0};
  if (window->parent != nullptr && window->parent != HWND_MESSAGE) {
    // The rectangle is already relative to the parent, so the parent's origin is added; using the
    // window's own origin would count its corner twice.
    if (auto parent = win32ui::PeekWindow(window->parent)) origin = win32ui::ScreenOrigin(parent);
  }
  *lpRect = RECT{r.left + origin.x, r.top + origin.y, r.right + origin.x, r.bottom + origin.y};
  return TRUE;
}

BOOL GetClientRect(HWND hWnd, LPRECT lpRect) {
  auto window = win32ui::Local(hWnd);
  if (!window || lpRect == nullptr) {
    if (window) SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // No frame is subtracted, so the client area has the full size of the window.
  const RECT r = win32ui::RectOf(*window);
  *lpRect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL ClientToScreen(HWND hWnd, LPPOINT lpPoint) {
  auto window = win32ui::Local(hWnd);
  if (!window || lpPoint == nullptr) return FALSE;
  // The offset covers the window itself as well as its ancestors, since the point is relative to
  // this window's own corner.
  const POINT origin = win32ui::ScreenOrigin(window);
  lpPoint->x += origin.x;
  lpPoint->y += origin.y;
  return TRUE;
}

BOOL ScreenToClient(HWND hWnd, LPPOINT lpPoint) {
  auto window = win32ui::Local(hWnd);
  if (!window || lpPoint == nullptr) return FALSE;
  const POINT origin = win32ui::ScreenOrigin(window);
  lpPoint->x -= origin.x;
  lpPoint->y -= origin.y;
  return TRUE;
}

BOOL EnableWindow(HWND hWnd, BOOL bEnable) {
  auto window = win32ui::Local(hWnd);
  if (!window) return FALSE;
  // Kept for the return value, which tells whether the window was disabled before.
  const bool wasDisabled = (static_cast<DWORD>(window->style.load()) & WS_DISABLED) != 0;
  win32ui::SetStyleBit(*window, WS_DISABLED, !bEnable);
  // True exactly when the state flips: disabled and now enabling (true == true), or enabled and
  // now disabling (false == false). Repeating the current state sends no message and no
  // notification.
  if (wasDisabled == (bEnable != FALSE)) {
    if (window->threadId == GetCurrentThreadId()) {
      CallWindowProcW(window->proc.load(), hWnd, WM_ENABLE, bEnable ? TRUE : FALSE, 0);
    }
    win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeEnabled | win32ui::kChangeRedraw);
  }
  return wasDisabled ? TRUE : FALSE;
}

BOOL IsWindowEnabled(HWND hWnd) {
  auto window = win32ui::Local(hWnd);
  if (!window) return FALSE;
  return (static_cast<DWORD>(window->style.load()) & WS_DISABLED) == 0 ? TRUE : FALSE;
}

BOOL IsWindowVisible(HWND hWnd) {
  auto window = win32ui::Local(hWnd);
  if (!window) return FALSE;
  // One hidden ancestor is enough to make the window invisible, whatever its own WS_VISIBLE bit
  // says.
  for (auto w = window; w;
       w = (w->parent != nullptr && w->parent != HWND_MESSAGE) ? win32ui::PeekWindow(w->parent) : nullptr) {
    if (!w->Visible()) return FALSE;
  }
  return TRUE;
}

BOOL InvalidateRect(HWND hWnd, const RECT*, BOOL) {
  if (hWnd == nullptr) return TRUE;
  if (!win32ui::Local(hWnd)) return FALSE;
  // The rectangle is not passed on; the notification carries only the redraw bit.
  win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeRedraw);
  return TRUE;
}

BOOL UpdateWindow(HWND hWnd) {
  if (!win32ui::Local(hWnd)) return FALSE;
  win32ui::NotifyWindowChanged(hWnd, win32ui::kChangeRedraw);
  return TRUE;
}

BOOL SetForegroundWindow(HWND hWnd) {
  if (!win32ui::Local(hWnd)) return FALSE;
  win32ui::g_foreground = hWnd;
  return TRUE;
}

HWND GetForegroundWindow() {
  const HWND hwnd = win32ui::g_foreground.load();
  // Only the handle is stored, so the window may have gone since. PeekWindow filters that out
  // without touching the last error, and as handles are not reused, a stale one cannot name a
  // newer window.
  return win32ui::PeekWindow(hwnd) ? hwnd : nullptr;
}

BOOL BringWindowToTop(HWND hWnd) { return SetForegroundWindow(hWnd); }

BOOL GetWindowPlacement(HWND hWnd, WINDOWPLACEMENT* lpwndpl) {
  // LookupWindow rather than Local, so windows of other processes are answered too.
  auto window = win32ui::LookupWindow(hWnd);
  if (!window || lpwndpl == nullptr) return FALSE;
  std::lock_guard<std::mutex> guard(window->lock);
  lpwndpl->flags = 0;
  const DWORD style = static_cast<DWORD>(window->style.load());
  // Minimized is tested first and therefore wins when both bits are set.
  if ((style & WS_MINIMIZE) != 0) {
    lpwndpl->showCmd = SW_SHOWMINIMIZED;
  } else if ((style & WS_MAXIMIZE) != 0) {
    lpwndpl->showCmd = SW_SHOWMAXIMIZED;
  } else {
    lpwndpl->showCmd = (style & WS_VISIBLE) != 0 ? SW_SHOWNORMAL : SW_HIDE;
  }
  lpwndpl->ptMinPosition = POINT{-1, -1};
  lpwndpl->ptMaxPosition = POINT{-1, -1};
  lpwndpl->rcNormalPosition = window->rect;
  return TRUE;
}

BOOL SetWindowPlacement(HWND hWnd, const WINDOWPLACEMENT* lpwndpl) {
  if (lpwndpl == nullptr) return FALSE;
  const RECT& r = lpwndpl->rcNormalPosition;
  // The window is placed before it is shown, so it does not appear at its old position first. The
  // result of ShowWindow is the earlier visibility and so says nothing about failure.
  if (!SetWindowPos(hWnd, nullptr, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOZORDER)) return FALSE;
  ShowWindow(hWnd, static_cast<int>(lpwndpl->showCmd));
  return TRUE;
}

HWND GetWindow(HWND hWnd, UINT uCmd) {
  auto window = win32ui::LookupWindow(hWnd);
  if (!window) return nullptr;
  // A snapshot in creation order, which is therefore also the order of first, last, next and
  // previous below.
  const auto all = win32ui::AllWindows();
  // Stricter than LookupWindow, which still accepts a window that is being destroyed.
  auto live = [](const std::shared_ptr<Window>& w) { return w->state.load() == win32ui::WindowState::kAlive; };
  switch (uCmd) {
    case GW_CHILD:
      for (const auto& w : all) {
        if (w->parent == hWnd && live(w)) return w->handle;
      }
      return nullptr;
    case GW_OWNER: return window->owner;
    case GW_ENABLEDPOPUP:
      for (const auto& w : all) {
        if (w->owner == hWnd && live(w) && w->Visible() && (static_cast<DWORD>(w->style.load()) & WS_DISABLED) == 0) {
          return w->handle;
        }
      }
      return nullptr;
    case GW_HWNDFIRST:
    case GW_HWNDLAST:
    case GW_HWNDNEXT:
    case GW_HWNDPREV: {
      std::vector<HWND> siblings;
      for (const auto& w : all) {
        if (w->parent == window->parent && !w->remote && live(w)) siblings.push_back(w->handle);
      }
      auto it = std::find(siblings.begin(), siblings.end(), hWnd);
      if (uCmd == GW_HWNDFIRST) return siblings.empty() ? nullptr : siblings.front();
      if (uCmd == GW_HWNDLAST) return siblings.empty() ? nullptr : siblings.back();
      // The window itself can be absent from the list, for instance while it is being destroyed or
      // when it is remote. First and last do not need it, but next and previous do.
      if (it == siblings.end()) return nullptr;
      if (uCmd == GW_HWNDNEXT) return it + 1 == siblings.end() ? nullptr : *(it + 1);
      return it == siblings.begin() ? nullptr : *(it - 1);
    }
    default: SetLastError(ERROR_INVALID_PARAMETER); return nullptr;
  }
}

HWND GetDlgItem(HWND hDlg, int nIDDlgItem) {
  if (!win32ui::LookupWindow(hDlg)) return nullptr;
  // Looks at direct children only; if several share an id, the one created first is returned.
  for (const auto& w : win32ui::AllWindows()) {
    if (w->parent == hDlg && w->state.load() == win32ui::WindowState::kAlive &&
        static_cast<int>(w->controlId.load()) == nIDDlgItem) {
      return w->handle;
    }
  }
  SetLastError(ERROR_CONTROL_ID_NOT_FOUND);
  return nullptr;
}

int GetDlgCtrlID(HWND hWnd) {
  auto window = win32ui::LookupWindow(hWnd);
  return window ? static_cast<int>(window->controlId.load()) : 0;
}

HWND SetCapture(HWND hWnd) {
  if (!win32ui::Local(hWnd)) return nullptr;
  // Swapped in one step, so each caller gets exactly the handle it replaced. Null means either no
  // earlier capture or a failed call.
  const HWND before = win32ui::g_capture.exchange(hWnd);
  if (win32ui::UiBackend* backend = win32ui::Backend()) backend->CaptureChanged(hWnd);
  return before;
}

BOOL ReleaseCapture() {
  // Cleared before the procedure runs, so a GetCapture inside its WM_CAPTURECHANGED handler
  // already sees none. If two threads release at once, only one gets the handle and reports the
  // change.
  const HWND before = win32ui::g_capture.exchange(nullptr);
  if (before != nullptr) {
    if (auto window = win32ui::PeekWindow(before); window && window->threadId == GetCurrentThreadId()) {
      CallWindowProcW(window->proc.load(), before, WM_CAPTURECHANGED, 0, 0);
    }
    if (win32ui::UiBackend* backend = win32ui::Backend()) backend->CaptureChanged(nullptr);
  }
  return TRUE;
}

HWND GetCapture() {
  const HWND hwnd = win32ui::g_capture.load();
  return win32ui::PeekWindow(hwnd) ? hwnd : nullptr;
}

int GetSystemMetrics(int nIndex) {
  RECT screen;
  RECT work;
  int dpi = 96;
  win32ui::ScreenInfo(&screen, &work, &dpi);
  // Sizes are written for 96 DPI and scaled with rounding: at 144 DPI, 17 becomes 25.5 and so 26.
  auto scaled = [dpi](int n) { return MulDiv(n, dpi, 96); };
  switch (nIndex) {
    case SM_CXSCREEN: return screen.right - screen.left;
    case SM_CYSCREEN: return screen.bottom - screen.top;
    case SM_CXFULLSCREEN: return work.right - work.left;
    // The work area less the height of one caption, the same value SM_CYCAPTION returns.
    case SM_CYFULLSCREEN: return work.bottom - work.top - scaled(23);
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: return scaled(17);
    case SM_CYCAPTION: return scaled(23);
    case SM_CXBORDER:
    case SM_CYBORDER: return 1;
    case SM_CXDLGFRAME:
    case SM_CYDLGFRAME: return scaled(3);
    case SM_CXFRAME:
    case SM_CYFRAME: return scaled(4);
    case SM_CXICON:
    case SM_CYICON: return scaled(32);
    case SM_CXSMICON:
    case SM_CYSMICON: return scaled(16);
    case SM_CYMENU: return scaled(20);
    case SM_CMONITORS: return 1;
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT uiAction, UINT, PVOID pvParam, UINT) {
  // The work area is the one query supported; any other action is refused.
  if (uiAction != SPI_GETWORKAREA || pvParam == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32ui::ScreenInfo(nullptr, static_cast<RECT*>(pvParam), nullptr);
  return TRUE;
}

int MulDiv(int nNumber, int nNumerator, int nDenominator) {
  if (nDenominator == 0) return -1;
  // The product of two 32-bit values always fits in 64 bits, so overflow can be judged on the
  // quotient.
  const int64_t product = static_cast<int64_t>(nNumber) * nNumerator;
  // Rounds half away from zero.
  const int64_t half = (nDenominator < 0 ? -nDenominator : nDenominator) / 2;
  // Division truncates toward zero, so half the divisor is first added in the direction of the
  // result's sign: 10*96/72 is (960+36)/72 = 13, and -3*1/2 is (-3-1)/2 = -2.
  const int64_t q =
      ((product < 0) != (nDenominator < 0)) ? (product - half) / nDenominator : (product + half) / nDenominator;
  // Overflow and a zero divisor both give -1, which can also be a genuine result.
  if (q > INT32_MAX || q < INT32_MIN) return -1;
  return static_cast<int>(q);
}

BOOL SetRect(LPRECT lprc, int xLeft, int yTop, int xRight, int yBottom) {
  if (lprc == nullptr) return FALSE;
  *lprc = RECT{xLeft, yTop, xRight, yBottom};
  return TRUE;
}

BOOL OffsetRect(LPRECT lprc, int dx, int dy) {
  if (lprc == nullptr) return FALSE;
  lprc->left += dx;
  lprc->right += dx;
  lprc->top += dy;
  lprc->bottom += dy;
  return TRUE;
}

// Each side moves, so the width changes by twice dx and the height by twice dy; negative values
// shrink.
BOOL InflateRect(LPRECT lprc, int dx, int dy) {
  if (lprc == nullptr) return FALSE;
  lprc->left -= dx;
  lprc->right += dx;
  lprc->top -= dy;
  lprc->bottom += dy;
  return TRUE;
}

BOOL PtInRect(const RECT* lprc, POINT pt) {
  // The right and bottom edges lie outside: a rectangle from 0 to 10 contains 9 but not 10.
  return lprc != nullptr && pt.x >= lprc->left && pt.x < lprc->right && pt.y >= lprc->top && pt.y < lprc->bottom;
}

// Inverted rectangles count as empty, as does null.
BOOL IsRectEmpty(const RECT* lprc) { return lprc == nullptr || lprc->right <= lprc->left || lprc->bottom <= lprc->top; }
