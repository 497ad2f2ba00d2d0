// The job manager: the queue of content items the intake hands over, and the
// worker that processes them one at a time (movies converted through the
// engine on the dialog's thread, photos turned upright, everything copied to
// the chosen drive under a name not taken yet), keeping the main dialog
// informed with its element messages.
//
// Threads: the dialog thread makes the object, calls SetJob, AddContent,
// ClearQueue, Start and Stop, handles 0x80D4/0x80D5 (ConvertCurrentItem,
// CancelCurrentItem) and receives the engine's events; the worker runs the
// job cycle, the routes and the copy. The queue lock is never held while a
// window is called.
#pragma once

#include <ContentItem.h>
#include <Convert.h>
#include <EventDrivenThread.h>
#include <Transport.h>

#include <ZuFileOperation.h>
#include <ZuString.h>
#include <ZuSyncObject.h>

#include <win32/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <list>
#include <string>

// Ids of the UI string table the job manager shows.
enum JobTextId : int {
  JobText_MainTitle = 1,
  JobText_MainDandD = 3,
  JobText_MainTypeErr = 8,
  JobText_MainCanntWrite = 9,
  JobText_MainNotSpace = 10,
  JobText_MainNotFindDrive = 11,
  JobText_MainWritedCount = 14,
  JobText_MainTotalErr = 15,
  JobText_MainWritingCountInfoNoProgress = 16,
  JobText_MainWritingCountInfo = 17,
  JobText_MainConvertCountInfoNoProgress = 18,
  JobText_MainConvertCountInfo = 19,
  JobText_MainConvertErr = 20,
  JobText_DiaNoSpace = 26,
  JobText_DiaDeviceBusy = 28,
};

// Messages to the main dialog.
enum : UINT {
  kJobMsgConvertOnGui = 0x80D4,  // WM_APP + 0xD4
  kJobMsgCancelCurrent = 0x80D5,
  kJobMsgElement = 0x80D9,  // wParam element, lParam value
};

// What the job manager needs from the program around it.
class IContentMgrOwner {
 public:
  // A text of the UI string table.
  virtual std::u16string UiText(int id) = 0;
  // The owner's suite-browser flag, and a fresh look at the processes.
  virtual bool SuiteBrowserRunning() = 0;
  virtual bool ScanSuiteBrowserProcess() = 0;
  // The chosen drive's root with its trailing '/', empty when none.
  virtual ZuString DriveRoot() = 0;
  // One line of the application log.
  virtual void Log(const char* function, const std::string& text) = 0;

 protected:
  ~IContentMgrOwner() = default;
};

// Handed over by the dialog with each job.
struct JobSettings {
  uint32_t photoBoxWidth = 0;   // 320, 640 or 0
  uint32_t photoBoxHeight = 0;  // 240, 480 or 0
  uint32_t option = 0;
  ZuString folderText;
  uint32_t extra1 = 0;
  uint32_t extra2 = 0;
};

// Results of CopyContent.
enum : int { kItemWritten = 6, kItemNotWritten = 7, kItemEndJob = 9 };
// Results of BeginConversionRoute.
enum : int { kRouteStarted = 1, kRouteReady = 2, kRouteFailed = 3, kRouteEndJob = 9 };
// Results of FindIdenticalOnDevice.
enum : int { kNameFree = 0, kNameGiveUp = 1, kNameIdentical = 2 };

class CContentMgr : public CEventDrivenThread, public IZuFileOpProgressObserver, public IConverterEvents {
 public:
  // Binds the engine through convert (CreateConvertClient when null); the
  // client is kept only when it has an engine.
  explicit CContentMgr(IContentMgrOwner* owner, IConvert* convert = nullptr);
  ~CContentMgr() override;

  void SetJob(const JobSettings& settings, HWND mainWindow, ITransport* transport);
  // Queues a copy of the item; true when a job is armed (the worker is
  // woken).
  bool AddContent(const ContentItem& item);
  void ClearQueue();
  uint16_t GetTotalCount();
  void SetDriveMissing(bool driveValid);
  void SetProgressBarPos(int pos);
  void CheckSuiteBrowserProcess();
  int IsSuiteBrowserRunning() const { return m_suiteBrowserRunning.load(); }

  // Starts the worker for the armed job. A worker that has just ended its
  // last job is waited for and a fresh one started, so items queued while
  // it ended are never left behind.
  bool Start();

  // Dialog thread: 0x80D4 and 0x80D5.
  void ConvertCurrentItem();
  void CancelCurrentItem();

  // From the engine sink (dialog thread).
  int OnConverterEvent(IUnknown* job, CommonEventCode code) override;
  int OnConverterProgress(IUnknown* job, int percent) override;
  // The copy's progress (worker).
  bool OnFileOpProgress(double percent) override;

