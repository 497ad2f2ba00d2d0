/*
 * Subclasses a button and draws the bitmap of the current state on it, fading in over what is
 * already on screen. Attach must come first, since SetBitmaps takes the module from the attached
 * window and Detach frees the bitmaps. SetStateEx sets the alpha to 255, each timer tick lowers it
 * and invalidates the button, and Paint blends the new bitmap with the remaining alpha until it
 * reaches 0 and the bitmap is copied opaquely.
 */
#include "CFadeBitmapCtrl.h"

#include "AppHelpers.h"

#include <win32ui/dialog.h>
#include <win32ui/window_pos.h>

#include <algorithm>
#include <cmath>

namespace {
constexpr UINT_PTR kFadeTimer = 1000;
// SetFade divides by this same period, so the timer and the alpha step stay matched.
constexpr UINT kFadeTickMs = 40;
}  // namespace

CFadeBitmapCtrl::CFadeBitmapCtrl() : clock_(&MonotonicMs) {}

CFadeBitmapCtrl::~CFadeBitmapCtrl() { Detach(); }

void CFadeBitmapCtrl::Attach(HWND button) {
  Detach();
  window_ = button;
  former_ = reinterpret_cast<WNDPROC>(GetWindowLongPtrW(button, GWLP_WNDPROC));
  // The object pointer is stored before the procedure is swapped, because WindowProc swallows
  // messages while the pointer is null.
  SetWindowLongPtrW(button, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(button, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CFadeBitmapCtrl::WindowProc));
  SetTimer(button, kFadeTimer, kFadeTickMs, nullptr);
}

void CFadeBitmapCtrl::Detach() {
  // The button may already be destroyed, in which case only the object's own resources are left to
  // release.
  if (window_ != nullptr && IsWindow(window_)) {
    KillTimer(window_, kFadeTimer);
    // The former procedure goes back in before the pointer is cleared, so WindowProc gets no
    // message without its object.
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(former_));
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
  }
  window_ = nullptr;
  former_ = nullptr;
  FreeBitmaps();
  if (memory_ != nullptr) DeleteDC(memory_);
  memory_ = nullptr;
}

void CFadeBitmapCtrl::FreeBitmaps() {
  for (HBITMAP bitmap : bitmaps_) {
    if (bitmap != nullptr) DeleteObject(bitmap);
  }
  bitmaps_.clear();
  ids_.clear();
}

void CFadeBitmapCtrl::SetBitmaps(const UINT* ids, int count, int width, int height) {
  // An empty list changes nothing: the bitmaps already loaded stay in use.
  if (ids == nullptr || count <= 0) return;
  FreeBitmaps();
  auto module = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(window_, GWLP_HINSTANCE));
  for (int i = 0; i < count; ++i) {
    ids_.push_back(ids[i]);
    bitmaps_.push_back(LoadBitmapW(module, MAKEINTRESOURCEW(ids[i])));
  }
  BITMAP info{};
  // The first bitmap's size is used as the source size for all of them when painting, so the set
  // should share one size.
  if (bitmaps_[0] != nullptr && GetObjectW(bitmaps_[0], sizeof(info), &info) != 0) {
    bitmapWidth_ = info.bmWidth;
    bitmapHeight_ = info.bmHeight;
  } else {
    bitmapWidth_ = bitmapHeight_ = 0;
  }
  displayWidth_ = width;
  displayHeight_ = height;
  if (window_ != nullptr) SetWindowPos(window_, nullptr, 0, 0, width, height, SWP_NOMOVE | SWP_NOZORDER);
  // Forced, because the index may be unchanged while the bitmaps are new; it also clamps the index
  // to the new count.
  SetStateEx(current_, true);
}

void CFadeBitmapCtrl::SetFade(bool enabled, int durationMs, int timeoutMs) {
  fadeEnabled_ = enabled;
  durationMs_ = durationMs;
  // The alpha lost per tick: 1000 ms makes 25 ticks of 40 ms, so the step is 10.2.
  const double step = 255.0 / (static_cast<double>(durationMs) / kFadeTickMs);
  // A zero duration would make the step infinite; one tick then ends it.
  step_ = step > 0.0 ? static_cast<float>(std::min(step, 255.0)) : 1.0f;
  timeoutMs_ = std::max(0, timeoutMs);
}

