/*
 * Reads, writes, positions and dates a single file through a platform handle, and turns platform
 * errors into ZuResult codes. Open must succeed before Read, Write, Seek, Tell or SetSize, which
 * share the one file position kept by the handle. Size and times can also be asked for while the
 * file is closed, through a handle opened for that call alone. Dates set while the file is open
 * are only queued, and Close writes them by path once the handle is gone.
 */
#include <ZuFile.h>
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/systime.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each Read or Write call of the platform moves less than 4 GiB.
constexpr uint64_t kMaxChunk = 0x40000000u;

// Must follow the failed call directly, since another platform call in between can replace the
// last error.
ZuResult LastWin32Error() { return ZuErrorFromWin32Failure(GetLastError(), ZU_E_FAIL); }

}  // namespace

ZuResult ZuErrorFromErrno() { return ZuErrorFromErrno(errno); }

ZuResult ZuErrorFromErrno(int err) {
  switch (err) {
    // An open with O_CREAT, as in CreateIfMissing, gives ENOENT when part of the folder path is
    // missing, so it reads as a failed create.
    case ENOENT: return ZU_E_CREATE_FAILED;
    case EBADF:
    case EACCES:
    case EROFS: return ZU_E_ACCESS_DENIED;
    case EEXIST: return ZU_E_ALREADY_EXISTS;
    case ENOTDIR:
    case EISDIR:
    case ENAMETOOLONG: return ZU_E_INVALID_HANDLE;
    case EINVAL: return ZU_E_INVALID_ARG;
    case EMFILE: return ZU_E_TOO_MANY_OPEN_FILES;
    case ENOSPC: return ZU_E_DISK_FULL;
    default: return ZU_E_FILE;
  }
}

ZuFile::ZuFile() : handle(INVALID_HANDLE_VALUE), buffer(nullptr) {}

// A path that is refused leaves the file without one, and Open says so.
ZuFile::ZuFile(const ZuString& newPath) : ZuFile() { static_cast<void>(SetFilePath(newPath)); }

ZuFile::~ZuFile() {
  // A caller that wants to know whether the last data reached the disk closes
  // the file itself; a destructor has no one to tell.
  if (handle != INVALID_HANDLE_VALUE) static_cast<void>(Close());
}

ZuString ZuFile::GetDisplayName() { return ZuPathGetFileTitle(path); }

int64_t ZuFile::GetSize() {
  uint64_t size = 0;
  if (GetInfo(nullptr, nullptr, nullptr, &size) != ZU_OK) return -1;
  return static_cast<int64_t>(size);
}

ZuResult ZuFile::GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) {
  return GetInfo(creation, lastWrite, lastAccess, nullptr);
}