  // The pauses of the job cycle in milliseconds (500 after the start, 5000
  // with the final text); tests shorten them.
  void SetPauses(DWORD startPause, DWORD finalPause);

  // Appends "(n)" for 1 <= n <= 10000 to a non-empty name.
  static bool AppendCopyCounter(ZuString& name, int n);

 protected:
  int OnThreadStart() override { return OnJobStart(); }
  int OnStartWhileRunning() override;
  int OnStopSignalled() override { return OnJobFinished(); }
  int OnEvent(int index) override;
  void OnForcedStop() override;

 private:
  int OnJobStart();
  int OnJobFinished();
  int HandleContent();

  // Item processing (ContentMgrItem.cpp).
  void HandleConversionRoute();
  int BeginConversionRoute();
  int StartItemConversion(ContentItem& item);
  void HandleCopyRoute();
  bool PreparePhoto();
  int CopyContent();
  int FindIdenticalOnDevice(ZuString& target, const ZuString& source);
  bool MakeMovieThumbnail(ContentItem& item);
  void DeleteWorkingFiles();
  int ClassifySource(const ZuString& path);
  bool IsSameContent(const ZuString& deviceFile, const ZuString& source);
  // After an item that was written (6), failed (7) or ends the job (9).
  bool FinishCopyResult(int result, bool postStatus);
  void EndJobEarly();

  // Naming (ContentMgrNames.cpp).
  bool BuildDeviceSubfolder(int which);
  // A name in m_deviceFolder for name, free on the device, and for a movie
  // with a thumbnail free for its ".JPG" too; false after 10000 tries.
  bool ChooseTargetName(const ZuString& name, bool withThumbnail);
  bool DevicePathTaken(const ZuString& path);

  // Texts and messages.
  void ShowWritingProgress(int percent);
  void ShowWritingCount();
  void ShowConvertProgress(int percent);
  void ShowConvertCount();
  void ShowCountText(int id, const int* percent);
  void SetStatus(int id, bool post);
  void SendElement(int element, LPARAM value);
  void PostElement(int element, LPARAM value);
  void PostText(int element, const ZuString& text);
  void EnableDriveBox(bool enable);
  std::u16string Text(int id);
  // The UI text used as a format with these numbers; the text as it stands
  // when it does not take them.
  ZuString FormatText(int id, std::initializer_list<int> numbers);
  int DoneCount();
  int PendingCount();
  // Waits for an event or the forced stop; false on the forced stop.
  bool WaitOrQuit(HANDLE event, DWORD timeout);
  void Log(const char* function, const std::string& text);
  // Milliseconds of the monotonic clock since start, at least 0.
  static int64_t MsSince(std::chrono::steady_clock::time_point start);

  IContentMgrOwner* m_pApp;
  HWND m_hWndMain = nullptr;
  std::atomic<int> m_currentKey{-1};
  int m_lastConvertPercent = -1;
  int m_lastCopyPercent = -1;
  ZuCriticalSection m_queueLock;
  std::list<ContentItem> m_pending;  // guarded by m_queueLock
  ContentItem m_current;
  IConvert* m_pConvert = nullptr;
  int m_convertReady = 0;
  int m_jobArmed = 0;     // guarded by m_queueLock
  bool m_ending = false;  // the worker disarmed and is leaving; guarded by m_queueLock
  ITransport* m_pTransport = nullptr;
  int m_noSpace = 0;
  int m_deviceBusy = 0;
  std::atomic<int> m_driveMissing{0};
  int m_writtenCount = 0;
  ZuString m_countText;
  ZuString m_statusText;
  ZuString m_finalText;
  ZuString m_deviceFolder;
  ZuString m_subfolderText;
  ZuString m_targetPath;
  ZuString m_targetName;
  ZuString m_createdFolder;
  uint16_t m_totalCount = 0;  // guarded by m_queueLock
  JobSettings m_jobSettings;
  HANDLE m_hConvertDone = nullptr;
  HANDLE m_hQuit = nullptr;  // manual reset: the forced stop
  int64_t m_convertTicks = 0;
  int64_t m_copyTicks = 0;
  std::chrono::steady_clock::time_point m_convertStart;
  std::atomic<int> m_convertSucceeded{0};
  std::atomic<int> m_suiteBrowserRunning{0};
  DWORD m_startPause = 500;
  DWORD m_finalPause = 5000;

  // The client hears only the conversion of its last successful Start; of
  // that one a STARTED arms the item and the first end after it decides.
  // Dialog thread only.
  bool m_converting = false;  // a conversion of the current item waits for its events
  bool m_armed = false;       // its STARTED has arrived
  // The dialog cancelled the current item.
  std::atomic<bool> m_cancelItem{false};
};
