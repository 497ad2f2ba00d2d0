/*
 * Draws a text label whose colours the parent may choose. Painting sets default colours, asks the
 * parent, fills the background unless the window is transparent, and then draws the text with a
 * format derived from the style bits. The font is the only state, so the shared ControlState is
 * enough.
 */
#include <win32ui/window_pos.h>

#include "controls.h"

#include <string>

namespace win32ui::controls {

namespace {

ControlState* MakeStatic() { return new ControlState(); }

void Paint(HWND hwnd) {
  ControlPaint paint(hwnd);
  const HDC dc = paint.dc();
  const DWORD style = static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE));
  const bool transparent = (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_TRANSPARENT) != 0;
  // These defaults come before the parent is asked, so whatever the parent sets on the DC replaces
  // them.
  SetTextColor(dc, GetSysColor(paint.enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
  // The parent chooses the colours (and may answer with a hollow brush).
  HBRUSH brush = nullptr;
  if (const HWND parent = GetParent(hwnd)) {
    brush = reinterpret_cast<HBRUSH>(
        SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(hwnd)));
  }
  if (transparent) {
    // A transparent label ignores the parent's brush but keeps the text colour the parent set.
    SetBkMode(dc, TRANSPARENT);
  } else {
    // The brush is only borrowed from the parent and is not deleted here. With no parent or no
    // answer, the button face colour is used.
    FillRect(dc, &paint.client, brush != nullptr ? brush : GetSysColorBrush(COLOR_BTNFACE));
  }
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  UINT format = DT_WORDBREAK | DT_EXPANDTABS;
  switch (style & SS_TYPEMASK) {
    case SS_CENTER: format |= DT_CENTER; break;
    case SS_RIGHT: format |= DT_RIGHT; break;
    default: format |= DT_LEFT; break;
  }
  if ((style & SS_NOPREFIX) != 0) format |= DT_NOPREFIX;
  // DT_VCENTER takes effect only together with DT_SINGLELINE, so a vertically centred label gives
  // up word wrapping.
  if ((style & SS_CENTERIMAGE) != 0) format = (format & ~DT_WORDBREAK) | DT_SINGLELINE | DT_VCENTER;
  RECT r = paint.client;
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, format);
}

}  // namespace

LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(hwnd, msg, wParam, lParam, MakeStatic, &result)) return result;
  switch (msg) {
    case WM_PAINT: Paint(hwnd); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_SETTEXT: {
      // The new text is stored before anything is invalidated, so the repaint shows it.
      const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      // A transparent static shows its parent through: the parent repaints
      // that part too.
      if (const HWND parent = GetParent(hwnd);
          parent != nullptr && (static_cast<DWORD>(GetWindowLongW(hwnd, GWL_EXSTYLE)) & WS_EX_TRANSPARENT) != 0) {
        InvalidateRect(parent, nullptr, TRUE);
      }
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace win32ui::controls
