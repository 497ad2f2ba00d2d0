/*
 * Picks a private folder for temporary files and builds temporary names in the style of Win32.
 * PrivateTempFolder tries TMPDIR or /tmp first, then the user's cache folder, and takes a
 * candidate only if AcceptPrivateFolder approves it. The inner helpers leave the cause of a
 * failure in errno, while the two public calls return 0. GetTempFileNameW works on the folder its
 * caller passes and does not consult PrivateTempFolder.
 */
#include <win32/file.h>
#include <win32/pathfolders.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

bool IsFolder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder 0700 when missing and accepts it only as a real folder
// owned by the user, narrowing its mode to 0700.
bool AcceptPrivateFolder(const std::string& path) {
  // An existing entry is not yet a failure, because the lstat below decides whether it is
  // acceptable. It has to be lstat, since stat would follow a link and judge its target.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) {
    errno = EACCES;
    return false;
  }
  // A mode of 0755 leaves 055 here and is narrowed, while 0700 leaves 0 and needs no chmod.
  if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

}  // namespace

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  struct passwd entry {};
  struct passwd* result = nullptr;
  std::vector<char> buffer(16384);
  if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &result) == 0 && result != nullptr &&
      result->pw_dir != nullptr) {
    return result->pw_dir;
  }
  return "/";
}

bool MakeFolderTree(const std::string& nativePath, unsigned mode) {
  if (nativePath.empty()) {
    errno = ENOENT;
    return false;
  }
  // For /a/b/c this makes /a, then /a/b, then the whole path, as npos makes substr take
  // everything. The search starts at 1 to step over the root slash.
  for (size_t slash = nativePath.find('/', 1);; slash = nativePath.find('/', slash + 1)) {
    const std::string prefix = nativePath.substr(0, slash);
    if (!prefix.empty() && ::mkdir(prefix.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) break;
  }
  // EEXIST is also what mkdir reports for a plain file, so the end result is checked.
  if (!IsFolder(nativePath)) {
    errno = ENOTDIR;
    return false;
  }
  return true;
}

bool PrivateTempFolder(std::string* nativePath) {
  std::string base = "/tmp";
  const char* tmpdir = std::getenv("TMPDIR");
  if (tmpdir != nullptr && tmpdir[0] == '/' && IsFolder(tmpdir)) base = tmpdir;
  while (base.size() > 1 && base.back() == '/') base.pop_back();
  const std::string name = "ravelin-" + std::to_string(::geteuid());
  std::string folder = (base == "/" ? "" : base) + "/" + name;
  if (AcceptPrivateFolder(folder)) {
    *nativePath = folder + "/";
    return true;
  }
  // The name is taken by another user or by a link: use the cache folder.
  const char* cache = std::getenv("XDG_CACHE_HOME");
  std::string cacheRoot = (cache != nullptr && cache[0] == '/') ? cache : HomeFolder() + "/.cache";
  folder = cacheRoot + "/ravelin/tmp";
  if (MakeFolderTree(cacheRoot + "/ravelin", 0700) && AcceptPrivateFolder(folder)) {
    *nativePath = folder + "/";
    return true;
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return false;
}

}  // namespace win32

DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer) {
  std::string folder;
  if (!win32::PrivateTempFolder(&folder)) return 0;
  return win32::CopyToBuffer(win32::PathFromNative(folder), nBufferLength, lpBuffer);
}

UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName) {
  if (lpPathName == nullptr || lpTempFileName == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::u16string folder(lpPathName);
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  std::u16string prefix = lpPrefixString ? std::u16string(lpPrefixString) : std::u16string();
  if (prefix.size() > 3) prefix.resize(3);

  // Folder /t/, prefix abc and number 42 give /t/abc2A.TMP; the hex digits are not padded.
  auto nameFor = [&](UINT number) {
    char hex[16];
    std::snprintf(hex, sizeof(hex), "%X", number);
    return folder + prefix + win32::Utf8ToUtf16(hex) + u".TMP";
  };
  // The call takes no buffer size, so the caller's buffer must hold MAX_PATH units. A name of
  // exactly that length is refused because the terminator would not fit.
  auto store = [&](const std::u16string& name) {
    if (name.size() >= MAX_PATH) {
      SetLastError(ERROR_BUFFER_OVERFLOW);
      return false;
    }
    win32::CopyToBuffer(name, MAX_PATH, lpTempFileName);
    return true;
  };

  // A number given by the caller only forms a name: no file is created or looked for.
  if (uUnique != 0) {
    const UINT number = uUnique & 0xFFFFu;
    return store(nameFor(number)) ? number : 0;
  }
  const auto seed = static_cast<UINT>(std::chrono::steady_clock::now().time_since_epoch().count());
  for (UINT step = 0; step < 0xFFFFu; ++step) {
    UINT number = (seed + step) & 0xFFFFu;
    // 0 is the failure result, so it cannot serve as a number.
    if (number == 0) continue;
    const std::u16string name = nameFor(number);
    const std::string native = win32::PathToNative(name);
    // O_EXCL joins the check and the creation in one step, so two callers cannot both receive the
    // same new name.
    const int fd = ::open(native.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      if (!store(name)) {
        ::unlink(native.c_str());
        return 0;
      }
      return number;
    }
    // Only a taken name is worth trying another number; other errors end the search.
    if (errno != EEXIST) {
      win32::SetLastErrorFromErrnoAtPath(errno, native.c_str());
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
