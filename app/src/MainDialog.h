// The program's main window: a small always-on-top tool dialog at the
// bottom left of the work area with the status text, the animated drop
// area, the progress bar and the drive list. It starts the suite browser,
// waits for its window and closes itself 1.5 s after the browser has gone.
//
// The job manager talks to it with the messages below; kMsgElementUpdate
// carries an element id and a value (see MainAppState::OnElement). Every
// method of MainAppState runs on the dialog's thread: other threads reach it
// through these messages (elements 15 and 16 pick the picture and poll).
#pragma once

#include "CFadeBitmapCtrl.h"
#include "CPEDropTarget.h"
#include "MainDialogDrives.h"

#include <ChosenDrive.h>
#include <ContentItem.h>
#include <DriveChoice.h>

class CContentMgr;
class IConvert;

#include <win32/types.h>
#include <win32ui/dialog.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

enum : UINT {
  kMsgForwarded = WM_USER + 1,   // a second start left its command line
  kMsgDropList = WM_APP + 0xD3,  // wParam: the dropped list's XML text
  kMsgConvertOnGui = WM_APP + 0xD4,
  kMsgCancelCurrent = WM_APP + 0xD5,
  kMsgElementUpdate = WM_APP + 0xD9,
  kMsgEmptyQueue = WM_APP + 0xDB,
  kMsgCloseRequest = WM_APP + 0xDC,
};

enum : int {
  kIdDropArea = 1060,
  kIdStatus = 1063,
  kIdNeverShown = 1064,
  kIdOwnerButton = 1070,
  kIdProgress = 1089,
  kIdDrives = 1094,
  kMainDialogResource = 101,
  kIconMain = 102,
  kBitmapReady = 314,
  kBitmapMessage = 315,
  kBitmapIdle = 317,
};

// The parts of the window that other parts of the program plug in: the
// job manager. Unset ones are left out.
struct MainDialogParts {
  // The job manager: told whether a drive is chosen, on every change.
  std::function<void(bool driveValid)> driveChosen;
  // The job manager: cancel, empty the queue and stop the worker.
  std::function<void()> stopJobs;
};

class MainAppState {
 public:
  MainAppState();
  ~MainAppState();

  INT_PTR HandleMessage(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam);

  void OnInitDialog();
  void Poll(UINT_PTR timerId);
  void PickAnimationState();
  void ShowStatusMessage(const std::u16string& text, bool secondKind, bool withNumber);
  void SetStatusText(const std::u16string& text);
  void OnElement(WPARAM element, LPARAM value);
  void OnClose();
  bool ScanSuiteBrowser();
  bool StartSuiteBrowser();
  int GetPhotoBoxWidth() const;

  // The job manager's side of the window (MainDialogJob.cpp): hands the
  // items, in key order, to the job manager and starts its worker; the
  // map is empty afterwards.
  void StartConversion(ContentItemMap& items);
  // Items added since the last job ended.
  unsigned JobTotalCount() const;
  // The intake (MainDialogIntake.cpp). Drops and lists are taken while the
  // window is enabled, a drive is chosen, the suite browser runs and the
  // window is not closing.
  bool DropAccepted() const;
  // The dropped list's text (valid during the call).
  void OnContentInfoDropped(const char16_t* xml, LPARAM unused);
  // A command line "/browser /input \"<list file>\"": the list's items go to
  // a job; the list file is deleted once read (a file that is no content
  // list is left alone).
  void ProcessBrowserInput(const std::u16string& commandLine);
  // A second start's command line, from the hand-over file.
  void OnForwardedCommandLine();

  // The drive the job writes to, kept in step with the drive list.
  CChosenDrive& ChosenDrive() { return chosenDrive_; }
  // The one job manager and its transport: made once the window exists,
  // deleted before it goes (the worker is stopped first). convert: the
  // engine client to use instead of the engine library's.
  void OpenJobManager(IConvert* convert = nullptr);
  void CloseJobManager();
  CContentMgr* JobManager() const;
  // 0x80D4, 0x80D5 and 0x80DB; timer 2, the suite watch during a job.
  void OnJobMessage(UINT msg);
  void OnJobTimer();

  // The drive list (MainDialogDrives.cpp): refilled when the drives
  // changed, the user's pick taken, the width fitted to the names.
  void RefreshDriveList();
  void OnDriveSelected();
  void FitDriveListWidth();
  // WM_DEVICECHANGE: removals, and arrivals while no drive is chosen,
  // refresh the list; without a drive the portable player is checked.
  void OnDeviceChange(WPARAM event);
  void CheckPortablePlayer();

  HWND GetWindow() const { return window_; }
  CFadeBitmapCtrl& DropArea() { return dropArea_; }
  MainDialogParts& Parts() { return parts_; }

  // State shared with the job manager's worker.
  std::atomic<bool> driveAvailable{true};
  std::atomic<bool> suiteBrowserRunning{false};
  std::atomic<bool> jobRunning{false};
  std::atomic<bool> error{false};
  std::atomic<bool> pollSuspended{false};
  std::atomic<bool> cancel{false};
  std::atomic<bool> closingCountdown{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> statusDone{false};
  std::atomic<int> statusDelay1{0};
  std::atomic<int> statusDelay2{0};
  int sizeChoice = 1;
  int option = 0;
  std::u16string folderText;
  std::u16string targetRoot;

  std::u16string GetStatusBuffer();
  std::u16string GetCountText();

 private:
  void Layout();
  void StartStatusRestore();
  void OnStatusTimer(UINT_PTR id);
  void TakeStartCommandLine();
  void TakeContentList(const ZuString& listPath, const char16_t* xml);

  HWND window_ = nullptr;
  CFadeBitmapCtrl dropArea_;
  CPEDropTarget dropTarget_{kMsgDropList};
  MainDialogParts parts_;
  CChosenDrive chosenDrive_;
  DriveChoice drives_;
  DeviceNotifications deviceNotifications_;
  int dpi_ = 96;
  bool waitingForSuiteWindow_ = true;
  int64_t countdownStart_ = 0;
  bool firstPoll_ = true;
  bool rememberedDrive_ = true;
  bool rememberedSuspend_ = false;
  bool confirmOpen_ = false;
  struct JobSide* job_ = nullptr;  // MainDialogJob.cpp
  std::mutex textLock_;
  std::u16string statusBuffer_;
  std::u16string countText_;
};

// The dialog template and the artwork, registered as resources of module.
void RegisterMainDialogResources(HINSTANCE module);
// The one MainAppState while the dialog runs (null otherwise).
MainAppState* GetMainAppState();
// Runs the main dialog until it closes.
void RunMainDialog(HINSTANCE instance);
// A control's rectangle in the dialog's client coordinates.
RECT ChildRect(HWND dialog, int id);
// Measures text with font into rect (DT_CALCRECT), wrapped or on one line.
void MeasureText(HDC dc, HFONT font, const std::u16string& text, RECT* rect, bool wrap);
// True when a top-level window of the suite is open.
bool IsSuiteWindowPresent();
// A process of this user's session (same runtime folder) runs the
// executable of this file name.
bool IsProcessRunning(const std::u16string& exeName);
