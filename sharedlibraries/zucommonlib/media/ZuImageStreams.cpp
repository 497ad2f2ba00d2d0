/*
 * Byte sources and sinks for the image code: a growing vector, a POSIX file, a temporary file that
 * takes the place of its target, and a ZuAbstractFile stream. Reads and patches name their
 * position, and appends go to the end that the object counts in its own size. The replacement file
 * is used in the order Create, then writes, then Commit; without a successful Commit its
 * destructor removes the temporary file and the target stays as it was. The replacement file and
 * the stream sink remember their first write error and return it from later writes.
 */
#include <ZuImageStreams.h>
#include <win32/error.h>
#include <win32/unicode.h>

#include <algorithm>
#include <cerrno>
#include <climits>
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

// Loops because pwrite may take fewer bytes than asked: with n = 10 and 4 written, the next round
// writes 6 bytes at pos + 4. After a failure, part of the data may already be in the file.
ZuResult WriteAll(int fd, uint64_t pos, const void* data, size_t n) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  while (n > 0) {
    const ssize_t done = ::pwrite(fd, p, n, static_cast<off_t>(pos));
    if (done < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as a full disk, since trying again could loop forever.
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
    // When memory runs out, an insert at the end leaves the vector as it was.
    bytes.insert(bytes.end(), p, p + n);
  } catch (...) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuResult ZuVectorByteSink::PatchAt(uint64_t pos, const void* data, size_t n) {
  // Testing pos first keeps the subtraction from wrapping. With 10 bytes held, pos 8 and n 3 are
  // refused because 3 > 2.
  if (pos > bytes.size() || n > bytes.size() - pos) return ZU_E_OUT_OF_RANGE;
  if (n) std::memcpy(bytes.data() + pos, data, n);
  return ZU_OK;
}

ZuFileByteSource::~ZuFileByteSource() { Close(); }

ZuResult ZuFileByteSource::Open(const std::string& nativePath, bool bWrite) {
  // The object can be opened again; the old descriptor is closed first so that it does not leak.
  Close();
  const int f = ::open(nativePath.c_str(), (bWrite ? O_RDWR : O_RDONLY) | O_CLOEXEC);
  if (f < 0) return errno == EISDIR ? ZU_E_FILE_NOT_FOUND : ErrnoResult(errno, ZU_E_OPEN_FAILED);
  struct stat st {};
  // Directories and devices can be opened too, but only a regular file has a size that the bounds
  // checks can rely on.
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
    // Zero bytes from pread means the end of the file, so the caller gets either all n bytes or an
    // error, possibly with the buffer partly filled.
    if (done == 0) return ZU_E_EOF;
    p += done;
    pos += static_cast<uint64_t>(done);
    n -= static_cast<size_t>(done);
  }
  return ZU_OK;
}

ZuResult ZuFileByteSource::WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  // Overwrites in place and cannot make the file longer; growing it is left to Append.
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  ZuResult r = WriteAll(fd, pos, buffer, n);
  if (r == ZU_OK && flush && ::fsync(fd) != 0) r = ErrnoResult(errno, ZU_E_FILE);
  return r;
}

ZuResult ZuFileByteSource::Append(const void* buffer, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  const ZuResult r = WriteAll(fd, size, buffer, n);
  // The size moves only after a complete write, so an append after a failed one starts at the same
  // position and covers the partial bytes.
  if (r == ZU_OK) size += n;
  return r;
}

ZuResult ZuFileByteSource::SetLastWriteTime(const ZuDateTime& date) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  FILETIME fileTime{};
  if (!date.ToFileTime(&fileTime)) return ZU_E_INVALID_ARG;
  // 100-ns units since 1601 to seconds since 1970.
  const uint64_t ticks = (uint64_t{fileTime.dwHighDateTime} << 32) | fileTime.dwLowDateTime;
  constexpr uint64_t kEpochTicks = 116444736000000000ull;
  // An earlier date would wrap the unsigned subtraction below into a time far in the future.
  if (ticks < kEpochTicks) return ZU_E_INVALID_ARG;
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time alone; only the modification time is set.
  times[0].tv_nsec = UTIME_OMIT;
  // Whole seconds are kept: 15000000 ticks after the epoch become 1 second.
  times[1].tv_sec = static_cast<time_t>((ticks - kEpochTicks) / 10000000);
  times[1].tv_nsec = 0;
  return ::futimens(fd, times) == 0 ? ZU_OK : ErrnoResult(errno, ZU_E_FILE);
}

