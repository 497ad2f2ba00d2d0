/*
 * Turns a ZuSpecialFolder id into a path, with an empty string for an unknown id or a failed
 * lookup. The temp folder and the executable's path are asked from the system directly, while the
 * other known ids go through CsidlOf to ShellFolder, which tries several shell calls in turn. When
 * create is set, Created makes a missing folder tree and withholds a path it could not make; the
 * executable's path and folder ignore the flag.
 */
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/module.h>
#include <win32/pathfolders.h>

namespace {

constexpr DWORD kBufferUnits = 1040;

int CsidlOf(uint32_t id) {
  switch (id) {
    case ZuSpecialFolder_MyPictures: return CSIDL_MYPICTURES;
    case ZuSpecialFolder_MyVideos: return CSIDL_MYVIDEO;
    case ZuSpecialFolder_MyMusic: return CSIDL_MYMUSIC;
    case ZuSpecialFolder_MyDocuments: return CSIDL_PERSONAL;
    case ZuSpecialFolder_Desktop: return CSIDL_DESKTOP;
    case ZuSpecialFolder_CommonPictures: return CSIDL_COMMON_PICTURES;
    case ZuSpecialFolder_CommonVideos: return CSIDL_COMMON_VIDEO;
    case ZuSpecialFolder_CommonMusic: return CSIDL_COMMON_MUSIC;
    case ZuSpecialFolder_CommonDocuments: return CSIDL_COMMON_DOCUMENTS;
    case ZuSpecialFolder_CommonDesktop: return CSIDL_COMMON_DESKTOPDIRECTORY;
    case ZuSpecialFolder_AppData: return CSIDL_APPDATA;
    case ZuSpecialFolder_UserProfile: return CSIDL_PROFILE;
    case ZuSpecialFolder_CommonAppData: return CSIDL_COMMON_APPDATA;
    default: return -1;
  }
}

// The tree exists afterwards, or the path is dropped.
ZuString Created(const ZuString& path) {
  if (path.IsEmpty()) return path;
  const ZuResult result = ZuFileOperation::CreateDirectoryTree(path);
  return result == ZU_OK || result == ZU_E_ALREADY_EXISTS ? path : ZuString();
}

ZuString ShellFolder(int csidl, bool create) {
  char16_t buffer[kBufferUnits];
  PIDLIST_ABSOLUTE list = nullptr;
  // Success here is final: an item list without a file system path gives an empty result and does
  // not lead to the calls below.
  if (SUCCEEDED(SHGetFolderLocation(nullptr, csidl, nullptr, 0, &list))) {
    ZuString path;
    if (SHGetPathFromIDListW(list, buffer)) path = buffer;
    ILFree(list);
    return create ? Created(path) : path;
  }
  // On this fallback route the picture, video and music folders are created even if create is
  // false; for other folders the result is then empty.
  const bool alwaysMake = csidl == CSIDL_MYPICTURES || csidl == CSIDL_MYVIDEO || csidl == CSIDL_MYMUSIC;
  if (!alwaysMake && !create) return ZuString();
  if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, buffer)) ||
      SUCCEEDED(SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_DEFAULT, buffer))) {
    const ZuString path(buffer);
    return path.IsEmpty() || ZuFileOperation::IsDirectory(path) ? path : Created(path);
  }
  // Last resort: take the default location without the create flag and let Created build the tree.
  if (SUCCEEDED(SHGetFolderPathW(nullptr, csidl, nullptr, SHGFP_TYPE_DEFAULT, buffer))) return Created(buffer);
  return ZuString();
}

ZuString ExePath() {
  char16_t buffer[kBufferUnits];
  const DWORD n = GetModuleFileNameW(nullptr, buffer, kBufferUnits);
  // A return value of kBufferUnits means the path was cut off, and a truncated path would name
  // something else.
  if (n == 0 || n >= kBufferUnits) return ZuString();
  return ZuString(buffer);
}

}  // namespace

ZuString ZuGetSpecialFolderPath(uint32_t id, bool create) {
  switch (id) {
    case ZuSpecialFolder_Temp: {
      char16_t buffer[kBufferUnits];
      const DWORD n = GetTempPathW(kBufferUnits, buffer);
      if (n == 0 || n >= kBufferUnits) return ZuString();
      return create ? Created(buffer) : ZuString(buffer);
    }
    case ZuSpecialFolder_ExePath: return ExePath();
    case ZuSpecialFolder_ExeFolder: return ZuPathGetFolder(ExePath());
    default: {
      const int csidl = CsidlOf(id);
      return csidl < 0 ? ZuString() : ShellFolder(csidl, create);
    }
  }
}
