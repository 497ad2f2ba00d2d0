// Copy, move and delete of single files.
#include <ZuFileOperation.h>

#include <win32/copyfile.h>
#include <win32/file.h>

#include <chrono>
#include <thread>

// CancelFlagOf hands the atomic out as a plain BOOL, which works only if the atomic is exactly
// that size and carries no lock of its own.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(BOOL) && std::atomic<uint32_t>::is_always_lock_free,
              "the cancel flag is read by the platform copy as its BOOL");

namespace ZuFileOperation {
namespace {

// Points into the observer itself, so the observer has to outlive the copy. Setting the flag from
// another thread stops a copy that is under way.
LPBOOL CancelFlagOf(IZuFileOpProgressObserver* observer) {
  return reinterpret_cast<LPBOOL>(&observer->cancelRequested);
}

void Report(IZuFileOpProgressObserver* observer, double percent) {
  observer->percent = percent;
  observer->OnFileOpProgress(percent);  // the explicit reports cannot cancel
}

}  // namespace

DWORD CALLBACK ProgressRoutine(LARGE_INTEGER totalSize, LARGE_INTEGER transferred, LARGE_INTEGER, LARGE_INTEGER, DWORD,
                               DWORD, HANDLE, HANDLE, LPVOID data) {
  auto* observer = static_cast<IZuFileOpProgressObserver*>(data);
  // An empty file would mean a division by zero; TransferWithProgressNT reports 0 and 100 percent
  // for it instead.
  if (observer == nullptr || totalSize.QuadPart == 0) return PROGRESS_CONTINUE;
  const double percent = static_cast<double>(transferred.QuadPart) / static_cast<double>(totalSize.QuadPart) * 100.0;
  observer->percent = percent;
  // True from the observer means cancel, false means go on.
  if (!observer->OnFileOpProgress(percent)) return PROGRESS_CONTINUE;
  // Only a cancel is stored: a "go on" must not wipe out a cancel the owner
  // set from another thread.
  observer->cancelRequested.store(1);
  return PROGRESS_CANCEL;
}

ZuResult TransferWithProgressNT(const ZuString& source, const ZuString& destination,
                                IZuFileOpProgressObserver* observer, bool move) {
  // Read before the transfer, because after a move the source is no longer there to be measured.
  const int64_t size = ZuGetFileSize(source.GetString());
  if (observer && size == 0) Report(observer, 0.0);
  LPPROGRESS_ROUTINE routine = observer ? ProgressRoutine : nullptr;
  BOOL ok;
  if (move) {
    // Unlike the copy, this call takes no cancel flag, so a move is cancelled only through the
    // answer of ProgressRoutine.
    ok = MoveFileWithProgressW(source.GetString(), destination.GetString(), routine, observer,
                               MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED);
  } else {
    ok = CopyFileExW(source.GetString(), destination.GetString(), routine, observer,
                     observer ? CancelFlagOf(observer) : nullptr, 0);
  }
  // Saved before the report below, which runs the observer's code and could change the last error.
  const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  if (observer && size == 0) Report(observer, 100.0);
  // A completed copy or move stands; a cancelled one has already removed
  // what it wrote (and nothing else).
  if (ok) return ZU_OK;
  if (error == ERROR_REQUEST_ABORTED) return ZU_E_CANCELLED;
  if (error == ERROR_NOT_READY) return ZU_E_FILE_NOT_FOUND;
  const ZuResult mapped = ZuErrorFromWin32Failure(error, ZU_E_FAIL);
  // A general failure while the cancel flag is set is put down to the cancel; a more specific
  // error is still returned as it is.
  if (mapped == ZU_E_FAIL && observer && observer->cancelRequested.load() != 0) return ZU_E_CANCELLED;
  return mapped;
}

ZuResult CopyFileWithProgress(const ZuString& source, const ZuString& destination,
                              IZuFileOpProgressObserver* observer) {
  return TransferWithProgressNT(source, destination, observer, false);
}

ZuResult MoveFileWithProgress(const ZuString& source, const ZuString& destination,
                              IZuFileOpProgressObserver* observer) {
  return TransferWithProgressNT(source, destination, observer, true);
}

// Retries only while access is denied, as when another process briefly holds the file; a different
// error ends the loop. The first retry is immediate and the other nine wait 300 ms each, so a file
// that stays locked costs about 2.7 seconds. Without MOVEFILE_COPY_ALLOWED, a move to another
// volume fails.
ZuResult ReplaceMove(const char16_t* source, const char16_t* destination) {
  if (MoveFileExW(source, destination, MOVEFILE_REPLACE_EXISTING)) return ZU_OK;
  DWORD error = GetLastError();
  for (int attempt = 1; attempt <= 10 && error == ERROR_ACCESS_DENIED; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (MoveFileExW(source, destination, MOVEFILE_REPLACE_EXISTING)) return ZU_OK;
    error = GetLastError();
  }
  return ZuErrorFromWin32Failure(error, ZU_E_FAIL);
}

ZuResult TransferNoOverwrite(const ZuString& source, const ZuString& destination, bool move) {
  // The move leaves out MOVEFILE_REPLACE_EXISTING and the copy sets COPY_FILE_FAIL_IF_EXISTS, so
  // both fail if the destination exists.
  const BOOL ok =
      move ? MoveFileExW(source.GetString(), destination.GetString(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)
           : CopyFileExW(source.GetString(), destination.GetString(), nullptr, nullptr, nullptr,
                         COPY_FILE_FAIL_IF_EXISTS);
  return ok ? ZU_OK : ZuErrorFromWin32Failure(GetLastError(), ZU_E_FAIL);
}

ZuResult DeleteFile(const ZuString& path) {
  // Kept for the whole method: the read-only mark blocks DeleteFileW, so it is cleared first and
  // restored from this value if the delete fails.
  const DWORD attributes = GetFileAttributesW(path.GetString());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ZuErrorFromWin32Failure(GetLastError(), ZU_E_FILE_NOT_FOUND);
  // A mark that cannot be cleared shows in the delete's own failure.
  if (attributes & FILE_ATTRIBUTE_READONLY)
    static_cast<void>(SetFileAttributesW(path.GetString(), attributes & ~FILE_ATTRIBUTE_READONLY));
  if (DeleteFileW(path.GetString())) return ZU_OK;
  ZuResult result = ZuErrorFromWin32(GetLastError());
  // ZU_OK is in the list so that a failed delete can never be reported as a success.
  if (result == ZU_OK || result == ZU_E_FAIL || result == ZU_E_FILE) result = ZU_E_DELETE_FAILED;
  // The mark put back is a rollback: the delete's failure is the answer.
  if (attributes & FILE_ATTRIBUTE_READONLY) static_cast<void>(SetFileAttributesW(path.GetString(), attributes));
  return result;
}

ZuResult DeletePath(const ZuString& path, bool toRecycleBin, bool viaShell, IZuFileOpProgressObserver* observer) {
  // The shell route goes through DeleteList with a single item and gives the observer no progress.
  if (viaShell) return DeleteList(std::vector<ZuString>{path}, toRecycleBin, true, nullptr);
  if (observer) {
    observer->currentSource = path;
    Report(observer, 0.0);
  }
  const ZuResult result = toRecycleBin ? RecycleFile(path) : DeleteFile(path);
  if (observer) {
    // Reported and counted after a failure too, so itemsDone is the number of items tried.
    Report(observer, 100.0);
    ++observer->itemsDone;
  }
  return result;
}

ZuResult DeleteList(const std::vector<ZuString>& paths, bool toRecycleBin, bool viaShell,
                    IZuFileOpProgressObserver* observer) {
  if (viaShell) return ShellDeleteList(paths, toRecycleBin);
  if (observer) observer->itemsTotal = paths.size();
  for (const auto& path : paths) {
    // Passing false for viaShell keeps DeletePath from calling back into this function.
    const ZuResult result = DeletePath(path, toRecycleBin, false, observer);
    // The first failure ends the list: items before it stay deleted and those after it are not
    // touched.
    if (result != ZU_OK) return result;
  }
  return ZU_OK;
}

}  // namespace ZuFileOperation