ZuReplacementFile::~ZuReplacementFile() { Discard(); }

// An open descriptor marks a temporary file not yet committed. Commit sets fd to -1, so a later
// Discard or the destructor removes nothing.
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
  // The temporary file goes into the target's own folder, because rename cannot move a file across
  // file systems. "a/b.jpg" gives "a/"; a bare name gives an empty folder, the current directory.
  const std::string folder = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
  std::random_device seed;
  std::mt19937 numbers(seed());
  for (int attempt = 0; attempt < 100; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "%u.temp", static_cast<unsigned>(numbers() % 100000000u));
    tempPath = folder + name;
    // O_EXCL makes open fail on a name already taken, so no existing file is overwritten. Mode
    // 0600 keeps the unfinished file private until Commit sets the final permissions.
    fd = ::open(tempPath.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      size = 0;
      unsynced = false;
      error = ZU_OK;
      return ZU_OK;
    }
    // Another name helps only when this one is taken; other errors would come back on each
    // attempt.
    if (errno != EEXIST) break;
  }
  const ZuResult r = ErrnoResult(errno, ZU_E_CREATE_FAILED);
  return r == ZU_E_FILE || r == ZU_E_FAIL ? ZU_E_CREATE_FAILED : r;
}

ZuResult ZuReplacementFile::Append(const void* data, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  // The first failure sticks. Commit returns it too, so a file with a hole or a cut end cannot
  // replace the target.
  if (error) return error;
  error = WriteAll(fd, size, data, n);
  if (!error) size += n;
  unsynced = true;
  return error;
}

ZuResult ZuReplacementFile::PatchAt(uint64_t pos, const void* data, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (error) return error;
  // A range error is the caller's and writes nothing, so it is not remembered.
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  error = WriteAll(fd, pos, data, n);
  unsynced = true;
  return error;
}

ZuResult ZuReplacementFile::ReadAt(uint64_t pos, void* buffer, size_t n) {
  if (fd < 0) return ZU_E_NOT_OPEN;
  if (pos > size || n > size - pos) return ZU_E_EOF;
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

// The flush flag is ignored, because syncing is left to Flush and Commit.
ZuResult ZuReplacementFile::WriteAt(uint64_t pos, const void* buffer, size_t n, bool) {
  return PatchAt(pos, buffer, n);
}

ZuResult ZuReplacementFile::Flush() {
  if (fd < 0) return ZU_E_NOT_OPEN;
  // One sync per batch of writes: syncing a file with nothing new costs a
  // device flush for nothing.
  if (!error && unsynced) {
    if (::fsync(fd) != 0)
      error = ErrnoResult(errno, ZU_E_FILE);
    else
      unsynced = false;
  }
  return error;
}

ZuResult ZuReplacementFile::Commit() {
  // The data must reach the device before the rename, or a crash could leave the target's name on
  // incomplete contents.
  ZuResult r = Flush();
  if (r) return r;
  // The new file keeps the permissions of the one it replaces.
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0)
    (void)::fchmod(fd, st.st_mode & 07777);
  else
    (void)::fchmod(fd, 0644);
  // The rename swaps the new file in as one step. If it fails, fd stays open and Discard still
  // removes the temporary file.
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

ZuStreamByteSource::ZuStreamByteSource(ZuAbstractFile& stream) : stream(stream) {
  const int64_t n = stream.GetSize();
  // The size is taken once, here; a negative one counts as an empty stream.
  size = n > 0 ? static_cast<uint64_t>(n) : 0;
}

ZuResult ZuStreamByteSource::ReadThrough(uint64_t pos, void* buffer, size_t n) {
  if (pos > static_cast<uint64_t>(INT64_MAX)) return ZU_E_EOF;
  ZuResult r = stream.Seek(static_cast<int64_t>(pos), ZuSeek_Begin);
  if (r) return r;
  uint64_t done = 0;
  r = stream.Read(buffer, n, &done);
  // Streams differ in how they report a short read; a short read is one.
  if (done != n) return r ? r : ZU_E_EOF;
  return r;
}

ZuResult ZuStreamByteSource::ReadAt(uint64_t pos, void* buffer, size_t n) {
  if (pos > size || n > size - pos) return ZU_E_EOF;
  if (n == 0) return ZU_OK;
  if (n >= kBlock) return ReadThrough(pos, buffer, n);
  // One block of read-ahead serves runs of small reads. It starts at the position asked for, and a
  // read not wholly inside it loads a new one.
  if (pos < blockPos || pos + n > blockPos + block.size()) {
    // Never less than n, since n is below kBlock and within size - pos.
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBlock, size - pos));
    block.resize(want);
    const ZuResult r = ReadThrough(pos, block.data(), want);
    if (r) {
      // The failed read may have spoiled the block. An empty block matches no read, so the next
      // one goes to the stream.
      block.clear();
      return r;
    }
    blockPos = pos;
  }
  std::memcpy(buffer, block.data() + (pos - blockPos), n);
  return ZU_OK;
}

