#include <win32/error.h>
#include <win32/named_objects.h>
#include <win32/unicode.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

bool IsPrivateFolder(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// Creates the folder when missing and reads what is there now (lstat: a
// symlink is seen as such, not followed).
bool MakeFolder(const std::string& path, mode_t mode, struct stat& st) {
  if (::mkdir(path.c_str(), mode) == 0) {
    ::chmod(path.c_str(), mode);  // mkdir applies the umask
  } else if (errno != EEXIST) {
    SetLastErrorFromErrnoAtPath(errno, path.c_str());
    return false;
  }
  if (::lstat(path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// A real folder of this user that nobody else may enter.
bool EnsurePrivateFolder(const std::string& path) {
  struct stat st {};
  if (!MakeFolder(path, 0700, st)) return false;
  if (!IsPrivateFolder(st)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

// A real folder, sticky and open to all, so that no user but its owner can
// remove or replace another user's lock files. Whichever user came first
// made it (the system folder it lives in is itself open to all): refusing a
// folder of another user would shut every later user out of the
// machine-wide names. Its owner could remove lock files, which only takes
// away what any user may do anyway: hold the names.
bool EnsureSharedFolder(const std::string& path) {
  constexpr mode_t kMode = S_ISVTX | 0777;
  struct stat st {};
  if (!MakeFolder(path, kMode, st)) return false;
  const bool mine = st.st_uid == ::geteuid();
  if (S_ISDIR(st.st_mode) && mine && (st.st_mode & kMode) != kMode && ::chmod(path.c_str(), kMode) == 0) {
    st.st_mode |= kMode;
  }
  if (!S_ISDIR(st.st_mode) || (st.st_mode & kMode) != kMode) {
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  return true;
}

uint64_t Fnv1a(std::string_view bytes) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

}  // namespace

bool GetSessionRuntimeFolder(std::string& nativePath) {
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  struct stat st {};
  if (xdg != nullptr && xdg[0] == '/' && ::lstat(xdg, &st) == 0 && IsPrivateFolder(st)) {
    std::string path = std::string(xdg) + "/ravelin";
    if (!EnsurePrivateFolder(path)) return false;
    nativePath = std::move(path);
    return true;
  }
  std::string path = "/tmp/ravelin-" + std::to_string(::geteuid());
  if (!EnsurePrivateFolder(path)) return false;
  nativePath = std::move(path);
  return true;
}

bool GetGlobalRuntimeFolder(std::string& nativePath) {
  // A machine of its own for tests that run whole programs side by side.
  if (const char* own = std::getenv("RAVELIN_GLOBAL_NAMES_DIR"); own != nullptr && own[0] == '/') {
    if (!EnsureSharedFolder(own)) return false;
    nativePath = own;
    return true;
  }
  struct stat st {};
  const bool runLock = ::lstat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == 0;
  std::string path = runLock ? "/run/lock/ravelin" : "/tmp/.ravelin-global";
  if (!EnsureSharedFolder(path)) return false;
  nativePath = std::move(path);
  return true;
}

std::string EscapeObjectName(std::u16string_view name) {
  const std::string utf8 = Utf16ToUtf8(name);
  std::string out;
  out.reserve(utf8.size());
  for (unsigned char c : utf8) {
    const bool plain =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  // A name of only dots would be "." or ".."; the caller adds a prefix, but
  // keep the escaped form safe on its own too.
  if (out.find_first_not_of('.') == std::string::npos) {
    std::string dots;
    for (size_t i = 0; i < out.size(); ++i) dots += "%2E";
    out = dots;
  }
  constexpr size_t kMax = 160;
  if (out.size() > kMax) {
    char hash[20];
    std::snprintf(hash, sizeof hash, "~%016llx", static_cast<unsigned long long>(Fnv1a(utf8)));
    out.resize(kMax - 17);
    out += hash;
  }
  return out;
}

}  // namespace win32
