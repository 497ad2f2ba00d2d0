/*
 * Turns a requested module name into the native names the loader should try. MapModuleName
 * rewrites the name alone, then FindModuleCandidates decides where to look: a name with a folder
 * stands by itself, a listed system library goes to the loader by soname, and other bare names are
 * tried in the program's folder, the folder set by SetDllDirectoryW and the platform library's
 * folder, in that order. The set folder is the only state that changes between calls, and a mutex
 * guards it.
 */
#include "module_search.h"

#include <win32/error.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <climits>
#include <cstdlib>
#include <dlfcn.h>
#include <mutex>
#include <unistd.h>

namespace {

struct SystemLibrary {
  std::u16string_view requested;  // lower case
  const char* soname;
};

constexpr SystemLibrary kSystemLibraries[] = {
    {u"libtiff.dll", "libtiff.so.6"},
    {u"giflib.dll", "libgif.so.7"},
};

// Names whose functions this library provides itself.
constexpr std::u16string_view kPlatformNames[] = {u"kernel32.dll", u"msxml4.dll", u"wmvcore.dll"};

// Folds A to Z only, so other letters must match exactly.
std::u16string AsciiLower(std::u16string_view text) {
  std::u16string lower(text);
  for (char16_t& c : lower) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return lower;
}

bool EndsWith(std::u16string_view text, std::u16string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// "/a/b.so" gives "/a" and "/b.so" gives "/". A path without a slash gives an empty folder, which
// Join turns into an empty path and the search then skips.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return std::string();
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

std::mutex g_dllDirectoryLock;
std::string g_dllDirectory;

// Returns a copy, so the caller can go on using it after the lock is released.
std::string DllDirectory() {
  std::lock_guard<std::mutex> guard(g_dllDirectoryLock);
  return g_dllDirectory;
}

// Only its address matters: dladdr reports the object that contains it, which is the one this code
// is linked into.
const int kPlatformAnchor = 0;

}  // namespace

namespace win32 {

// The extension is matched in lower case but the rest keeps its case: "Foo.DLL" becomes "Foo.so"
// and "/x/Tool.exe" becomes "/x/Tool". The two tables apply only to names without a folder.
std::u16string MapModuleName(std::u16string_view name) {
  const size_t slash = name.rfind(u'/');
  const std::u16string folder(slash == std::u16string_view::npos ? std::u16string_view() : name.substr(0, slash + 1));
  const std::u16string_view file = slash == std::u16string_view::npos ? name : name.substr(slash + 1);
  const std::u16string lower = AsciiLower(file);
  if (folder.empty()) {
    for (const SystemLibrary& library : kSystemLibraries) {
      if (lower == library.requested) return Utf8ToUtf16(library.soname);
    }
    for (std::u16string_view platformName : kPlatformNames) {
      if (lower == platformName) return PathFromNative(detail::PlatformLibraryPath());
    }
  }
  for (std::u16string_view extension : {std::u16string_view(u".dll"), std::u16string_view(u".ax")}) {
    if (EndsWith(lower, extension)) {
      return folder + std::u16string(file.substr(0, file.size() - extension.size())) + u".so";
    }
  }
  if (EndsWith(lower, u".exe")) return folder + std::u16string(file.substr(0, file.size() - 4));
  return folder + std::u16string(file);
}

namespace detail {

const std::string& ProgramPath() {
  static const std::string path = [] {
    char buffer[PATH_MAX];
    // readlink adds no terminator and cuts a long path silently, so a completely filled buffer
    // counts as a failure and gives an empty path.
    const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
    return n > 0 && static_cast<size_t>(n) < sizeof(buffer) ? std::string(buffer, static_cast<size_t>(n))
                                                            : std::string();
  }();
  return path;
}

const std::string& PlatformLibraryPath() {
  static const std::string path = [] {
    Dl_info info{};
    if (::dladdr(&kPlatformAnchor, &info) == 0 || info.dli_fname == nullptr) return std::string();
    char resolved[PATH_MAX];
    return ::realpath(info.dli_fname, resolved) != nullptr ? std::string(resolved) : std::string(info.dli_fname);
  }();
  return path;
}

ModuleCandidates FindModuleCandidates(std::u16string_view requested) {
  ModuleCandidates found;
  if (requested.empty()) {
    found.error = ERROR_INVALID_PARAMETER;
    return found;
  }
  const std::string mapped = PathToNative(MapModuleName(requested));
  if (mapped.find('/') != std::string::npos) {
    if (mapped.front() != '/') {
      found.error = ERROR_INVALID_PARAMETER;  // relative to the current folder: never
    } else {
      found.names.push_back(mapped);
    }
    return found;
  }
  // MapModuleName leaves a soname as it is, so asking for "libtiff.so.6" directly ends here just
  // as "libtiff.dll" does.
  for (const SystemLibrary& library : kSystemLibraries) {
    if (mapped == library.soname) {
      found.names.push_back(mapped);
      found.searchBySystem = true;
      return found;
    }
  }
  for (const std::string& folder : {FolderOf(ProgramPath()), DllDirectory(), FolderOf(PlatformLibraryPath())}) {
    std::string path = Join(folder, mapped);
    if (!path.empty()) found.names.push_back(std::move(path));
  }
  return found;
}

}  // namespace detail
}  // namespace win32

// A null or empty path clears the folder. Trailing slashes are dropped, so "/opt/x//" is stored as
// "/opt/x", while "/" stays. A refused path leaves the earlier folder in place.
BOOL SetDllDirectoryW(LPCWSTR lpPathName) {
  std::string folder;
  if (lpPathName != nullptr && *lpPathName != 0) {
    folder = win32::PathToNative(lpPathName);
    if (folder.front() != '/') {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  }
  std::lock_guard<std::mutex> guard(g_dllDirectoryLock);
  g_dllDirectory = std::move(folder);
  return TRUE;
}
