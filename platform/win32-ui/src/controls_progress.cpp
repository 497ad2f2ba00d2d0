/*
 * Draws a progress bar and keeps its range, position and step. Each change of position or range
 * passes through Clamp, which holds the position within the limits, and Paint turns it into a
 * width. Sums are done in 64 bits so that large positions and steps cannot overflow before
 * clamping.
 */
#include <win32ui/window_pos.h>

#include "controls.h"

#include <algorithm>
#include <cstdint>

namespace win32ui::controls {

namespace {

struct ProgressState : ControlState {
  int low = 0;
  int high = 100;
  int pos = 0;
  int step = 10;
};

ControlState* MakeProgress() { return new ProgressState(); }

int Clamp(const ProgressState& s, int64_t value) {
  // The limits may be given in reverse, and std::clamp needs them ordered: with low 100 and high
  // 0, a value of 150 becomes 100.
  return static_cast<int>(std::clamp<int64_t>(value, std::min(s.low, s.high), std::max(s.low, s.high)));
}

// Sets the position; returns the one before.
LRESULT SetPos(HWND hwnd, ProgressState& s, int64_t value) {
  const int before = s.pos;
  s.pos = Clamp(s, value);
  if (s.pos != before) InvalidateRect(hwnd, nullptr, FALSE);
  return before;
}

LRESULT SetRange(HWND hwnd, ProgressState& s, int low, int high) {
  // The old limits are packed as two 16-bit halves, so 0 to 100 is returned as 0x00640000.
  const LRESULT before = MAKELPARAM(s.low, s.high);
  s.low = low;
  s.high = high;
  // Runs after the new limits are stored: position 80 in a new range of 0 to 50 becomes 50.
  s.pos = Clamp(s, s.pos);
  InvalidateRect(hwnd, nullptr, FALSE);
  return before;
}

void Paint(HWND hwnd, const ProgressState& s) {
  ControlPaint paint(hwnd);
  const HDC dc = paint.dc();
  RECT r = paint.client;
  FillRect(dc, &r, GetSysColorBrush(COLOR_WINDOW));
  FrameRect(dc, &r, GetSysColorBrush(COLOR_BTNSHADOW));
  const int64_t span = static_cast<int64_t>(s.high) - s.low;
  // An empty or reversed range shows no bar, which also keeps the division below from a zero span.
  if (span <= 0 || r.right - r.left <= 2) return;
  const int64_t inner = r.right - r.left - 2;
  // The one-pixel frame is left out: in a client area 102 wide, position 50 of 0 to 200 fills 25
  // of 100 pixels.
  RECT bar{r.left + 1, r.top + 1, r.left + 1 + static_cast<LONG>(inner * (static_cast<int64_t>(s.pos) - s.low) / span),
           r.bottom - 1};
  FillRect(dc, &bar, GetSysColorBrush(COLOR_HIGHLIGHT));
}

}  // namespace

LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (HandleCommon(hwnd, msg, wParam, lParam, MakeProgress, &result)) return result;
  auto* s = static_cast<ProgressState*>(StateOf(hwnd));
  if (s == nullptr) return DefWindowProcW(hwnd, msg, wParam, lParam);
  switch (msg) {
    case WM_PAINT: Paint(hwnd, *s); return 0;
    case WM_ERASEBKGND: return 1;
    case PBM_SETRANGE: return SetRange(hwnd, *s, LOWORD(lParam), HIWORD(lParam));
    case PBM_SETRANGE32: return SetRange(hwnd, *s, static_cast<int>(wParam), static_cast<int>(lParam));
    case PBM_GETRANGE: {
      if (lParam != 0) *reinterpret_cast<PBRANGE*>(lParam) = PBRANGE{s->low, s->high};
      return wParam != 0 ? s->low : s->high;
    }
    case PBM_SETPOS: return SetPos(hwnd, *s, static_cast<int>(wParam));
    case PBM_DELTAPOS: return SetPos(hwnd, *s, static_cast<int64_t>(s->pos) + static_cast<int>(wParam));
    case PBM_GETPOS: return s->pos;
    case PBM_SETSTEP: {
      const int before = s->step;
      s->step = static_cast<int>(wParam);
      return before;
    }
    case PBM_STEPIT: {
      // Past the end it starts again from the beginning.
      int64_t next = static_cast<int64_t>(s->pos) + s->step;
      // In 0 to 100, a step of 10 from 95 gives 105 and lands on 5; a step of -10 from 5 lands on
      // 95. Reaching 100 exactly stays there, and SetPos clamps what a step longer than the range
      // leaves outside.
      if (next > s->high) next = s->low + (next - s->high);
      if (next < s->low) next = s->high - (s->low - next);
      return SetPos(hwnd, *s, next);
    }
    default: return DefWindowProcW(hwnd, msg, wParam, lParam);
  }
}

}  // namespace win32ui::controls
