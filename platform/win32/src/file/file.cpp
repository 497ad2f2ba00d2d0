/*
 * Carries the Win32 file handle calls on POSIX descriptors. CreateFileW opens a descriptor, checks
 * what kind of file it got, enters it in the share table and puts a FileObject behind a handle;
 * the other calls on a handle find that object through LookupFile and work on its descriptor.
 * Reads, writes and SetEndOfFile use the descriptor's own file position, which the two seek calls
 * set through SeekTarget and MoveTo. Failures go to the last error, so a function whose valid
 * result can look like its failure value clears it. FILETIME values pass through the two
 * conversion functions.
 */
#include <win32/file.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

constexpr DWORD kReadAccess = GENERIC_READ | GENERIC_ALL | FILE_READ_DATA;
constexpr DWORD kWriteAccess = GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA;
constexpr int64_t kEpochDifference = 11644473600LL;  // seconds from 1601 to 1970
constexpr int64_t kTicksPerSecond = 10000000LL;

HANDLE FailHandle(int err, const std::string& path) {
  SetLastErrorFromErrnoAtPath(err, path.c_str());
  return INVALID_HANDLE_VALUE;
}

HANDLE FailHandle(DWORD error) {
  SetLastError(error);
  return INVALID_HANDLE_VALUE;
}

// Opens without following into a blocking FIFO; retries only the race of a
// name that appears or goes between the two tries of the "always" forms.
int OpenForDisposition(const std::string& path, int flags, mode_t mode, DWORD disposition, bool* existed) {
  *existed = false;
  // The bound matters for a dangling link: the plain open fails with ENOENT and the exclusive one
  // with EEXIST, every time.
  for (int attempt = 0; attempt < 16; ++attempt) {
    int fd = -1;
    switch (disposition) {
      case CREATE_NEW: return ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
      case OPEN_EXISTING:
      case TRUNCATE_EXISTING:
        // No O_TRUNC here: CreateFileW empties the file itself after the share check, so a refused
        // open loses no data.
        fd = ::open(path.c_str(), flags);
        *existed = fd >= 0;
        return fd;
      default:  // CREATE_ALWAYS, OPEN_ALWAYS
        fd = ::open(path.c_str(), flags);
        if (fd >= 0) {
          *existed = true;
          return fd;
        }
        if (errno != ENOENT) return -1;
        // O_EXCL tells a file created here from one that was there, which existed has to report.
        fd = ::open(path.c_str(), flags | O_CREAT | O_EXCL, mode);
        if (fd >= 0 || errno != EEXIST) return fd;
        break;  // created by someone else in between: open it
    }
  }
  errno = EEXIST;
  return -1;
}

}  // namespace

// Unix time 0 becomes 116444736000000000. Nanoseconds below a full tick of 100 are dropped, and
// times before 1601 become 0, as the result is unsigned.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  const int64_t ticks = (seconds + kEpochDifference) * kTicksPerSecond + nanoseconds / 100;
  const uint64_t value = ticks < 0 ? 0 : static_cast<uint64_t>(ticks);
  FILETIME ft;
  ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
  ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
  return ft;
}

// Splitting the ticks before the epoch is shifted keeps the nanoseconds from going negative: 5
// ticks give -11644473600 seconds and 500 ns.
void FileTimeToUnix(const FILETIME& fileTime, int64_t* seconds, int64_t* nanoseconds) {
  const uint64_t ticks = (static_cast<uint64_t>(fileTime.dwHighDateTime) << 32) | fileTime.dwLowDateTime;
  const int64_t whole = static_cast<int64_t>(ticks / kTicksPerSecond);
  *seconds = whole - kEpochDifference;
  *nanoseconds = static_cast<int64_t>(ticks % kTicksPerSecond) * 100;
}

}  // namespace win32

