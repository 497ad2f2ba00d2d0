/*
 * Creates the one QApplication on first need and records the creating thread as the GUI thread.
 * EnsureApplication stops there, while AttachWindows also installs the window backend, but only on
 * that thread and with a usable display. Both take g_lock, and the atomics let later calls check
 * the state without it.
 */
#include "qt_app.h"

#include <win32/ids.h>

#include "../ui_backend.h"
#include "qt_backend.h"
#include "qt_messagebox.h"

#include <QApplication>
#include <QByteArray>

#include <atomic>
#include <cstdlib>
#include <mutex>

namespace win32ui::qt {

namespace {

std::mutex g_lock;
QApplication* g_app = nullptr;
std::atomic<DWORD> g_guiThread{0};
bool g_offscreenForLackOfDisplay = false;
std::atomic<bool> g_windows{false};

bool EnvSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != 0;
}

// Call with g_lock held.
void MakeApplicationLocked() {
  if (g_app != nullptr) return;
  // Read before the variable is set below. From then on DisplayAvailable returns true even without
  // a display, so g_offscreenForLackOfDisplay is what keeps AttachWindows returning false.
  const bool chosen = EnvSet("QT_QPA_PLATFORM");
  if (!DisplayAvailable()) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    g_offscreenForLackOfDisplay = true;
  } else if (!chosen) {
    // A display that cannot be reached (a stale DISPLAY) leaves the layer
    // headless instead of ending the process.
    qputenv("QT_QPA_PLATFORM", EnvSet("WAYLAND_DISPLAY") ? "wayland;xcb;offscreen" : "xcb;offscreen");
  }
  // The plain descriptor-based dispatcher: the layer's nested loops run Qt's
  // events from inside Qt's own handlers.
  qputenv("QT_NO_GLIB", "1");
  // QApplication keeps references to these, so they must live as long as it does.
  static int argc = 1;
  static char name[] = "ravelin";
  static char* argv[] = {name, nullptr};
  g_app = new QApplication(argc, argv);
  QApplication::setQuitOnLastWindowClosed(false);
  if (!chosen && QGuiApplication::platformName() == QLatin1String("offscreen")) g_offscreenForLackOfDisplay = true;
  g_guiThread = GetCurrentThreadId();
}

}  // namespace

bool DisplayAvailable() { return EnvSet("DISPLAY") || EnvSet("WAYLAND_DISPLAY") || EnvSet("QT_QPA_PLATFORM"); }

void EnsureApplication() {
  std::lock_guard<std::mutex> guard(g_lock);
  MakeApplicationLocked();
}

bool AttachWindows() {
  if (g_windows.load()) return g_guiThread.load() == GetCurrentThreadId();
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_app == nullptr) {
    if (!DisplayAvailable()) return false;
    MakeApplicationLocked();
  }
  if (g_offscreenForLackOfDisplay || g_guiThread.load() != GetCurrentThreadId()) return false;
  if (!g_windows.load()) {
    SetBackend(new QtBackend());
    if (InteractiveDisplay()) InstallMessageBox();
    // Set last, so a thread that sees true without the lock finds the backend in place.
    g_windows = true;
  }
  return true;
}

bool WindowsOnThisThread() { return g_windows.load() && g_guiThread.load() == GetCurrentThreadId(); }

bool InteractiveDisplay() {
  // Must not take g_lock: AttachWindows calls this while holding it, and the mutex is not
  // recursive. If the environment itself names "offscreen", the flag stays false and the name test
  // gives the answer.
  return g_app != nullptr && !g_offscreenForLackOfDisplay &&
         QGuiApplication::platformName() != QLatin1String("offscreen") &&
         QGuiApplication::platformName() != QLatin1String("minimal");
}

}  // namespace win32ui::qt

namespace win32ui {

bool AttachToolkit() { return qt::AttachWindows(); }

}  // namespace win32ui
