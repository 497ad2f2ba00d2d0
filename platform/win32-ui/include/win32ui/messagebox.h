// Message boxes.
//
// The layer shows a box through a backend that the toolkit layer attaches
// when real windows are up. Without one (headless runs, tests, CI) a box
// never blocks: the caption and the text go to the standard error stream
// and the box answers with its default button at once.
#pragma once

#include <win32/types.h>

// Buttons.
#define MB_OK 0x00000000u
#define MB_OKCANCEL 0x00000001u
#define MB_ABORTRETRYIGNORE 0x00000002u
#define MB_YESNOCANCEL 0x00000003u
#define MB_YESNO 0x00000004u
#define MB_RETRYCANCEL 0x00000005u
#define MB_CANCELTRYCONTINUE 0x00000006u

// Icons.
#define MB_ICONHAND 0x00000010u
#define MB_ICONQUESTION 0x00000020u
#define MB_ICONEXCLAMATION 0x00000030u
#define MB_ICONASTERISK 0x00000040u
#define MB_ICONERROR MB_ICONHAND
#define MB_ICONSTOP MB_ICONHAND
#define MB_ICONWARNING MB_ICONEXCLAMATION
#define MB_ICONINFORMATION MB_ICONASTERISK

// Default button (1 to 4, counted left to right).
#define MB_DEFBUTTON1 0x00000000u
#define MB_DEFBUTTON2 0x00000100u
#define MB_DEFBUTTON3 0x00000200u
#define MB_DEFBUTTON4 0x00000300u

// Modality and the rest.
#define MB_APPLMODAL 0x00000000u
#define MB_SYSTEMMODAL 0x00001000u
#define MB_TASKMODAL 0x00002000u
#define MB_HELP 0x00004000u
#define MB_SETFOREGROUND 0x00010000u
#define MB_TOPMOST 0x00040000u

#define MB_TYPEMASK 0x0000000Fu
#define MB_ICONMASK 0x000000F0u
#define MB_DEFMASK 0x00000F00u
#define MB_MODEMASK 0x00003000u
#define MB_MISCMASK 0x0000C000u

// Button ids: the results of a box.
#define IDOK 1
#define IDCANCEL 2
#define IDABORT 3
#define IDRETRY 4
#define IDIGNORE 5
#define IDYES 6
#define IDNO 7
#define IDCLOSE 8
#define IDHELP 9
#define IDTRYAGAIN 10
#define IDCONTINUE 11

// Shows a box and returns the id of the button chosen; 0 with
// ERROR_INVALID_MSGBOX_STYLE for an unknown button set. A NULL text counts
// as "", a NULL caption as "Error". The default button is the one
// MB_DEFBUTTONn names, or the first when the box has fewer buttons (the Help
// button of MB_HELP only shows help and never closes the box).
int MessageBoxW(HWND hWnd, LPCWSTR lpText, LPCWSTR lpCaption, UINT uType);

namespace win32ui {

// The ids of the closing buttons of a box type in their order on the box;
// returns how many (0 for an unknown button set).
int MessageBoxButtons(UINT uType, int ids[3]);

// The id a box of this type answers with when its default button is chosen
// (0 for an unknown button set).
int MessageBoxDefaultButton(UINT uType);

// A backend that shows a real box and returns the id of the button chosen
// (one of the ids of MessageBoxButtons). The caption is never NULL.
typedef int (*MessageBoxBackend)(HWND hWnd, const char16_t* text, const char16_t* caption, UINT uType);

// Attaches a backend (NULL detaches it); returns the one before.
MessageBoxBackend SetMessageBoxBackend(MessageBoxBackend backend);

}  // namespace win32ui
