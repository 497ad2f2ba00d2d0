// The temp folder, temp file names and the shell's special folders.
//
// GetTempPathW gives the user's private temp folder, with a trailing '/':
// "$TMPDIR/ravelin-<uid>/" (TMPDIR when it names an existing folder, else
// /tmp), created with mode 0700 and accepted only when it is a real folder
// (not a symbolic link) owned by the user; a folder of the wrong mode is
// narrowed to 0700. When that name is taken by someone else, the folder is
// "$XDG_CACHE_HOME/ravelin/tmp/" (default ~/.cache) under the same checks.
// The shared /tmp itself is never returned.
//
// Special folders follow the freedesktop user-dirs configuration
// ($XDG_CONFIG_HOME/user-dirs.dirs, with the English defaults under $HOME):
// desktop, documents, music, videos and pictures; application data (roaming
// and local) is $XDG_DATA_HOME (default ~/.local/share); the profile is
// $HOME; common application data is /var/lib/ravelin. The all-users
// desktop, document, music, picture and video folders have no counterpart
// and fail with E_FAIL. Paths come without a trailing '/'.
#pragma once

#include <com/unknown.h>
#include <win32/types.h>

#include <string>

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_COMMON_MUSIC 0x0035
#define CSIDL_COMMON_PICTURES 0x0036
#define CSIDL_COMMON_VIDEO 0x0037
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0u
#define SHGFP_TYPE_DEFAULT 1u

#pragma pack(push, 1)
typedef struct _SHITEMID {
  USHORT cb;
  BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
  SHITEMID mkid;
} ITEMIDLIST, *LPITEMIDLIST;
#pragma pack(pop)
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;

// Buffer rule of the platform: returns the length without the NUL, or the
// size needed (NUL included) when the buffer is too small; 0 on failure.
DWORD GetTempPathW(DWORD nBufferLength, LPWSTR lpBuffer);

// "<path>/<up to 3 units of prefix><hex number>.TMP" into a MAX_PATH buffer.
// uUnique 0: a free number is chosen and the file is created empty;
// otherwise the name is only formed. Returns the number, 0 on failure.
UINT GetTempFileNameW(LPCWSTR lpPathName, LPCWSTR lpPrefixString, UINT uUnique, LPWSTR lpTempFileName);

// pszPath: a MAX_PATH buffer. CSIDL_FLAG_CREATE creates a missing folder
// (and its parents). A missing folder without it fails with E_FAIL under
// SHGFP_TYPE_CURRENT; SHGFP_TYPE_DEFAULT gives the path anyway.
[[nodiscard]] HRESULT SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPWSTR pszPath);
[[nodiscard]] BOOL SHGetSpecialFolderPathW(HWND hwndOwner, LPWSTR lpszPath, int csidl, BOOL fCreate);

// Item lists hold one path; they are allocated with malloc, so ILFree and
// the task allocator's free both release them.
[[nodiscard]] HRESULT SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, PIDLIST_ABSOLUTE* ppidl);
[[nodiscard]] HRESULT SHGetSpecialFolderLocation(HWND hwnd, int csidl, PIDLIST_ABSOLUTE* ppidl);
[[nodiscard]] BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
void ILFree(PIDLIST_ABSOLUTE pidl);

namespace win32 {

// The private temp folder in native form with its trailing '/'; false with
// the last error set when no safe folder can be had.
bool PrivateTempFolder(std::string* nativePath);

// The user's home folder (HOME, else the password database).
std::string HomeFolder();

// Creates a folder and its missing parents (mode 0777 under the umask);
// true when it exists as a folder afterwards, else false with errno.
bool MakeFolderTree(const std::string& nativePath, unsigned mode = 0777);

}  // namespace win32