using win32::FileObject;
using win32::LookupFile;
using win32::StreamKind;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile) {
  std::string path;
  if (!win32::NativePathOf(lpFileName, &path)) return INVALID_HANDLE_VALUE;
  if (dwCreationDisposition < CREATE_NEW || dwCreationDisposition > TRUNCATE_EXISTING)
    return win32::FailHandle(ERROR_INVALID_PARAMETER);
  const bool wantRead = (dwDesiredAccess & win32::kReadAccess) != 0;
  const bool wantWrite = (dwDesiredAccess & win32::kWriteAccess) != 0;
  if (dwCreationDisposition == TRUNCATE_EXISTING && !wantWrite) return win32::FailHandle(ERROR_INVALID_PARAMETER);
  const bool creates = dwCreationDisposition == CREATE_NEW || dwCreationDisposition == CREATE_ALWAYS ||
                       dwCreationDisposition == OPEN_ALWAYS;
  // An open that wants no data and creates nothing, as for reading times, uses O_PATH, which needs
  // no read permission on the file.
  const bool pathOnly = !wantRead && !wantWrite && !creates;

  int flags = O_CLOEXEC | O_NOCTTY;
  if (pathOnly) {
    flags |= O_PATH;
  } else {
    flags |= O_NONBLOCK;  // a FIFO must not block the open; cleared below
    // A creating open without read or write access still needs a real mode and gets O_RDONLY.
    flags |= wantRead && wantWrite ? O_RDWR : (wantWrite ? O_WRONLY : O_RDONLY);
    if (dwFlagsAndAttributes & FILE_FLAG_WRITE_THROUGH) flags |= O_DSYNC;
  }
  const mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;

  bool existed = false;
  const int fd = win32::OpenForDisposition(path, flags, mode, dwCreationDisposition, &existed);
  if (fd < 0) {
    if (errno == EEXIST) return win32::FailHandle(ERROR_FILE_EXISTS);
    return win32::FailHandle(errno, path);
  }
  auto object = std::make_shared<FileObject>(fd, StreamKind::File, dwDesiredAccess, true, pathOnly);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return win32::FailHandle(errno, path);
  if (S_ISDIR(st.st_mode)) {
    // A directory opens only with backup semantics and without read or write access; other
    // non-regular files, such as FIFOs and devices, are refused below.
    if (!(dwFlagsAndAttributes & FILE_FLAG_BACKUP_SEMANTICS) || wantRead || wantWrite)
      return win32::FailHandle(ERROR_ACCESS_DENIED);
  } else if (!S_ISREG(st.st_mode)) {
    return win32::FailHandle(ERROR_ACCESS_DENIED);
  }
  if (!pathOnly) {
    // Later reads and writes expect to block; O_PATH descriptors were opened without the flag.
    const int status = ::fcntl(fd, F_GETFL);
    if (status >= 0) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  }
  if (!object->JoinShareTable(st.st_dev, st.st_ino, dwDesiredAccess, dwShareMode))
    return win32::FailHandle(ERROR_SHARING_VIOLATION);

  const bool truncate =
      existed && (dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == TRUNCATE_EXISTING);
  if (truncate && st.st_size != 0) {
    // CREATE_ALWAYS may come without write access; ftruncate would refuse such a descriptor, so
    // the path is used.
    const int rc = wantWrite ? ::ftruncate(fd, 0) : ::truncate(path.c_str(), 0);
    if (rc != 0) return win32::FailHandle(errno, path);
  }
  if (!pathOnly) {
    if (dwFlagsAndAttributes & FILE_FLAG_SEQUENTIAL_SCAN) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    } else if (dwFlagsAndAttributes & FILE_FLAG_RANDOM_ACCESS) {
      ::posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    }
  }
  // Set after the last check on the file, so an open refused above marks nothing for deletion.
  if (dwFlagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) object->SetDeleteOnClose(path);

  HANDLE handle = win32::InsertHandle(object);
  if (handle == nullptr) return INVALID_HANDLE_VALUE;
  const bool reportsExisting = dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS;
  // A successful open also sets the last error: with the two ALWAYS forms it is how a caller
  // learns that the file was there.
  SetLastError(reportsExisting && existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

// Fills the buffer as far as it can from a regular file, and takes one read from anything else.
// End of file is success with a short count: 16 bytes asked with 10 left give TRUE and 10, then
// TRUE and 0.
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = 0;
  if (lpOverlapped) return win32::Fail(ERROR_INVALID_PARAMETER);
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->CanRead()) return win32::Fail(ERROR_ACCESS_DENIED);
  if (nNumberOfBytesToRead == 0) return TRUE;
  if (lpBuffer == nullptr) return win32::Fail(ERROR_NOACCESS);
  auto* out = static_cast<char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToRead) {
    const ssize_t n = ::read(file->Fd(), out + done, nNumberOfBytesToRead - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Bytes already read have moved the file position, so they are reported even on failure.
      if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
      win32::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (n == 0) {
      // For a pipe, end of input means that the writers are gone, which is reported as an error
      // and not as a zero count.
      if (file->Kind() == StreamKind::Pipe && done == 0) return win32::Fail(ERROR_BROKEN_PIPE);
      break;
    }
    done += static_cast<DWORD>(n);
    if (file->Kind() != StreamKind::File) break;  // pipes hand over what is there
  }
  if (lpNumberOfBytesRead) *lpNumberOfBytesRead = done;
  return TRUE;
}

