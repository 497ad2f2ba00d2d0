/*
 * Reads single DMI attribute files from a folder that can be switched at run time. The folder is a
 * process-wide string behind one mutex, and DmiFolder hands out a copy, so no file access happens
 * under the lock. Each read asks for the folder anew, so a switch takes effect from the next read.
 */
#include "dmi.h"

#include <wmi/wbem.h>

#include <win32/unicode.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <unistd.h>

namespace wmi {
namespace {

constexpr const char* kDefaultFolder = "/sys/class/dmi/id";
constexpr size_t kMaxValueBytes = 4096;

std::mutex& FolderLock() {
  static std::mutex lock;
  return lock;
}

std::string& FolderSetting() {
  static std::string folder = kDefaultFolder;
  return folder;
}

}  // namespace

void SetDmiFolder(const char* nativePath) {
  std::lock_guard<std::mutex> guard(FolderLock());
  FolderSetting() = nativePath != nullptr ? nativePath : kDefaultFolder;
}

std::string DmiFolder() {
  std::lock_guard<std::mutex> guard(FolderLock());
  return FolderSetting();
}

bool DmiFolderReadable() {
  DIR* dir = ::opendir(DmiFolder().c_str());
  if (dir == nullptr) return false;
  ::closedir(dir);
  return true;
}

std::optional<std::u16string> ReadDmiValue(const char* name) {
  const std::string path = DmiFolder() + "/" + name;
  // O_NONBLOCK keeps the open from waiting if the path is a FIFO.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  std::string bytes(kMaxValueBytes, '\0');
  size_t have = 0;
  bool failed = false;
  while (have < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + have, bytes.size() - have);
    // A read interrupted by a signal is retried; any other error discards the bytes already read.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    have += static_cast<size_t>(n);
  }
  ::close(fd);
  if (failed) return std::nullopt;
  bytes.resize(have);
  const size_t end = bytes.find_first_of("\r\n");
  if (end != std::string::npos) bytes.resize(end);
  return win32::PathFromNative(bytes);
}

}  // namespace wmi
