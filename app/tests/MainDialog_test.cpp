// The program on a private X server with the stand-in suite: where its
// window goes, what it shows, and that it closes after the browser.
#include "program_folder.h"

#include <xvfb_display.h>

#include <QImage>

#include <gtest/gtest.h>

// X11 last: its macros clash with names in the headers above.
#include "x11_windows.h"

#include <dirent.h>

#include <filesystem>

namespace {

using apptest::FindByTitle;
using apptest::FoundWindow;
using apptest::ProgramFolder;
namespace fs = std::filesystem;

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
  const pid_t program = folder.StartFirstInstance({folder.Bin() + "/ravelin"}, errors);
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

  // The status text (dark pixels above the picture), the blue ready picture
  // and the empty drive list (a light field near the bottom).
  int dark = 0, blue = 0, light = 0;
  for (int y = dialog.y; y < dialog.y + dialog.height; ++y) {
    for (int x = dialog.x; x < dialog.x + dialog.width; ++x) {
      const QColor c(shot.pixel(x, y));
      const double part = static_cast<double>(y - dialog.y) / dialog.height;
      if (part < 0.15 && qGray(c.rgb()) < 90) ++dark;
      if (c.blue() > 150 && c.red() < 120 && c.blue() - c.red() > 80) ++blue;
      if (part > 0.85 && qGray(c.rgb()) > 235) ++light;
    }
  }
  EXPECT_GT(dark, 40);
  EXPECT_GT(blue, 286 * 127 / 2);
  EXPECT_GT(light, 200);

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
