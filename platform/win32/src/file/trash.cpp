/*
 * Moves a file or folder into a trash folder on its own file system, with permanent deletion as
 * the last resort. MoveToTrash uses the home trash if that is on the same device, and otherwise a
 * per-user folder at the top of the item's file system. Trash writes an info record first and then
 * renames the item into files/, so that both share one entry name. The helpers leave the cause of
 * a failure in errno for MoveToTrash to convert.
 */
#include <win32/error.h>
#include <win32/pathfolders.h>
#include <win32/shell.h>

#include "file_object.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

std::string Escape(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // Bytes are read as unsigned so that those above 0x7F index the hex table correctly: 0xC3
  // becomes %C3 and a space %20. Line breaks are escaped too, which keeps the path on one line of
  // the record.
  for (unsigned char c : path) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '/' ||
                       c == '-' || c == '_' || c == '.' || c == '~';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string Absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  // getcwd allocates this buffer, hence the free below. If it fails, the path stays relative.
  char* cwd = ::getcwd(nullptr, 0);
  std::string result = cwd ? std::string(cwd) + "/" + path : path;
  std::free(cwd);
  return result;
}

std::string ParentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

// The top of the file system that holds path: the highest folder above it
// on the same device.
std::string TopOf(const std::string& absolute, dev_t device) {
  std::string top = ParentOf(absolute);
  // With a file system mounted at /mnt/usb, /mnt/usb/a/b.txt starts at /mnt/usb/a, climbs to
  // /mnt/usb and stops there because /mnt is on another device.
  while (top != "/") {
    const std::string up = ParentOf(top);
    struct stat st {};
    if (::stat(up.c_str(), &st) != 0 || st.st_dev != device) break;
    top = up;
  }
  return top;
}

// A usable trash folder with files/ and info/ (mode 0700), owned by us.
bool PrepareTrash(const std::string& trash) {
  if (!MakeFolderTree(trash + "/files", 0700) || !MakeFolderTree(trash + "/info", 0700)) return false;
  struct stat st {};
  return ::lstat(trash.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid();
}

std::string Now() {
  const std::time_t now = std::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

bool Trash(const std::string& trash, const std::string& recordedPath, const std::string& absolute) {
  std::string name = absolute.substr(absolute.rfind('/') + 1);
  // The names tried for b.txt are b.txt, b.txt.2, b.txt.3 and so on up to b.txt.9999.
  for (int n = 1; n < 10000; ++n) {
    const std::string entry = n == 1 ? name : name + "." + std::to_string(n);
    const std::string info = trash + "/info/" + entry + ".trashinfo";
    // Creating the record with O_EXCL reserves the entry name before the item moves.
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return false;
    }
    const std::string record = "[Trash Info]\nPath=" + Escape(recordedPath) + "\nDeletionDate=" + Now() + "\n";
    const bool written = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
    const bool closed = ::close(fd) == 0;
    const std::string target = trash + "/files/" + entry;
    struct stat st {};
    // RENAME_NOREPLACE refuses a target that appears after the lstat, so nothing already in files/
    // is overwritten.
    if (written && closed && ::lstat(target.c_str(), &st) != 0 &&
        ::renameat2(AT_FDCWD, absolute.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
      return true;
    }
    // Saved before unlink can change it.
    const int err = errno;
    ::unlink(info.c_str());
    if (written && closed && err == EEXIST) continue;
    errno = err;
    return false;
  }
  errno = EEXIST;
  return false;
}

}  // namespace

bool MoveToTrash(const std::string& nativePath, bool* permanently) {
  *permanently = false;
  const std::string absolute = Absolute(nativePath);
  struct stat st {};
  // lstat makes a link itself the item, not what it points to.
  if (::lstat(absolute.c_str(), &st) != 0) {
    SetLastErrorFromErrnoAtPath(errno, absolute.c_str());
    return false;
  }
  const char* data = std::getenv("XDG_DATA_HOME");
  const std::string home = (data != nullptr && data[0] == '/') ? data : HomeFolder() + "/.local/share";
  const std::string homeTrash = home + "/Trash";
  struct stat trashStat {};
  // A rename cannot cross file systems, so the home trash must be on the item's device.
  if (PrepareTrash(homeTrash) && ::stat(homeTrash.c_str(), &trashStat) == 0 && trashStat.st_dev == st.st_dev) {
    if (Trash(homeTrash, absolute, absolute)) return true;
    SetLastErrorFromErrno(errno);
    return false;
  }
  const std::string top = TopOf(absolute, st.st_dev);
  const std::string topTrash = (top == "/" ? "" : top) + "/.Trash-" + std::to_string(::geteuid());
  if (PrepareTrash(topTrash)) {
    // This record is relative to the top folder: /mnt/usb/a/b.txt under /mnt/usb becomes a/b.txt.
    // The root is its own slash, so only one character is dropped for it.
    const std::string relative = absolute.substr(top == "/" ? 1 : top.size() + 1);
    if (Trash(topTrash, relative, absolute)) return true;
  }
  // No trash on this file system.
  if (!RemoveTree(absolute)) {
    SetLastErrorFromErrnoAtPath(errno, absolute.c_str());
    return false;
  }
  *permanently = true;
  return true;
}

}  // namespace win32
