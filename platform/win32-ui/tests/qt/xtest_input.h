// Real pointer input on the X server (XTest), from any thread: each call
// uses a connection of its own, so it never touches Qt's.
#pragma once

namespace uitest {

// False where the tests were built without XTest or no server answers.
bool XTestAvailable();
void PointerMoveTo(int x, int y);
void PointerButton(bool down);
// Moves in small steps from where the pointer is, so that drag-and-drop
// sees motion.
void PointerGlide(int fromX, int fromY, int toX, int toY, int steps, int msPerStep);
void ClickAt(int x, int y);
// Presses and releases the Escape key.
void TapEscape();
// Presses and releases the key of an X key symbol (XK_Down, XK_Return, ...).
void TapKey(unsigned long keysym);

}  // namespace uitest
