// The drive list of the program's window with real drives: FAT images
// mounted and unmounted while the window is open, picked with real input.
// The program's log tells what the list holds and which drive is chosen
// (the drive the job manager's transport writes to).
#include "dialog_on_screen.h"

#include <MainDialog.h>
#include <UiStrings.h>

#include <mounted_volume.h>
#include <temp_folder.h>
#include <xtest_input.h>
#include <xvfb_display.h>

#include <win32/module.h>
#include <win32/unicode.h>
#include <win32ui/device_change.h>
#include <win32ui/window_pos.h>

#include <X11/keysym.h>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include <functional>
#include <iostream>
#include <memory>
#include <vector>

namespace {

using namespace apptest;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The text after the last line's tag ("drive list: ", "drive chosen: ").
std::string LastEntry(const std::string& log, const std::string& tag) {
  const size_t at = log.rfind(tag);
  if (at == std::string::npos) return "";
  const size_t start = at + tag.size();
  return log.substr(start, log.find_first_of("\r\n", start) - start);
}

std::vector<std::string> ListedDrives(const std::string& log) {
  std::vector<std::string> names;
  const std::string list = LastEntry(log, "drive list: ");
  if (list == "(none)") return names;
  for (size_t start = 0; start <= list.size();) {
    size_t end = list.find(" | ", start);
    if (end == std::string::npos) end = list.size();
    names.push_back(list.substr(start, end - start));
    start = end + 3;
  }
  return names;
}

// Milliseconds until the log satisfies done, or -1 after limitMs.
int64_t WaitForLog(const ProgramFolder& folder, const std::function<bool(const std::string&)>& done, int limitMs) {
  const auto start = Clock::now();
  while (Clock::now() - start < std::chrono::milliseconds(limitMs)) {
    if (done(folder.Log())) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return -1;
}

int IndexOf(const std::vector<std::string>& names, const std::string& name) {
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return static_cast<int>(i);
  return -1;
}

pid_t FindProcess(const std::string& program) {
  pid_t found = -1;
  DIR* proc = opendir("/proc");
  while (dirent* e = readdir(proc)) {
    std::ifstream cmdline(std::string("/proc/") + e->d_name + "/cmdline", std::ios::binary);
    std::string first;
    if (std::getline(cmdline, first, '\0') && first == program) found = static_cast<pid_t>(atoi(e->d_name));
  }
  closedir(proc);
  return found;
}

class DriveListOnScreen : public ::testing::Test {
 protected:
  void SetUp() override {
    // First, so that the program shares this test's mount namespace, where
    // only this test's drives are seen.
    const std::string why = testing_support::FatSupport();
    if (!why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(testing_support::HideOtherDrives(), "");
    std::string noServer;
    if (!server_.Start(&noServer)) GTEST_SKIP() << noServer;
    if (!uitest::XTestAvailable()) GTEST_SKIP() << "no XTest";
    ASSERT_TRUE(PrepareProgramFolder(folder_, server_.Display()));
    // The browser stays until the test ends it.
    folder_.SetEnv("RAVELIN_BROWSER_EXIT_AFTER_MS", "600000");
    display_ = XOpenDisplay(server_.Display().c_str());
    ASSERT_NE(display_, nullptr);
    errors_ = folder_.Path("program.txt");
    program_ = folder_.StartFirstInstance({folder_.Bin() + "/ravelin"}, errors_);
    ASSERT_GT(program_, 0) << std::ifstream(errors_).rdbuf();
    for (int i = 0; i < 600 && !dialog_.id; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      FindByTitle(display_, DefaultRootWindow(display_), "Ravelin", &dialog_);
    }
    ASSERT_NE(dialog_.id, 0u);
    ASSERT_GE(
        WaitForLog(
            folder_, [](const std::string& log) { return log.find("drive chosen: ") != std::string::npos; }, 10000),
        0);
  }

  void TearDown() override {
    if (program_ > 0) {
      // The browser goes, and the window closes after it.
      const pid_t browser = FindProcess(folder_.Bin() + "/ravelin-suite-browser");
      if (browser > 0) kill(browser, SIGTERM);
      const ProgramFolder::Result end = ProgramFolder::Wait(program_, errors_, 20000);
      EXPECT_FALSE(end.timedOut);
      EXPECT_EQ(end.code, 0) << end.errors;
    }
    if (display_ != nullptr) XCloseDisplay(display_);
  }

  std::string Log() const { return folder_.Log(); }
  std::string Chosen() const { return LastEntry(Log(), "drive chosen: "); }

  // Opens the list with a click (unless it is open) and clicks the named
  // drive in it, as a user does. (Keys are not used: they go to whichever
  // window has the keyboard, which is not always the open list.)
  void Pick(const std::string& name) {
    const std::vector<std::string> names = ListedDrives(Log());
    const int index = IndexOf(names, name);
    ASSERT_GE(index, 0) << name;
    XWindowAttributes popup{};
    if (!FindPopup(&popup)) {
      // The field sits 12 units above the window's bottom edge.
      uitest::ClickAt(dialog_.x + 60, dialog_.y + dialog_.height - 24);
      ASSERT_TRUE(WaitForPopup(&popup)) << "the list did not open";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The rows share the list's height (a few drives: no scrolling).
    const int row = popup.height / static_cast<int>(names.size());
    uitest::ClickAt(popup.x + popup.width / 2, popup.y + row * index + row / 2);
  }

  // Picks the named drive until the program has chosen root: a click that
  // came while the list was still opening is lost, and a user clicks again.
  bool PickUntilChosen(const std::string& name, const std::string& root) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      Pick(name);
      if (WaitForLog(
              folder_, [&](const std::string&) { return Chosen() == root; }, 5000) >= 0)
        return true;
    }
    return false;
  }

  // The open dropped list: an override-redirect top-level window at the
  // window's bottom edge; *found is its geometry.
  bool FindPopup(XWindowAttributes* found) {
    Window root, parent;
    Window* children = nullptr;
    unsigned int n = 0;
    bool open = false;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &n)) {
      for (unsigned int k = 0; k < n && !open; ++k) {
        XWindowAttributes a;
        open = XGetWindowAttributes(display_, children[k], &a) && a.map_state == IsViewable && a.override_redirect &&
               a.y >= dialog_.y + dialog_.height - 40;
        if (open) *found = a;
      }
      if (children != nullptr) XFree(children);
    }
    return open;
  }

