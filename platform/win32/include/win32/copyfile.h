// Copying and moving files.
//
// A copy is written to a hidden temporary name beside the destination and
// renamed over it only when it is complete and flushed to the disk, so a
// failed or cancelled copy leaves no partial file and never touches an
// existing destination; the copy keeps the source's permission bits and its
// access and last-write times.
//
// The progress routine is called once before the first byte
// (CALLBACK_STREAM_SWITCH) and after every chunk (CALLBACK_CHUNK_FINISHED);
// its source and destination handles are always NULL. PROGRESS_CANCEL and
// PROGRESS_STOP end the copy, PROGRESS_QUIET stops the calls. A cancel, by
// the routine or by *pbCancel (read between chunks; it may be set from
// another thread), fails with ERROR_REQUEST_ABORTED.
#pragma once

#include <win32/file.h>
#include <win32/types.h>

#define PROGRESS_CONTINUE 0u
#define PROGRESS_CANCEL 1u
#define PROGRESS_STOP 2u
#define PROGRESS_QUIET 3u
#define CALLBACK_CHUNK_FINISHED 0u
#define CALLBACK_STREAM_SWITCH 1u

#define COPY_FILE_FAIL_IF_EXISTS 0x1u
#define COPY_FILE_RESTARTABLE 0x2u

#define MOVEFILE_REPLACE_EXISTING 0x1u
#define MOVEFILE_COPY_ALLOWED 0x2u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x4u
#define MOVEFILE_WRITE_THROUGH 0x8u

typedef DWORD(CALLBACK* LPPROGRESS_ROUTINE)(LARGE_INTEGER TotalFileSize, LARGE_INTEGER TotalBytesTransferred,
                                            LARGE_INTEGER StreamSize, LARGE_INTEGER StreamBytesTransferred,
                                            DWORD dwStreamNumber, DWORD dwCallbackReason, HANDLE hSourceFile,
                                            HANDLE hDestinationFile, LPVOID lpData);

// An existing destination is replaced unless bFailIfExists
// (ERROR_FILE_EXISTS, checked before anything is copied).
[[nodiscard]] BOOL CopyFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, BOOL bFailIfExists);
[[nodiscard]] BOOL CopyFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, LPPROGRESS_ROUTINE lpProgressRoutine,
                               LPVOID lpData, LPBOOL pbCancel, DWORD dwCopyFlags);

// A rename. Without MOVEFILE_REPLACE_EXISTING an existing destination gives
// ERROR_ALREADY_EXISTS. Across file systems a file is copied (as above) and
// the source deleted only when MOVEFILE_COPY_ALLOWED is given, else
// ERROR_NOT_SAME_DEVICE; folders never move across file systems. When the
// source cannot be deleted after such a copy, the call fails and both files
// stay. MoveFileW is MoveFileExW with MOVEFILE_COPY_ALLOWED.
[[nodiscard]] BOOL MoveFileW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName);
[[nodiscard]] BOOL MoveFileExW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName, DWORD dwFlags);
// The progress routine is called only for a copy across file systems.
[[nodiscard]] BOOL MoveFileWithProgressW(LPCWSTR lpExistingFileName, LPCWSTR lpNewFileName,
                                         LPPROGRESS_ROUTINE lpProgressRoutine, LPVOID lpData, DWORD dwFlags);
