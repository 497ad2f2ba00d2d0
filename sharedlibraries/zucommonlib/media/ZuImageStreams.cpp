#include <ZuImageStreams.h>
#include <win32/error.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

namespace {

ZuResult ErrnoResult(int err, ZuResult fallback) {
  return ZuErrorFromWin32Failure(win32::SetLastErrorFromErrno(err), fallback);
}

ZuResult WriteAll(int fd, uint64_t pos, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(pos));
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) return ErrnoResult(done < 0 ? errno : ENOSPC, ZU_E_FILE);
    p += done;
    pos += static_cast<uint64_t>(done);
    n -= static_cast<size_t>(done);
  }
  return ZU_OK;
}

}  // namespace

ZuResult ZuVectorByteSink::Append(const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  try {
    bytes.insert(bytes.end(), p, p + n);
  } catch (...) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuResult ZuVectorByteSink::PatchAt(uint64_t pos, const void* data, size_t n) {
  if (pos > bytes.size() || n > bytes.size() - pos) return ZU_E_OUT_OF_RANGE;
  if (n) std::memcpy(bytes.data() + pos, data, n);
  return ZU_OK;
}

ZuFileByteSource::~ZuFileByteSource() { Close(); }

ZuResult ZuFileByteSource::Open(const std::string& nativePath, bool bWrite) {
  Close();
  const int f = ::open(nativePath.c_str(), (bWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (f < 0) return errno == EISDIR ? ZU_E_FILE_NOT_FOUND : ErrnoResult(errno, ZU_E_OPEN_FAILED);
  struct stat st {};
  if (::fstat(f, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(f);
    return ZU_E_FILE_NOT_FOUND;
  }
  fd = f;
  size = static_cast<uint64_t>(st.st_size);
  return ZU_OK;
}

void ZuFileByteSource::Close() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  size = 0;
}

ZuResult ZuFileByteSource::ReadAt(uint64_t pos, void* buffer, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  uint8_t* p = static_cast<uint8_t*>(buffer);
  while (n > 0) {
    const ssize_t done = ::pread(fd, p, n, static_cast<off_t>(pos));
    if (done < 0 && errno == EINTR) continue;
    if (done < 0) return ErrnoResult(errno, ZU_E_FILE);
    if (done == 0) return ZU_E_EOF;
    p += done;
    pos += static_cast<uint64_t>(done);
    n -= static_cast<size_t>(done);
  }
  return ZU_OK;
}

ZuResult ZuFileByteSource::WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  ZuResult r = WriteAll(fd, pos, buffer, n);
  if (r == ZU_OK && flush && ::fsync(fd) != 0) r = ErrnoResult(errno, ZU_E_FILE);
  return r;
}

ZuResult ZuFileByteSource::SetLastWriteTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                            int32_t second) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  std::tm local{};
  local.tm_year = year - 1900;
  local.tm_mon = month - 1;
  local.tm_mday = day;
  local.tm_hour = hour;
  local.tm_min = minute;
  local.tm_sec = second;
  local.tm_isdst = -1;
  const std::time_t t = std::mktime(&local);
  if (t == static_cast<std::time_t>(-1)) return ZU_E_INVALID_ARG;
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t;
  times[1].tv_nsec = 0;
  return ::futimens(fd, times) == 0 ? ZU_OK : ErrnoResult(errno, ZU_E_FILE);
}

ZuReplacementFile::~ZuReplacementFile() { Discard(); }

void ZuReplacementFile::Discard() {
  if (fd >= 0) {
    ::close(fd);
    ::unlink(tempPath.c_str());
  }
  fd = -1;
}

ZuResult ZuReplacementFile::Create(const std::string& nativeTarget) {
  Discard();
  target = nativeTarget;
  const size_t slash = target.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::random_device seed;
  std::mt19937 numbers(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%u.temp", static_cast<unsigned>(numbers() % 100000000u));
    tempPath = folder + name;
    fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      size = 0;
      error = ZU_OK;
      return ZU_OK;
    }
    if (errno != EEXIST) break;
  }
  const ZuResult r = ErrnoResult(errno, ZU_E_CREATE_FAILED);
  return r == ZU_E_FILE || r == ZU_E_FAIL ? ZU_E_CREATE_FAILED : r;
}

ZuResult ZuReplacementFile::Append(const void* data, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (error) return error;
  error = WriteAll(fd, size, data, n);
  if (!error) size += n;
  return error;
}

ZuResult ZuReplacementFile::PatchAt(uint64_t pos, const void* data, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (error) return error;
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  error = WriteAll(fd, pos, data, n);
  return error;
}

ZuResult ZuReplacementFile::Flush() {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (!error && ::fsync(fd) != 0) error = ErrnoResult(errno, ZU_E_FILE);
  return error;
}

ZuResult ZuReplacementFile::Commit() {
  ZuResult r = Flush();
  if (r) return r;
  // The new file keeps the permissions of the one it replaces.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) (void)::fchmod(fd, st.st_mode & 07777);
  else (void)::fchmod(fd, 0644);
  if (::rename(tempPath.c_str(), target.c_str()) != 0) return ErrnoResult(errno, ZU_E_MOVE_FAILED);
  ::close(fd);
  fd = -1;
  return ZU_OK;
}

std::string ZuNativePath(const ZuString& path) {
  return win32::PathToNative(std::u16string_view(path.GetString(), static_cast<size_t>(path.GetLength())));
}

bool ZuIsExistingFile(const std::string& nativePath) {
  struct stat st {};
  return ::stat(nativePath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}
