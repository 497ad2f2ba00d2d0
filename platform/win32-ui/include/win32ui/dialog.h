// Dialogs from templates.
//
// A template is a DLGTEMPLATE followed by its items (DLGITEMTEMPLATE each,
// DWORD-aligned), as the resource compiler lays them out; the program builds
// its templates in code and registers them as dialog resources of its module
// (win32ui::AddResource), so DialogBoxParamW finds them by id. Positions and
// sizes are in dialog units of the template's font (DS_SETFONT): a
// horizontal unit is a quarter of the font's average character width, a
// vertical one an eighth of its height.
#pragma once

#include <win32/types.h>
#include <win32ui/gdi.h>
#include <win32ui/messagebox.h>
#include <win32ui/ui_messages.h>
#include <win32ui/window.h>

typedef INT_PTR(CALLBACK* DLGPROC)(HWND, UINT, WPARAM, LPARAM);

#define DS_SETFONT 0x40u
#define DS_MODALFRAME 0x80u
#define DS_SETFOREGROUND 0x200u
#define DS_CENTER 0x0800u

#define DWLP_MSGRESULT 0
#define DWLP_DLGPROC 8
#define DWLP_USER 16
#define DLGWINDOWEXTRA 32

#define MAKEINTRESOURCEW(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define RT_BITMAP MAKEINTRESOURCEW(2)
#define RT_DIALOG MAKEINTRESOURCEW(5)
#define RT_STRING MAKEINTRESOURCEW(6)

#pragma pack(push, 2)
typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  WORD cdit;
  short x;
  short y;
  short cx;
  short cy;
} DLGTEMPLATE, *LPDLGTEMPLATEW;
typedef const DLGTEMPLATE* LPCDLGTEMPLATEW;

typedef struct {
  DWORD style;
  DWORD dwExtendedStyle;
  short x;
  short y;
  short cx;
  short cy;
  WORD id;
} DLGITEMTEMPLATE;
#pragma pack(pop)

// Runs a modal dialog: disables the owner, shows the dialog, handles the
// thread's messages until EndDialog, then destroys the dialog and returns
// the EndDialog result (-1 when it could not be made). A WM_QUIT ends the
// dialog and is posted again for the caller's loop.
INT_PTR DialogBoxIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW hDialogTemplate, HWND hWndParent,
                                DLGPROC lpDialogFunc, LPARAM dwInitParam);
INT_PTR DialogBoxParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// A modeless dialog; NULL when it could not be made.
HWND CreateDialogIndirectParamW(HINSTANCE hInstance, LPCDLGTEMPLATEW lpTemplate, HWND hWndParent, DLGPROC lpDialogFunc,
                                LPARAM dwInitParamParam);
HWND CreateDialogParamW(HINSTANCE hInstance, LPCWSTR lpTemplateName, HWND hWndParent, DLGPROC lpDialogFunc,
                        LPARAM dwInitParam);
// Ends a modal dialog (from any thread); the dialog is destroyed when its
// loop returns.
BOOL EndDialog(HWND hDlg, INT_PTR nResult);
LRESULT DefDlgProcW(HWND hDlg, UINT Msg, WPARAM wParam, LPARAM lParam);

BOOL SetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPCWSTR lpString);
UINT GetDlgItemTextW(HWND hDlg, int nIDDlgItem, LPWSTR lpString, int cchMax);
LRESULT SendDlgItemMessageW(HWND hDlg, int nIDDlgItem, UINT Msg, WPARAM wParam, LPARAM lParam);
// Dialog units of the dialog's font to pixels.
BOOL MapDialogRect(HWND hDlg, LPRECT lpRect);
// The base units of the default GUI font: LOWORD horizontal, HIWORD vertical.
LONG GetDialogBaseUnits();
BOOL IsDialogMessageW(HWND hDlg, MSG* lpMsg);

// Resources of a module (the program's own, registered at start).
typedef struct HRSRC__* HRSRC;
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);
// A bitmap resource: the bytes of a .bmp file's info header and pixels
// (24 or 32 bits per pixel, uncompressed), as stored in a module.
HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName);

namespace win32ui {

// Registers a resource of a module; the bytes are copied. False when the
// type and name are taken.
bool AddResource(HMODULE module, LPCWSTR type, LPCWSTR name, const void* data, size_t size);

}  // namespace win32ui