  // The list opens within 15 s.
  bool WaitForPopup(XWindowAttributes* found) {
    for (int i = 0; i < 750; ++i) {
      if (FindPopup(found)) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  DialogPixels Shot(const char* artifact) {
    // Past the drop area's fade.
    std::this_thread::sleep_for(std::chrono::milliseconds(2600));
    XSync(display_, False);
    const QImage shot = Screenshot(display_);
    if (artifact != nullptr) {
      const fs::path artifacts = fs::path(RAVELIN_TEST_BIN_DIR) / "artifacts";
      fs::create_directories(artifacts);
      EXPECT_TRUE(shot.save(QString::fromStdString((artifacts / artifact).string())));
    }
    return CountPixels(shot, dialog_);
  }

  uitest::XvfbDisplay server_;
  ProgramFolder folder_;
  Display* display_ = nullptr;
  std::string errors_;
  pid_t program_ = -1;
  FoundWindow dialog_;
};

bool Lists(const std::string& log, const std::string& name) { return IndexOf(ListedDrives(log), name) >= 0; }

// Arrivals show within the poll's 2.5 s plus the refresh; removals come
// with the device notification. Measured: about 20 ms; the bound leaves room
// for a machine under full load.
constexpr int kShownWithinMs = 15000;

TEST_F(DriveListOnScreen, AFrameIsChosenOnlyByTheUserAndForgottenWhenPulledOut) {
  testing_support::TempFolder images;
  testing_support::MountPoint point("dialog-frame"), other("dialog-card");
  testing_support::FatVolume frame(images.Native("frame.img"), "FRAME", "0badcafe");
  testing_support::FatVolume card(images.Native("card.img"), "CARD", "12121212");
  testing_support::FatVolume lookalike(images.Native("look.img"), "FRAME", "34343434");
  const std::string frameName = "FRAME (" + point.Path() + ")", cardName = "CARD (" + other.Path() + ")";
  const std::string frameRoot = point.Root();

  // Plugged in while the window is open: listed under its label and
  // folder, not chosen.
  ASSERT_TRUE(frame.Mount(point.Path()));
  const int64_t shown = WaitForLog(
      folder_, [&](const std::string& log) { return Lists(log, frameName); }, kShownWithinMs);
  ASSERT_GE(shown, 0) << Log();
  std::cout << "frame listed " << shown << " ms after its mount\n";
  EXPECT_NE(Chosen(), frameRoot);
  for (const std::string& name : ListedDrives(Log())) EXPECT_NE(name.rfind("/ (", 0), 0u) << "a system mount: " << name;

  // The user picks it: chosen, and the ready picture shows.
  ASSERT_TRUE(PickUntilChosen(frameName, frameRoot)) << Log();
  const DialogPixels ready = Shot("ravelin_main_dialog_drive.png");
  EXPECT_GT(ready.blue, 286 * 127 / 2);
  EXPECT_LT(ready.idleFrame, 200);

  // Another one plugged in is listed but not chosen.
  ASSERT_TRUE(card.Mount(other.Path()));
  ASSERT_GE(WaitForLog(
                folder_, [&](const std::string& log) { return Lists(log, cardName); }, kShownWithinMs),
            0)
      << Log();
  EXPECT_EQ(Chosen(), frameRoot);

  // The chosen frame is pulled out: gone from the list and nothing chosen,
  // although the card is there; the idle picture returns.
  frame.Unmount();
  const int64_t gone = WaitForLog(
      folder_, [&](const std::string& log) { return !Lists(log, frameName) && Chosen() == "(none)"; }, kShownWithinMs);
  ASSERT_GE(gone, 0) << Log();
  std::cout << "frame gone from the list " << gone << " ms after its unmount\n";
  EXPECT_TRUE(Lists(Log(), cardName));
  const DialogPixels idle = Shot(nullptr);
  EXPECT_EQ(idle.blue, 0);
  EXPECT_GT(idle.idleFrame, 1500);

  // A look-alike (same label, another volume) at the frame's folder is
  // listed but not taken for the frame.
  ASSERT_TRUE(lookalike.Mount(point.Path()));
  ASSERT_GE(WaitForLog(
                folder_, [&](const std::string& log) { return Lists(log, frameName); }, kShownWithinMs),
            0)
      << Log();
  EXPECT_EQ(Chosen(), "(none)");
  lookalike.Unmount();
  ASSERT_GE(WaitForLog(
                folder_, [&](const std::string& log) { return !Lists(log, frameName); }, kShownWithinMs),
            0);
  EXPECT_EQ(Chosen(), "(none)");

  // The very frame the user chose comes back: chosen again.
  ASSERT_TRUE(frame.Mount(point.Path()));
  EXPECT_GE(WaitForLog(
                folder_, [&](const std::string&) { return Chosen() == frameRoot; }, kShownWithinMs),
            0)
      << Log();
  frame.Unmount();
  card.Unmount();
}

}  // namespace

// The same list in the real window, hidden, with folders offered as drives:
// what the job's transport is told at each change, and the list's state.
namespace {

MainAppState* g_state = nullptr;

// The window's handlers without its start (no browser, no timers).
INT_PTR CALLBACK HiddenDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG || g_state == nullptr) return TRUE;
  return g_state->HandleMessage(dialog, msg, wParam, lParam);
}

class DriveListInWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Where mounting works, other tests' and the machine's drives are out of
    // sight.
    (void)testing_support::HideOtherDrives();
    ASSERT_EQ(LoadUiStringsFrom(win32::PathFromNative(RAVELIN_SOURCE_DIR "/app/RavelinStrings.xml")), S_OK);
    // A short name and a long one: the list is as wide as it may be, no
    // wider, and narrower with the short one alone.
    paths_.push_back("/tmp/rv" + std::to_string(::getpid()));
    paths_.push_back(folder_.Native("FRAME-B-" + std::string(120, 'x')));
    ::setenv("RAVELIN_DRIVE_FOLDERS", (paths_[0] + ":" + paths_[1]).c_str(), 1);
    for (const std::string& p : paths_) ::mkdir(p.c_str(), 0700);
    state_ = std::make_unique<MainAppState>();
    g_state = state_.get();
    state_->Parts().driveChosen = [this](bool valid) { told_.push_back(valid); };
    const HINSTANCE module = GetModuleHandleW(nullptr);
    RegisterMainDialogResources(module);
    dialog_ = CreateDialogParamW(module, MAKEINTRESOURCEW(kMainDialogResource), nullptr, &HiddenDialogProc, 0);
    ASSERT_NE(dialog_, nullptr);
    state_->HandleMessage(dialog_, WM_NULL, 0, 0);  // the state learns its window
    list_ = GetDlgItem(dialog_, kIdDrives);
  }
  void TearDown() override {
    ::unsetenv("RAVELIN_DRIVE_FOLDERS");
    ::rmdir(paths_[0].c_str());
    if (dialog_ != nullptr) {
      state_->DropArea().Detach();
      DestroyWindow(dialog_);
    }
    g_state = nullptr;
    state_.reset();
  }

  std::string Chosen() const {
    return win32::PathToNative(state_->ChosenDrive().GetTransportTarget().root.GetString());
  }
  LRESULT List(UINT msg, WPARAM w = 0, LPARAM l = 0) const { return SendMessageW(list_, msg, w, l); }
  // The user picks item index of the list.
  void Pick(int index) {
    List(CB_SETCURSEL, static_cast<WPARAM>(index));
    state_->HandleMessage(dialog_, WM_COMMAND, MAKEWPARAM(kIdDrives, CBN_SELCHANGE), reinterpret_cast<LPARAM>(list_));
  }

  testing_support::TempFolder folder_;
  std::vector<std::string> paths_;
  std::unique_ptr<MainAppState> state_;
  HWND dialog_ = nullptr;
  HWND list_ = nullptr;
  std::vector<bool> told_;
};

