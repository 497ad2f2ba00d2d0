/*
 * Maps CSIDL folder ids to XDG user folders and wraps such paths in item id lists. The other
 * lookups all end in SHGetFolderPathW, which separates the flags from the id, finds the folder and
 * checks or creates it. SHGetFolderLocation packs the resulting path into one allocated item,
 * SHGetPathFromIDListW unpacks it, and ILFree releases it.
 */
#include <win32/error.h>
#include <win32/pathfolders.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sys/stat.h>

namespace win32 {
namespace {

// A folder of $XDG_CONFIG_HOME/user-dirs.dirs: KEY="$HOME/sub" or
// KEY="/absolute"; "$HOME/" alone (the folder switched off) means $HOME.
std::string UserDir(const char* key, const char* fallback) {
  const std::string home = HomeFolder();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative XDG_CONFIG_HOME is ignored, as the XDG base directory rules require.
  const std::string configRoot = (config != nullptr && config[0] == '/') ? config : home + "/.config";
  std::ifstream in(configRoot + "/user-dirs.dirs");
  std::string line;
  // The "=" keeps a longer key with the same beginning from matching.
  const std::string wanted = std::string(key) + "=";
  // The first usable line wins. A malformed one is skipped, so a later line or the fallback can
  // still answer.
  while (std::getline(in, line)) {
    const auto start = line.find_first_not_of(" \t");
    if (start == std::string::npos || line.compare(start, wanted.size(), wanted) != 0) continue;
    std::string value = line.substr(start + wanted.size());
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) value.pop_back();
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    if (value.rfind("$HOME", 0) == 0) {
      // With "$HOME/Audio/" the rest is "/Audio/", trimmed to "/Audio" and added to home. A rest
      // that does not start with a slash, as in "$HOMEX", names another variable and is refused.
      std::string rest = value.substr(5);
      if (!rest.empty() && rest[0] != '/') continue;
      while (!rest.empty() && rest.back() == '/') rest.pop_back();
      return home + rest;
    }
    if (!value.empty() && value[0] == '/') {
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      return value;
    }
  }
  return home + "/" + fallback;
}

std::string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data != nullptr && data[0] == '/') return data;
  return HomeFolder() + "/.local/share";
}

// The folder of a CSIDL; false for ids without a counterpart here.
bool FolderOf(int csidl, std::string* out) {
  switch (csidl) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY: *out = UserDir("XDG_DESKTOP_DIR", "Desktop"); return true;
    case CSIDL_PERSONAL: *out = UserDir("XDG_DOCUMENTS_DIR", "Documents"); return true;
    case CSIDL_MYMUSIC: *out = UserDir("XDG_MUSIC_DIR", "Music"); return true;
    case CSIDL_MYVIDEO: *out = UserDir("XDG_VIDEOS_DIR", "Videos"); return true;
    case CSIDL_MYPICTURES: *out = UserDir("XDG_PICTURES_DIR", "Pictures"); return true;
    case CSIDL_APPDATA:
    case CSIDL_LOCAL_APPDATA: *out = DataHome(); return true;
    case CSIDL_PROFILE: *out = HomeFolder(); return true;
    case CSIDL_COMMON_APPDATA: *out = "/var/lib/ravelin"; return true;
    default: return false;
  }
}

// Separates ids that are valid but have no folder here, for which SHGetFolderPathW returns E_FAIL,
// from unknown ones, which get E_INVALIDARG. A new id in FolderOf is known without being listed
// here.
bool IsKnownCsidl(int csidl) {
  switch (csidl) {
    case CSIDL_COMMON_DESKTOPDIRECTORY:
    case CSIDL_COMMON_DOCUMENTS:
    case CSIDL_COMMON_MUSIC:
    case CSIDL_COMMON_PICTURES:
    case CSIDL_COMMON_VIDEO: return true;
    default: {
      std::string unused;
      return FolderOf(csidl, &unused);
    }
  }
}

}  // namespace
}  // namespace win32

HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath) {
  if (pszPath == nullptr) return E_INVALIDARG;
  // Set first, so a later failure leaves an empty string. The buffer must hold MAX_PATH units, as
  // no size is passed.
  pszPath[0] = u'\0';
  const bool create = (csidl & CSIDL_FLAG_CREATE) != 0;
  const int id = csidl & ~CSIDL_FLAG_MASK;
  if (!win32::IsKnownCsidl(id)) return E_INVALIDARG;
  std::string folder;
  if (!win32::FolderOf(id, &folder)) return E_FAIL;
  const std::u16string text = win32::PathFromNative(folder);
  // Checked before anything is created, so a path too long to return leaves no new folder behind.
  if (text.size() >= MAX_PATH) return HRESULT_FROM_WIN32(ERROR_BUFFER_OVERFLOW);
  struct stat st {};
  const bool exists = ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!exists && create) {
    if (!win32::MakeFolderTree(folder))
      return HRESULT_FROM_WIN32(win32::Win32ErrorFromErrnoAtPath(errno, folder.c_str()));
  } else if (!exists && dwFlags != SHGFP_TYPE_DEFAULT && !(csidl & CSIDL_FLAG_DONT_VERIFY)) {
    // A missing folder is an error only when the caller wants the current path and has not set
    // CSIDL_FLAG_DONT_VERIFY.
    return E_FAIL;
  }
  win32::CopyToBuffer(text, MAX_PATH, pszPath);
  return S_OK;
}

BOOL SHGetSpecialFolderPathW(HWND hwndOwner, LPWSTR lpszPath, int csidl, BOOL fCreate) {
  return SUCCEEDED(SHGetFolderPathW(hwndOwner, csidl | (fCreate ? CSIDL_FLAG_CREATE : 0), nullptr, SHGFP_TYPE_CURRENT,
                                    lpszPath))
             ? TRUE
             : FALSE;
}

HRESULT SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, PIDLIST_ABSOLUTE* ppidl) {
  if (ppidl == nullptr) return E_INVALIDARG;
  *ppidl = nullptr;
  // Large enough for whatever SHGetFolderPathW returns, which also keeps the item size below
  // within a USHORT.
  WCHAR path[MAX_PATH];
  const HRESULT hr = SHGetFolderPathW(hwnd, csidl, hToken, SHGFP_TYPE_CURRENT, path);
  if (FAILED(hr)) return hr;
  const size_t bytes = win32::WideLength(path) * sizeof(WCHAR);
  // One item holding the path, then the terminating empty item.
  const size_t itemSize = sizeof(USHORT) + bytes;
  auto* block = static_cast<BYTE*>(std::malloc(itemSize + sizeof(USHORT)));
  if (block == nullptr) return E_OUTOFMEMORY;
  // The count includes its own two bytes. For "/tmp" the text takes 8 bytes, cb is 10 and the
  // block 12. The path is stored without a NUL; its length comes from cb.
  const auto cb = static_cast<USHORT>(itemSize);
  std::memcpy(block, &cb, sizeof(cb));
  std::memcpy(block + sizeof(USHORT), path, bytes);
  std::memset(block + itemSize, 0, sizeof(USHORT));
  *ppidl = reinterpret_cast<PIDLIST_ABSOLUTE>(block);
  return S_OK;
}

HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, PIDLIST_ABSOLUTE* ppidl) {
  return SHGetFolderLocation(hwnd, csidl, nullptr, 0, ppidl);
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (pidl == nullptr || pszPath == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  const auto* block = reinterpret_cast<const BYTE*>(pidl);
  USHORT cb = 0;
  // Copied out bytewise, so the list needs no particular alignment.
  std::memcpy(&cb, block, sizeof(cb));
  // A count of 0 is the terminating item, so an empty list ends here. The check also keeps the
  // subtraction below from wrapping.
  if (cb < sizeof(USHORT)) {
    pszPath[0] = u'\0';
    return win32::Fail(ERROR_INVALID_PARAMETER);
  }
  // Reverses SHGetFolderLocation: cb 10 gives (10 - 2) / 2 = 4 units. Only the first item is read.
  const size_t units = (cb - sizeof(USHORT)) / sizeof(WCHAR);
  if (units >= MAX_PATH) return win32::Fail(ERROR_BUFFER_OVERFLOW);
  std::memcpy(pszPath, block + sizeof(USHORT), units * sizeof(WCHAR));
  pszPath[units] = u'\0';
  return TRUE;
}

// Matches the malloc in SHGetFolderLocation; a null list is allowed.
void ILFree(PIDLIST_ABSOLUTE pidl) { std::free(pidl); }
