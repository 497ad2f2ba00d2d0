// Files and folders: CreateFileW and the handle calls on files and pipes,
// attributes, folders, deletion, full paths and the current folder.
//
// Paths are native '/' paths in UTF-16 (the layer's path codec turns them into
// bytes). Every failure sets the last error; ENOENT becomes
// ERROR_FILE_NOT_FOUND when the folder that would hold the name exists and
// ERROR_PATH_NOT_FOUND otherwise.
//
// Share modes are enforced between handles of this process only (Linux has no
// mandatory share modes): an open whose access the open handles of the same
// file do not share, or whose share mode excludes their access, fails with
// ERROR_SHARING_VIOLATION. Other processes are not held back. Deleting or
// renaming an open file is always allowed.
//
// CreateFileW opens regular files only. A folder is refused with
// ERROR_ACCESS_DENIED unless FILE_FLAG_BACKUP_SEMANTICS is given and no data
// access is asked for; FIFOs, sockets and devices are refused with
// ERROR_ACCESS_DENIED (an open never blocks). Every descriptor is close-on-exec.
#pragma once

#include <win32/error.h>
#include <win32/handle.h>
#include <win32/types.h>

#define GENERIC_READ 0x80000000u
#define GENERIC_WRITE 0x40000000u
#define GENERIC_EXECUTE 0x20000000u
#define GENERIC_ALL 0x10000000u
#define FILE_READ_DATA 0x0001u
#define FILE_WRITE_DATA 0x0002u
#define FILE_APPEND_DATA 0x0004u
#define FILE_READ_ATTRIBUTES 0x0080u
#define FILE_WRITE_ATTRIBUTES 0x0100u
#define DELETE 0x00010000u

#define FILE_SHARE_READ 0x1u
#define FILE_SHARE_WRITE 0x2u
#define FILE_SHARE_DELETE 0x4u

#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#define OPEN_EXISTING 3u
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#define FILE_ATTRIBUTE_TEMPORARY 0x00000100u
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u
#define INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu

#define FILE_FLAG_WRITE_THROUGH 0x80000000u
#define FILE_FLAG_OVERLAPPED 0x40000000u
#define FILE_FLAG_NO_BUFFERING 0x20000000u
#define FILE_FLAG_RANDOM_ACCESS 0x10000000u
#define FILE_FLAG_SEQUENTIAL_SCAN 0x08000000u
#define FILE_FLAG_DELETE_ON_CLOSE 0x04000000u
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000u

#define FILE_BEGIN 0u
#define FILE_CURRENT 1u
#define FILE_END 2u
#define INVALID_SET_FILE_POINTER 0xFFFFFFFFu
#define INVALID_FILE_SIZE 0xFFFFFFFFu

#ifndef ERROR_NOT_SAME_DEVICE
#define ERROR_NOT_SAME_DEVICE 17u
#endif

#define STD_INPUT_HANDLE (static_cast<DWORD>(-10))
#define STD_OUTPUT_HANDLE (static_cast<DWORD>(-11))
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

typedef LONG* PLONG;
typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;

typedef enum _GET_FILEEX_INFO_LEVELS { GetFileExInfoStandard = 0 } GET_FILEEX_INFO_LEVELS;

typedef struct _WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
} WIN32_FILE_ATTRIBUTE_DATA, *LPWIN32_FILE_ATTRIBUTE_DATA;

// Opening and the handle calls. Overlapped I/O is not supported (a non-null
// OVERLAPPED gives ERROR_INVALID_PARAMETER). FILE_FLAG_SEQUENTIAL_SCAN and
// FILE_FLAG_RANDOM_ACCESS are read-ahead hints; FILE_FLAG_WRITE_THROUGH
// makes every write synchronous; FILE_FLAG_DELETE_ON_CLOSE removes the name
// when the last handle goes. With CREATE_ALWAYS and OPEN_ALWAYS the last
// error is ERROR_ALREADY_EXISTS when the file was there, else 0.
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes,
                   HANDLE hTemplateFile);

