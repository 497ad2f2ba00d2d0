/*
 * Runs the main dialog: places its controls, watches the suite's browser process and shows the
 * current state in a status line and an animated drop area. RunMainDialog publishes a state object
 * through g_state, and MainDialogProc passes the dialog's messages to its HandleMessage. Two
 * timers drive Poll, which rescans the browser and either refreshes the controls or counts down to
 * closing once the browser has gone. Job progress arrives as element messages that OnElement turns
 * into flags, texts and control updates. statusBuffer_ and countText_ are shared under textLock_.
 */
#include "MainDialog.h"

#include "AppHelpers.h"
#include "CLogger.h"
#include "StartUp.h"
#include "UiStrings.h"

#include <win32/handle.h>
#include <win32/module.h>
#include <win32/process.h>
#include <win32/unicode.h>
#include <win32ui/device_change.h>
#include <win32ui/gdi.h>
#include <win32ui/icon.h>
#include <win32ui/messagebox.h>
#include <win32ui/ui_messages.h>
#include <win32ui/window_pos.h>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

constexpr UINT_PTR kPollFast = 0;    // every 500 ms
constexpr UINT_PTR kPollDrives = 1;  // every 2500 ms, also refreshes the drives
constexpr UINT_PTR kJobSuiteWatch = 2;
constexpr UINT_PTR kStatusPhase1 = 10;
constexpr UINT_PTR kStatusPhase2 = 11;
constexpr int64_t kCloseAfterMs = 1500;

// FindWindowW compares whole titles, so each form needs its own entry; the first one found wins.
const char16_t* const kSuiteTitles[] = {u"QVL - Tavenor", u"Tavenor", u"QVL"};

// Set only while RunMainDialog runs; MainDialogProc answers 0 when it is null.
MainAppState* g_state = nullptr;

// Scales from 96 dpi and rounds to the nearest pixel: 15 at 120 dpi is 18.75 and becomes 19.
int Scale(int n, int dpi) { return static_cast<int>(n * dpi / 96.0 + 0.5); }

void Place(HWND dialog, int id, int x, int y, int w, int h) {
  SetWindowPos(GetDlgItem(dialog, id), nullptr, x, y, w, h, SWP_NOZORDER);
}

HWND FindSuiteWindow() {
  for (const char16_t* title : kSuiteTitles) {
    if (HWND w = FindWindowW(nullptr, title)) return w;
  }
  return nullptr;
}

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

INT_PTR CALLBACK MainDialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  return g_state != nullptr ? g_state->HandleMessage(dialog, msg, wParam, lParam) : 0;
}

// A process of this user in this login session (the same runtime folder,
// as the session's windows and names).
bool InThisSession(const std::string& procDir) {
  struct stat st;
  // The folder in /proc belongs to the process's user; a process that has ended in the meantime
  // fails here and is passed over.
  if (stat(procDir.c_str(), &st) != 0 || st.st_uid != getuid()) return false;
  const char* own = getenv("XDG_RUNTIME_DIR");
  const std::string wanted = std::string("XDG_RUNTIME_DIR=") + (own != nullptr ? own : "");
  std::ifstream environ(procDir + "/environ", std::ios::binary);
  if (!environ) return false;
  std::string entry;
  while (std::getline(environ, entry, '\0')) {
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    // The first such entry settles the question.
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) == 0) return entry == wanted;
  }
  // A process without the variable belongs to this session only when this program has none either.
  return own == nullptr;
}

}  // namespace

RECT ChildRect(HWND dialog, int id) {
  RECT r{};
  GetWindowRect(GetDlgItem(dialog, id), &r);
  POINT tl{r.left, r.top}, br{r.right, r.bottom};
  ScreenToClient(dialog, &tl);
  ScreenToClient(dialog, &br);
  return RECT{tl.x, tl.y, br.x, br.y};
}