bool ZuFile::IsReadOnly() {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool ZuFile::IsHidden() { return ZuFileOperation::IsHidden(path); }

// Works on the open handle if there is one, otherwise on a temporary one. Null outputs are not
// asked for, and on failure a requested size is set to all ones.
ZuResult ZuFile::GetInfo(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess, uint64_t* size) {
  HANDLE file = handle;
  if (file == INVALID_HANDLE_VALUE) {
    // An access of 0 is enough to query size and times without asking for the right to read the
    // contents.
    file = CreateFileW(path.GetString(), 0, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (size) *size = static_cast<uint64_t>(-1);
      return LastWin32Error();
    }
  }
  ZuResult result = ZU_OK;
  if (size) {
    DWORD high = 0;
    const DWORD low = GetFileSize(file, &high);
    // 0xFFFFFFFF is also a genuine low half, as for a file of 4294967295 bytes, so the last error
    // has to decide.
    if (low == INVALID_FILE_SIZE && GetLastError() != ERROR_SUCCESS) {
      *size = static_cast<uint64_t>(-1);
      result = LastWin32Error();
    } else {
      *size = (static_cast<uint64_t>(high) << 32) | low;
    }
  }
  if (result == ZU_OK && (creation || lastWrite || lastAccess)) {
    FILETIME created{}, accessed{}, written{};
    if (!GetFileTime(file, creation ? &created : nullptr, lastAccess ? &accessed : nullptr,
                     lastWrite ? &written : nullptr)) {
      result = LastWin32Error();
    } else {
      if (creation) FileTimeToDateTime(&created, creation);
      if (lastWrite) FileTimeToDateTime(&written, lastWrite);
      if (lastAccess) FileTimeToDateTime(&accessed, lastAccess);
    }
  }
  // Closes the temporary handle only; the file's own handle stays open.
  if (file != handle) CloseHandle(file);
  return result;
}

// Gives local time in whole seconds; the milliseconds are dropped. When the date comes out
// invalid, out has already been changed.
ZuResult ZuFile::FileTimeToDateTime(const FILETIME* fileTime, ZuDateTime* out) {
  if (fileTime == nullptr || out == nullptr) return ZU_E_INVALID_ARG;
  FILETIME local{};
  SYSTEMTIME fields{};
  if (!FileTimeToLocalFileTime(fileTime, &local) || !FileTimeToSystemTime(&local, &fields)) return LastWin32Error();
  out->SetDateTime(fields.wYear, fields.wMonth, fields.wDay, fields.wHour, fields.wMinute, fields.wSecond);
  return out->IsValid() ? ZU_OK : ZU_E_FILE_INVALID;
}

// For a closed file the dates are written at once. For an open one they wait for Close, because
// later writes through the handle would move the last-write time again. A null or invalid date
// leaves one queued earlier in place.
ZuResult ZuFile::SetTimes(const ZuDateTime* creation, const ZuDateTime* lastWrite, const ZuDateTime* lastAccess) {
  if (handle == INVALID_HANDLE_VALUE) return SetTimesByPath(creation, lastWrite, lastAccess);
  try {
    if (creation && creation->IsValid()) pendingCreationTime = ZuSharedPtr<ZuDateTime>(new ZuDateTime(*creation));
    if (lastWrite && lastWrite->IsValid()) pendingLastWriteTime = ZuSharedPtr<ZuDateTime>(new ZuDateTime(*lastWrite));
    if (lastAccess && lastAccess->IsValid())
      pendingLastAccessTime = ZuSharedPtr<ZuDateTime>(new ZuDateTime(*lastAccess));
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuResult ZuFile::SetTimesByPath(const ZuDateTime* creation, const ZuDateTime* lastWrite, const ZuDateTime* lastAccess) {
  FILETIME created{}, written{}, accessed{};
  // Invalid dates are left out rather than written as some arbitrary time.
  const bool hasCreation = creation && creation->IsValid() && creation->ToFileTime(&created);
  const bool hasWrite = lastWrite && lastWrite->IsValid() && lastWrite->ToFileTime(&written);
  const bool hasAccess = lastAccess && lastAccess->IsValid() && lastAccess->ToFileTime(&accessed);
  HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return LastWin32Error();
  // A null pointer tells SetFileTime to leave that stamp as it is.
  const ZuResult r = SetFileTime(file, hasCreation ? &created : nullptr, hasAccess ? &accessed : nullptr,
                                 hasWrite ? &written : nullptr)
                         ? ZU_OK
                         : LastWin32Error();
  CloseHandle(file);
  return r;
}

ZuResult ZuFile::CreateIfMissing(const ZuString& newPath) {
  const std::string native = win32::PathToNative(std::u16string_view(newPath.GetString(), newPath.GetLength()));
  // There is no O_TRUNC or O_EXCL, so an existing file keeps its contents and counts as success.
  // O_NOCTTY keeps a terminal's path from becoming the controlling terminal of the process.
  const int fd = ::open(native.c_str(), O_CREAT | O_RDWR | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0666);
  if (fd < 0) return ZuErrorFromErrno();
  ::close(fd);
  return ZU_OK;
}

ZuResult ZuFile::Open(uint32_t mode, uint32_t share) {
  if (handle != INVALID_HANDLE_VALUE) return ZU_E_ALREADY_OPEN;
  // The base class sees mode and share first and can refuse them before anything is created on
  // disk.
  const ZuResult recorded = ZuAbstractFile::Open(mode, share);
  if (recorded != ZU_OK) return recorded;
  DWORD access = 0;
  DWORD disposition = 0;
  // Tested before the single modes, since a mode with both the read and the write bit would
  // otherwise stop at the read branch.
  if ((mode & ZuOpenMode_ReadWrite) == ZuOpenMode_ReadWrite) {
    const ZuResult created = CreateIfMissing(path);
    if (created != ZU_OK) return created;
    access = GENERIC_READ | GENERIC_WRITE;
    disposition = OPEN_ALWAYS;
  } else if (mode & ZuOpenMode_Read) {
    access = GENERIC_READ;
    disposition = OPEN_EXISTING;
  } else if (mode & ZuOpenMode_Write) {
    const ZuResult created = ZuFileOperation::CreateNewFile(path);
    // An existing file is fine here: TRUNCATE_EXISTING needs one and empties it.
    if (created != ZU_OK && created != ZU_E_ALREADY_EXISTS) return created;
    access = GENERIC_WRITE;
    disposition = TRUNCATE_EXISTING;
  } else {
    return ZU_E_INVALID_ARG;
  }
  DWORD flags = FILE_ATTRIBUTE_NORMAL;
  // If both hints are given, sequential wins.
  if (mode & ZuOpenMode_SequentialScan) {
    flags |= FILE_FLAG_SEQUENTIAL_SCAN;
  } else if (mode & ZuOpenMode_RandomAccess) {
    flags |= FILE_FLAG_RANDOM_ACCESS;
  }
  const DWORD shareMode = share & (FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  handle = CreateFileW(path.GetString(), access, shareMode, nullptr, disposition, flags, nullptr);
  if (handle != INVALID_HANDLE_VALUE) return ZU_OK;
  const ZuResult mapped = ZuErrorFromWin32(GetLastError());
  // A specific error is passed on; a general one is replaced by whether creating or opening
  // failed.
  if (mapped != ZU_OK && mapped != ZU_E_FAIL && mapped != ZU_E_FILE) return mapped;
  return (mode & ZuOpenMode_Write) ? ZU_E_CREATE_FAILED : ZU_E_OPEN_FAILED;
}

ZuResult ZuFile::Close() {
  if (handle == INVALID_HANDLE_VALUE) return ZU_E_NOT_OPEN;
  ZuResult result = ZU_OK;
  if (!CloseHandle(handle)) {
    // If closing fails, the queued dates are not written.
    result = LastWin32Error();
  } else if (pendingCreationTime || pendingLastWriteTime || pendingLastAccessTime) {
    handle = INVALID_HANDLE_VALUE;
    // A failure to write the dates becomes the result of Close, although the handle itself was
    // closed.
    result = SetTimesByPath(pendingCreationTime.Get(), pendingLastWriteTime.Get(), pendingLastAccessTime.Get());
  }
  handle = INVALID_HANDLE_VALUE;
  if (buffer) {
    // Released with free, so the buffer has to come from malloc or its relatives.
    std::free(buffer);
    buffer = nullptr;
  }
  return result;
}

ZuResult ZuFile::Read(void* out, uint64_t count, uint64_t* done) {
  if (out == nullptr || count == 0) return ZU_E_INVALID_ARG;
  if (handle == INVALID_HANDLE_VALUE) return ZU_E_INVALID_HANDLE;
  uint64_t total = 0;
  while (total < count) {
    // Keeps each request within a DWORD: 2.5 GiB is read as 1 GiB, 1 GiB and 0.5 GiB.
    const DWORD chunk = static_cast<DWORD>(count - total < kMaxChunk ? count - total : kMaxChunk);
    DWORD got = 0;
    if (!ReadFile(handle, static_cast<uint8_t*>(out) + total, chunk, &got, nullptr)) {
      // Reports 0 even if earlier chunks arrived, though the file position has moved past them.
      if (done) *done = 0;
      return LastWin32Error();
    }
    total += got;
    // A short chunk is taken as the end of the file. Asking for 100 bytes with 40 left gives done
    // = 40 and ZU_E_EOF.
    if (got < chunk) break;
  }
  if (done) *done = total;
  return total == count ? ZU_OK : ZU_E_EOF;
}

ZuResult ZuFile::Write(const void* in, uint64_t count, uint64_t* done) {
  if (in == nullptr || count == 0) return ZU_E_INVALID_ARG;
  if (handle == INVALID_HANDLE_VALUE) return ZU_E_INVALID_HANDLE;
  uint64_t total = 0;
  while (total < count) {
    const DWORD chunk = static_cast<DWORD>(count - total < kMaxChunk ? count - total : kMaxChunk);
    DWORD put = 0;
    // On failure done is left untouched, so the caller cannot tell from it how much was written.
    if (!WriteFile(handle, static_cast<const uint8_t*>(in) + total, chunk, &put, nullptr)) return LastWin32Error();
    total += put;
  }
  if (done) *done = total;
  return ZU_OK;
}

ZuResult ZuFile::Seek(int64_t offset, uint32_t origin) {
  if (handle == INVALID_HANDLE_VALUE) return ZU_E_INVALID_HANDLE;
  // An origin that is neither current nor end counts as the beginning.
  const DWORD method = origin == ZuSeek_Current ? FILE_CURRENT : (origin == ZuSeek_End ? FILE_END : FILE_BEGIN);
  // The offset travels in two halves: 5 GiB, 0x140000000, gives high 1 and low 0x40000000. A
  // negative offset keeps its sign in the high half.
  LONG high = static_cast<LONG>(offset >> 32);
  // INVALID_SET_FILE_POINTER can also be a valid low half, so a stale error must not be left to be
  // mistaken for a failure.
  SetLastError(ERROR_SUCCESS);
  const DWORD low = SetFilePointer(handle, static_cast<LONG>(offset & 0xFFFFFFFF), &high, method);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return LastWin32Error();
  return ZU_OK;
}

int64_t ZuFile::Tell() {
  if (handle == INVALID_HANDLE_VALUE) return -1;
  LONG high = 0;
  SetLastError(ERROR_SUCCESS);
  // A move of 0 bytes from the current position changes nothing and returns where the file stands.
  const DWORD low = SetFilePointer(handle, 0, &high, FILE_CURRENT);
  if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS) return -1;
  return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
}

ZuResult ZuFile::SetSize(uint64_t size) {
  if (handle == INVALID_HANDLE_VALUE) return ZU_E_INVALID_HANDLE;
  const int64_t old = Tell();
  // SetEndOfFile cuts or extends the file at the current position, so the position has to go there
  // first.
  ZuResult result = Seek(static_cast<int64_t>(size), ZuSeek_Begin);
  if (result != ZU_OK) return result;
  if (!SetEndOfFile(handle)) return LastWin32Error();
  // Goes back only if the old position lies inside the new size. From position 100, a size of 200
  // returns to 100, while a size of 50 leaves the position at 50.
  if (old >= 0 && static_cast<uint64_t>(old) < size) return Seek(old, ZuSeek_Begin);
  return ZU_OK;
}

ZuResult ZuFile::OpenFile(const ZuString& newPath, uint32_t mode, uint32_t share) {
  // Closes a file that is still open, which Open would otherwise refuse with ZU_E_ALREADY_OPEN.
  SetFilePath(newPath);
  return Open(mode, share);
}

ZuResult ZuFile::SetFilePath(const ZuString& newPath) {
  // Must come before the path changes: Close writes queued dates by path and would otherwise stamp
  // the new file.
  if (handle != INVALID_HANDLE_VALUE) Close();
  return SetPath(newPath);
}

ZuString ZuFile::GetFilePath() { return GetPath(); }