// Unlike ReadFile, this loops until everything is written for pipes too; on failure the count
// tells how much went out.
BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite, LPDWORD lpNumberOfBytesWritten,
               LPOVERLAPPED lpOverlapped) {
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = 0;
  if (lpOverlapped) return win32::Fail(ERROR_INVALID_PARAMETER);
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) return win32::Fail(ERROR_ACCESS_DENIED);
  if (nNumberOfBytesToWrite == 0) return TRUE;
  if (lpBuffer == nullptr) return win32::Fail(ERROR_NOACCESS);
  const auto* in = static_cast<const char*>(lpBuffer);
  DWORD done = 0;
  while (done < nNumberOfBytesToWrite) {
    const ssize_t n = ::write(file->Fd(), in + done, nNumberOfBytesToWrite - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      win32::SetLastErrorFromErrno(errno);
      return FALSE;
    }
    if (n == 0) {  // no progress: treat as a full medium rather than spin
      if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
      return win32::Fail(ERROR_DISK_FULL);
    }
    done += static_cast<DWORD>(n);
  }
  if (lpNumberOfBytesWritten) *lpNumberOfBytesWritten = done;
  return TRUE;
}

namespace {

// The target of a seek, checked; false with the last error set.
bool SeekTarget(const FileObject& file, int64_t distance, DWORD method, int64_t* target) {
  int64_t base = 0;
  if (method == FILE_BEGIN) {
    base = 0;
  } else if (method == FILE_CURRENT) {
    base = ::lseek(file.Fd(), 0, SEEK_CUR);
    if (base < 0) {
      win32::SetLastErrorFromErrno(errno == ESPIPE ? EINVAL : errno);
      return false;
    }
  } else if (method == FILE_END) {
    struct stat st {};
    if (::fstat(file.Fd(), &st) != 0) {
      win32::SetLastErrorFromErrno(errno);
      return false;
    }
    base = st.st_size;
  } else {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (__builtin_add_overflow(base, distance, target)) {
    SetLastError(distance < 0 ? ERROR_NEGATIVE_SEEK : ERROR_INVALID_PARAMETER);
    return false;
  }
  // A target before the start is refused, as with distance -20 from position 10; one beyond the
  // end is allowed.
  if (*target < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  return true;
}

bool MoveTo(const FileObject& file, int64_t target) {
  if (::lseek(file.Fd(), target, SEEK_SET) < 0) {
    win32::SetLastErrorFromErrno(errno == ESPIPE ? EINVAL : errno);
    return false;
  }
  return true;
}

}  // namespace

DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod) {
  auto file = LookupFile(hFile);
  if (!file) return INVALID_SET_FILE_POINTER;
  int64_t distance = lDistanceToMove;
  if (lpDistanceToMoveHigh) {
    // With the high part given, the two halves form one signed 64-bit distance: high -1 and low
    // -16 give -16. The low half goes through uint32_t, since sign extension would fill the upper
    // half with ones. Without a high part, the low part alone is signed.
    distance = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*lpDistanceToMoveHigh)) << 32) |
                                    static_cast<uint32_t>(lDistanceToMove));
  }
  int64_t target = 0;
  if (!SeekTarget(*file, distance, dwMoveMethod, &target)) return INVALID_SET_FILE_POINTER;
  // 0xFFFFFFFF is the failure value, so without a high part positions end at 0xFFFFFFFE. The check
  // comes before the move, so a refused seek leaves the position alone.
  if (!lpDistanceToMoveHigh && target > 0xFFFFFFFELL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_SET_FILE_POINTER;
  }
  if (!MoveTo(*file, target)) return INVALID_SET_FILE_POINTER;
  if (lpDistanceToMoveHigh) *lpDistanceToMoveHigh = static_cast<LONG>(target >> 32);
  const DWORD low = static_cast<DWORD>(target & 0xFFFFFFFF);
  // Position 0x1FFFFFFFF validly has this low half; a cleared last error lets the caller tell it
  // from a failure.
  if (low == INVALID_SET_FILE_POINTER) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                      DWORD dwMoveMethod) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  int64_t target = 0;
  if (!SeekTarget(*file, liDistanceToMove.QuadPart, dwMoveMethod, &target)) return FALSE;
  if (!MoveTo(*file, target)) return FALSE;
  if (lpNewFilePointer) lpNewFilePointer->QuadPart = target;
  return TRUE;
}

DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(hFile, &size)) return INVALID_FILE_SIZE;
  const auto value = static_cast<uint64_t>(size.QuadPart);
  if (lpFileSizeHigh) *lpFileSizeHigh = static_cast<DWORD>(value >> 32);
  const DWORD low = static_cast<DWORD>(value & 0xFFFFFFFFu);
  // As in SetFilePointer, a size whose low half equals the failure value is told apart by the last
  // error.
  if (low == INVALID_FILE_SIZE) SetLastError(ERROR_SUCCESS);
  return low;
}

BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (lpFileSize == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  struct stat st {};
  if (::fstat(file->Fd(), &st) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Only a regular file reports its length; pipes and others report 0.
  lpFileSize->QuadPart = S_ISREG(st.st_mode) ? st.st_size : 0;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE hFile) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) return win32::Fail(ERROR_ACCESS_DENIED);
  // The file will end at the current position: at 40 in a file of 100 bytes the last 60 go, at 150
  // it grows by 50 zero bytes.
  const off_t position = ::lseek(file->Fd(), 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(file->Fd(), position) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE hFile) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->CanWrite()) return win32::Fail(ERROR_ACCESS_DENIED);
  if (file->Kind() != StreamKind::File) return TRUE;  // nothing buffered in a pipe
  if (::fsync(file->Fd()) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime, LPFILETIME lpLastWriteTime) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  struct statx sx {};
  if (::statx(file->Fd(), "", AT_EMPTY_PATH, STATX_BTIME | STATX_MTIME | STATX_ATIME, &sx) != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  // Falls back on the write time where the file system keeps no birth time.
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  if (lpCreationTime) *lpCreationTime = win32::FileTimeFromUnix(birth.tv_sec, birth.tv_nsec);
  if (lpLastAccessTime) *lpLastAccessTime = win32::FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  if (lpLastWriteTime) *lpLastWriteTime = win32::FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  return TRUE;
}

namespace {

// A null pointer, zero and all ones each leave the time unchanged, by way of UTIME_OMIT.
struct timespec TimeOrOmit(const FILETIME* time) {
  struct timespec ts {};
  ts.tv_nsec = UTIME_OMIT;
  if (time == nullptr) return ts;
  const bool zero = time->dwLowDateTime == 0 && time->dwHighDateTime == 0;
  const bool keep = time->dwLowDateTime == 0xFFFFFFFFu && time->dwHighDateTime == 0xFFFFFFFFu;
  if (zero || keep) return ts;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  win32::FileTimeToUnix(*time, &seconds, &nanoseconds);
  ts.tv_sec = static_cast<time_t>(seconds);
  ts.tv_nsec = static_cast<long>(nanoseconds);
  return ts;
}

}  // namespace

BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                 const FILETIME* lpLastWriteTime) {
  auto file = LookupFile(hFile);
  if (!file) return FALSE;
  if (!file->CanWriteAttributes()) return win32::Fail(ERROR_ACCESS_DENIED);
  const struct timespec times[2] = {TimeOrOmit(lpLastAccessTime), TimeOrOmit(lpLastWriteTime)};
  int rc = 0;
  // futimens refuses an O_PATH descriptor; following its /proc/self/fd entry reaches the same open
  // file.
  if (file->PathOnly()) {
    const std::string link = "/proc/self/fd/" + std::to_string(file->Fd());
    rc = ::utimensat(AT_FDCWD, link.c_str(), times, 0);
  } else {
    rc = ::futimens(file->Fd(), times);
  }
  if (rc != 0) {
    win32::SetLastErrorFromErrno(errno);
    return FALSE;
  }
  return TRUE;
}

// Each standard stream keeps one cached handle under a lock, so repeated calls return the same
// one. If it has been closed, the lookup fails and a new handle is made.
HANDLE GetStdHandle(DWORD nStdHandle) {
  int fd = -1;
  if (nStdHandle == STD_INPUT_HANDLE) fd = 0;
  if (nStdHandle == STD_OUTPUT_HANDLE) fd = 1;
  if (nStdHandle == STD_ERROR_HANDLE) fd = 2;
  if (fd < 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return INVALID_HANDLE_VALUE;
  }
  static std::mutex lock;
  static HANDLE handles[3] = {nullptr, nullptr, nullptr};
  std::lock_guard<std::mutex> guard(lock);
  // A stale cached handle is no failure of this call, so the last error is put back to what it was
  // before the lookup.
  const DWORD savedError = GetLastError();
  if (handles[fd] != nullptr && win32::LookupHandle(handles[fd])) return handles[fd];
  SetLastError(savedError);
  struct stat st {};
  // A closed descriptor gives null, distinct from INVALID_HANDLE_VALUE for an unknown nStdHandle.
  if (::fstat(fd, &st) != 0) return nullptr;  // no such standard handle
  // The kind steers ReadFile: sockets act as pipes, so their end is ERROR_BROKEN_PIPE, while a
  // terminal, kind Other, ends with a zero count.
  const StreamKind kind = S_ISREG(st.st_mode)                              ? StreamKind::File
                          : (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode)) ? StreamKind::Pipe
                                                                           : StreamKind::Other;
  const DWORD access = fd == 0 ? GENERIC_READ : GENERIC_WRITE;
  handles[fd] = win32::InsertHandle(std::make_shared<FileObject>(fd, kind, access, false));
  return handles[fd];
}
