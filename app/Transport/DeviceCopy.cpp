/*
 * Copies one regular file into an open folder descriptor and returns 0 or an errno.
 * CopyFileIntoFolder checks the name and the source, creates the target, lets CopyData move the
 * bytes, then sets the times, flushes and closes. Those later steps run only while error is still
 * 0, so the first failure is the one returned, and it leads to the cleanup at the end.
 */
#include "DeviceCopy.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <utility>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr size_t kRangeChunk = 16u << 20;  // in-kernel copy per call
constexpr size_t kBufferChunk = 1u << 20;  // read and write per call

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool WriteAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // write may take fewer bytes than asked: with 1000 asked and 600 taken, the loop goes on with
    // the last 400.
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Fills out from in; 0 or an errno.
int CopyData(int in, int out, uint64_t total, const DeviceCopyProgress& progress) {
  if (progress && progress(0, total)) return ECANCELED;
  bool inKernel = true;
  std::unique_ptr<char[]> buffer;
  uint64_t done = 0;
  while (done < total) {
    const uint64_t left = total - done;
    ssize_t n;
    if (inKernel) {
      n = ::copy_file_range(in, nullptr, out, nullptr, static_cast<size_t>(std::min<uint64_t>(left, kRangeChunk)), 0);
      // Falling back is possible only before the first byte has moved: both descriptors are then
      // still at offset 0, so read and write start from the beginning.
      if (n < 0 && done == 0 &&
          (errno == EXDEV || errno == EINVAL || errno == EOPNOTSUPP || errno == ENOSYS || errno == EBADF)) {
        inKernel = false;  // these file systems will not copy in the kernel
        continue;
      }
    } else {
      if (!buffer) buffer.reset(new char[kBufferChunk]);
      n = ::read(in, buffer.get(), static_cast<size_t>(std::min<uint64_t>(left, kBufferChunk)));
      if (n > 0 && !WriteAll(out, buffer.get(), static_cast<size_t>(n))) return errno;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // the source shrank under the copy
    done += static_cast<uint64_t>(n);
    if (progress && progress(done, total)) return ECANCELED;
  }
  return 0;
}

}  // namespace

int CopyFileIntoFolder(const std::string& source, int folder, const std::string& name, uint64_t device,
                       const DeviceCopyProgress& progress) {
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return EINVAL;
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return errno;
  struct stat from {};
  if (::fstat(in.get(), &from) != 0) return errno;
  if (!S_ISREG(from.st_mode)) return S_ISDIR(from.st_mode) ? EISDIR : EINVAL;

  Fd out(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (out.get() < 0) return errno;
  int error = 0;
  struct stat to {};
  // The device is checked on the created file itself, before any data goes into it; a mismatch
  // still reaches the unlink below.
  if (::fstat(out.get(), &to) != 0) {
    error = errno;
  } else if (device != 0 && to.st_dev != device) {
    error = ENODEV;
  }
  if (error == 0) error = CopyData(in.get(), out.get(), static_cast<uint64_t>(from.st_size), progress);
  if (error == 0) {
    const struct timespec times[2] = {from.st_atim, from.st_mtim};
    if (::futimens(out.get(), times) != 0) error = errno;
  }
  // The flush comes after the times are set, so that it covers them as well.
  if (error == 0 && ::fsync(out.get()) != 0) error = errno;
  if (error == 0 && ::close(out.release()) != 0) error = errno;
  // The new name is durable only once its folder is flushed; some file
  // systems cannot flush a folder, which says nothing about the data.
  if (error == 0 && ::fsync(folder) != 0 && errno != EINVAL && errno != EROFS) error = errno;
  // When close itself failed, out already holds -1, and closing -1 merely fails with EBADF, so one
  // cleanup serves both states.
  if (error != 0) {
    ::close(out.release());
    ::unlinkat(folder, name.c_str(), 0);
  }
  return error;
}