// On a file: reads until the count or the end (0 bytes at the end is
// success). On a pipe: waits for data and returns what is there; the end
// (the write end closed) fails with ERROR_BROKEN_PIPE.
[[nodiscard]] BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
                            LPOVERLAPPED lpOverlapped);
// Writes everything (short writes are continued). A full disk gives
// ERROR_DISK_FULL, a pipe without reader ERROR_BROKEN_PIPE; the bytes written
// before a failure are reported.
[[nodiscard]] BOOL WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                             LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

// A target below 0 fails with ERROR_NEGATIVE_SEEK and leaves the position.
// Without lpDistanceToMoveHigh the distance is a signed 32-bit value and a
// target at 4 GiB or above fails with ERROR_INVALID_PARAMETER.
DWORD SetFilePointer(HANDLE hFile, LONG lDistanceToMove, PLONG lpDistanceToMoveHigh, DWORD dwMoveMethod);
[[nodiscard]] BOOL SetFilePointerEx(HANDLE hFile, LARGE_INTEGER liDistanceToMove, PLARGE_INTEGER lpNewFilePointer,
                                    DWORD dwMoveMethod);
// INVALID_FILE_SIZE with a last error on failure; a real low word of
// 0xFFFFFFFF sets the last error 0.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
[[nodiscard]] BOOL GetFileSizeEx(HANDLE hFile, PLARGE_INTEGER lpFileSize);
[[nodiscard]] BOOL SetEndOfFile(HANDLE hFile);
[[nodiscard]] BOOL FlushFileBuffers(HANDLE hFile);

// Creation time is the file system's birth time where it keeps one, else the
// last write time. SetFileTime cannot set a creation time on this system and
// ignores it; a null pointer leaves that time unchanged.
[[nodiscard]] BOOL GetFileTime(HANDLE hFile, LPFILETIME lpCreationTime, LPFILETIME lpLastAccessTime,
                               LPFILETIME lpLastWriteTime);
[[nodiscard]] BOOL SetFileTime(HANDLE hFile, const FILETIME* lpCreationTime, const FILETIME* lpLastAccessTime,
                               const FILETIME* lpLastWriteTime);

// Standard handles of the process (fds 0, 1, 2); closing one does not close
// the descriptor.
HANDLE GetStdHandle(DWORD nStdHandle);

// Attributes: FILE_ATTRIBUTE_DIRECTORY for folders, READONLY when no write
// permission bit is set, HIDDEN for names that start with '.',
// REPARSE_POINT for a symbolic link (the other bits are its target's),
// NORMAL when none of these apply. SetFileAttributesW maps READONLY to the write bits;
// HIDDEN can be set only on a name that starts with '.' (else
// ERROR_ACCESS_DENIED); the other bits are accepted and ignored.
DWORD GetFileAttributesW(LPCWSTR lpFileName);
[[nodiscard]] BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId,
                                        LPVOID lpFileInformation);
[[nodiscard]] BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes);

// An existing name gives ERROR_ALREADY_EXISTS.
[[nodiscard]] BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
BOOL RemoveDirectoryW(LPCWSTR lpPathName);
// A folder gives ERROR_ACCESS_DENIED.
BOOL DeleteFileW(LPCWSTR lpFileName);

// Lexical: "." and ".." steps and repeated separators are resolved without
// looking at the disk; a relative name is taken from the current folder.
DWORD GetFullPathNameW(LPCWSTR lpFileName, DWORD nBufferLength, LPWSTR lpBuffer, LPWSTR* lpFilePart);
DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer);
[[nodiscard]] BOOL SetCurrentDirectoryW(LPCWSTR lpPathName);

namespace win32 {

// The descriptor behind a file or pipe handle (owned by the handle), or -1
// with ERROR_INVALID_HANDLE.
int DescriptorOfHandle(HANDLE handle);

// FILETIME (100 ns since 1601 UTC) <-> seconds and nanoseconds since 1970.
FILETIME FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
void FileTimeToUnix(const FILETIME& fileTime, int64_t* seconds, int64_t* nanoseconds);

}  // namespace win32