TEST_F(DriveListInWindow, TheTransportsDriveFollowsTheListAndIsClearedWhenItGoes) {
  state_->RefreshDriveList();
  ASSERT_EQ(List(CB_GETCOUNT), 2);
  // The first filling shows its first drive chosen.
  EXPECT_EQ(List(CB_GETCURSEL), 0);
  EXPECT_EQ(Chosen(), paths_[0] + "/");
  EXPECT_TRUE(state_->driveAvailable);
  EXPECT_EQ(win32::PathToNative(state_->targetRoot), paths_[0] + "/");
  // The item data is the drive's single bit.
  const LRESULT bit = List(CB_GETITEMDATA, 1);
  EXPECT_NE(bit, 0);
  EXPECT_EQ(bit & (bit - 1), 0);

  Pick(1);
  EXPECT_EQ(Chosen(), paths_[1] + "/");
  // The chosen drive is pulled out: the transport refuses it at once, and
  // the device notification's refresh leaves nothing chosen although the
  // other drive is there.
  ::rmdir(paths_[1].c_str());
  EXPECT_EQ(Chosen(), "");
  state_->HandleMessage(dialog_, WM_DEVICECHANGE, DBT_DEVICEREMOVECOMPLETE, 0);
  EXPECT_EQ(List(CB_GETCOUNT), 1);
  EXPECT_EQ(List(CB_GETCURSEL), CB_ERR);
  EXPECT_FALSE(state_->driveAvailable);
  EXPECT_TRUE(state_->targetRoot.empty());
  EXPECT_EQ(Chosen(), "");
  // An arrival while nothing is chosen refreshes; the drive is not chosen.
  ::mkdir(paths_[1].c_str(), 0700);
  state_->HandleMessage(dialog_, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0);
  EXPECT_EQ(List(CB_GETCOUNT), 2);
  EXPECT_EQ(Chosen(), "");
  // The job manager was told each time.
  EXPECT_EQ(told_, (std::vector<bool>{true, true, false, false}));
}

TEST_F(DriveListInWindow, TheListFitsItsLongestNameWithinItsLimits) {
  state_->RefreshDriveList();
  RECT r{};
  GetWindowRect(list_, &r);
  HDC dc = GetDC(dialog_);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSY);
  ReleaseDC(dialog_, dc);
  const int scroll = GetSystemMetrics(SM_CXVSCROLL);
  EXPECT_EQ(r.right - r.left, static_cast<int>(286 * dpi / 96.0 + 0.5) + scroll);
  // With the short name alone it shrinks, but not below its least width.
  ::rmdir(paths_[1].c_str());
  state_->RefreshDriveList();
  GetWindowRect(list_, &r);
  EXPECT_LT(r.right - r.left, static_cast<int>(286 * dpi / 96.0 + 0.5) + scroll);
  EXPECT_GE(r.right - r.left, static_cast<int>(150 * dpi / 96.0 + 0.5) + scroll);
}

TEST_F(DriveListInWindow, ADropThatStartsNoJobLeavesTheListUsable) {
  state_->RefreshDriveList();
  state_->HandleMessage(dialog_, kMsgDropList, reinterpret_cast<WPARAM>(u"<not a list/>"), 0);
  EXPECT_TRUE(IsWindowEnabled(list_));
  EnableDriveList(dialog_, false);
  EXPECT_FALSE(IsWindowEnabled(list_));
}

}  // namespace
