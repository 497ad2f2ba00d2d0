// Directory search: FindFirstFileW / FindNextFileW / FindClose.
//
// The pattern is a folder followed by a name pattern. A name pattern without
// wildcards is looked up literally (one entry at most). Otherwise every entry
// of the folder ("." and ".." included, as the platform lists them) is
// matched with the wildcard rules: '*' matches any run of units, '?' exactly
// one, ASCII letters match without regard to case, and a pattern ending in
// ".*" also matches names without that extension, so "*.*" matches every
// name. Nothing matching gives ERROR_FILE_NOT_FOUND; a missing folder
// ERROR_PATH_NOT_FOUND; the end of a search ERROR_NO_MORE_FILES.
#pragma once

#include <win32/file.h>
#include <win32/types.h>

#include <string_view>

typedef struct _WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
} WIN32_FIND_DATAW, *PWIN32_FIND_DATAW, *LPWIN32_FIND_DATAW;

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

namespace win32 {

// The wildcard rules above, for one name.
bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name);
bool HasWildcards(std::u16string_view pattern);

}  // namespace win32
