#include "ContentMgr.h"

#include <ZuAssert.h>

#include <win32/format.h>
#include <win32/handle.h>
#include <win32/sync.h>
#include <win32/thread.h>
#include <win32ui/dialog.h>
#include <win32ui/messages.h>
#include <win32ui/ui_messages.h>
#include <win32ui/window_pos.h>

#include <mutex>
#include <set>
#include <thread>

namespace {

constexpr int kIdProgress = 1089;
constexpr int kIdDrives = 1094;
constexpr UINT_PTR kJobTimer = 2;

// A posted text is read when the dialog gets to it, by then the sender may
// have changed its own copy: posted texts are kept, one of each, for the
// life of the process.
const char16_t* KeptText(const ZuString& text) {
  static std::mutex lock;
  static std::set<std::u16string>* kept = new std::set<std::u16string>;
  std::lock_guard<std::mutex> guard(lock);
  return kept->emplace(text.GetString(), static_cast<size_t>(text.GetLength())).first->c_str();
}

bool SameSettings(const JobSettings& a, const JobSettings& b) {
  return a.photoBoxWidth == b.photoBoxWidth && a.photoBoxHeight == b.photoBoxHeight && a.option == b.option &&
         a.folderText == b.folderText && a.extra1 == b.extra1 && a.extra2 == b.extra2;
}

}  // namespace

CContentMgr::CContentMgr(IContentMgrOwner* owner, IConvert* convert) : CEventDrivenThread(1, INFINITE), m_pApp(owner) {
  m_suiteBrowserRunning = owner != nullptr && owner->SuiteBrowserRunning() ? 1 : 0;
  m_hQuit = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  m_hConvertDone = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (m_hConvertDone == nullptr) {
    if (convert != nullptr) convert->Destroy();
    return;
  }
  IConvert* client = convert != nullptr ? convert : CreateConvertClient(this);
  if (client != nullptr && client->IsReady() == S_OK) {
    m_pConvert = client;
    m_convertReady = 1;
  } else if (client != nullptr) {
    client->Destroy();
  }
}

CContentMgr::~CContentMgr() {
  // The worker goes first: it uses everything below.
  Stop(500);
  if (m_pConvert != nullptr) m_pConvert->Destroy();
  m_pConvert = nullptr;
  if (m_hConvertDone != nullptr) CloseHandle(m_hConvertDone);
  if (m_hQuit != nullptr) CloseHandle(m_hQuit);
}

void CContentMgr::SetPauses(DWORD startPause, DWORD finalPause) {
  m_startPause = startPause;
  m_finalPause = finalPause;
}

void CContentMgr::SetJob(const JobSettings& settings, HWND mainWindow, ITransport* transport) {
  // A job that runs may be handed the same things again: they are written
  // only when they change, so the worker never reads them half-written.
  if (m_pTransport != transport) {
    m_pTransport = transport;
    if (transport != nullptr) transport->SetProgressObserver(this);
  }
  if (&settings != &m_jobSettings && !SameSettings(settings, m_jobSettings)) m_jobSettings = settings;
  if (m_hWndMain != mainWindow) m_hWndMain = mainWindow;
  ZuSingleLock lock(&m_queueLock);
  m_jobArmed = 1;
}

bool CContentMgr::AddContent(const ContentItem& item) {
  bool armed = false;
  {
    ZuSingleLock lock(&m_queueLock);
    m_pending.push_back(item);
    ++m_totalCount;
    armed = m_jobArmed == 1;
  }
  if (armed) SignalEvent(1);
  return armed;
}

void CContentMgr::ClearQueue() {
  ZuSingleLock lock(&m_queueLock);
  m_pending.clear();
}

uint16_t CContentMgr::GetTotalCount() {
  ZuSingleLock lock(&m_queueLock);
  return m_totalCount;
}

void CContentMgr::SetDriveMissing(bool driveValid) { m_driveMissing = driveValid ? 0 : 1; }

void CContentMgr::SetProgressBarPos(int pos) {
  if (m_hWndMain != nullptr) SendDlgItemMessageW(m_hWndMain, kIdProgress, PBM_SETPOS, static_cast<WPARAM>(pos), 0);
}

