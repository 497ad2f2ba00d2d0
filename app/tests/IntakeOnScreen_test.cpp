// The intake in the real program on a private X server: the browser
// stand-in's list dragged onto the window with real pointer input, and a
// second start's "/browser /input" list handed over to the running window.
#include "intake_fixtures.h"
#include "program_folder.h"

#include <xtest_input.h>
#include <xvfb_display.h>

#include <gtest/gtest.h>

// X11 last: its macros clash with names in the headers above.
#include "x11_windows.h"

#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace {

using apptest::FindByTitle;
using apptest::FoundWindow;
using apptest::ProgramFolder;
using apptest::ReadAll;
namespace fs = std::filesystem;

template <typename Condition>
bool WaitFor(Condition condition, int ms) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

TEST(IntakeOnScreen, TheBrowsersDragAndASecondStartReachTheWindow) {
  uitest::XvfbDisplay server;
  RAVELIN_REQUIRE_XVFB(server);
  if (!uitest::XTestAvailable()) GTEST_SKIP() << "no XTest: real pointer input cannot be made";
  ProgramFolder folder;
  ASSERT_TRUE(folder.SetUpSuite());
  ASSERT_TRUE(folder.SetLogFlag("1"));
  folder.OfferDriveFolder();  // lists are taken only with a drive to write to
  folder.SetEnv("DISPLAY", server.Display());
  folder.SetEnv("RAVELIN_BROWSER_EXIT_AFTER_MS", "60000");
  // Lists are taken only while a drive is chosen: a folder stands for one.
  fs::create_directories(folder.Path("frame"));
  folder.SetEnv("RAVELIN_DRIVE_FOLDERS", folder.Path("frame"));

  // Photos and movies with blanks and non-ASCII letters in their names.
  const std::string media = folder.Path("my photos");
  fs::create_directories(media);
  const std::vector<std::string> files = {media + "/Beach day.jpg", media + "/clip \u00e9t\u00e9.avi",
                                          media + "/IMG_0002.JPG"};
  std::ofstream(files[0], std::ios::binary) << intaketest::JpegBytes();
  std::ofstream(files[1], std::ios::binary) << intaketest::MjpegAviBytes();
  std::ofstream(files[2], std::ios::binary) << intaketest::JpegBytes();

  // The browser runs first with the chosen files; the program's own start
  // of the browser then finds it running.
  std::vector<std::string> browserArgs{folder.Bin() + "/ravelin-suite-browser"};
  browserArgs.insert(browserArgs.end(), files.begin(), files.end());
  const std::string browserErrors = folder.Path("browser.txt");
  const pid_t browser = folder.Start(browserArgs, browserErrors);
  ASSERT_GT(browser, 0);
  Display* display = XOpenDisplay(server.Display().c_str());
  ASSERT_NE(display, nullptr);
  FoundWindow browserWindow, dialog;
  ASSERT_TRUE(WaitFor([&] { return FindByTitle(display, DefaultRootWindow(display), "QVL", &browserWindow); }, 30000));

  const std::string errors = folder.Path("program.txt");
  const pid_t program = folder.StartFirstInstance({folder.Bin() + "/ravelin"}, errors);
  ASSERT_GT(program, 0) << ReadAll(errors);
  ASSERT_TRUE(WaitFor([&] { return FindByTitle(display, DefaultRootWindow(display), "Ravelin", &dialog); }, 30000));
  // A few polls: the window has seen the browser and registered for drops.
  std::this_thread::sleep_for(std::chrono::milliseconds(3000));
  ASSERT_TRUE(FindByTitle(display, DefaultRootWindow(display), "QVL", &browserWindow));
  ASSERT_TRUE(FindByTitle(display, DefaultRootWindow(display), "Ravelin", &dialog));

  // From the browser's drag field (its lowest part) onto the drop area.
  const int fromX = browserWindow.x + browserWindow.width / 2;
  const int fromY = browserWindow.y + browserWindow.height * 77 / 100;
  const int toX = dialog.x + dialog.width / 2;
  const int toY = dialog.y + dialog.height / 2;
  uitest::PointerMoveTo(fromX, fromY);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uitest::PointerButton(true);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  uitest::PointerGlide(fromX, fromY, toX, toY, 40, 25);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  uitest::PointerButton(false);
  EXPECT_TRUE(WaitFor([&] { return folder.Log().find("content list dropped") != std::string::npos; }, 10000))
      << folder.Log() << ReadAll(errors) << ReadAll(browserErrors);
  EXPECT_NE(folder.Log().find("content list dropped: 3 items (0 unsupported), read"), std::string::npos)
      << folder.Log() << ReadAll(errors) << ReadAll(browserErrors);

  // A second start hands its list over; the list file is gone once read.
  const std::string list = folder.Path("suite list.xml");
  intaketest::WriteList(list, {{{{files[0]}, intaketest::kJpegType}, {{files[1]}, FormatType_AviMotionJpeg}}});
  const ProgramFolder::Result second = folder.Run({folder.Bin() + "/ravelin", "/browser", "/input", list}, 20000);
  EXPECT_EQ(second.code, 0) << second.errors;
  EXPECT_TRUE(WaitFor([&] { return folder.Log().find("content list named") != std::string::npos; }, 10000))
      << folder.Log();
  EXPECT_NE(folder.Log().find("content list named: 2 items (0 unsupported), read"), std::string::npos) << folder.Log();
  EXPECT_FALSE(fs::exists(list));

  kill(browser, SIGTERM);
  ProgramFolder::Wait(browser, browserErrors, 10000);
  const ProgramFolder::Result end = ProgramFolder::Wait(program, errors, 20000);
  EXPECT_FALSE(end.timedOut);
  XCloseDisplay(display);
}

}  // namespace