// DT_CALCRECT draws nothing and resizes rect instead. With wrap the given width sets the line
// breaks and the height grows. The caller's font is put back, since the DC is not owned here.
void MeasureText(HDC dc, HFONT font, const std::u16string& text, RECT* rect, bool wrap) {
  HGDIOBJ old = font != nullptr ? SelectObject(dc, font) : nullptr;
  DrawTextW(dc, text.c_str(), -1, rect, DT_CALCRECT | DT_NOCLIP | (wrap ? DT_WORDBREAK : 0));
  if (old != nullptr) SelectObject(dc, old);
}

bool IsSuiteWindowPresent() { return FindSuiteWindow() != nullptr; }

// Walks /proc and compares file names without their folders, case included. Processes of other
// users or sessions do not count, so another user's browser cannot keep this dialog open.
bool IsProcessRunning(const std::u16string& exeName) {
  if (exeName.empty()) return false;
  const std::string wanted = win32::Utf16ToUtf8(exeName);
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return false;
  bool found = false;
  while (dirent* entry = readdir(proc)) {
    // Process folders are named by number; the other entries in /proc are skipped.
    if (entry->d_name[0] < '0' || entry->d_name[0] > '9') continue;
    const std::string base = std::string("/proc/") + entry->d_name;
    if (!InThisSession(base)) continue;
    char target[4096];
    // readlink writes no NUL, so the name is built from the returned length.
    const ssize_t n = readlink((base + "/exe").c_str(), target, sizeof(target) - 1);
    std::string name;
    if (n > 0) {
      name = BaseName(std::string(target, static_cast<size_t>(n)));
      // Linux adds this suffix once the program file has been removed or replaced on disk; without
      // the cut, a browser updated while it runs would look stopped.
      const std::string deleted = " (deleted)";
      if (name.size() > deleted.size() && name.ends_with(deleted)) name.resize(name.size() - deleted.size());
    } else {
      // The link cannot be read: the first argument tells the program.
      std::ifstream cmdline(base + "/cmdline", std::ios::binary);
      std::string first;
      std::getline(cmdline, first, '\0');
      name = BaseName(first);
    }
    if (name == wanted) {
      found = true;
      break;
    }
  }
  closedir(proc);
  return found;
}

MainAppState::MainAppState() = default;

// WM_DESTROY makes the same call, so CloseJobManager has to bear being called twice.
MainAppState::~MainAppState() { CloseJobManager(); }

// Returns a copy made under the lock, so the caller holds no reference into the guarded string.
std::u16string MainAppState::GetStatusBuffer() {
  std::lock_guard<std::mutex> guard(textLock_);
  return statusBuffer_;
}

std::u16string MainAppState::GetCountText() {
  std::lock_guard<std::mutex> guard(textLock_);
  return countText_;
}

