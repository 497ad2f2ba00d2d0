// Window classes and windows of the headless window layer.
//
// A window handle is a checked id, never a pointer: a call on a window that
// is gone fails with ERROR_INVALID_WINDOW_HANDLE. Ids are not reused while
// the process runs. A window belongs to the thread that created it; its
// procedure runs only on that thread.
//
// Windows created with parent HWND_MESSAGE are message-only: never shown and
// never found by FindWindowW. A top-level window (no parent) with a title is
// published to the other processes of the user's login session, which find
// it with FindWindowW and reach it with SendMessageW and PostMessageW.
#pragma once

#include <win32/types.h>
#include <win32ui/messages.h>

typedef WORD ATOM;

#define MAKEINTATOM(i) (reinterpret_cast<LPWSTR>(static_cast<ULONG_PTR>(static_cast<WORD>(i))))
#define IS_INTRESOURCE(r) ((reinterpret_cast<ULONG_PTR>(r) >> 16) == 0)

// Window styles (kept and reported; the headless layer draws nothing).
#define WS_OVERLAPPED 0x00000000u
#define WS_POPUP 0x80000000u
#define WS_CHILD 0x40000000u
#define WS_MINIMIZE 0x20000000u
#define WS_VISIBLE 0x10000000u
#define WS_DISABLED 0x08000000u
#define WS_CLIPSIBLINGS 0x04000000u
#define WS_CLIPCHILDREN 0x02000000u
#define WS_MAXIMIZE 0x01000000u
#define WS_CAPTION 0x00C00000u
#define WS_BORDER 0x00800000u
#define WS_DLGFRAME 0x00400000u
#define WS_VSCROLL 0x00200000u
#define WS_HSCROLL 0x00100000u
#define WS_SYSMENU 0x00080000u
#define WS_THICKFRAME 0x00040000u
#define WS_MINIMIZEBOX 0x00020000u
#define WS_MAXIMIZEBOX 0x00010000u
#define WS_OVERLAPPEDWINDOW (WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX)
#define WS_EX_TOPMOST 0x00000008u
#define WS_EX_TOOLWINDOW 0x00000080u
#define WS_EX_WINDOWEDGE 0x00000100u
#define WS_EX_APPWINDOW 0x00040000u

#define CW_USEDEFAULT (static_cast<int>(0x80000000u))

#define GWLP_WNDPROC (-4)
#define GWLP_HINSTANCE (-6)
#define GWLP_HWNDPARENT (-8)
#define GWLP_ID (-12)
#define GWL_STYLE (-16)
#define GWL_EXSTYLE (-20)
#define GWLP_USERDATA (-21)

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_DBLCLKS 0x0008u

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW, *PWNDCLASSEXW, *LPWNDCLASSEXW;

typedef struct tagWNDCLASSW {
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
} WNDCLASSW, *PWNDCLASSW, *LPWNDCLASSW;

typedef struct tagCREATESTRUCTW {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCWSTR lpszName;
  LPCWSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTW, *LPCREATESTRUCTW;

// --- Classes -----------------------------------------------------------------

// Classes are process-wide and named without regard to case. Returns the
// class atom; 0 with ERROR_CLASS_ALREADY_EXISTS for a name in use,
// ERROR_INVALID_PARAMETER for a missing procedure or name, a wrong cbSize or
// negative extra sizes.
ATOM RegisterClassExW(const WNDCLASSEXW* lpwcx);
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while windows of the
// class exist.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);
[[nodiscard]] BOOL GetClassInfoExW(HINSTANCE hInstance, LPCWSTR lpszClass, LPWNDCLASSEXW lpwcx);

// --- Windows -----------------------------------------------------------------

// Sends WM_NCCREATE and WM_CREATE (lParam: a CREATESTRUCTW) to the new
// window; a FALSE answer to the first or -1 to the second destroys it again
// and NULL is returned. hWndParent: NULL (top level), HWND_MESSAGE
// (message-only) or a window of the calling thread. NULL with
// ERROR_CANNOT_FIND_WND_CLASS for an unknown class, ERROR_INVALID_WINDOW_HANDLE
// for a bad parent.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle, int X, int Y,
                     int nWidth, int nHeight, HWND hWndParent, HMENU hMenu, HINSTANCE hInstance, LPVOID lpParam);
// Sends WM_DESTROY, destroys the child windows, sends WM_NCDESTROY, then the
// handle is dead: its timers stop and the messages still queued for it are
// dropped (sent ones fail for their senders). Only the window's own thread
// may destroy it (ERROR_ACCESS_DENIED otherwise).
BOOL DestroyWindow(HWND hWnd);
// TRUE for a live window (of any thread, or of another process found with
// FindWindowW), also while it handles WM_DESTROY.
BOOL IsWindow(HWND hWnd);
// The window's thread id, and its process id in *lpdwProcessId; 0 for a
// window that is gone.
DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId);
HWND GetParent(HWND hWnd);

// The text is kept by the layer: GetWindowTextW reads it without sending a
// message (so it never blocks on another thread); SetWindowTextW sends
// WM_SETTEXT, which DefWindowProcW stores. GetWindowTextW copies at most
// nMaxCount - 1 units plus the terminator and returns the count copied.
int GetWindowTextW(HWND hWnd, LPWSTR lpString, int nMaxCount);
int GetWindowTextLengthW(HWND hWnd);
BOOL SetWindowTextW(HWND hWnd, LPCWSTR lpString);

// Indexes: the GWL(P)_ values above, or a byte offset 0 .. cbWndExtra -
// sizeof(LONG_PTR) into the window's extra bytes. SetWindowLongPtrW returns
// the previous value (0 with the last error set on failure, ERROR_SUCCESS
// otherwise). GWLP_WNDPROC replaces the procedure (subclassing): pass the
// old one to CallWindowProcW.
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG GetWindowLongW(HWND hWnd, int nIndex);
LONG SetWindowLongW(HWND hWnd, int nIndex, LONG dwNewLong);

// WM_NCCREATE: TRUE (the title is kept from creation). WM_SETTEXT: stores the text, TRUE.
// WM_GETTEXT, WM_GETTEXTLENGTH: the stored text. WM_CLOSE: DestroyWindow.
// Everything else: 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
LRESULT CallWindowProcW(WNDPROC lpPrevWndFunc, HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// --- Finding windows -----------------------------------------------------------

// The first top-level window whose class and title (each NULL for any;
// compared without case) match: the process's own windows first, then the
// published windows of the other processes of the session. NULL with
// ERROR_FILE_NOT_FOUND when none matches.
HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR lpWindowName);
// hWndParent NULL: top-level windows as FindWindowW; HWND_MESSAGE:
// message-only windows of this process. The search starts after
// hWndChildAfter (NULL: from the first).
HWND FindWindowExW(HWND hWndParent, HWND hWndChildAfter, LPCWSTR lpszClass, LPCWSTR lpszWindow);
