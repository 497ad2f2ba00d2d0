// What happens to the one item the worker has taken: the conversion hand-off
// to the dialog's thread, the photo turned upright, the copy to the drive.
#include "ContentMgr.h"

#include <DeviceName.h>
#include <PhotoExport.h>
#include <WorkingFolder.h>

#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/sync.h>
#include <win32ui/messagebox.h>
#include <win32ui/messages.h>
#include <win32ui/window.h>

namespace {

constexpr HRESULT kDeviceBusy = static_cast<HRESULT>(0x800700AA);  // ERROR_BUSY
constexpr ZuFormatType kAviMotionJpeg = 0x20001203;

}  // namespace

void CContentMgr::HandleConversionRoute() {
  m_current.needsConversion = 1;
  int r = BeginConversionRoute();
  for (;;) {
    if (r == kRouteStarted) {
      // The forced stop also ends the wait: the engine may never report.
      const bool ended = WaitOrQuit(m_hConvertDone, INFINITE);
      r = ended && m_convertSucceeded == 1 && !m_cancelItem ? kRouteReady : kRouteFailed;
      continue;
    }
    if (r == kRouteReady) {
      if (!FinishCopyResult(CopyContent(), true)) return;
    } else if (r == kRouteFailed) {
      DeleteWorkingFiles();
      SetStatus(JobText_MainConvertErr, true);
      SetProgressBarPos(DoneCount() * 100);
    } else {
      EndJobEarly();
      return;
    }
    break;
  }
  SignalEvent(1);
  m_currentKey = -1;
}

int CContentMgr::BeginConversionRoute() {
  if (m_pTransport == nullptr || !m_pTransport->CheckDevice()) {
    m_driveMissing = 1;
    return kRouteEndJob;
  }
  if (m_current.isMovie == 1) {
    if (m_hWndMain == nullptr || !IsWindow(m_hWndMain)) return kRouteFailed;
    ShowConvertProgress(0);
    ResetEvent(m_hConvertDone);
    // The dialog's thread owns the engine: it starts the conversion before
    // this returns.
    SendMessageW(m_hWndMain, kJobMsgConvertOnGui, 0, 0);
    return kRouteStarted;
  }
  // A photo marked for conversion is fitted into the job's photo box.
  ShowConvertCount();
  ZuString target;
  if (!MakeWorkingFilePath(ZuPathGetFileName(m_current.sourcePath), m_current.sourcePath, &target)) {
    return kRouteFailed;
  }
  // -2: written, with default tags.
  const int fitted =
      ResizePhotoToBox(m_current.sourcePath, target, m_jobSettings.photoBoxWidth, Text(JobText_MainTitle).c_str());
  if (fitted != 0 && fitted != -2) {
    if (ZuFileOperation::IsFile(target) && ZuFileOperation::Delete(target, false) != ZU_OK) {
      Log("CContentMgr::BeginConversionRoute", "the fitted photo could not be removed");
    }
    return kRouteFailed;
  }
  m_current.processedPath = target;
  return kRouteReady;
}

void CContentMgr::ConvertCurrentItem() {
  if (StartItemConversion(m_current) == 1) return;
  // The waiting worker takes this as a failed conversion and cleans up.
  m_converting = false;
  m_armed = false;
  m_convertSucceeded = 0;
  SetEvent(m_hConvertDone);
}

int CContentMgr::StartItemConversion(ContentItem& item) {
  m_lastConvertPercent = -1;
  ZuString folder;
  if (!GetWorkingFolder(&folder)) return 0;
  ConvertInputInfo info;
  info.path = item.sourcePath;
  info.fileType = static_cast<int>(item.declaredType);
  info.aspectX = item.aspectX;
  info.aspectY = item.aspectY;
  info.shootingDate = item.shootingDate;
  ConvertOutputProperty property;
  property.fileType = static_cast<int>(kAviMotionJpeg);
  property.bitrate = 500000;
  property.width = item.wide != 0 ? 704 : 720;
  property.height = item.wide != 0 ? 396 : 540;
  property.framerate = 30000;
  const ZuString outputPath = folder + ZuPathGetFileTitle(item.sourcePath) + u".avi";
  if (m_pConvert == nullptr || m_cancelItem) return 0;
  const HRESULT a = m_pConvert->SetInputFileInfo(&info);
  const HRESULT b = m_pConvert->SetOutputFileProperty(&property);
  const HRESULT c = m_pConvert->SetOutputFilePath(outputPath.GetString());
  if (FAILED(a) || FAILED(b) || FAILED(c)) return 0;
  m_converting = true;
  m_armed = false;
  if (FAILED(m_pConvert->Start())) {
    m_converting = false;
    return 0;
  }
  ZuString path;
  const HRESULT p = m_pConvert->GetOutputFilePath(&path);
  if (SUCCEEDED(p) && !(path == item.sourcePath)) item.processedPath = path;
  if (FAILED(p) || path == item.sourcePath) {
    // The client drops the rest of its events.
    if (FAILED(m_pConvert->Stop())) Log("CContentMgr::StartItemConversion", "the engine did not stop");
    m_converting = false;
    // Its file has the name the engine gives (it overwrites): it goes too.
    if (!(outputPath == item.sourcePath) && ZuFileOperation::IsFile(outputPath) &&
        ZuFileOperation::Delete(outputPath, false) != ZU_OK) {
      Log("CContentMgr::StartItemConversion", "a file stays");
    }
    return 0;
  }
  return 1;
}