INT_PTR MainAppState::HandleMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
  // Stored before the switch, because the handlers below reach their controls through window_.
  window_ = dialog;
  switch (msg) {
    case WM_INITDIALOG: {
      // The font and the dpi have to be ready before OnInitDialog, whose layout measures text with
      // the one and scales by the other.
      CreateUiFont();
      if (HDC dc = GetDC(dialog)) {
        dpi_ = GetDeviceCaps(dc, LOGPIXELSY);
        ReleaseDC(dialog, dc);
      }
      OpenJobManager();
      OnInitDialog();
      return 0;
    }
    case WM_DESTROY: CloseJobManager(); return 0;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      // BeginPaint marks the area as painted; without the pair, WM_PAINT would keep coming back.
      BeginPaint(dialog, &ps);
      PickAnimationState();
      EndPaint(dialog, &ps);
      return 0;
    }
    case WM_CLOSE:
    case kMsgCloseRequest: OnClose(); return 0;
    case WM_MOUSEACTIVATE:
      // A click on this dialog also brings a minimized suite window back, maximized and at the
      // top; a suite window in another state is left alone.
      if (HWND suite = FindSuiteWindow()) {
        WINDOWPLACEMENT placement{};
        placement.length = sizeof(placement);
        if (GetWindowPlacement(suite, &placement) && placement.showCmd == SW_SHOWMINIMIZED) {
          ShowWindow(suite, SW_SHOWMAXIMIZED);
          SetWindowPos(suite, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
        }
      }
      return 0;
    case WM_COMMAND:
      if (LOWORD(wParam) == kIdDrives && HIWORD(wParam) == CBN_SELCHANGE) OnDriveSelected();
      return 0;
    case WM_TIMER:
      if (wParam == kStatusPhase1 || wParam == kStatusPhase2) {
        OnStatusTimer(wParam);
      } else if (wParam == kJobSuiteWatch) {
        OnJobTimer();
      } else {
        Poll(wParam);
      }
      return 0;
    case WM_DEVICECHANGE: OnDeviceChange(wParam); return 0;
    case kMsgForwarded: {
      OnForwardedCommandLine();
      const std::u16string forwarding = GetForwardingFilePath();
      // Removed only after OnForwardedCommandLine has returned, so that call still finds the file.
      if (!forwarding.empty()) unlink(win32::Utf16ToUtf8(forwarding).c_str());
      return 0;
    }
    case kMsgDropList:
      // The drive stays fixed while the list is read and, once a job took
      // it, until the job ends (the job manager enables the list again).
      EnableDriveList(dialog, false);
      OnContentInfoDropped(reinterpret_cast<const char16_t*>(wParam), lParam);
      if (JobTotalCount() == 0) EnableDriveList(dialog, true);
      return 0;
    case kMsgElementUpdate: OnElement(wParam, lParam); return 0;
    case kMsgConvertOnGui:
    case kMsgCancelCurrent:
    case kMsgEmptyQueue: OnJobMessage(msg); return 0;
    default: return 0;
  }
}

void MainAppState::Layout() {
  HWND dialog = window_;
  const RECT status = ChildRect(dialog, kIdStatus);
  const int left = Scale(15, dpi_);
  const int dropWidth = Scale(286, dpi_), dropHeight = Scale(127, dpi_);
  // The status text takes the room its longest text needs.
  size_t longest = 3;
  for (int id = 3; id <= 32; ++id) {
    if (UiString(id).size() > UiString(static_cast<int>(longest)).size()) longest = static_cast<size_t>(id);
  }
  // The right edge fixes the width at which the text wraps; the bottom is a placeholder that
  // MeasureText replaces.
  RECT text{status.left, status.top, left + dropWidth, status.top + 1};
  if (HDC dc = GetDC(dialog)) {
    MeasureText(dc, GetUiFont(), UiString(static_cast<int>(longest)), &text, true);
    ReleaseDC(dialog, dc);
  }
  const int statusHeight = std::max<int>(text.bottom - text.top, Scale(16, dpi_));
  const int statusWidth = std::max<int>(text.right - text.left, dropWidth);
  Place(dialog, kIdStatus, left, status.top, statusWidth, statusHeight);
  // From here each control hangs below the one before it. At 96 dpi, a status top of 10 and a
  // height of 16 put the drop area at 10 + 16 + 8 = 34 and the progress bar at 34 + 127 + 5 = 166.
  const int dropTop = status.top + statusHeight + Scale(8, dpi_);
  Place(dialog, kIdDropArea, left, dropTop, dropWidth, dropHeight);
  const RECT progress = ChildRect(dialog, kIdProgress);
  const int progressTop = dropTop + dropHeight + Scale(5, dpi_);
  Place(dialog, kIdProgress, left, progressTop, dropWidth, progress.bottom - progress.top);
  const RECT drives = ChildRect(dialog, kIdDrives);
  const int drivesTop = progressTop + (progress.bottom - progress.top) + Scale(12, dpi_);
  Place(dialog, kIdDrives, left, drivesTop, dropWidth, drives.bottom - drives.top);
  const int height = drivesTop + (drives.bottom - drives.top) + Scale(12, dpi_);
  SetWindowPos(dialog, nullptr, 0, 0, dropWidth + 2 * left, height, SWP_NOMOVE | SWP_NOZORDER);
}

