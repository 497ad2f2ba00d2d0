// Icons on real windows: a window whose class has an icon shows it to the
// desktop (_NET_WM_ICON), and WM_SETICON replaces it.
#include <win32ui/dialog.h>
#include <win32ui/icon.h>

#include "dialog_template_builder.h"
#include "xvfb_display.h"

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>
#include <vector>

namespace {

// The address of a static variable serves as the module handle: it is unique in the process and
// stays the same between calls, so the resources added under it and the later LoadIconW and class
// lookups meet on one key.
HMODULE Module() {
  static int anchor;
  return reinterpret_cast<HMODULE>(&anchor);
}

// A 32 x 32 icon of one colour (0xAARRGGBB) with a transparent top-left
// pixel, as icon resource id (its image: id + 1).
void AddSolidIcon(WORD id, uint32_t argb) {
  BITMAPINFOHEADER h{};
  h.biSize = sizeof h;
  h.biWidth = 32;
  // An icon image states twice its visible height, because the colour rows and the one-bit mask
  // rows are counted together: 64 for 32 rows of pixels.
  h.biHeight = 64;
  h.biPlanes = 1;
  h.biBitCount = 32;
  // Room for the header, 32 * 32 * 4 = 4096 bytes of colour and 32 mask rows of 4 bytes (32 bits)
  // each. The mask stays zero and so hides nothing, which leaves transparency to the alpha bytes.
  std::vector<unsigned char> image(sizeof h + 32 * 32 * 4 + 4 * 32, 0);
  std::memcpy(image.data(), &h, sizeof h);
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const uint32_t c = (x == 0 && y == 0) ? 0 : argb;
      // Rows are stored bottom-up: y = 0 goes to row 31, 31 * 32 * 4 = 3968 bytes after the
      // header, so the transparent pixel ends up top left.
      std::memcpy(image.data() + sizeof h + ((31 - y) * 32 + x) * 4, &c, 4);  // BGRA in memory
    }
  }
  ASSERT_TRUE(win32ui::AddResource(Module(), RT_ICON, MAKEINTRESOURCEW(id + 1), image.data(), image.size()));
  // The group resource is a directory with one entry. LoadIconW is given the group's id, and the
  // entry leads from there to the image stored under id + 1.
  std::vector<unsigned char> directory(sizeof(GRPICONDIR) + sizeof(GRPICONDIRENTRY));
  const GRPICONDIR head{0, 1, 1};
  const GRPICONDIRENTRY entry{32, 32, 0, 0, 1, 32, static_cast<DWORD>(image.size()), static_cast<WORD>(id + 1)};
  std::memcpy(directory.data(), &head, sizeof head);
  std::memcpy(directory.data() + sizeof head, &entry, sizeof entry);
  ASSERT_TRUE(win32ui::AddResource(Module(), RT_GROUP_ICON, MAKEINTRESOURCEW(id), directory.data(), directory.size()));
}

// The ARGB pixels of the first image of the titled window's _NET_WM_ICON.
std::vector<unsigned long> DesktopIcon(const char* title, int* side) {
  // Walks the window tree depth-first from the root over a connection of its own. The result stays
  // empty, and *side untouched, when no display opens or no window has both the title and a usable
  // icon.
  std::vector<unsigned long> pixels;
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return pixels;
  std::vector<Window> pending{DefaultRootWindow(display)};
  while (!pending.empty() && pixels.empty()) {
    const Window w = pending.back();
    pending.pop_back();
    char* name = nullptr;
    if (XFetchName(display, w, &name) && name != nullptr) {
      const bool match = std::strcmp(name, title) == 0;
      XFree(name);
      Atom type;
      int format;
      unsigned long count = 0, after = 0;
      unsigned char* data = nullptr;
      if (match &&
          XGetWindowProperty(display, w, XInternAtom(display, "_NET_WM_ICON", False), 0, 1 << 16, False, XA_CARDINAL,
                             &type, &format, &count, &after, &data) == Success &&
          data != nullptr) {
        // Xlib hands out 32-bit property items as an array of unsigned long, also where that type
        // has 64 bits, so the values are read as longs and masked to 32 bits when compared.
        const auto* values = reinterpret_cast<const unsigned long*>(data);
        // The property holds width, height and then the pixels. Only a square, complete image is
        // taken: 32 x 32 needs at least 2 + 1024 items.
        if (count >= 2 && values[0] == values[1] && count - 2 >= values[0] * values[1]) {
          *side = static_cast<int>(values[0]);
          pixels.assign(values + 2, values + 2 + values[0] * values[1]);
        }
        XFree(data);
      }
    }
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, w, &root, &parent, &children, &n)) {
      pending.insert(pending.end(), children, children + n);
      if (children != nullptr) XFree(children);
    }
  }
  XCloseDisplay(display);
  return pixels;
}

