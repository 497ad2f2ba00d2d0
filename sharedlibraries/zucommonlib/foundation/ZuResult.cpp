/*
 * Maps Win32 error numbers to the library's ZuResult codes; several numbers can share one code,
 * and a number that is not listed becomes ZU_E_FAIL.
 */
#include <ZuResult.h>

ZuResult ZuErrorFromWin32(uint32_t win32Error) {
  switch (win32Error) {
    case 0: return ZU_OK;
    case 2: return ZU_E_FILE_NOT_FOUND;
    case 3:
    case 15: return ZU_E_PATH_NOT_FOUND;
    case 4: return ZU_E_TOO_MANY_OPEN_FILES;
    case 5:
    case 19:
    case 32:
    case 65: return ZU_E_ACCESS_DENIED;
    case 8:
    case 14: return ZU_E_OUT_OF_MEMORY;
    case 21:
    case 55: return ZU_E_NOT_READY;
    case 38: return ZU_E_EOF;
    case 39:
    case 112: return ZU_E_DISK_FULL;
    case 80:
    case 183: return ZU_E_ALREADY_EXISTS;
    case 110: return ZU_E_OPEN_FAILED;
    case 145:
    case 4307:
    case 10066: return ZU_E_DIR_NOT_EMPTY;
    case 1006: return ZU_E_FILE_INVALID;
    default: return ZU_E_FAIL;
  }
}

// Meant for a call already known to have failed: error 0 would map to ZU_OK and read as success,
// so fallback is returned instead.
ZuResult ZuErrorFromWin32Failure(uint32_t win32Error, ZuResult fallback) {
  const ZuResult r = ZuErrorFromWin32(win32Error);
  return r == ZU_OK ? fallback : r;
}
