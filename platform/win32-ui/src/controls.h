// The controls the program's dialogs use (private to the layer): button,
// static text, progress bar and drop-down list. Their state lives in the
// window's extra bytes (GWLP_USERDATA stays the program's, which subclasses
// them); they paint themselves with the layer's GDI.
#pragma once

#include <win32/types.h>
#include <win32ui/gdi.h>
#include <win32ui/ui_messages.h>

namespace win32ui::controls {

// Registers the control classes once; safe from any thread.
void RegisterControlClasses();

// Shared by the controls.
struct ControlState {
  virtual ~ControlState() = default;
  HFONT font = nullptr;
};

ControlState* StateOf(HWND hwnd);
// WM_NCCREATE / WM_NCDESTROY / WM_SETFONT / WM_GETFONT for every control;
// true when the message was one of those (*result set).
bool HandleCommon(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam, ControlState* (*make)(), LRESULT* result);

// Sends WM_COMMAND with a notification code to the control's parent.
void Notify(HWND hwnd, UINT code);

// A paint DC with the control's font selected.
class ControlPaint {
 public:
  explicit ControlPaint(HWND hwnd);
  ~ControlPaint();
  ControlPaint(const ControlPaint&) = delete;
  ControlPaint& operator=(const ControlPaint&) = delete;
  HDC dc() const { return ps_.hdc; }
  RECT client{};
  bool enabled = true;

 private:
  HWND hwnd_;
  PAINTSTRUCT ps_{};
  HGDIOBJ oldFont_ = nullptr;
};

LRESULT CALLBACK ButtonProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK StaticProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
LRESULT CALLBACK ComboBoxProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);

}  // namespace win32ui::controls
