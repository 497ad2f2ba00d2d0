// The animated drop area: an owner-drawn button that shows one bitmap per
// state of the main window and cross-fades to the new one when the state
// changes. It paints the button itself, blends during a fade on a 40 ms
// timer, and passes mouse moves and left-button presses to the parent.
//
// Every call is made on the button's thread (the dialog's): other threads
// post their changes to the dialog.
#pragma once

#include <win32/types.h>
#include <win32ui/gdi.h>
#include <win32ui/window.h>

#include <cstdint>
#include <functional>
#include <vector>

class CFadeBitmapCtrl {
 public:
  CFadeBitmapCtrl();
  ~CFadeBitmapCtrl();
  CFadeBitmapCtrl(const CFadeBitmapCtrl&) = delete;
  CFadeBitmapCtrl& operator=(const CFadeBitmapCtrl&) = delete;

  void Attach(HWND button);
  void Detach();
  // Loads the bitmaps from the button's module and sizes the button.
  void SetBitmaps(const UINT* ids, int count, int width, int height);
  void SetFade(bool enabled, int durationMs, int timeoutMs);
  void SetState(int index) { SetStateEx(index, false); }
  void SetStateEx(int index, bool force);
  // One timer tick (also what the 40 ms timer does).
  void Tick();

  int GetState() const { return current_; }
  int GetAlpha() const { return alpha_; }
  float GetStep() const { return step_; }
  HWND GetWindow() const { return window_; }
  // The clock the fade time-out runs on (monotonic milliseconds); the tests
  // replace it.
  void SetClock(std::function<int64_t()> clock) { clock_ = std::move(clock); }

 private:
  static LRESULT CALLBACK WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam);
  void Paint(HDC dc);
  void FreeBitmaps();

  HWND window_ = nullptr;
  WNDPROC former_ = nullptr;
  std::vector<UINT> ids_;
  std::vector<HBITMAP> bitmaps_;
  HDC memory_ = nullptr;
  int current_ = 0;
  int previous_ = 0;
  bool fadeEnabled_ = false;
  int durationMs_ = 0;
  int timeoutMs_ = 0;
  int alpha_ = 0;
  int lastPainted_ = -1;
  float alphaF_ = 0.0f;
  float step_ = 1.0f;
  int64_t fadeStart_ = 0;
  int displayWidth_ = 0, displayHeight_ = 0;
  int bitmapWidth_ = 0, bitmapHeight_ = 0;
  std::function<int64_t()> clock_;
};