// What DialogProc records for the test. The sides start at 0, so an icon that was never found
// shows up as a wrong side.
struct IconRun {
  HWND window = nullptr;
  int ticks = 0;
  std::vector<unsigned long> classIcon, setIcon;
  int classSide = 0, setSide = 0;
};
// DialogProc dereferences this on every message, so it has to be set before the dialog is created
// and stay set until it has ended.
IconRun* g_run = nullptr;

LRESULT CALLBACK PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

// The dialog is there to keep a modal loop running while the window under test is on screen. Its
// 50 ms timer paces the steps: look at the class icon, replace it, look again, then end with 1.
INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM, LPARAM) {
  IconRun& run = *g_run;
  if (msg == WM_INITDIALOG) {
    run.window = CreateWindowExW(0, u"IconQtTest", u"Icon of its class", WS_POPUP | WS_VISIBLE, 40, 40, 120, 80,
                                 nullptr, nullptr, Module(), nullptr);
    SetTimer(dlg, 1, 50, nullptr);
    return TRUE;
  }
  if (msg == WM_TIMER) {
    ++run.ticks;
    // Ten ticks, about half a second, let the window reach the X server with its icon before it is
    // read. The same span follows WM_SETICON before the second look at tick 20.
    if (run.ticks == 10) {
      run.classIcon = DesktopIcon("Icon of its class", &run.classSide);
      SendMessageW(run.window, WM_SETICON, ICON_BIG,
                   reinterpret_cast<LPARAM>(LoadIconW(Module(), MAKEINTRESOURCEW(20))));
    }
    if (run.ticks == 20) {
      run.setIcon = DesktopIcon("Icon of its class", &run.setSide);
      DestroyWindow(run.window);
      KillTimer(dlg, 1);
      EndDialog(dlg, 1);
    }
    return TRUE;
  }
  return FALSE;
}

TEST(IconOnScreen, AClassIconShowsUntilWmSetIconReplacesIt) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  AddSolidIcon(10, 0xFFFF0000);  // red
  AddSolidIcon(20, 0xFF0000FF);  // blue
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = PlainProc;
  wc.hInstance = Module();
  wc.hIcon = LoadIconW(Module(), MAKEINTRESOURCEW(10));
  wc.lpszClassName = u"IconQtTest";
  ASSERT_NE(wc.hIcon, nullptr);
  // The class, with its icon, must exist before the dialog opens, since WM_INITDIALOG creates the
  // window from it.
  ASSERT_NE(RegisterClassExW(&wc), 0);
  uitest::TemplateBuilder t(WS_POPUP | WS_CAPTION, 0, 200, 200, 100, 40, u"Icon test", 9, u"Sans");
  IconRun run;
  g_run = &run;
  ASSERT_EQ(DialogBoxIndirectParamW(nullptr, t.Get(), nullptr, DialogProc, 0), 1);
  g_run = nullptr;
  UnregisterClassW(u"IconQtTest", Module());

  // These two stop the test before the pixel checks, which would otherwise index an empty vector.
  ASSERT_EQ(run.classSide, 32);
  ASSERT_EQ(run.setSide, 32);
  EXPECT_EQ(run.classIcon[0] & 0xFF000000u, 0u);  // the transparent pixel
  // 32 * 16 + 16 = 528 is a pixel in the middle of the image, well away from the transparent
  // corner.
  EXPECT_EQ(run.classIcon[32 * 16 + 16] & 0xFFFFFFFFu, 0xFFFF0000u);
  EXPECT_EQ(run.setIcon[32 * 16 + 16] & 0xFFFFFFFFu, 0xFF0000FFu);
}

}  // namespace
