// The operating-system version the layer reports.
//
// The system was written for the NT family; the layer reports a fixed NT 6.1
// (build 7601, Service Pack 1), so that every version test takes its NT 6
// branch on this platform.
#pragma once

#include <win32/types.h>

#define VER_PLATFORM_WIN32s 0u
#define VER_PLATFORM_WIN32_WINDOWS 1u
#define VER_PLATFORM_WIN32_NT 2u
#define VER_NT_WORKSTATION 1u

typedef struct _OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
} OSVERSIONINFOW, *POSVERSIONINFOW, *LPOSVERSIONINFOW;

typedef struct _OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
} OSVERSIONINFOEXW, *POSVERSIONINFOEXW, *LPOSVERSIONINFOEXW;

static_assert(sizeof(OSVERSIONINFOW) == 276 && sizeof(OSVERSIONINFOEXW) == 284, "version record sizes");

// Fills an OSVERSIONINFOW or OSVERSIONINFOEXW, told apart by
// dwOSVersionInfoSize; any other size fails with ERROR_INSUFFICIENT_BUFFER.
[[nodiscard]] BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation);

// The same version packed: major in the low byte, minor in the next, the
// build number in the high word (the high bit clear: an NT system).
DWORD GetVersion();