void MainAppState::OnInitDialog() {
  HWND dialog = window_;
  InitCommonControls();
  SetWindowTextW(dialog, UiString(Str_MainTitle).c_str());
  auto instance = reinterpret_cast<HINSTANCE>(GetWindowLongPtrW(dialog, GWLP_HINSTANCE));
  if (HICON icon = LoadIconW(instance != nullptr ? instance : GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconMain)))
    PostMessageW(dialog, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
  if (HFONT font = GetUiFont()) {
    SendMessageW(dialog, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
    SendDlgItemMessageW(dialog, kIdStatus, WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
  }
  dropArea_.Attach(GetDlgItem(dialog, kIdDropArea));
  dropArea_.SetFade(true, 2000, 1000);
  static const UINT kStateBitmaps[8] = {kBitmapIdle,    kBitmapReady, kBitmapReady, kBitmapReady,
                                        kBitmapMessage, kBitmapIdle,  kBitmapReady, kBitmapMessage};
  dropArea_.SetBitmaps(kStateBitmaps, 8, Scale(286, dpi_), Scale(127, dpi_));
  dropArea_.SetStateEx(0, true);

  // Layout sets the dialog's height, so it must run before the window is measured for its place at
  // the bottom of the work area.
  Layout();
  RECT work{};
  SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0);
  RECT self{};
  GetWindowRect(dialog, &self);
  HDC screen = GetDC(nullptr);
  const int screenDpi = screen != nullptr ? GetDeviceCaps(screen, LOGPIXELSY) : 96;
  if (screen != nullptr) ReleaseDC(nullptr, screen);
  const int x = work.left + GetSystemMetrics(SM_CXSIZEFRAME);
  // The gap is 10 points plus two frame heights: at 96 dpi MulDiv gives 13, so with a work area
  // bottom of 1040, a height of 260 and a frame of 4, y is 1040 - 260 - 21 = 759.
  const int y =
      work.bottom - (self.bottom - self.top) - (MulDiv(10, screenDpi, 72) + 2 * GetSystemMetrics(SM_CYSIZEFRAME));
  SetWindowPos(dialog, HWND_TOPMOST, x, y, 0, 0, SWP_NOSIZE | SWP_SHOWWINDOW);

  sizeChoice = 1;
  option = 0;
  folderText.clear();
  {
    std::lock_guard<std::mutex> guard(textLock_);
    statusBuffer_.clear();
  }
  SetStatusText(u"");
  // Runs one pass at once, since the timers first fire after 500 and 2500 ms.
  Poll(kPollDrives);
  SetTimer(dialog, kPollFast, 500, nullptr);
  SetTimer(dialog, kPollDrives, 2500, nullptr);
  deviceNotifications_.RegisterDeviceNotifications(dialog);

  TakeStartCommandLine();
  RAVELIN_LOG("main window open");
  // Posted, not sent, so the rest of the set-up finishes before OnClose ends the dialog.
  if (!StartSuiteBrowser()) PostMessageW(dialog, WM_CLOSE, 0, 0);
  const int hidden[] = {1070, 1054, 1055, 1056, 1093, 1090, 1091, 1092, 1081, 1083, 1061};
  for (int id : hidden) ShowWindow(GetDlgItem(dialog, id), SW_HIDE);
  EnableWindow(GetDlgItem(dialog, kIdOwnerButton), FALSE);
}

// Also stores the answer in suiteBrowserRunning, which PickAnimationState reads between scans.
bool MainAppState::ScanSuiteBrowser() {
  suiteBrowserRunning = IsProcessRunning(GetStartupState().suiteBrowserExe);
  return suiteBrowserRunning;
}

bool MainAppState::StartSuiteBrowser() {
  const std::u16string& path = GetStartupState().suiteBrowserPath;
  // The quotes keep a path with spaces together as one argument, and the string is a local copy
  // because CreateProcessW may write to its command line.
  std::u16string commandLine = u"\"" + path + u"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!path.empty() && CreateProcessW(path.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                      &startup, &process)) {
    // Closing the handles does not end the browser; from here on it is followed by name through
    // ScanSuiteBrowser.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
  }
  MessageBoxW(window_, UiString(Str_DiaSuiteStartErr).c_str(), UiString(Str_MainTitle).c_str(), MB_OK);
  return false;
}

