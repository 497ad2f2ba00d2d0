// Win32 error numbers and the calling thread's last error.
//
// Every emulated call that fails sets the last error; a failure never leaves
// 0 behind (an errno of 0 at failure becomes ERROR_GEN_FAILURE).
#pragma once

#include <win32/types.h>

#define ERROR_SUCCESS 0u
#define NO_ERROR 0u
#define ERROR_INVALID_FUNCTION 1u
#define ERROR_FILE_NOT_FOUND 2u
#define ERROR_PATH_NOT_FOUND 3u
#define ERROR_TOO_MANY_OPEN_FILES 4u
#define ERROR_ACCESS_DENIED 5u
#define ERROR_INVALID_HANDLE 6u
#define ERROR_NOT_ENOUGH_MEMORY 8u
#define ERROR_INVALID_DATA 13u
#define ERROR_OUTOFMEMORY 14u
#define ERROR_INVALID_DRIVE 15u
#define ERROR_NO_MORE_FILES 18u
#define ERROR_WRITE_PROTECT 19u
#define ERROR_NOT_READY 21u
#define ERROR_BAD_LENGTH 24u
#define ERROR_SEEK 25u
#define ERROR_WRITE_FAULT 29u
#define ERROR_READ_FAULT 30u
#define ERROR_GEN_FAILURE 31u
#define ERROR_SHARING_VIOLATION 32u
#define ERROR_LOCK_VIOLATION 33u
#define ERROR_HANDLE_EOF 38u
#define ERROR_HANDLE_DISK_FULL 39u
#define ERROR_NOT_SUPPORTED 50u
#define ERROR_DEV_NOT_EXIST 55u
#define ERROR_NETWORK_ACCESS_DENIED 65u
#define ERROR_FILE_EXISTS 80u
#define ERROR_INVALID_PARAMETER 87u
#define ERROR_BROKEN_PIPE 109u
#define ERROR_OPEN_FAILED 110u
#define ERROR_BUFFER_OVERFLOW 111u
#define ERROR_DISK_FULL 112u
#define ERROR_CALL_NOT_IMPLEMENTED 120u
#define ERROR_INSUFFICIENT_BUFFER 122u
#define ERROR_INVALID_NAME 123u
#define ERROR_MOD_NOT_FOUND 126u
#define ERROR_PROC_NOT_FOUND 127u
#define ERROR_NEGATIVE_SEEK 131u
#define ERROR_DIR_NOT_EMPTY 145u
#define ERROR_BUSY 170u
#define ERROR_ALREADY_EXISTS 183u
#define ERROR_BAD_EXE_FORMAT 193u
#define ERROR_ENVVAR_NOT_FOUND 203u
#define ERROR_FILENAME_EXCED_RANGE 206u
#define ERROR_NO_DATA 232u
#define ERROR_MORE_DATA 234u
#define WAIT_TIMEOUT_ERROR 258u
#define ERROR_NO_MORE_ITEMS 259u
#define ERROR_DIRECTORY 267u
#define ERROR_NOT_OWNER 288u
#define ERROR_TOO_MANY_POSTS 298u
#define ERROR_OPERATION_ABORTED 995u
#define ERROR_IO_PENDING 997u
#define ERROR_NOACCESS 998u
#define ERROR_INVALID_FLAGS 1004u
#define ERROR_CANT_RESOLVE_FILENAME 1921u
#define ERROR_FILE_INVALID 1006u
#define ERROR_CANTOPEN 1011u
#define ERROR_CANTREAD 1012u
#define ERROR_CANTWRITE 1013u
#define ERROR_REGISTRY_CORRUPT 1015u
#define ERROR_KEY_DELETED 1018u
#define ERROR_CHILD_MUST_BE_VOLATILE 1021u
#define ERROR_NO_UNICODE_TRANSLATION 1113u
#define ERROR_INVALID_MSGBOX_STYLE 1158u
#define ERROR_INVALID_WINDOW_HANDLE 1400u
#define ERROR_INVALID_MENU_HANDLE 1401u
#define ERROR_CLASS_ALREADY_EXISTS 1410u
#define ERROR_CLASS_DOES_NOT_EXIST 1411u
#define ERROR_CLASS_HAS_WINDOWS 1412u
#define ERROR_TIMEOUT 1460u
#define ERROR_UNKNOWN_REVISION 1305u
#define ERROR_INVALID_THREAD_ID 1444u
#define ERROR_DEVICE_NOT_CONNECTED 1167u
#define ERROR_NOT_FOUND 1168u
#define ERROR_CANCELLED 1223u
#define ERROR_REQUEST_ABORTED 1235u
#define ERROR_NOT_EMPTY 4307u
#define WSAENOTEMPTY 10066u

DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

namespace win32 {

// The Win32 error number for an errno value. ENOENT gives ERROR_FILE_NOT_FOUND;
// use Win32ErrorFromErrnoAtPath where the missing part of a path matters.
DWORD Win32ErrorFromErrno(int err);

// As Win32ErrorFromErrno, but ENOENT gives ERROR_FILE_NOT_FOUND only when the
// folder that would hold nativePath exists, else ERROR_PATH_NOT_FOUND.
DWORD Win32ErrorFromErrnoAtPath(int err, const char* nativePath);

// Sets the last error from errno (or from err) and returns it; never sets 0.
DWORD SetLastErrorFromErrno(int err);
DWORD SetLastErrorFromErrnoAtPath(int err, const char* nativePath);

}  // namespace win32
