// The program on a private X server with the stand-in suite: where its
// window goes, what it shows, and that it closes after the browser.
#include "program_folder.h"

#include <xvfb_display.h>

#include <QImage>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>

namespace {

using apptest::ProgramFolder;
namespace fs = std::filesystem;

struct FoundWindow {
  Window id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool above = false;
};

bool FindByTitle(Display* display, Window window, const char* title, FoundWindow* out) {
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

QImage Screenshot(Display* display) {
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

DialogPixels CountPixels(const QImage& shot, const FoundWindow& dialog) {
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

bool BrowserRuns(const std::string& browser) {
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

std::string LogOf(const ProgramFolder& folder) {
  for (const auto& e : fs::directory_iterator(folder.Path("cwd"))) {
    if (e.path().filename().string().rfind("Log(", 0) == 0) {
      std::ifstream in(e.path(), std::ios::binary);
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
  }
  return "";
}

TEST(MainDialogOnScreen, OpensBottomLeftOnTopAndClosesAfterTheBrowser) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  ProgramFolder folder;
  ASSERT_TRUE(folder.SetUpSuite());
  ASSERT_EQ(folder
                .Run({folder.Bin() + "/ravelin-reg", "add", "HKLM\\Software\\Kelm Corporation\\Kelm Fennick", "/v",
                      "LogFlag", "/t", "REG_DWORD", "/d", "1", "/f"})
                .code,
            0);
  folder.SetEnv("DISPLAY", server.Display());
  folder.SetEnv("RAVELIN_BROWSER_EXIT_AFTER_MS", "7000");

  Display* display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  const std::string errors = folder.Path("program.txt");
  pid_t program = -1;
  // Another test's program may hold the machine-wide instance name for a
  // while: start again until this one opens its window.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(150);
  while (std::chrono::steady_clock::now() < giveUp && LogOf(folder).find("main window open") == std::string::npos) {
    program = folder.Start({folder.Bin() + "/ravelin"}, errors);
    ASSERT_GT(program, 0);
    // Until this start opens its window or ends.
    while (std::chrono::steady_clock::now() < giveUp && LogOf(folder).find("main window open") == std::string::npos) {
      if (waitpid(program, nullptr, WNOHANG) == program) {
        program = -1;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (program < 0) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_GT(program, 0) << std::ifstream(errors).rdbuf();

  // The browser's window appears, the dialog settles on the ready picture.
  FoundWindow dialog, browser;
  for (int i = 0; i < 600 && !(dialog.id && browser.id); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!dialog.id) FindByTitle(display, DefaultRootWindow(display), "Ravelin", &dialog);
    if (!browser.id) FindByTitle(display, DefaultRootWindow(display), "QVL", &browser);
  }
  ASSERT_NE(dialog.id, 0u);
  ASSERT_NE(browser.id, 0u);
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  XSync(display, False);
  const QImage shot = Screenshot(display);
  const fs::path artifacts = fs::path(RAVELIN_TEST_BIN_DIR) / "artifacts";
  fs::create_directories(artifacts);
  ASSERT_TRUE(shot.save(QString::fromStdString((artifacts / "ravelin_main_dialog.png").string())));

  // Bottom left of the work area (the whole 1280 x 800 screen here), on top.
  EXPECT_LT(dialog.x, 40);
  EXPECT_GE(dialog.x, 0);
  EXPECT_LE(dialog.y + dialog.height, 800);
  EXPECT_GE(dialog.y + dialog.height, 800 - 80);
  EXPECT_TRUE(dialog.above);
  EXPECT_GT(dialog.width, 286);

  // The status text (dark pixels above the picture), the idle picture (no
  // drive to write to: its grey frame outline, no blue) and the empty drive
  // list (a light field near the bottom).
  const DialogPixels pixels = CountPixels(shot, dialog);
  EXPECT_GT(pixels.dark, 40);
  EXPECT_EQ(pixels.blue, 0);
  EXPECT_GT(pixels.idleFrame, 1500);
  EXPECT_GT(pixels.light, 200);

  // The browser stand-in ends; the window closes about 1.5 s later.
  const std::string browserPath = folder.Bin() + "/ravelin-suite-browser";
  const auto waitUntil = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (BrowserRuns(browserPath) && std::chrono::steady_clock::now() < waitUntil) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const auto gone = std::chrono::steady_clock::now();
  const ProgramFolder::Result end = ProgramFolder::Wait(program, errors, 20000);
  const auto closedAfter =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - gone).count();
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.code, 0) << end.errors;
  EXPECT_GE(closedAfter, 1400);
  EXPECT_LE(closedAfter, 4000);
  XCloseDisplay(display);
}

}  // namespace
