// Existence and attribute tests on paths.
#include <ZuFileOperation.h>
#include <ZuPath.h>

#include <win32/file.h>
#include <win32/find.h>
#include <win32/wcrt.h>

namespace ZuFileOperation {

// Writes isDirectory only when the path exists, so a caller has to initialise it, as IsFile does.
bool Exists(const ZuString& path, bool* isDirectory) {
  // The path as it stands: a name with '*' or '?' is not a pattern here.
  const DWORD attributes = GetFileAttributesW(path.GetString());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (isDirectory) *isDirectory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return true;
}

// True for whatever exists without the directory attribute; a path whose attributes cannot be read
// counts as no file.
bool IsFile(const ZuString& path) {
  bool isDirectory = false;
  return Exists(path, &isDirectory) && !isDirectory;
}

bool IsDirectory(const ZuString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsReadOnly(const ZuString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

// A path equal to its own root, compared without regard to case, is reported as not hidden
// whatever its attributes say.
bool IsHidden(const ZuString& path) {
  if (_wcsicmp(path.GetString(), ZuPathGetRoot(path).GetString()) == 0) return false;
  const DWORD attributes = GetFileAttributesW(path.GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_HIDDEN);
}

ZuResult SetHidden(const ZuString& path) {
  const DWORD attributes = GetFileAttributesW(path.GetString());
  if (attributes == INVALID_FILE_ATTRIBUTES) return ZU_E_FILE_NOT_FOUND;
  // The flag is added to the attributes just read, because the call replaces the whole set and
  // would otherwise drop the others.
  if (!SetFileAttributesW(path.GetString(), attributes | FILE_ATTRIBUTE_HIDDEN)) return ZU_E_ACCESS_DENIED;
  return ZU_OK;
}

// Lists the folder, or "." when path has none, and compares titles without regard to case. The
// file at path itself is not left out of the comparison.
bool HasSameTitleFile(const ZuString& path) {
  ZuString folder;
  ZuString title;
  ZuPathSplit(path, &folder, &title, nullptr);
  // Titles are compared as text: the title is never made into a pattern.
  const ZuString pattern = ZuPathCombine(folder.IsEmpty() ? ZuString(u".") : folder, u"*");
  WIN32_FIND_DATAW data;
  HANDLE search = FindFirstFileW(pattern.GetString(), &data);
  if (search == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    // In a do-while loop, continue jumps to the condition, so the next entry is still fetched
    // after a directory is passed over.
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (_wcsicmp(ZuPathGetFileTitle(ZuString(data.cFileName)).GetString(), title.GetString()) == 0) found = true;
  } while (!found && FindNextFileW(search, &data));
  FindClose(search);
  return found;
}

}  // namespace ZuFileOperation
