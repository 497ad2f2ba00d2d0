// Version information of a module file, read without loading it.
//
// A module carries its version as text in the ELF section ".ravelin.version":
// NUL-terminated UTF-8 entries "Key=Value", of which "FileVersion"
// ("1.0.0.1"), "ProductVersion" and "Translation" (eight hex digits,
// language then code page, "040904B0") are read. GetFileVersionInfoW turns
// them into a block that VerQueryValueW answers "\" (VS_FIXEDFILEINFO),
// "\VarFileInfo\Translation" and "\StringFileInfo\<translation>\FileVersion"
// from. A file without the section has no version information.
#pragma once

#include <win32/types.h>

#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813u
#endif

typedef struct tagVS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
} VS_FIXEDFILEINFO;

#define VS_FFI_SIGNATURE 0xFEEF04BDu

// The size of the block; 0 (ERROR_RESOURCE_TYPE_NOT_FOUND) without version
// information, ERROR_FILE_NOT_FOUND for a file that cannot be read.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
[[nodiscard]] BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// *lplpBuffer points into the block; *puLen is bytes for "\" and the
// translation, characters (with the NUL) for a text.
[[nodiscard]] BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
