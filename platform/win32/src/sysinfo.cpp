/*
 * Reports one fixed system version, 6.1 build 7601 with its service pack, whatever the host runs.
 */
#include <win32/error.h>
#include <win32/sysinfo.h>

#include <cstring>

namespace {
constexpr DWORD kMajor = 6;
constexpr DWORD kMinor = 1;
constexpr DWORD kBuild = 7601;
constexpr char16_t kServicePack[] = u"Service Pack 1";
}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW lpVersionInformation) {
  if (lpVersionInformation == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The caller's size field picks the structure layout and later bounds the copy, so a caller with
  // the short form gets just the leading fields.
  const DWORD size = lpVersionInformation->dwOSVersionInfoSize;
  if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  OSVERSIONINFOEXW info{};
  info.dwOSVersionInfoSize = size;
  info.dwMajorVersion = kMajor;
  info.dwMinorVersion = kMinor;
  info.dwBuildNumber = kBuild;
  info.dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::memcpy(info.szCSDVersion, kServicePack, sizeof(kServicePack));
  info.wServicePackMajor = 1;
  info.wProductType = VER_NT_WORKSTATION;
  std::memcpy(lpVersionInformation, &info, size);
  return TRUE;
}

// Major is the low byte, minor the next, build the high word: 0x1DB10106.
DWORD GetVersion() { return kMajor | (kMinor << 8) | (kBuild << 16); }
