// The common library's result codes. 0 is success; every failure lies in
// 0x8000..0x89FF and its high byte names the area.
#pragma once

#include <cstdint>

typedef uint32_t ZuResult;

enum : ZuResult {
  ZU_OK = 0x0000,

  ZU_E_FAIL = 0x8000,

  ZU_E_FILE = 0x8100,
  ZU_E_INVALID_HANDLE = 0x8101,
  ZU_E_INVALID_ARG = 0x8102,
  ZU_E_EOF = 0x8103,
  ZU_E_OUT_OF_RANGE = 0x8104,
  ZU_E_FILE_NOT_FOUND = 0x8105,
  ZU_E_PATH_NOT_FOUND = 0x8106,
  ZU_E_ALREADY_OPEN = 0x8107,
  ZU_E_ACCESS_DENIED = 0x8108,
  ZU_E_DISK_FULL = 0x8109,
  ZU_E_ALREADY_EXISTS = 0x810A,
  ZU_E_TOO_MANY_OPEN_FILES = 0x810B,
  ZU_E_OPEN_FAILED = 0x810D,
  ZU_E_NOT_OPEN = 0x810E,
  ZU_E_DELETE_FAILED = 0x810F,
  ZU_E_CREATE_FAILED = 0x8111,
  ZU_E_BAD_PATH = 0x8112,
  ZU_E_COPY_FAILED = 0x8113,
  ZU_E_MOVE_FAILED = 0x8114,
  ZU_E_CANCELLED = 0x8115,
  ZU_E_NOT_SUPPORTED = 0x8116,
  ZU_E_DIR_NOT_EMPTY = 0x8117,
  ZU_E_FILE_INVALID = 0x8119,
  ZU_E_NOT_READY = 0x811A,

  ZU_E_SYNC = 0x8200,
  ZU_E_TIMEOUT = 0x8201,
  ZU_E_NOT_OWNER = 0x8202,
  ZU_E_TRYLOCK_UNSUPPORTED = 0x8203,
  ZU_E_ABANDONED = 0x8204,
  ZU_E_JOIN_SELF = 0x8205,
  ZU_E_INVALID_SYNC = 0x8206,

  ZU_E_OUT_OF_MEMORY = 0x8401,

  ZU_E_XML_IO = 0x8500,
  ZU_E_INI_UNSUPPORTED = 0x8501,
  ZU_E_INI_NOT_FOUND = 0x8502,
  ZU_E_XML_NO_ROOT = 0x8503,
  ZU_E_XML_FORMAT = 0x8504,
  ZU_E_COM_INIT = 0x8505,
  ZU_E_XML_NO_DOCUMENT = 0x8506,
  ZU_E_INI_BAD_TYPE = 0x8507,
  ZU_E_INI_EXISTS = 0x8508,
  ZU_E_INI_RANGE = 0x8509,

  ZU_E_IMAGE_DECODER = 0x8600,
  ZU_E_IMAGE_NOT_FOUND = 0x8601,
  ZU_E_IMAGE_FORMAT = 0x8602,
  ZU_E_IMAGE_COLOR = 0x8603,
  ZU_E_IMAGE_BAD_PARAM = 0x8604,
  ZU_E_IMAGE_UNSUPPORTED = 0x8605,
  ZU_E_IMAGE_EMPTY = 0x8606,
  ZU_E_IMAGE_CANCELLED = 0x8607,
  ZU_E_IMAGE_TAG_MISMATCH = 0x8609,
  ZU_E_HELPER_IO = 0x860A,

  ZU_E_ICC_TYPE = 0x8801,

  ZU_E_PROP_NULL_ARG = 0x8901,
  ZU_E_PROP_NOT_FOUND = 0x8902,
  ZU_E_PROP_TYPE = 0x8903,
};

// Maps a Win32 error number (GetLastError) to a ZuResult by one fixed table;
// numbers the table does not name give ZU_E_FAIL. 0 gives ZU_OK.
ZuResult ZuErrorFromWin32(uint32_t win32Error);

// For call sites that map the last error after a call known to have failed:
// the mapped code, or fallback where the mapping would report success.
ZuResult ZuErrorFromWin32Failure(uint32_t win32Error, ZuResult fallback = ZU_E_FAIL);