void CFadeBitmapCtrl::SetStateEx(int index, bool force) {
  if (!force && index == current_) return;
  previous_ = current_;
  alpha_ = 0;
  alphaF_ = 0.0f;
  // No alpha equals -1, so the first tick of the new fade is sure to repaint.
  lastPainted_ = -1;
  const int last = std::max(0, static_cast<int>(bitmaps_.size()) - 1);
  current_ = std::clamp(index, 0, last);
  // A fade does not invalidate here; the next tick does.
  if (fadeEnabled_) {
    alpha_ = 255;
    alphaF_ = 255.0f;
    fadeStart_ = clock_();
  } else {
    alpha_ = 0;
    if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
  }
}

void CFadeBitmapCtrl::Tick() {
  if (alpha_ < 1) {
    alpha_ = 0;
    lastPainted_ = -1;
    return;
  }
  // Ends a fade that runs late, for instance when timer messages are delayed, by jumping to the
  // finished picture. A time-out of 0 turns this off.
  if (timeoutMs_ > 0 && clock_() - fadeStart_ > timeoutMs_) {
    alpha_ = 0;
    alphaF_ = 0.0f;
    lastPainted_ = -1;
    if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
    return;
  }
  if (alpha_ != lastPainted_) {
    // This only marks the button for painting. The paint comes later and sees the lowered alpha,
    // so the tick that reaches 0 also brings the final opaque copy.
    if (window_ != nullptr) InvalidateRect(window_, nullptr, TRUE);
    alphaF_ = std::max(0.0f, alphaF_ - step_);
    lastPainted_ = alpha_;
    alpha_ = static_cast<int>(alphaF_);
  }
}

void CFadeBitmapCtrl::Paint(HDC dc) {
  if (bitmaps_.empty()) return;
  if (memory_ == nullptr) memory_ = CreateCompatibleDC(dc);
  HBITMAP bitmap = bitmaps_[static_cast<size_t>(current_)];
  if (memory_ == nullptr || bitmap == nullptr) return;
  HGDIOBJ old = SelectObject(memory_, bitmap);
  if (!fadeEnabled_ || alpha_ == 0) {
    StretchBlt(dc, 0, 0, displayWidth_, displayHeight_, memory_, 0, 0, bitmapWidth_, bitmapHeight_, SRCCOPY);
  } else {
    const int alpha = std::clamp(alpha_, 1, 255);
    // The new bitmap's weight is the complement of the alpha: at 244 it is drawn with 11 of 255,
    // at 55 with 200. It is blended onto the pixels already there, so successive paints build on
    // each other.
    BLENDFUNCTION blend{AC_SRC_OVER, 0, static_cast<BYTE>(255 - alpha), 0};
    AlphaBlend(dc, 0, 0, displayWidth_, displayHeight_, memory_, 0, 0, bitmapWidth_, bitmapHeight_, blend);
  }
  // A bitmap still selected into a device context cannot be deleted, so FreeBitmaps depends on
  // this.
  SelectObject(memory_, old);
}

LRESULT CALLBACK CFadeBitmapCtrl::WindowProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<CFadeBitmapCtrl*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  if (self == nullptr) return 0;
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP: SendMessageW(GetParent(hwnd), msg, wParam, lParam); break;
    case WM_TIMER: self->Tick(); break;
    // Drawing the bitmap in place of the background and returning 1 avoids a blank flash before
    // each paint.
    case WM_ERASEBKGND: self->Paint(reinterpret_cast<HDC>(wParam)); return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      if (dc != nullptr) self->Paint(dc);
      EndPaint(hwnd, &ps);
      break;
    }
    default: break;
  }
  return CallWindowProcW(self->former_, hwnd, msg, wParam, lParam);
}