void CContentMgr::CheckSuiteBrowserProcess() {
  m_suiteBrowserRunning = m_pApp != nullptr && m_pApp->ScanSuiteBrowserProcess() ? 1 : 0;
}

bool CContentMgr::Start() {
  if (!IsRunning() && m_hQuit != nullptr) ResetEvent(m_hQuit);
  if (CEventDrivenThread::Start()) return true;
  {
    ZuSingleLock lock(&m_queueLock);
    if (!m_ending) return false;
  }
  // The worker has finished its last job and sends nothing more: let it
  // go and start a fresh one for the items that came meanwhile.
  while (IsRunning()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (m_hQuit != nullptr) ResetEvent(m_hQuit);
  return CEventDrivenThread::Start();
}

int CContentMgr::OnJobStart() {
  {
    ZuSingleLock lock(&m_queueLock);
    if (m_jobArmed == 0) {
      ZU_ASSERT_AT(false, "ContentMgr", 723);
      return -1;
    }
    m_ending = false;
  }
  SetTimer(m_hWndMain, kJobTimer, 750, nullptr);
  SendElement(0, 1);
  SendElement(1, 1);
  WaitOrQuit(nullptr, m_startPause);
  SendElement(2, 0);
  {
    // A cycle counts what it has to do: after a restart that is what came
    // meanwhile, as its written count starts again from 0.
    ZuSingleLock lock(&m_queueLock);
    m_totalCount = static_cast<uint16_t>(m_pending.size());
  }
  m_writtenCount = 0;
  SendElement(3, 0);
  m_noSpace = 0;
  m_driveMissing = 0;
  m_deviceBusy = 0;
  SendElement(4, 0);
  if (PendingCount() > 0) SendElement(6, 0);
  m_countText = u"";
  SendElement(22, reinterpret_cast<LPARAM>(m_countText.GetString()));
  m_convertTicks = 0;
  m_copyTicks = 0;
  SignalEvent(1);
  return 0;
}

int CContentMgr::OnStartWhileRunning() {
  {
    ZuSingleLock lock(&m_queueLock);
    // A worker on its way out: Start waits for it and starts another.
    if (m_ending) return 0;
    if (m_jobArmed == 0) {
      ZU_ASSERT_AT(false, "ContentMgr", 4028);
      return -1;
    }
  }
  SendElement(0, 1);
  SendElement(1, 1);
  SendElement(2, 0);
  SendElement(3, 0);
  return 0;
}

int CContentMgr::OnEvent(int index) { return index == 1 ? HandleContent() : -1; }

void CContentMgr::OnForcedStop() {
  // Every blocking point of the worker gives up: the waits, the pauses and
  // a copy under way.
  m_cancelItem = true;
  cancelRequested.store(1);
  if (m_hQuit != nullptr) SetEvent(m_hQuit);
}

bool CContentMgr::WaitOrQuit(HANDLE event, DWORD timeout) {
  HANDLE handles[2] = {m_hQuit, event};
  const DWORD count = event != nullptr ? 2 : 1;
  const DWORD r = WaitForMultipleObjects(count, handles, FALSE, timeout);
  return r != WAIT_OBJECT_0;
}

int CContentMgr::HandleContent() {
  bool have = false;
  {
    ZuSingleLock lock(&m_queueLock);
    if (IsStopForced()) m_pending.clear();
    if (!m_pending.empty()) {
      m_current = m_pending.front();
      m_pending.pop_front();
      m_cancelItem = false;
      m_currentKey = m_current.key;
      have = true;
    }
  }
  // Decided under the lock, told to the window outside it.
  EnableDriveBox(!have);
  if (!have) {
    // No ClearQueue here: an item dropped since the look stays queued and
    // restarts the cycle.
    RequestStop();
    return 0;
  }
  if (m_current.unsupported != 0) {
    SetStatus(JobText_MainTypeErr, false);
    SetProgressBarPos(DoneCount() * 100);
    SignalEvent(1);
    m_currentKey = -1;
    return 0;
  }
  const auto start = std::chrono::steady_clock::now();
  m_convertTicks = 0;
  m_copyTicks = 0;
  if (m_current.isMovie != 0) MakeMovieThumbnail(m_current);
  if (m_current.needsConversion != 0) {
    HandleConversionRoute();
  } else {
    HandleCopyRoute();
  }
  int64_t extra = MsSince(start) - m_copyTicks - m_convertTicks;
  if (extra < 0) extra = 0;
  Log("CContentMgr::HandleContent", "Current Extra Time = " + std::to_string(extra));
  return 0;
}

int CContentMgr::OnJobFinished() {
  KillTimer(m_hWndMain, kJobTimer);
  SendElement(0, 0);
  if (IsStopForced()) ClearQueue();
  if (PendingCount() > 0) return -1;

  int element3 = -1;
  bool driveGone = false;
  const int total = GetTotalCount();
  if (m_noSpace != 0 && m_writtenCount > 0) {
    m_finalText = FormatText(JobText_MainWritedCount, {m_writtenCount});
  } else if (m_noSpace != 0) {
    m_finalText = FormatText(JobText_MainNotSpace, {});
    element3 = 1;
  } else if (m_deviceBusy != 0) {
    m_finalText = FormatText(JobText_DiaDeviceBusy, {});
  } else if (m_driveMissing != 0) {
    m_finalText = FormatText(JobText_MainNotFindDrive, {});
    driveGone = true;
  } else if (m_writtenCount == 0) {
    m_finalText = FormatText(JobText_MainCanntWrite, {});
    SendElement(3, 1);
  } else if (m_writtenCount == total) {
    m_finalText = FormatText(JobText_MainWritedCount, {m_writtenCount});
  } else {
    m_finalText = FormatText(JobText_MainTotalErr, {m_writtenCount, total - m_writtenCount});
  }
  PostText(10, m_finalText);
  if (element3 == 1) PostElement(3, 1);
  if (driveGone) PostElement(20, 0);
  if (PendingCount() > 0) return -1;

  SendElement(11, 1);
  SendElement(2, 0);
  PostElement(5, 0);
  SendElement(12, 0);
  {
    // What is queued now came after the result: the next cycle counts it.
    ZuSingleLock lock(&m_queueLock);
    m_totalCount = static_cast<uint16_t>(m_pending.size());
  }
  SendElement(13, 0);
  PostElement(m_writtenCount == 1 ? 15 : 14, 0);
  WaitOrQuit(nullptr, m_finalPause);
  if (PendingCount() > 0 && !IsStopForced()) return -1;

  m_statusText = Text(JobText_MainDandD).c_str();
  PostText(9, m_statusText);
  PostElement(7, 0);
  SendElement(3, 0);
  SendElement(1, 0);
  SendElement(11, 0);
  SendElement(15, 0);
  SendElement(16, 0);
  m_currentKey = -1;
  {
    // Disarmed only with nothing queued: an item that came meanwhile
    // starts the next cycle instead of waiting for a worker that is gone.
    ZuSingleLock lock(&m_queueLock);
    if (!m_pending.empty() && !IsStopForced()) return -1;
    m_jobArmed = 0;
    m_ending = true;
  }
  return 0;
}

// Texts and messages.

std::u16string CContentMgr::Text(int id) { return m_pApp != nullptr ? m_pApp->UiText(id) : std::u16string(); }

ZuString CContentMgr::FormatText(int id, std::initializer_list<int> numbers) {
  const std::u16string format = Text(id);
  const int* n = numbers.begin();
  char16_t buffer[1024];
  win32::FormatOutcome r{win32::FormatStatus::kError, 0};
  switch (numbers.size()) {
    case 0: r = win32::FormatWide(buffer, std::size(buffer), format.c_str()); break;
    case 1: r = win32::FormatWide(buffer, std::size(buffer), format.c_str(), n[0]); break;
    case 2: r = win32::FormatWide(buffer, std::size(buffer), format.c_str(), n[0], n[1]); break;
    default: r = win32::FormatWide(buffer, std::size(buffer), format.c_str(), n[0], n[1], n[2]); break;
  }
  // The texts come from an editable file: one that wants other arguments
  // is shown as it stands.
  if (r.status == win32::FormatStatus::kError) return ZuString(format.c_str());
  return ZuString(buffer);
}

void CContentMgr::ShowCountText(int id, const int* percent) {
  int done = 0, total = 0;
  {
    ZuSingleLock lock(&m_queueLock);
    total = m_totalCount;
    done = total - static_cast<int>(m_pending.size());
  }
  m_countText = percent != nullptr ? FormatText(id, {*percent, done, total}) : FormatText(id, {done, total});
  SendElement(22, reinterpret_cast<LPARAM>(m_countText.GetString()));
  m_statusText = m_countText;
  SendElement(9, reinterpret_cast<LPARAM>(m_statusText.GetString()));
}

void CContentMgr::ShowWritingProgress(int percent) { ShowCountText(JobText_MainWritingCountInfo, &percent); }
void CContentMgr::ShowWritingCount() { ShowCountText(JobText_MainWritingCountInfoNoProgress, nullptr); }
void CContentMgr::ShowConvertProgress(int percent) { ShowCountText(JobText_MainConvertCountInfo, &percent); }
void CContentMgr::ShowConvertCount() { ShowCountText(JobText_MainConvertCountInfoNoProgress, nullptr); }

void CContentMgr::SetStatus(int id, bool post) {
  m_statusText = Text(id).c_str();
  if (post) {
    PostText(9, m_statusText);
  } else {
    SendElement(9, reinterpret_cast<LPARAM>(m_statusText.GetString()));
  }
}

void CContentMgr::SendElement(int element, LPARAM value) {
  if (m_hWndMain != nullptr) SendMessageW(m_hWndMain, kJobMsgElement, static_cast<WPARAM>(element), value);
}

void CContentMgr::PostElement(int element, LPARAM value) {
  if (m_hWndMain != nullptr) PostMessageW(m_hWndMain, kJobMsgElement, static_cast<WPARAM>(element), value);
}

void CContentMgr::PostText(int element, const ZuString& text) {
  PostElement(element, reinterpret_cast<LPARAM>(KeptText(text)));
}

void CContentMgr::EnableDriveBox(bool enable) {
  if (m_hWndMain == nullptr) return;
  if (HWND box = GetDlgItem(m_hWndMain, kIdDrives)) EnableWindow(box, enable ? TRUE : FALSE);
}

int CContentMgr::PendingCount() {
  ZuSingleLock lock(&m_queueLock);
  return static_cast<int>(m_pending.size());
}

int CContentMgr::DoneCount() {
  ZuSingleLock lock(&m_queueLock);
  return static_cast<int>(m_totalCount) - static_cast<int>(m_pending.size());
}

int64_t CContentMgr::MsSince(std::chrono::steady_clock::time_point start) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  return ms > 0 ? ms : 0;
}

