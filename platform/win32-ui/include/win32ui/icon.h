// Icons: loaded from a module's icon resources and given to windows
// (WM_SETICON, or the class icon of WNDCLASS).
//
// An icon resource is laid out as the resource compiler stores it: an
// RT_GROUP_ICON directory (GRPICONDIR: reserved 0, type 1, count, then one
// 14-byte GRPICONDIRENTRY per image naming an RT_ICON resource by id), and
// one RT_ICON per image: a BITMAPINFOHEADER of twice the image's height,
// 32-bit BGRA pixels bottom-up, then the 1-bit AND mask; or a PNG file.
#pragma once

#include <win32/types.h>
#include <win32ui/dialog.h>

#define RT_ICON MAKEINTRESOURCEW(3)
#define RT_GROUP_ICON MAKEINTRESOURCEW(14)

#define IMAGE_BITMAP 0u
#define IMAGE_ICON 1u

#define LR_DEFAULTCOLOR 0x0000u
#define LR_DEFAULTSIZE 0x0040u
#define LR_SHARED 0x8000u

#define ICON_SMALL 0
#define ICON_BIG 1
#define ICON_SMALL2 2  // WM_GETICON: the small icon, else the big one

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif

#ifndef WM_GETICON
#define WM_GETICON 0x007Fu
#endif

#pragma pack(push, 2)
typedef struct {
  WORD idReserved;
  WORD idType;
  WORD idCount;
} GRPICONDIR;

typedef struct {
  BYTE bWidth;  // 0 for 256
  BYTE bHeight;
  BYTE bColorCount;
  BYTE bReserved;
  WORD wPlanes;
  WORD wBitCount;
  DWORD dwBytesInRes;
  WORD nId;
} GRPICONDIRENTRY;
#pragma pack(pop)

// The icon's image nearest to the system's large icon size (SM_CXICON);
// shared: the same handle for the same resource, never to be destroyed.
// NULL with ERROR_RESOURCE_NAME_NOT_FOUND or ERROR_INVALID_DATA.
HICON LoadIconW(HINSTANCE hInstance, LPCWSTR lpIconName);
// IMAGE_ICON: the image nearest to cx x cy (0: the large icon size with
// LR_DEFAULTSIZE, else the first image's own size); IMAGE_BITMAP: as
// LoadBitmapW. Other types: NULL with ERROR_INVALID_PARAMETER.
HANDLE LoadImageW(HINSTANCE hInst, LPCWSTR name, UINT type, int cx, int cy, UINT fuLoad);
// A shared icon stays (TRUE).
BOOL DestroyIcon(HICON hIcon);