void CContentMgr::CancelCurrentItem() {
  if (m_currentKey == -1) return;
  // The worker stops its copy at the next chunk and removes the working
  // files itself; only the engine is stopped from here (its thread).
  m_cancelItem = true;
  cancelRequested.store(1);
  if (m_converting && m_pConvert != nullptr && FAILED(m_pConvert->Stop())) {
    // No STOPPED will come: let the worker go on.
    m_converting = false;
    m_armed = false;
    m_convertSucceeded = 0;
    SetEvent(m_hConvertDone);
  }
}

void CContentMgr::HandleCopyRoute() {
  m_current.needsConversion = 0;
  if (m_current.isMovie == 0 && !PreparePhoto()) {
    SetStatus(JobText_MainCanntWrite, true);
    SetProgressBarPos(DoneCount() * 100);
  } else if (!FinishCopyResult(CopyContent(), false)) {
    return;
  }
  SignalEvent(1);
  m_currentKey = -1;
}

bool CContentMgr::FinishCopyResult(int result, bool postStatus) {
  if (result == kItemEndJob) {
    EndJobEarly();
    return false;
  }
  if (result == kItemWritten) {
    ++m_writtenCount;
    DeleteWorkingFiles();
  } else {
    DeleteWorkingFiles();
    SetStatus(JobText_MainCanntWrite, postStatus);
  }
  SetProgressBarPos(DoneCount() * 100);
  return true;
}

void CContentMgr::EndJobEarly() {
  DeleteWorkingFiles();
  ClearQueue();
  RequestStop();
  EnableDriveBox(true);
  m_currentKey = -1;
}

bool CContentMgr::PreparePhoto() {
  // Only the JPEG family is turned.
  if (((m_current.declaredType >> 8) & 0xFFu) != 1u) return true;
  ZuString target;
  switch (TurnPhotoUpright(m_current.sourcePath, Text(JobText_MainTitle).c_str(), &target)) {
    case UprightResult::kAlreadyUpright: m_current.needsConversion = 0; return true;
    case UprightResult::kWritten:
      m_current.processedPath = target;
      m_current.needsConversion = 1;
      return true;
    default: return false;
  }
}

int CContentMgr::CopyContent() {
  if (m_pTransport == nullptr || !m_pTransport->CheckDevice()) {
    m_driveMissing = 1;
    return kItemEndJob;
  }
  const ZuString source = m_current.needsConversion != 0 ? m_current.processedPath : m_current.sourcePath;
  const int kind = ClassifySource(source);
  if (kind == 2) return kItemNotWritten;
  if (!m_pTransport->HasEnoughSpace(source.GetString())) {
    m_noSpace = 1;
    if (m_writtenCount > 0) {
      MessageBoxW(m_hWndMain, Text(JobText_DiaNoSpace).c_str(), Text(JobText_MainTitle).c_str(), MB_ICONEXCLAMATION);
    }
    return kItemEndJob;
  }
  if (m_current.sourcePath.ReverseFind(u'/') < 0) return kItemNotWritten;
  // The name as FAT can hold it; a movie the engine takes goes as ".avi".
  ZuString name = MakeDeviceFileName(ZuPathGetFileName(m_current.sourcePath));
  if (kind == 1) name = ZuPathChangeExtension(name, u"avi");

  m_subfolderText = u"QVL/";
  if (!BuildDeviceSubfolder(kind)) return kItemNotWritten;
  HRESULT hr = m_pTransport->CreateFolder(&m_deviceFolder, &m_createdFolder);
  if (FAILED(hr)) {
    if (hr == kDeviceBusy) {
      m_deviceBusy = 1;
      return kItemEndJob;
    }
    return kItemNotWritten;
  }
  Log("CContentMgr::CopyContent", "before rename");
  const bool withThumbnail = m_current.isMovie != 0 && !m_current.thumbnailPath.IsEmpty();
  if (!ChooseTargetName(name, withThumbnail)) return kItemNotWritten;
  const bool movie = m_current.isMovie != 0;
  if (movie) {
    ShowWritingProgress(0);
  } else {
    ShowWritingCount();
  }
  m_lastCopyPercent = -1;
  const int found = FindIdenticalOnDevice(m_targetPath, source);
  if (found == kNameGiveUp) return kItemNotWritten;
  if (found == kNameIdentical) {
    if (movie) {
      ShowWritingProgress(100);
    } else {
      ShowWritingCount();
    }
    return kItemWritten;
  }
  Log("CContentMgr::CopyContent", "after rename");
  Log("CContentMgr::CopyContent", "before copy this content");
  cancelRequested.store(0);
  if (m_cancelItem) return kItemNotWritten;
  const auto start = std::chrono::steady_clock::now();
  m_copyTicks = 0;
  hr = m_pTransport->CopyFile(&m_targetPath, &source);
  Log("CContentMgr::CopyContent", "after copy this content");
  if (FAILED(hr)) {
    if (hr == kDeviceBusy) {
      m_deviceBusy = 1;
      return kItemEndJob;
    }
    // A drive pulled out under the copy ends the job as a missing drive
    // does, rather than failing every item left one by one.
    if (!m_pTransport->CheckDevice()) {
      m_driveMissing = 1;
      return kItemEndJob;
    }
    return kItemNotWritten;
  }
  m_copyTicks = MsSince(start);
  if (withThumbnail) {
    // The name was chosen free for the thumbnail too, so nothing on the
    // device is replaced by it.
    const ZuString thumbnail = ZuPathGetFolder(m_targetPath) + ZuPathGetFileTitle(m_targetPath) + u".JPG";
    m_pTransport->SetProgressObserver(nullptr);
    const HRESULT t = m_pTransport->CopyFile(&thumbnail, &m_current.thumbnailPath);
    m_pTransport->SetProgressObserver(this);
    if (FAILED(t)) Log("CContentMgr::CopyContent", "the thumbnail was not written");
  }
  return kItemWritten;
}

