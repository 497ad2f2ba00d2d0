/*
 * Copies and moves files so that the target name never shows a half-written file. The copy calls
 * and cross-device moves meet in CopyRegularFile: it writes to a temporary beside the target,
 * flushes it, then gives it the final name, so a failure or cancel before that leaves an old
 * target untouched. Move tries a rename first and copies only when the two paths lie on different
 * devices and the caller allows it. The progress routine and the cancel flag are consulted between
 * chunks. Folders already swept of leftovers are remembered for the life of the process.
 */
#include <win32/copyfile.h>
#include <win32/unicode.h>

#include "file_object.h"
#include "../temp_owner.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

constexpr size_t kChunk = 1u << 20;

struct CopyRequest {
  LPPROGRESS_ROUTINE routine = nullptr;
  LPVOID data = nullptr;
  LPBOOL cancel = nullptr;
  bool failIfExists = false;
};

// A descriptor closed at the end of the scope.
struct Fd {
  // -1 means nothing to close; code that closes early must put it back to -1.
  int value = -1;
  ~Fd() {
    if (value >= 0) ::close(value);
  }
};

std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Device errors while copying count as a medium that is not ready (a drive
// pulled out during the copy).
DWORD CopyError(int err, const std::string& path) {
  if (err == EIO || err == ENODEV || err == ENXIO || err == ENOMEDIUM) return ERROR_NOT_READY;
  return Win32ErrorFromErrnoAtPath(err, path.c_str());
}

// A rename is durable only once the folder holding the name is flushed too. A failure here is not
// reported, because the file is already in place.
void SyncFolder(const std::string& path) {
  Fd folder;
  folder.value = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder.value >= 0) ::fsync(folder.value);
}

// The flag may be set from another thread during the copy, hence the atomic load; a null pointer
// means the caller cannot cancel.
bool Cancelled(LPBOOL cancel) { return cancel != nullptr && __atomic_load_n(cancel, __ATOMIC_ACQUIRE) != 0; }

// A copy in progress: ".<name>.~rv<owner>.<random>.part" beside its target.
bool IsCopyTemporary(std::string_view name) {
  return name.size() > 6 && name.front() == '.' && name.substr(name.size() - 5) == ".part";
}

// The first copy into a folder in this process clears what copies that died
// half way left there. Once per folder: a folder of many files is not read
// again for every file copied into it.
void RemoveAbandonedCopies(const std::string& folder) {
  static std::mutex lock;
  // Never freed, so a copy still running while the process exits does not meet a destroyed set.
  static std::set<std::string>* swept = new std::set<std::string>;
  {
    std::lock_guard<std::mutex> guard(lock);
    // insert reports false when the folder was there already. The lock covers only this test, so
    // reading a large folder does not hold up copies into others.
    if (!swept->insert(folder).second) return;
  }
  RemoveAbandonedTemporaries(folder, IsCopyTemporary);
}

// Creates a hidden, unique temporary file in the destination's folder.
int CreateTemporary(const std::string& destination, std::string* tempPath) {
  std::string name = NameOf(destination);
  if (name.size() > 160) {
    // Leaves 95 bytes of the usual limit of 255 for the leading dot, the owner and the 14-byte
    // suffix. If byte 160 lies inside a UTF-8 character, the cut moves back to where that
    // character begins.
    size_t cut = 160;
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;  // whole characters only
    name.resize(cut);
  }
  const std::string folder = FolderOf(destination);
  RemoveAbandonedCopies(folder);
  const std::string owner = std::string(kTempOwnerMarker) + TempOwnerTag();
  std::random_device random;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof(suffix), ".%08x.part", static_cast<unsigned>(random()));
    *tempPath = (folder == "/" ? "" : folder) + "/." + name + owner + suffix;
    // O_EXCL guarantees a new file; a clash draws another random number, and any other error ends
    // the search. Mode 0600 keeps the contents private until the source's permissions are put on
    // at the end.
    const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Copies one chunk; returns bytes copied (0 at the end) or -1 with errno.
ssize_t CopyChunk(int in, int out, std::vector<char>* buffer, bool* useRange) {
  if (*useRange) {
    // Null offsets make the kernel use and advance both file positions, so the read and write loop
    // below can take over at the point reached.
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kChunk, 0);
    if (n >= 0) return n;
    // These errors mean that the range copy cannot be used for this pair of files; useRange then
    // stays false for the rest of the copy. Others are real failures.
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM) return -1;
    *useRange = false;
  }
  if (buffer->empty()) buffer->resize(kChunk);
  ssize_t n;
  do {
    n = ::read(in, buffer->data(), buffer->size());
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return n;
  ssize_t done = 0;
  while (done < n) {
    const ssize_t w = ::write(out, buffer->data() + done, static_cast<size_t>(n - done));
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (w == 0) {
      errno = ENOSPC;
      return -1;
    }
    done += w;
  }
  return n;
}

