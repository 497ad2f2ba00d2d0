/*
 * Keeps one private temporary directory for the process and hands out paths inside it.
 * GetWorkingFolder makes it on first need, checks it again when it is asked for later and
 * registers its removal at exit. MakeWorkingFilePath builds on that and turns down names that
 * would lead out of the folder or hit the source. The path and the exit flag are shared state
 * under one mutex.
 */
#include "WorkingFolder.h"

#include <win32/unicode.h>

#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Not recursive: MakeWorkingFilePath must not hold it when it calls GetWorkingFolder, which locks
// it itself.
std::mutex g_lock;
std::string g_folder;  // guarded by g_lock; no trailing '/'
bool g_cleanupSet = false;

// Ours, private, a real directory (not through a link).
bool IsOurPrivateFolder(const std::string& folder) {
  struct stat st {};
  return ::lstat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
         (st.st_mode & 077) == 0 && ::access(folder.c_str(), W_OK | X_OK) == 0;
}

// Removes the folder's entries (files only: nothing else is made there) and
// the folder; nothing is followed.
void RemoveFolder(const std::string& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    // On success the stream owns fd and closedir closes it; only on failure is fd still ours to
    // close.
    if (DIR* dir = ::fdopendir(fd)) {
      while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name != "." && name != "..") ::unlinkat(fd, name.c_str(), 0);
      }
      ::closedir(dir);
    } else {
      ::close(fd);
    }
  }
  ::rmdir(folder.c_str());
}

void RemoveAtExit() {
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder.empty() && IsOurPrivateFolder(g_folder)) RemoveFolder(g_folder);
  g_folder.clear();
}

std::string MakeFolder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr && base[0] == '/' ? base : "/tmp");
  while (pattern.size() > 1 && pattern.back() == '/') pattern.pop_back();
  pattern += "/ravelin-work-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so pattern is the real path afterwards.
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

bool GetWorkingFolder(ZuString* out) {
  if (out == nullptr) return false;
  *out = ZuString();
  std::lock_guard<std::mutex> guard(g_lock);
  if (!g_folder.empty() && !IsOurPrivateFolder(g_folder)) {
    struct stat st {};
    // Gone (a temp cleaner): make a new one. Tampered with: refuse it.
    if (::lstat(g_folder.c_str(), &st) == 0 || errno != ENOENT) return false;
    g_folder.clear();
  }
  if (g_folder.empty()) {
    g_folder = MakeFolder();
    if (g_folder.empty()) return false;
    // Registered once, even when the folder is made anew: the handler reads g_folder only when it
    // runs.
    if (!g_cleanupSet) g_cleanupSet = std::atexit(RemoveAtExit) == 0;
  }
  *out = ZuString(win32::PathFromNative(g_folder + "/").c_str());
  return true;
}

bool MakeWorkingFilePath(const ZuString& fileName, const ZuString& source, ZuString* out) {
  if (out == nullptr) return false;
  *out = ZuString();
  const std::string name = win32::PathToNative(fileName.GetString());
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
  ZuString folder;
  if (!GetWorkingFolder(&folder)) return false;
  const ZuString path = folder + fileName;
  const std::string native = win32::PathToNative(path.GetString());
  const std::string from = win32::PathToNative(source.GetString());
  if (native == from) return false;
  struct stat a {
  }, b{};
  // Catches a source that reaches the same file by another name, such as a hard link: the device
  // and inode agree though the paths differ.
  if (::lstat(native.c_str(), &a) == 0 && ::stat(from.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino)
    return false;
  *out = path;
  return true;
}
