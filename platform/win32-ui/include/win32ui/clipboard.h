// Clipboard formats and the clipboard.
//
// Formats registered by name share one table with their MIME types: a
// registered format travels (on the clipboard and in drag and drop) under
// the MIME type application/x-qt-windows-mime;value="<name>", the name Qt
// gives a desktop format of that name; CF_UNICODETEXT as text/plain and
// CF_HDROP as text/uri-list (local files). With real windows the
// clipboard is the desktop's; headless it is one store in the process.
#pragma once

#include <win32/types.h>
#include <win32ui/window.h>

#include <string>
#include <string_view>

typedef WORD CLIPFORMAT;

#define CF_TEXT 1u
#define CF_BITMAP 2u
#define CF_UNICODETEXT 13u
#define CF_HDROP 15u

// 0xC000 and up; the same number for the same name (compared without
// case). 0 for an empty or NULL name.
UINT RegisterClipboardFormatW(LPCWSTR lpszFormat);
// The name of a registered format; 0 for a predefined or unknown one.
int GetClipboardFormatNameW(UINT format, LPWSTR lpszFormatName, int cchMaxCount);

// One thread at a time has the clipboard open (ERROR_ACCESS_DENIED for the
// others until it closes it).
[[nodiscard]] BOOL OpenClipboard(HWND hWndNewOwner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// Takes the movable global block (the clipboard frees it); returns it.
// Must be called between OpenClipboard and CloseClipboard.
HANDLE SetClipboardData(UINT uFormat, HANDLE hMem);
// A block the clipboard keeps (the caller must not free it), valid until
// the clipboard is closed or changed.
HANDLE GetClipboardData(UINT uFormat);
BOOL IsClipboardFormatAvailable(UINT format);

namespace win32ui {

// The MIME type a format travels under ("" for one without).
std::u16string ClipboardFormatMimeType(UINT format);
// The format of a MIME type (0 when none matches).
UINT ClipboardFormatOfMimeType(std::u16string_view mime);

}  // namespace win32ui