int CContentMgr::FindIdenticalOnDevice(ZuString& target, const ZuString& source) {
  if (target.IsEmpty() || source.IsEmpty()) return kNameGiveUp;
  // The limit is the frame's: a path from the drive's root, counted as
  // behind a drive letter's three units.
  int64_t length = target.GetLength();
  const ZuString root = m_pApp != nullptr ? m_pApp->DriveRoot() : ZuString();
  if (!root.IsEmpty() && target.Left(root.GetLength()) == root) length = length - root.GetLength() + 3;
  if (length > 255) return kNameGiveUp;
  ZuString folder, title, extension;
  ZuPathSplit(target, &folder, &title, &extension);
  int kind = 0;
  if (m_pTransport != nullptr) m_pTransport->GetKind(&kind);
  ZuString candidate = target;
  for (int n = 1, tries = 0;; ++n) {
    if (m_pTransport == nullptr || !m_pTransport->CheckDevice() || !m_pTransport->FileExists(&candidate)) {
      target = candidate;
      return kNameFree;
    }
    if (kind == 1) {
      // A portable device's file is compared on a local copy. One that
      // cannot be fetched counts as other content: the next name is tried
      // rather than the item reported written without a copy.
      ZuString local;
      m_pTransport->SetProgressObserver(nullptr);
      const bool fetched = FetchDeviceFile(m_pTransport, ZuPathGetFileName(candidate), &local);
      m_pTransport->SetProgressObserver(this);
      const bool same = fetched && ZuFileOperation::IsFile(local) && IsSameContent(local, source);
      if (fetched && !local.IsEmpty() && ZuFileOperation::IsFile(local) &&
          ZuFileOperation::Delete(local, false) != ZU_OK) {
        Log("CContentMgr::FindIdenticalOnDevice", "a fetched copy stays");
      }
      if (same) return kNameIdentical;
    } else if (IsSameContent(candidate, source)) {
      return kNameIdentical;
    }
    ZuString base = title;
    if (!AppendCopyCounter(base, n)) return kNameGiveUp;
    candidate = folder + base + extension;
    if (++tries >= 10000) return kNameGiveUp;
  }
}

bool CContentMgr::MakeMovieThumbnail(ContentItem& item) {
  ZuString path;
  if (MakeJpegThumbnail(item.sourcePath, item.wide, &path) && !path.IsEmpty()) {
    item.thumbnailPath = path;
    return true;
  }
  item.thumbnailPath = u"";
  return false;
}

void CContentMgr::DeleteWorkingFiles() {
  ContentItem& item = m_current;
  const auto remove = [&](ZuString& path) {
    // Never the user's own file.
    if (path.IsEmpty() || path == item.sourcePath || !ZuFileOperation::IsFile(path)) return;
    if (ZuFileOperation::Delete(path, false) != ZU_OK) Log("CContentMgr::DeleteWorkingFiles", "a file stays");
  };
  if (item.needsConversion != 0) remove(item.processedPath);
  if (item.isMovie != 0) remove(item.thumbnailPath);
}

int CContentMgr::ClassifySource(const ZuString& path) {
  if (path.IsEmpty() || !ZuFileOperation::IsFile(path)) return 2;
  return m_current.isMovie != 0 && IsSupportedMovieFile(path) ? 1 : 0;
}

bool CContentMgr::IsSameContent(const ZuString& deviceFile, const ZuString& source) {
  if (deviceFile.IsEmpty() || source.IsEmpty()) return false;
  // A folder of that name holds no content to compare.
  if (!ZuFileOperation::IsFile(deviceFile)) return false;
  return m_current.isMovie == 0 ? IsImageInfoEqualByMS(deviceFile, source) : IsMovieInfoEqual(deviceFile, source);
}
