/*
 * Makes pointer and key input through the XTest extension, so that it reaches windows by way of
 * the X server like a user's. The basic actions each send their events over a short-lived
 * connection, and the glide and the click are built from them with pauses between. Built without
 * XTest, the basic actions do nothing and the query answers false, so callers should ask
 * XTestAvailable first.
 */
#include "xtest_input.h"

#include <chrono>
#include <thread>

#ifdef RAVELIN_HAVE_XTEST
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#endif

namespace uitest {

namespace {

void Pause(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

#ifdef RAVELIN_HAVE_XTEST

namespace {

template <typename F>
void WithDisplay(F f) {
  // Without a server the action is skipped silently.
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return;
  f(d);
  // Waits until the server has processed the events, so they have taken effect in order before the
  // next call opens another connection.
  XSync(d, False);
  XCloseDisplay(d);
}

}  // namespace

bool XTestAvailable() {
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) return false;
  int event = 0, error = 0, major = 0, minor = 0;
  const bool ok = XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
  XCloseDisplay(d);
  return ok;
}

void PointerMoveTo(int x, int y) {
  // Screen -1 means the screen the pointer is on; the last 0 asks for no delay.
  WithDisplay([&](Display* d) { XTestFakeMotionEvent(d, -1, x, y, 0); });
}

void PointerButton(bool down) {
  WithDisplay([&](Display* d) { XTestFakeButtonEvent(d, 1, down ? True : False, 0); });
}

void TapKey(unsigned long keysym) {
  WithDisplay([keysym](Display* d) {
    const KeyCode code = XKeysymToKeycode(d, static_cast<KeySym>(keysym));
    XTestFakeKeyEvent(d, code, True, 0);
    XTestFakeKeyEvent(d, code, False, 0);
  });
}

void TapEscape() { TapKey(XK_Escape); }

#else

bool XTestAvailable() { return false; }
void TapKey(unsigned long) {}
void TapEscape() {}
void PointerMoveTo(int, int) {}
void PointerButton(bool) {}

#endif

void PointerGlide(int fromX, int fromY, int toX, int toY, int steps, int msPerStep) {
  for (int i = 1; i <= steps; ++i) {
    // Multiplying before dividing keeps the path even and ends exactly on the target: 0 to 10 in 4
    // steps gives 2, 5, 7, 10. The starting point itself is not sent.
    PointerMoveTo(fromX + (toX - fromX) * i / steps, fromY + (toY - fromY) * i / steps);
    Pause(msPerStep);
  }
}

void ClickAt(int x, int y) {
  PointerMoveTo(x, y);
  // The pauses let the window under the pointer notice the move before the press, and the press
  // before the release.
  Pause(50);
  PointerButton(true);
  Pause(50);
  PointerButton(false);
}

}  // namespace uitest