// One pass of the watch. It gives up early while closing or suspended, then handles either the
// wait for the suite window or the loss of the browser, and reaches the control updates only when
// neither has ended the pass.
void MainAppState::Poll(UINT_PTR timerId) {
  if (closing) return;
  // The first pass takes the present drive state as the remembered one, so it is not mistaken for
  // a change further down.
  if (firstPoll_) {
    firstPoll_ = false;
    rememberedDrive_ = driveAvailable;
    rememberedSuspend_ = pollSuspended;
  }
  if (pollSuspended) {
    rememberedSuspend_ = true;
    return;
  }
  // Read before the scan, which overwrites it; the pair shows whether the browser has just come
  // up.
  const bool wasRunning = suiteBrowserRunning;
  const bool running = ScanSuiteBrowser();
  if (waitingForSuiteWindow_) {
    if (running && IsSuiteWindowPresent()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      if (driveAvailable) SetStatusText(UiString(Str_MainDropHere));
      PickAnimationState();
      waitingForSuiteWindow_ = false;
    }
  } else {
    // closingCountdown lets this branch run once; later passes leave the start time alone and go
    // on to the time check.
    if (!running && !closingCountdown) {
      closingCountdown = true;
      countdownStart_ = MonotonicMs();
      RAVELIN_LOG("the suite browser has gone; closing in %lld ms", static_cast<long long>(kCloseAfterMs));
      SetStatusText(UiString(Str_MainSuiteStopped));
      dropArea_.SetFade(true, 1500, 1000);
      dropArea_.SetState(5);
      return;
    }
    if (!wasRunning && running) InvalidateRect(window_, nullptr, TRUE);
  }
  if (closingCountdown) {
    // The limit itself still waits: with passes every 500 ms, one at exactly 1500 ms returns and
    // the next, near 2000 ms, asks to close.
    if (MonotonicMs() - countdownStart_ <= kCloseAfterMs) return;
    SendMessageW(window_, WM_CLOSE, 0, 0);
    // closing is still false when the user chose to keep a running job or that question is already
    // open; the pass then carries on.
    if (closing) return;
  }
  // Drives are refreshed only on the slow timer, and not during a job, whose target drive has to
  // stay fixed.
  if (timerId == kPollDrives && !jobRunning) RefreshDriveList();
  // Repeating this on later passes retries a registration that failed before.
  dropTarget_.Attach(window_, this);
  dropTarget_.SetEnabled(true);
  SetStatusText(FormatUserText(UiString(running ? Str_MainDropHere : Str_MainWaitSuite), nullptr, nullptr));
  if (driveAvailable != rememberedDrive_) {
    dropArea_.SetFade(true, 2000, 1000);
    InvalidateRect(window_, nullptr, TRUE);
  }
  rememberedDrive_ = driveAvailable;
  rememberedSuspend_ = pollSuspended;
}

// The order of the tests is a ranking: a missing drive comes before a missing browser, then an
// error, then a running job. A non-zero statusDelay1 means a message is still on show, so its
// picture is left in place.
void MainAppState::PickAnimationState() {
  if (closingCountdown) return;
  if (!driveAvailable) {
    dropArea_.SetState(0);
  } else if (!suiteBrowserRunning) {
    dropArea_.SetState(5);
  } else if (statusDelay1 == 0) {
    if (error) {
      dropArea_.SetState(4);
    } else if (jobRunning) {
      const int current = dropArea_.GetState();
      // States 4 and 7 are the message pictures; leaving one for the job picture uses a shorter
      // fade than the usual 3500.
      if (current == 7 || current == 4) {
        dropArea_.SetFade(true, 1000, 1000);
      } else {
        dropArea_.SetFade(true, 3500, 1000);
      }
      dropArea_.SetState(2);
    } else {
      dropArea_.SetState(1);
    }
  }
}