ZuResult ZuStreamByteSource::WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) {
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  ZuResult r = stream.Seek(static_cast<int64_t>(pos), ZuSeek_Begin);
  if (r) return r;
  uint64_t done = 0;
  r = flush ? stream.WriteAndFlush(buffer, n, &done) : stream.Write(buffer, n, &done);
  if (!r && done != n) r = ZU_E_FILE;
  // Bytes read ahead may hold what was just overwritten.
  if (pos < blockPos + block.size() && pos + n > blockPos) {
    // Only the overlap is copied. With a block of 50 bytes at 100 and a write of 140 to 160, bytes
    // 140 to 150 go to block offset 40.
    const uint64_t from = std::max(pos, blockPos), to = std::min<uint64_t>(pos + n, blockPos + block.size());
    std::memcpy(block.data() + (from - blockPos), static_cast<const uint8_t*>(buffer) + (from - pos), to - from);
  }
  return r;
}

ZuResult ZuStreamByteSource::SetLastWriteTime(const ZuDateTime& date) {
  return stream.SetTimes(nullptr, &date, nullptr);
}

// Positions in the sink count from where the stream stood at construction, so an image can be
// written behind other data.
ZuStreamByteSink::ZuStreamByteSink(ZuAbstractFile& stream) : stream(stream), start(stream.Tell()) {
  if (start < 0) error = ZU_E_NOT_OPEN;
}

ZuResult ZuStreamByteSink::WriteAt(uint64_t pos, const void* data, size_t n) {
  if (error) return error;
  error = stream.Seek(start + static_cast<int64_t>(pos), ZuSeek_Begin);
  uint64_t done = 0;
  if (!error) error = stream.Write(data, n, &done);
  // A short write that the stream did not report as an error is taken as a full disk.
  if (!error && done != n) error = ZU_E_DISK_FULL;
  return error;
}

ZuResult ZuStreamByteSink::Append(const void* data, size_t n) {
  const ZuResult r = WriteAt(size, data, n);
  if (!r) size += n;
  return r;
}

ZuResult ZuStreamByteSink::PatchAt(uint64_t pos, const void* data, size_t n) {
  if (error) return error;
  if (pos > size || n > size - pos) return ZU_E_OUT_OF_RANGE;
  ZuResult r = WriteAt(pos, data, n);
  // Later appends go on at the end.
  if (!r) r = error = stream.Seek(start + static_cast<int64_t>(size), ZuSeek_Begin);
  return r;
}

ZuResult ZuStreamByteSink::Flush() {
  if (!error) error = stream.Flush();
  return error;
}