enum class Report { Go, Abort, Quiet };

Report CallRoutine(const CopyRequest& request, uint64_t total, uint64_t done, DWORD reason) {
  if (request.routine == nullptr) return Report::Go;
  LARGE_INTEGER size;
  size.QuadPart = static_cast<LONGLONG>(total);
  LARGE_INTEGER transferred;
  transferred.QuadPart = static_cast<LONGLONG>(done);
  const DWORD reply = request.routine(size, transferred, size, transferred, 1, reason, nullptr, nullptr, request.data);
  if (reply == PROGRESS_CANCEL || reply == PROGRESS_STOP) return Report::Abort;
  if (reply == PROGRESS_QUIET) return Report::Quiet;
  return Report::Go;
}

bool Exists(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

}  // namespace

// The copy engine shared by CopyFileExW, the moves and the shell operations.
bool CopyRegularFile(const std::string& source, const std::string& destination, LPPROGRESS_ROUTINE routine, LPVOID data,
                     LPBOOL cancel, bool failIfExists) {
  CopyRequest request;
  request.routine = routine;
  request.data = data;
  request.cancel = cancel;
  request.failIfExists = failIfExists;

  Fd in;
  // O_NONBLOCK keeps the open from waiting on a FIFO without a writer. The type is checked on the
  // open descriptor, then the flag is cleared.
  in.value = ::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (in.value < 0) return FailAtPath(errno, source);
  struct stat sourceStat {};
  if (::fstat(in.value, &sourceStat) != 0) return FailAtPath(errno, source);
  if (!S_ISREG(sourceStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  ::fcntl(in.value, F_SETFL, ::fcntl(in.value, F_GETFL) & ~O_NONBLOCK);

  struct stat destinationStat {};
  if (::stat(destination.c_str(), &destinationStat) == 0) {
    if (request.failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(destinationStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
    if (destinationStat.st_dev == sourceStat.st_dev && destinationStat.st_ino == sourceStat.st_ino)
      return Fail(ERROR_SHARING_VIOLATION);
  } else if (request.failIfExists && Exists(destination, &destinationStat)) {
    return Fail(ERROR_FILE_EXISTS);  // a dangling link holds the name
  }
  if (Cancelled(request.cancel)) return Fail(ERROR_REQUEST_ABORTED);

  std::string temp;
  Fd out;
  out.value = CreateTemporary(destination, &temp);
  if (out.value < 0) return FailAtPath(errno, destination);
  // From here on every failure removes the temporary, and only it.
  auto abandon = [&](DWORD error) {
    ::unlink(temp.c_str());
    SetLastError(error);
    return false;
  };

  const uint64_t total = static_cast<uint64_t>(sourceStat.st_size);
  uint64_t done = 0;
  bool quiet = false;
  // The routine hears of the copy before the first byte; an empty file brings no further call.
  Report report = CallRoutine(request, total, 0, CALLBACK_STREAM_SWITCH);
  if (report == Report::Abort) return abandon(ERROR_REQUEST_ABORTED);
  quiet = report == Report::Quiet;

  std::vector<char> buffer;
  bool useRange = true;
  for (;;) {
    if (Cancelled(request.cancel)) return abandon(ERROR_REQUEST_ABORTED);
    const ssize_t n = CopyChunk(in.value, out.value, &buffer, &useRange);
    if (n < 0) return abandon(CopyError(errno, destination));
    if (n == 0) break;
    done += static_cast<uint64_t>(n);
    if (!quiet) {
      // A source that grows during the copy would make done exceed the size taken at the start:
      // 150 bytes copied of an expected 100 are reported as 150 of 150.
      report = CallRoutine(request, std::max(total, done), done, CALLBACK_CHUNK_FINISHED);
      if (report == Report::Abort) return abandon(ERROR_REQUEST_ABORTED);
      quiet = report == Report::Quiet;
    }
  }
  if (Cancelled(request.cancel)) return abandon(ERROR_REQUEST_ABORTED);

  ::fchmod(out.value, sourceStat.st_mode & 0777);
  // Times go on after the last write, which would otherwise set a new write time.
  const struct timespec times[2] = {sourceStat.st_atim, sourceStat.st_mtim};
  ::futimens(out.value, times);
  // Data must be on disk before the rename, or a crash could leave the final name on an incomplete
  // file.
  if (::fsync(out.value) != 0) return abandon(CopyError(errno, destination));
  if (::close(out.value) != 0) {
    // Linux releases the descriptor even when close fails, so Fd must not close the number again.
    out.value = -1;
    return abandon(CopyError(errno, destination));
  }
  out.value = -1;

  if (request.failIfExists) {
    // The target may have appeared since the check at the start; this rename fails instead of
    // replacing it.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return abandon(ERROR_FILE_EXISTS);
      if (errno != EINVAL && errno != ENOSYS) return abandon(CopyError(errno, destination));
      // No atomic no-replace rename on this file system: a link refuses an
      // existing name as well.
      if (::link(temp.c_str(), destination.c_str()) != 0) {
        if (errno == EEXIST) return abandon(ERROR_FILE_EXISTS);
        struct stat st {};
        // Hard links may be unsupported too; since rename would replace an existing name, it is
        // looked for first.
        if (Exists(destination, &st)) return abandon(ERROR_FILE_EXISTS);
        if (::rename(temp.c_str(), destination.c_str()) != 0) return abandon(CopyError(errno, destination));
      } else {
        ::unlink(temp.c_str());
      }
    }
  } else if (::rename(temp.c_str(), destination.c_str()) != 0) {
    return abandon(CopyError(errno, destination));
  }
  SyncFolder(destination);
  return true;
}

namespace {

bool SameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Shared by the MoveFile calls. Within one device only the name changes; lstat is used so that a
// link is moved itself, not its target.
[[nodiscard]] BOOL Move(LPCWSTR from, LPCWSTR to, LPPROGRESS_ROUTINE routine, LPVOID data, DWORD flags) {
  std::string source;
  std::string destination;
  if (!NativePathOf(from, &source) || !NativePathOf(to, &destination)) return FALSE;
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return Fail(ERROR_INVALID_PARAMETER);
  struct stat sourceStat {};
  if (::lstat(source.c_str(), &sourceStat) != 0) return FailAtPath(errno, source);
  const bool replace = (flags & MOVEFILE_REPLACE_EXISTING) != 0;

  struct stat destinationStat {};
  const bool destinationExists = ::lstat(destination.c_str(), &destinationStat) == 0;
  if (destinationExists && !SameFile(sourceStat, destinationStat)) {
    if (!replace) return Fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(destinationStat.st_mode)) return Fail(ERROR_ACCESS_DENIED);
  }

  int rc;
  if (replace) {
    rc = ::rename(source.c_str(), destination.c_str());
  } else {
    rc = ::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, destination.c_str(), RENAME_NOREPLACE);
    // Link and unlink stand in for the no-replace rename, as link also refuses an existing name.
    // Directories are left out because they cannot be hard linked.
    if (rc != 0 && (errno == EINVAL || errno == ENOSYS) && !S_ISDIR(sourceStat.st_mode)) {
      rc = ::link(source.c_str(), destination.c_str());
      if (rc == 0) ::unlink(source.c_str());
    }
  }
  if (rc == 0) {
    if (flags & MOVEFILE_WRITE_THROUGH) SyncFolder(destination);
    return TRUE;
  }
  if (errno == EEXIST || errno == ENOTEMPTY) return Fail(ERROR_ALREADY_EXISTS);
  // The source was found above, so ENOENT here points to the destination's folder.
  if (errno != EXDEV) return FailAtPath(errno, errno == ENOENT ? destination : source);

  // On EXDEV only a regular file can be carried over by copying; folders and links are refused.
  if (!(flags & MOVEFILE_COPY_ALLOWED) || !S_ISREG(sourceStat.st_mode)) return Fail(ERROR_NOT_SAME_DEVICE);
  if (!CopyRegularFile(source, destination, routine, data, nullptr, !replace)) return FALSE;
  if (::unlink(source.c_str()) != 0) return FailAtPath(errno, source);  // both stay: nothing is lost
  return TRUE;
}

}  // namespace
}  // namespace win32

BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists) {
  return CopyFileExW(lpExistingFileName, lpNewFileName, nullptr, nullptr, nullptr,
                     bFailIfExists ? COPY_FILE_FAIL_IF_EXISTS : 0);
}

BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine, LPVOID lpData,
                 LPBOOL pbCancel, DWORD dwCopyFlags) {
  std::string source;
  std::string destination;
  if (!win32::NativePathOf(lpExistingFileName, &source) || !win32::NativePathOf(lpNewFileName, &destination))
    return FALSE;
  return win32::CopyRegularFile(source, destination, lpProgressRoutine, lpData, pbCancel,
                                (dwCopyFlags & COPY_FILE_FAIL_IF_EXISTS) != 0)
             ? TRUE
             : FALSE;
}

BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName) {
  // COPY_ALLOWED without REPLACE_EXISTING: the move may cross devices but refuses an existing
  // target.
  return win32::Move(lpExistingFileName, lpNewFileName, nullptr, nullptr, MOVEFILE_COPY_ALLOWED);
}

BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags) {
  return win32::Move(lpExistingFileName, lpNewFileName, nullptr, nullptr, dwFlags);
}

BOOL MoveFileWithProgressW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                           LPVOID lpData, DWORD dwFlags) {
  return win32::Move(lpExistingFileName, lpNewFileName, lpProgressRoutine, lpData, dwFlags);
}
