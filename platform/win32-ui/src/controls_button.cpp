/*
 * Implements push buttons, check boxes, group boxes and owner-drawn buttons in one window
 * procedure, reading the kind from the window style whenever it is needed. A press captures the
 * mouse, moves switch the pressed look as the pointer crosses the edge, and a release inside ends
 * in Clicked, which tells the parent. BM_CLICK takes the same last step without the mouse.
 */
#include <win32ui/window_pos.h>

#include "controls.h"

#include <string>

namespace win32ui::controls {

namespace {

// BM_SETSTATE changes pressed alone, so a button can look pressed while tracking is false.
struct ButtonState : ControlState {
  bool pressed = false;   // held down with the pointer inside
  bool tracking = false;  // the left button went down on it
  int check = BST_UNCHECKED;
};

ControlState* MakeButton() { return new ButtonState(); }

ButtonState* Button(HWND hwnd) { return static_cast<ButtonState*>(StateOf(hwnd)); }

DWORD Kind(HWND hwnd) { return static_cast<DWORD>(GetWindowLongW(hwnd, GWL_STYLE)) & BS_TYPEMASK; }

std::u16string TextOf(HWND hwnd) {
  // The extra place is for the terminator; the resize then cuts the string to the characters
  // really copied.
  std::u16string text(static_cast<size_t>(GetWindowTextLengthW(hwnd)) + 1, u'\0');
  text.resize(static_cast<size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return text;
}

void Paint(HWND hwnd, ButtonState& s) {
  ControlPaint paint(hwnd);
  const HDC dc = paint.dc();
  const DWORD kind = Kind(hwnd);
  if (kind == BS_OWNERDRAW) {
    DRAWITEMSTRUCT dis{};
    dis.CtlType = ODT_BUTTON;
    dis.CtlID = static_cast<UINT>(GetDlgCtrlID(hwnd));
    dis.itemAction = ODA_DRAWENTIRE;
    dis.itemState = (s.pressed ? ODS_SELECTED : 0u) | (paint.enabled ? 0u : ODS_DISABLED);
    dis.hwndItem = hwnd;
    dis.hDC = dc;
    dis.rcItem = paint.client;
    // The parent draws during this call, while the DC and the structure on the stack are still
    // alive.
    if (const HWND parent = GetParent(hwnd))
      SendMessageW(parent, WM_DRAWITEM, dis.CtlID, reinterpret_cast<LPARAM>(&dis));
    return;
  }
  const std::u16string text = TextOf(hwnd);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(paint.enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
  RECT r = paint.client;
  if (kind == BS_CHECKBOX || kind == BS_AUTOCHECKBOX) {
    const int box = 13;
    // Centred vertically: in a client area 21 high the box runs from 4 to 17, and the mark inside
    // it from 7 to 14.
    RECT b{0, (r.bottom - box) / 2, box, (r.bottom - box) / 2 + box};
    FillRect(dc, &b, GetSysColorBrush(COLOR_WINDOW));
    FrameRect(dc, &b, GetSysColorBrush(COLOR_BTNSHADOW));
    if (s.check == BST_CHECKED) {
      RECT mark{b.left + 3, b.top + 3, b.right - 3, b.bottom - 3};
      FillRect(dc, &mark, GetSysColorBrush(COLOR_BTNTEXT));
    }
    r.left = box + 4;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_LEFT | DT_VCENTER | DT_SINGLELINE);
    return;
  }
  if (kind == BS_GROUPBOX) {
    // The frame starts 6 pixels down so that its top edge runs behind the caption, whose opaque
    // background then interrupts the line.
    RECT frame{r.left, r.top + 6, r.right, r.bottom};
    FrameRect(dc, &frame, GetSysColorBrush(COLOR_BTNSHADOW));
    RECT label{r.left + 8, r.top, r.right - 8, r.top + 14};
    SetBkMode(dc, OPAQUE);
    SetBkColor(dc, GetSysColor(COLOR_BTNFACE));
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &label, DT_LEFT | DT_SINGLELINE);
    return;
  }
  FillRect(dc, &r, GetSysColorBrush(s.pressed ? COLOR_BTNSHADOW : COLOR_BTNFACE));
  FrameRect(dc, &r, GetSysColorBrush(kind == BS_DEFPUSHBUTTON ? COLOR_HIGHLIGHT : COLOR_BTNSHADOW));
  DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
}

void Clicked(HWND hwnd, ButtonState& s) {
  // Only the automatic kind flips itself; a BS_CHECKBOX waits for BM_SETCHECK. The flip comes
  // before the notification, so a parent that asks with BM_GETCHECK gets the new value.
  if (Kind(hwnd) == BS_AUTOCHECKBOX) {
    s.check = s.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    InvalidateRect(hwnd, nullptr, TRUE);
  }
  Notify(hwnd, BN_CLICKED);
}

// Right and bottom edges count as outside. Under capture the coordinates can be negative: an x of
// -5 arrives as 0xFFFB and must be read as signed.
bool Inside(HWND hwnd, LPARAM lParam) {
  RECT r;
  GetClientRect(hwnd, &r);
  const int x = GET_X_LPARAM(lParam);
  const int y = GET_Y_LPARAM(lParam);
  return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
}

}  // namespace

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(hwnd, msg, wParam, lParam, MakeButton, &result)) return result;
  ButtonState* s = Button(hwnd);
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_PAINT: Paint(hwnd, *s); return 0;
    case WM_ERASEBKGND: return 1;
    case WM_LBUTTONDOWN:
    // The class has CS_DBLCLKS, so the second press of a quick pair arrives as a double click.
    // Treating it as a press makes two quick clicks count twice.
    case WM_LBUTTONDBLCLK:
      s->tracking = true;
      s->pressed = true;
      // Keeps moves and the release coming here when the pointer leaves the button.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_MOUSEMOVE:
      // Repaints only when the pointer crosses the edge, not on every move.
      if (s->tracking && s->pressed != Inside(hwnd, lParam)) {
        s->pressed = !s->pressed;
        InvalidateRect(hwnd, nullptr, TRUE);
      }
      return 0;
    case WM_LBUTTONUP: {
      if (!s->tracking) return 0;
      // All state is reset and the capture released before Clicked, because the parent's handler
      // may destroy the button; nothing touches the state afterwards.
      s->tracking = false;
      s->pressed = false;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, TRUE);
      if (Inside(hwnd, lParam)) Clicked(hwnd, *s);
      return 0;
    }
    case BM_CLICK: Clicked(hwnd, *s); return 0;
    case BM_GETCHECK: return s->check;
    case BM_SETCHECK:
      s->check = static_cast<int>(wParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case BM_GETSTATE: return s->check | (s->pressed ? BST_PUSHED : 0);
    case BM_SETSTATE:
      s->pressed = wParam != 0;
      InvalidateRect(hwnd, nullptr, TRUE);
      return 0;
    case WM_SETTEXT: {
      // The default procedure stores the new text first, so the repaint shows it.
      const LRESULT r = DefWindowProcW(hwnd, msg, wParam, lParam);
      InvalidateRect(hwnd, nullptr, TRUE);
      return r;
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace win32ui::controls
