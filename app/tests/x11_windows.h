// Top-level windows of a private X server found by their titles, for the
// tests that run the program on it.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace apptest {

struct FoundWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool above = false;
};

// The first mapped window below window titled title, with its place on the
// screen and whether it asks to stay on top.
inline bool FindByTitle(Display* display, Window window, const char* title, FoundWindow* out) {
  char* name = nullptr;
  if (XFetchName(display, window, &name) && name != nullptr) {
    const bool match = strcmp(name, title) == 0;
    XFree(name);
    XWindowAttributes attributes;
    if (match && XGetWindowAttributes(display, window, &attributes) && attributes.map_state == IsViewable) {
      Window child;
      out->id = window;
      XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &out->x, &out->y, &child);
      out->width = attributes.width;
      out->height = attributes.height;
      Atom type;
      int format;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
      const Atom above = XInternAtom(display, "_NET_WM_STATE_ABOVE", False);
      if (XGetWindowProperty(display, window, state, 0, 64, False, XA_ATOM, &type, &format, &count, &after, &data) ==
              Success &&
          data != nullptr) {
        const auto* atoms = reinterpret_cast<const Atom*>(data);
        for (unsigned long i = 0; i < count; ++i) out->above |= atoms[i] == above;
        XFree(data);
      }
      return true;
    }
  }
  Window root, parent;
  Window* children = nullptr;
  unsigned int n = 0;
  if (!XQueryTree(display, window, &root, &parent, &children, &n)) return false;
  bool found = false;
  for (unsigned int i = 0; i < n && !found; ++i) found = FindByTitle(display, children[i], title, out);
  if (children != nullptr) XFree(children);
  return found;
}

}  // namespace apptest
