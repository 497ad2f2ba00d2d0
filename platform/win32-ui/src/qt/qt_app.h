// The toolkit's application object (private to the layer).
//
// It is made on first need on the thread that needs it, which from then on
// is the GUI thread: the only thread that touches toolkit objects.
#pragma once

class QApplication;

namespace win32ui::qt {

// True when a display can show real windows: an X or Wayland server, or a
// platform the environment names (QT_QPA_PLATFORM).
bool DisplayAvailable();

// For real windows (dialogs, message boxes): makes the application and
// attaches the window backend when a display is there. Returns false (and
// makes nothing) when there is none, or when the application runs on
// another thread.
bool AttachWindows();

// For drawing text (fonts need the application): makes the application,
// on the offscreen platform when there is no display. The drawing calls
// work on any thread once it exists.
void EnsureApplication();

// True once windows are attached, on the GUI thread.
bool WindowsOnThisThread();

// True when boxes can be shown to a user (not on the offscreen platform).
bool InteractiveDisplay();

}  // namespace win32ui::qt
