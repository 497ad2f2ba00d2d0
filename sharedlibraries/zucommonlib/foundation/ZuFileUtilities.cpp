// Folder creation, unique files, probes and the two-way copy and move.
#include <ZuFile.h>
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/file.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Name searches give up after this many taken names rather than run on
// through billions of candidates.
constexpr uint32_t kMaxNameAttempts = 100000;

std::string Native(const ZuString& path) {
  return win32::PathToNative(std::u16string_view(path.GetString(), static_cast<size_t>(path.GetLength())));
}

}  // namespace

// Gives -1 for a null path or when the information cannot be read, which keeps failure apart from
// an empty file's 0.
int64_t ZuGetFileSize(const char16_t* path) {
  if (path == nullptr) return -1;
  ZuFile file{ZuString(path)};
  uint64_t size = 0;
  if (file.GetInfo(nullptr, nullptr, nullptr, &size) != ZU_OK) return -1;
  return static_cast<int64_t>(size);
}

namespace ZuFileOperation {

ZuResult CreateNewFile(const ZuString& path) {
  // O_CREAT with O_EXCL makes the existence test and the creation one step, so two callers cannot
  // both succeed with the same name. IsDirectoryWritable and CreateUniqueTempFile depend on this.
  const int fd = ::open(Native(path).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
  if (fd >= 0) {
    ::close(fd);
    return ZU_OK;
  }
  switch (errno) {
    case EACCES: return ZU_E_ACCESS_DENIED;
    case EEXIST: return ZU_E_ALREADY_EXISTS;
    case EINVAL: return ZU_E_INVALID_ARG;
    case EMFILE: return ZU_E_TOO_MANY_OPEN_FILES;
    default: return ZU_E_FILE;
  }
}

ZuResult Delete(const ZuString& path, bool toRecycleBin) { return toRecycleBin ? RecycleFile(path) : DeleteFile(path); }

// Tries one numbered name after another and really creates the file, which claims the name. An
// error other than a taken name ends the search and gives an empty string.
ZuString CreateUniqueTempFile(const ZuString& folder) {
  ZuString path;
  for (uint32_t n = 0; n < kMaxNameAttempts; ++n) {
    ZuString name;
    name.Format(u"%s%d%s%s", u"", static_cast<int32_t>(n), u"", u".temp");
    path = ZuPathCombine(folder, name);
    ZuResult result = CreateNewFile(path);
    // Creation can fail with another error although a file of that name is there; this still
    // counts as taken, and the search goes on.
    if (result != ZU_OK && IsFile(path)) result = ZU_E_ALREADY_EXISTS;
    if (result != ZU_E_ALREADY_EXISTS) break;
  }
  return IsFile(path) ? path : ZuString();
}

// Creates one level only; a missing parent gives ZU_E_PATH_NOT_FOUND.
ZuResult CreateDirectory(const ZuString& path) {
  if (::mkdir(Native(path).c_str(), 0777) == 0) return ZU_OK;
  switch (errno) {
    case EEXIST: return ZU_E_ALREADY_EXISTS;
    case ENOENT: return ZU_E_PATH_NOT_FOUND;
    case EROFS:
    case EACCES: return ZU_E_ACCESS_DENIED;
    // For other errors the parent decides: if it is a directory, the last name must be at fault,
    // otherwise the way to it is.
    default: return IsDirectory(ZuPathGetFolder(path)) ? ZU_E_BAD_PATH : ZU_E_PATH_NOT_FOUND;
  }
}

// A start at or past the end gives -1, so the loop in CreateDirectoryTree also ends cleanly after
// a trailing slash.
int32_t FindSeparator(const ZuString& path, int32_t start) {
  if (start < 0 || start >= path.GetLength()) return -1;
  for (int32_t i = start; i < path.GetLength(); ++i) {
    if (path.GetAt(i) == u'/') return i;
  }
  return -1;
}

// Takes absolute paths only and creates the levels from the top. "/a/b/c" has slashes at 2 and 4
// after the leading one, so "/a", "/a/b" and then the full path are created. Parents that exist
// are accepted, but an existing full path returns ZU_E_ALREADY_EXISTS. After a failure, the levels
// already made remain.
ZuResult CreateDirectoryTree(const ZuString& path) {
  if (path.IsEmpty() || path.GetAt(0) != u'/') return ZU_E_BAD_PATH;
  for (int32_t at = FindSeparator(path, 1); at >= 0; at = FindSeparator(path, at + 1)) {
    const ZuResult result = CreateDirectory(path.Left(at));
    if (result != ZU_OK && result != ZU_E_ALREADY_EXISTS) return result;
  }
  return CreateDirectory(path);
}

// The attributes rule out the plain cases; opening for read and write then shows whether access is
// really granted. The content is not touched.
bool IsWritableFile(const ZuString& path) {
  bool isDirectory = false;
  if (!Exists(path, &isDirectory) || isDirectory || IsReadOnly(path)) return false;
  // Opened as it is: a file that vanished in between is not created again.
  HANDLE file = CreateFileW(path.GetString(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  return CloseHandle(file) != FALSE;
}

// Finds out by creating a small file, named ".00000000.tmp", then ".00000001.tmp" and so on while
// names are taken.
bool IsDirectoryWritable(const ZuString& folder) {
  if (!IsDirectory(folder)) return false;
  for (uint32_t n = 0; n < kMaxNameAttempts; ++n) {
    char name[32];
    std::snprintf(name, sizeof(name), ".%08x.tmp", n);
    const ZuString probe = ZuPathCombine(folder, ZuString(ZuStringA(name)));
    const ZuResult result = CreateNewFile(probe);
    if (result == ZU_OK) {
      // The answer stands even if the probe cannot be removed again.
      static_cast<void>(DeleteFile(probe));
      return true;
    }
    // Only a taken name is worth another try; any other error is taken to mean that the folder
    // refuses new files.
    if (result != ZU_E_ALREADY_EXISTS) return false;
    if (IsWritableFile(probe)) return true;  // someone's probe: left alone
  }
  return false;
}

namespace {

// Through the shell into the destination's folder under the source's name,
// then renamed; a failed rename removes the copy or moves the file back.
ZuResult TransferViaShell(const ZuString& source, const ZuString& destination, bool move) {
  const ZuString folder = ZuPathGetFolder(destination);
  const std::vector<ZuString> list{source};
  // The shell is given a folder, not a file name. Copying /a/x.txt to /b/y.txt therefore first
  // produces /b/x.txt, which is renamed to /b/y.txt below.
  const ZuResult landedResult = move ? ShellMoveList(list, folder) : ShellCopyList(list, folder);
  if (landedResult != ZU_OK) return landedResult;
  // Compared exactly, so a name that differs only in case still goes through the rename.
  if (ZuPathGetFileName(destination) == ZuPathGetFileName(source)) return ZU_OK;
  const ZuString landed = ZuPathCombine(folder, ZuPathGetFileName(source));
  const ZuResult renamed = MoveFileWithProgress(landed, destination, nullptr);
  if (renamed != ZU_OK) {
    // Undone as far as it goes; the caller hears of the failed rename either way.
    if (move) {
      static_cast<void>(MoveFileWithProgress(landed, source, nullptr));
    } else {
      static_cast<void>(RecycleFile(landed));
    }
  }
  return renamed;
}

}  // namespace

// The observer is used only on the direct route; a transfer through the shell does not report to
// it.
ZuResult CopyFile(const ZuString& source, const ZuString& destination, bool viaShell,
                  IZuFileOpProgressObserver* observer) {
  return viaShell ? TransferViaShell(source, destination, false) : CopyFileWithProgress(source, destination, observer);
}

ZuResult MoveFile(const ZuString& source, const ZuString& destination, bool viaShell,
                  IZuFileOpProgressObserver* observer) {
  return viaShell ? TransferViaShell(source, destination, true) : MoveFileWithProgress(source, destination, observer);
}

}  // namespace ZuFileOperation
