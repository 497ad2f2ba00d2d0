// Messages of real windows: painting, input, focus, controls and dialogs.
#pragma once

#include <win32ui/messages.h>

#define WM_SETFOCUS 0x0007u
#define WM_KILLFOCUS 0x0008u
#define WM_ENABLE 0x000Au
#define WM_SETREDRAW 0x000Bu
#define WM_ERASEBKGND 0x0014u
#define WM_SHOWWINDOW 0x0018u
#define WM_MOUSEACTIVATE 0x0021u
#define WM_DRAWITEM 0x002Bu
#define WM_SETFONT 0x0030u
#define WM_GETFONT 0x0031u
#define WM_WINDOWPOSCHANGED 0x0047u
#define WM_SETICON 0x0080u
#define WM_INITDIALOG 0x0110u
#define WM_COMMAND 0x0111u
#define WM_SYSCOMMAND 0x0112u
#define WM_CTLCOLORBTN 0x0135u
#define WM_CTLCOLORDLG 0x0136u
#define WM_CTLCOLORSTATIC 0x0138u
// Bounds for range tests such as MESSAGE_RANGE_HANDLER. This one equals WM_MOUSEMOVE, so a switch
// cannot have a case for both. WM_CAPTURECHANGED (0x0215) lies past WM_MOUSELAST and needs its own
// handler.
#define WM_MOUSEFIRST 0x0200u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_LBUTTONDBLCLK 0x0203u
#define WM_RBUTTONDOWN 0x0204u
#define WM_RBUTTONUP 0x0205u
#define WM_MOUSELAST 0x020Du
#define WM_CAPTURECHANGED 0x0215u

// Virtual keys (WM_KEYDOWN's wParam) the dialogs act on.
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20

// Results a procedure returns for WM_MOUSEACTIVATE, not messages.
#define MA_ACTIVATE 1
#define MA_NOACTIVATE 3

#define SC_CLOSE 0xF060u

// Buttons.
#define BS_PUSHBUTTON 0x00000000u
#define BS_DEFPUSHBUTTON 0x00000001u
#define BS_CHECKBOX 0x00000002u
#define BS_AUTOCHECKBOX 0x00000003u
#define BS_GROUPBOX 0x00000007u
#define BS_OWNERDRAW 0x0000000Bu
// The kinds above are numbers, not flags: BS_AUTOCHECKBOX (3) contains the bits of kinds 1 and 2.
// Mask first, then compare for equality: 0x50000003 & 0x0F is 3.
#define BS_TYPEMASK 0x0000000Fu
#define BM_GETCHECK 0x00F0u
#define BM_SETCHECK 0x00F1u
#define BM_GETSTATE 0x00F2u
#define BM_SETSTATE 0x00F3u
#define BM_CLICK 0x00F5u
#define BST_UNCHECKED 0x0000u
#define BST_CHECKED 0x0001u
// A bit beside the check state, so a checked button held down reads 0x0005; comparing the whole
// state with BST_CHECKED would miss it.
#define BST_PUSHED 0x0004u
#define BN_CLICKED 0

// Statics.
#define SS_LEFT 0x00000000u
#define SS_CENTER 0x00000001u
#define SS_RIGHT 0x00000002u
// Covers the alignment kinds only; SS_NOPREFIX and SS_CENTERIMAGE lie above it and combine with
// any of them.
#define SS_TYPEMASK 0x0000001Fu
#define SS_NOPREFIX 0x00000080u
#define SS_CENTERIMAGE 0x00000200u
#define WS_EX_TRANSPARENT 0x00000020u

// Progress bars.
#define PBM_SETRANGE (WM_USER + 1)
// Offsets from WM_USER have a meaning only within one window class, so send these to progress bars
// alone.
#define PBM_SETPOS (WM_USER + 2)
#define PBM_DELTAPOS (WM_USER + 3)
#define PBM_SETSTEP (WM_USER + 4)
#define PBM_STEPIT (WM_USER + 5)
#define PBM_SETRANGE32 (WM_USER + 6)
#define PBM_GETRANGE (WM_USER + 7)
#define PBM_GETPOS (WM_USER + 8)

typedef struct {
  int iLow;
  int iHigh;
} PBRANGE, *PPBRANGE;

// Combo boxes (the drop-down list kind).
#define CBS_SIMPLE 0x0001u
#define CBS_DROPDOWN 0x0002u
// Equals CBS_SIMPLE | CBS_DROPDOWN, so testing the CBS_DROPDOWN bit alone also matches this kind.
#define CBS_DROPDOWNLIST 0x0003u
#define CBS_HASSTRINGS 0x0200u
#define CB_GETEDITSEL 0x0140u
#define CB_ADDSTRING 0x0143u
#define CB_DELETESTRING 0x0144u
#define CB_GETCOUNT 0x0146u
#define CB_GETCURSEL 0x0147u
#define CB_GETLBTEXT 0x0148u
#define CB_GETLBTEXTLEN 0x0149u
#define CB_INSERTSTRING 0x014Au
#define CB_RESETCONTENT 0x014Bu
#define CB_SETCURSEL 0x014Eu
#define CB_SHOWDROPDOWN 0x014Fu
#define CB_GETITEMDATA 0x0150u
#define CB_SETITEMDATA 0x0151u
#define CB_GETDROPPEDSTATE 0x0157u
#define CB_FINDSTRINGEXACT 0x0158u
#define CB_OKAY 0
// Negative because 0 is a valid index and also CB_OKAY; test results against CB_ERR, not for zero.
#define CB_ERR (-1)
#define CB_ERRSPACE (-2)
#define CBN_SELCHANGE 1
#define CBN_DROPDOWN 7
#define CBN_CLOSEUP 8

// Owner drawing.
#define ODT_BUTTON 4
// ODA_ bits belong to itemAction and ODS_ bits to itemState. Their values overlap (ODA_SELECT and
// ODS_GRAYED are both 2), so mixing them compiles but tests the wrong thing.
#define ODA_DRAWENTIRE 0x0001u
#define ODA_SELECT 0x0002u
#define ODA_FOCUS 0x0004u
#define ODS_SELECTED 0x0001u
#define ODS_GRAYED 0x0002u
#define ODS_DISABLED 0x0004u
#define ODS_FOCUS 0x0010u

typedef struct tagDRAWITEMSTRUCT {
  UINT CtlType;
  UINT CtlID;
  UINT itemID;
  UINT itemAction;
  UINT itemState;
  HWND hwndItem;
  HDC hDC;
  RECT rcItem;
  ULONG_PTR itemData;
} DRAWITEMSTRUCT, *PDRAWITEMSTRUCT, *LPDRAWITEMSTRUCT;

// The class names of the controls.
#define WC_BUTTONW u"Button"
#define WC_STATICW u"Static"
#define WC_COMBOBOXW u"ComboBox"
#define PROGRESS_CLASSW u"msctls_progress32"

// Registers the control classes (the layer does it on first use too).
void InitCommonControls();
