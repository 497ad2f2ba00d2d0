/*
 * Registers the four control classes and supplies what their procedures share. Each window carries
 * a pointer to its state object in its extra bytes, made at WM_NCCREATE and deleted at
 * WM_NCDESTROY. A procedure offers each message to HandleCommon first and handles the rest itself,
 * drawing through ControlPaint and reporting to the parent through Notify.
 */
#include "controls.h"

#include <win32ui/window_pos.h>

#include <mutex>

namespace win32ui::controls {

void RegisterControlClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    const struct {
      const char16_t* name;
      WNDPROC proc;
    } classes[] = {
        {WC_BUTTONW, ButtonProc},
        {WC_STATICW, StaticProc},
        {PROGRESS_CLASSW, ProgressProc},
        {WC_COMBOBOXW, ComboBoxProc},
    };
    for (const auto& c : classes) {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.style = CS_DBLCLKS;
      wc.lpfnWndProc = c.proc;
      // Room for the one pointer that StateOf reads at offset 0.
      wc.cbWndExtra = sizeof(LONG_PTR);
      wc.lpszClassName = c.name;
      RegisterClassExW(&wc);
    }
  });
}

// Null before WM_NCCREATE and after WM_NCDESTROY. The object is the one the class's own make
// function built, which is why procedures may cast it down.
ControlState* StateOf(HWND hwnd) { return reinterpret_cast<ControlState*>(GetWindowLongPtrW(hwnd, 0)); }

bool HandleCommon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ControlState* (*make)(), LRESULT* result) {
  switch (msg) {
    case WM_NCCREATE: {
      SetWindowLongPtrW(hwnd, 0, reinterpret_cast<LONG_PTR>(make()));
      *result = DefWindowProcW(hwnd, msg, wParam, lParam);
      return true;
    }
    case WM_NCDESTROY:
      delete StateOf(hwnd);
      // Clearing the slot lets code still running for this window notice that its state is gone,
      // as the combo box does.
      SetWindowLongPtrW(hwnd, 0, 0);
      *result = 0;
      return true;
    case WM_SETFONT:
      if (ControlState* s = StateOf(hwnd)) s->font = reinterpret_cast<HFONT>(wParam);
      if (LOWORD(lParam) != 0) InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    case WM_GETFONT: {
      ControlState* s = StateOf(hwnd);
      *result = s != nullptr ? reinterpret_cast<LRESULT>(s->font) : 0;
      return true;
    }
    case WM_ENABLE:
      InvalidateRect(hwnd, nullptr, TRUE);
      *result = 0;
      return true;
    default: return false;
  }
}

void Notify(HWND hwnd, UINT code) {
  const HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  // Returns only after the parent has handled the message, and the parent may destroy the control
  // meanwhile. Id 5 with code 1 is packed as 0x00010005.
  SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(hwnd), code), reinterpret_cast<LPARAM>(hwnd));
}

ControlPaint::ControlPaint(HWND hwnd) : hwnd_(hwnd) {
  BeginPaint(hwnd, &ps_);
  GetClientRect(hwnd, &client);
  enabled = IsWindowEnabled(hwnd) != FALSE;
  ControlState* s = StateOf(hwnd);
  HGDIOBJ font = s != nullptr && s->font != nullptr ? static_cast<HGDIOBJ>(s->font) : GetStockObject(DEFAULT_GUI_FONT);
  oldFont_ = SelectObject(ps_.hdc, font);
}

ControlPaint::~ControlPaint() {
  // The old font goes back in before EndPaint gives up the DC.
  if (oldFont_ != nullptr) SelectObject(ps_.hdc, oldFont_);
  EndPaint(hwnd_, &ps_);
}

}  // namespace win32ui::controls

void InitCommonControls() { win32ui::controls::RegisterControlClasses(); }