void MainAppState::SetStatusText(const std::u16string& text) {
  HWND status = GetDlgItem(window_, kIdStatus);
  if (status == nullptr) return;
  std::u16string current(1024, u'\0');
  const int n = GetWindowTextW(status, current.data(), 1024);
  current.resize(static_cast<size_t>(std::max(0, n)));
  // Poll calls this on nearly every pass, so an unchanged text stops here and neither redraws the
  // control nor fills the log.
  if (current == text) return;
  SetWindowTextW(status, text.c_str());
  // The log follows what the user reads, in order.
  RAVELIN_LOG("status: %s", win32::Utf16ToUtf8(text).c_str());
}

// Shows a passing message with its picture, then lets the timers bring back the normal state.
// Clearing statusDone allows the text to be restored, and both delays must be set before
// StartStatusRestore reads them.
void MainAppState::ShowStatusMessage(const std::u16string& text, bool secondKind, bool withNumber) {
  dropArea_.SetFade(true, jobRunning ? 200 : 500, 1000);
  statusDone = false;
  SetStatusText(withNumber ? FormatWithNumber(text, 10000) : text);
  dropArea_.SetState(secondKind ? 7 : 4);
  statusDelay1 = 2000;
  statusDelay2 = 100;
  {
    std::lock_guard<std::mutex> guard(textLock_);
    statusBuffer_ = text;
  }
  StartStatusRestore();
}

// The restore after a status message runs on the dialog's timers: a newer
// message restarts them, so an older one can never overwrite its text.
void MainAppState::StartStatusRestore() {
  KillTimer(window_, kStatusPhase1);
  KillTimer(window_, kStatusPhase2);
  if (statusDelay1 > 0) {
    SetTimer(window_, kStatusPhase1, static_cast<UINT>(statusDelay1.load()), nullptr);
  } else {
    OnStatusTimer(kStatusPhase1);
  }
}

// Phase 1 ends the hold on the picture, and phase 2 puts the text back. After ShowStatusMessage
// these come at about 2000 ms and 100 ms later; with no second delay both happen in one call.
void MainAppState::OnStatusTimer(UINT_PTR id) {
  // A timer repeats until it is killed, and each phase is meant to run once.
  KillTimer(window_, id);
  if (id == kStatusPhase1) {
    statusDelay1 = 0;
    PickAnimationState();
    if (statusDelay2 > 0) {
      SetTimer(window_, kStatusPhase2, static_cast<UINT>(statusDelay2.load()), nullptr);
      return;
    }
  }
  // A finished or cancelled job keeps its last text on show.
  if (statusDone || cancel) return;
  const std::u16string text = jobRunning ? GetCountText() : UiString(Str_MainDropHere);
  {
    std::lock_guard<std::mutex> guard(textLock_);
    statusBuffer_ = text;
  }
  SetStatusText(text);
  statusDelay2 = 0;
}

