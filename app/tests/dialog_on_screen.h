// Helpers for the tests of the program's window on a private X server:
// screenshots and what they show, the window's icon, the browser's process.
#pragma once

#include "program_folder.h"

// Before Xlib, whose macros (None, ...) clash with its names.
#include <gtest/gtest.h>

#include <QColor>
#include <QImage>

// X11 last: its macros clash with names in the headers above.
#include "x11_windows.h"

#include <dirent.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace apptest {

// The largest image of the window's _NET_WM_ICON (null without one).
inline QImage WindowIcon(Display* display, Window window) {
  Atom type;
  int format;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const Atom property = XInternAtom(display, "_NET_WM_ICON", False);
  QImage best;
  if (XGetWindowProperty(display, window, property, 0, 1 << 20, False, XA_CARDINAL, &type, &format, &count, &after,
                         &data) != Success ||
      data == nullptr)
    return best;
  // Format 32 comes as longs: width, height, then the ARGB pixels.
  const auto* values = reinterpret_cast<const unsigned long*>(data);
  for (unsigned long at = 0; at + 2 <= count;) {
    const unsigned long w = values[at], h = values[at + 1];
    if (w == 0 || h == 0 || w > 1024 || h > 1024 || count - at - 2 < w * h) break;
    if (static_cast<int>(w) > best.width()) {
      best = QImage(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
      for (unsigned long i = 0; i < w * h; ++i)
        best.setPixel(static_cast<int>(i % w), static_cast<int>(i / w), static_cast<QRgb>(values[at + 2 + i]));
    }
    at += 2 + w * h;
  }
  XFree(data);
  return best;
}

inline QImage Screenshot(Display* display) {
  const Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  XImage* image = XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  QImage shot(attributes.width, attributes.height, QImage::Format_RGB32);
  for (int y = 0; y < attributes.height; ++y) {
    for (int x = 0; x < attributes.width; ++x) shot.setPixel(x, y, static_cast<QRgb>(XGetPixel(image, x, y)));
  }
  XDestroyImage(image);
  return shot;
}

// What the dialog shows, counted by colour: the status text, the blue ready
// picture, the grey frame of the idle picture, and light fields near the
// bottom (the drive list).
struct DialogPixels {
  int dark = 0, blue = 0, idleFrame = 0, light = 0;
};

inline DialogPixels CountPixels(const QImage& shot, const FoundWindow& dialog) {
  DialogPixels n;
  for (int y = dialog.y; y < dialog.y + dialog.height; ++y) {
    for (int x = dialog.x; x < dialog.x + dialog.width; ++x) {
      const QColor c(shot.pixel(x, y));
      const double part = static_cast<double>(y - dialog.y) / dialog.height;
      if (part < 0.15 && qGray(c.rgb()) < 90) ++n.dark;
      if (c.blue() > 150 && c.red() < 120 && c.blue() - c.red() > 80) ++n.blue;
      if (std::abs(c.red() - 150) < 8 && std::abs(c.green() - 156) < 8 && std::abs(c.blue() - 164) < 8) ++n.idleFrame;
      if (part > 0.85 && qGray(c.rgb()) > 235) ++n.light;
    }
  }
  return n;
}

inline bool BrowserRuns(const std::string& browser) {
  bool found = false;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && first == browser) found = true;
  }
  closedir(proc);
  return found;
}

// Sets up the suite with the log switch on, for the display.
inline bool PrepareProgramFolder(ProgramFolder& folder, const std::string& display) {
  if (!folder.SetUpSuite()) return false;
  if (folder
          .Run({folder.Bin() + "/ravelin-reg", "add", "HKLM\\Software\\Kelm Corporation\\Kelm Fennick", "/v", "LogFlag",
                "/t", "REG_DWORD", "/d", "1", "/f"})
          .code != 0)
    return false;
  folder.SetEnv("DISPLAY", display);
  return true;
}

}  // namespace apptest
