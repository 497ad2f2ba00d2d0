// The program on a private X server with the stand-in suite: where its
// window goes, what it shows, and that it closes after the browser.
#include <mounted_volume.h>
#include <xvfb_display.h>

#include <gtest/gtest.h>

#include "dialog_on_screen.h"

#include <filesystem>

namespace {

using apptest::BrowserRuns;
using apptest::FindByTitle;
using apptest::FoundWindow;
using apptest::ProgramFolder;
using apptest::Screenshot;
namespace fs = std::filesystem;

TEST(MainDialogOnScreen, OpensBottomLeftOnTopAndClosesAfterTheBrowser) {
  // No drive to write to (where mounting works, none of the machine's or
  // other tests' drives are seen).
  (void)testing_support::HideOtherDrives();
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

  // The window's icon, as the desktop reads it: the program's mark, a dark
  // blue frame around a landscape, transparent in its rounded corners.
  const QImage icon = apptest::WindowIcon(display, dialog.id);
  ASSERT_FALSE(icon.isNull());
  const fs::path artifacts = fs::path(RAVELIN_TEST_BIN_DIR) / "artifacts";
  fs::create_directories(artifacts);
  EXPECT_TRUE(icon.save(QString::fromStdString((artifacts / "ravelin_window_icon.png").string())));
  EXPECT_GE(icon.width(), 16);
  const auto at = [&icon](double x, double y) {
    return icon.pixelColor(static_cast<int>(x * icon.width()), static_cast<int>(y * icon.height()));
  };
  EXPECT_EQ(at(0, 0).alpha(), 0);
  const QColor frame = at(0.08, 0.5), border = at(0.5, 0.16), sun = at(0.65, 0.38), hill = at(0.36, 0.74);
  EXPECT_EQ(frame.alpha(), 255);
  EXPECT_TRUE(frame.blue() > 100 && frame.red() < 60) << frame.name().toStdString();
  EXPECT_TRUE(border.red() > 240 && border.green() > 240 && border.blue() > 240) << border.name().toStdString();
  EXPECT_TRUE(sun.red() > 220 && sun.green() > 180 && sun.blue() < 100) << sun.name().toStdString();
  EXPECT_TRUE(hill.green() > 140 && hill.red() < 100 && hill.blue() < 100) << hill.name().toStdString();
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  XSync(display, False);
  const QImage shot = Screenshot(display);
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
  const apptest::DialogPixels pixels = apptest::CountPixels(shot, dialog);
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