void CContentMgr::Log(const char* function, const std::string& text) {
  if (m_pApp != nullptr) m_pApp->Log(function, text);
}

// The engine's events (dialog thread).

int CContentMgr::OnConverterEvent(IUnknown*, CommonEventCode code) {
  if (code == CommonEventStarted) {
    if (!m_converting || m_armed) return 0;
    m_armed = true;
    m_convertStart = std::chrono::steady_clock::now();
    ShowConvertProgress(0);
    return 0;
  }
  if (!m_armed) return 0;  // an end before the start, or a second end
  m_armed = false;
  m_converting = false;
  m_convertTicks = MsSince(m_convertStart);
  if (code == CommonEventCompleted) {
    ShowConvertProgress(100);
    SetProgressBarPos(DoneCount() * 100);
    m_convertSucceeded = 1;
  } else {
    m_convertSucceeded = 0;
  }
  SetEvent(m_hConvertDone);
  return 0;
}

int CContentMgr::OnConverterProgress(IUnknown*, int percent) {
  if (!m_armed || percent == m_lastConvertPercent) return 0;
  m_lastConvertPercent = percent;
  ShowConvertProgress(percent);
  SetProgressBarPos((DoneCount() - 1) * 100 + percent);
  return 0;
}

bool CContentMgr::OnFileOpProgress(double percent) {
  // Whole percentages: the text shows no more, and each change is a
  // message the worker waits for.
  const int whole = static_cast<int>(percent);
  if (whole != m_lastCopyPercent) {
    m_lastCopyPercent = whole;
    if (m_current.isMovie != 0) {
      ShowWritingProgress(whole);
    } else {
      ShowWritingCount();
    }
  }
  // Only a cancel of the item by the dialog (its close) stops a copy.
  return m_cancelItem.load();
}
