// Shell file operations and path tests.
//
// SHFileOperationW works without any dialog. FO_DELETE with FOF_ALLOWUNDO
// moves each item to the freedesktop trash: the home trash
// ($XDG_DATA_HOME/Trash, default ~/.local/share/Trash, with a .trashinfo
// record per item) for items on its file system, else the trash folder
// ".Trash-<uid>" at the top of the item's file system; where neither can be
// used the item is deleted for good (as on drives that have no recycle
// bin). FO_DELETE without it deletes files and whole folders. FO_COPY and
// FO_MOVE take a list of files or folders and one destination folder (a
// single item may also be given its new name instead); an item whose name is
// already taken is replaced only with FOF_NOCONFIRMATION, otherwise the
// operation fails with ERROR_ALREADY_EXISTS, since there is nobody to ask.
// The lists are double-NUL terminated. The result is 0, or the Win32 error
// of the first item that failed; items after it are not touched.
#pragma once

#include <win32/error.h>
#include <win32/types.h>

#include <string>

#define FO_MOVE 0x0001u
#define FO_COPY 0x0002u
#define FO_DELETE 0x0003u
#define FO_RENAME 0x0004u

#define FOF_MULTIDESTFILES 0x0001u
#define FOF_CONFIRMMOUSE 0x0002u
#define FOF_SILENT 0x0004u
#define FOF_RENAMEONCOLLISION 0x0008u
#define FOF_NOCONFIRMATION 0x0010u
#define FOF_WANTMAPPINGHANDLE 0x0020u
#define FOF_ALLOWUNDO 0x0040u
#define FOF_FILESONLY 0x0080u
#define FOF_SIMPLEPROGRESS 0x0100u
#define FOF_NOCONFIRMMKDIR 0x0200u
#define FOF_NOERRORUI 0x0400u

typedef WORD FILEOP_FLAGS;
typedef const WCHAR* PCZZWSTR;

typedef struct _SHFILEOPSTRUCTW {
  HWND hwnd;
  UINT wFunc;
  PCZZWSTR pFrom;
  PCZZWSTR pTo;
  FILEOP_FLAGS fFlags;
  BOOL fAnyOperationsAborted;
  LPVOID hNameMappings;
  PCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);

BOOL PathFileExistsW(LPCWSTR pszPath);
BOOL PathIsDirectoryW(LPCWSTR pszPath);

namespace win32 {

// Moves one file or folder to the trash as described above; false with the
// last error set. *permanently tells whether it was deleted instead.
bool MoveToTrash(const std::string& nativePath, bool* permanently);

// Deletes a file, or a folder with everything in it (links are removed, not
// followed); false with errno.
bool RemoveTree(const std::string& nativePath);

}  // namespace win32