// The element number selects what changes, and value is a flag, a number or a pointer to text,
// depending on it. Numbers without a case are ignored.
void MainAppState::OnElement(WPARAM element, LPARAM value) {
  HWND dialog = window_;
  // Copies the text while the message is being handled, so the sender's buffer has to last until
  // then; null reads as empty.
  const auto text = [value] {
    const auto* chars = reinterpret_cast<const char16_t*>(value);
    return chars != nullptr ? std::u16string(chars) : std::u16string();
  };
  switch (element) {
    case 0: jobRunning = value != 0; break;
    case 1: pollSuspended = value != 0; break;
    case 2: cancel = value != 0; break;
    case 3: error = value != 0; break;
    case 4:
    case 5: {
      HWND button = GetDlgItem(dialog, kIdOwnerButton);
      EnableWindow(button, element == 5);
      InvalidateRect(button, nullptr, TRUE);
      break;
    }
    case 6: SendDlgItemMessageW(dialog, kIdProgress, PBM_SETSTEP, 1, 0); break;
    case 7: SendDlgItemMessageW(dialog, kIdProgress, PBM_SETPOS, 0, 0); break;
    case 9:
    case 10: {
      const std::u16string t = text();
      {
        std::lock_guard<std::mutex> guard(textLock_);
        statusBuffer_ = t;
      }
      SetStatusText(t);
      // Element 10 differs from 9 in holding the dialog's thread for 800 ms, so later messages
      // cannot replace the text sooner.
      if (element == 10) std::this_thread::sleep_for(std::chrono::milliseconds(800));
      break;
    }
    case 11: statusDone = value != 0; break;
    case 12: statusDelay1 = static_cast<int>(value); break;
    case 13: dropArea_.SetFade(true, 2000, 1000); break;
    case 14:
      InvalidateRect(dialog, nullptr, TRUE);
      UpdateWindow(dialog);
      break;
    case 15: PickAnimationState(); break;
    case 16: Poll(kPollFast); break;
    case 20: driveAvailable = value != 0; break;
    case 22: {
      std::u16string t = text();
      if (t.size() > 261) t.resize(261);
      std::lock_guard<std::mutex> guard(textLock_);
      countText_ = t;
      break;
    }
    default: break;
  }
}

int MainAppState::GetPhotoBoxWidth() const { return sizeChoice == 0 ? 320 : sizeChoice == 1 ? 640 : 0; }

void MainAppState::OnClose() {
  HWND dialog = window_;
  if (jobRunning) {
    // The message box runs its own message loop, so timers and further close requests still arrive
    // while it is open; this stops a second question.
    if (confirmOpen_) return;
    confirmOpen_ = true;
    const int answer = MessageBoxW(dialog, UiString(Str_DiaIfExit).c_str(), UiString(Str_MainTitle).c_str(),
                                   MB_OKCANCEL | MB_ICONQUESTION);
    confirmOpen_ = false;
    if (answer == IDCANCEL) return;
  }
  // Set before the boxes are ended, so a Poll that runs from now on returns at once.
  closing = true;
  // Boxes the window owns end with it; each is asked once.
  std::vector<HWND> ended;
  // GW_ENABLEDPOPUP gives the dialog itself when no popup is left. EndDialog only marks a box to
  // end, so the same box can be returned again; the list of ended ones keeps that from looping for
  // ever.
  for (HWND popup = ::GetWindow(dialog, GW_ENABLEDPOPUP); popup != nullptr && popup != dialog;
       popup = ::GetWindow(dialog, GW_ENABLEDPOPUP)) {
    if (std::find(ended.begin(), ended.end(), popup) != ended.end()) break;
    ended.push_back(popup);
    EndDialog(popup, IDCANCEL);
  }
  // The hook may be unset, in which case there is nothing to stop here.
  if (parts_.stopJobs) parts_.stopJobs();
  const std::u16string forwarding = GetForwardingFilePath();
  if (!forwarding.empty()) unlink(win32::Utf16ToUtf8(forwarding).c_str());
  KillTimer(dialog, kPollFast);
  KillTimer(dialog, kPollDrives);
  KillTimer(dialog, kStatusPhase1);
  KillTimer(dialog, kStatusPhase2);
  EndDialog(dialog, 0);
}

MainAppState* GetMainAppState() { return g_state; }

void RunMainDialog(HINSTANCE instance) {
  if (instance == nullptr) instance = GetModuleHandleW(nullptr);
  RegisterMainDialogResources(instance);
  MainAppState state;
  // Published before the dialog is created, because its first messages arrive inside
  // DialogBoxParamW. That call returns only after EndDialog, so the local object outlives the
  // window.
  g_state = &state;
  DialogBoxParamW(instance, MAKEINTRESOURCEW(kMainDialogResource), nullptr, MainDialogProc, 0);
  state.DropArea().Detach();
  g_state = nullptr;
  // The font goes last, once the window that was given it is gone.
  DeleteUiFont();
}
