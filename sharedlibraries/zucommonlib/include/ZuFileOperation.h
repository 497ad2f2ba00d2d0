// File operations on paths: copy and move with progress and cancel, deletes
// (also to the trash), shell-style list operations, tests, folder creation,
// probes and starting programs.
//
// Copies and moves never leave a partial file: a cancelled or failed copy
// removes only what it wrote itself, an existing destination is replaced
// only by a complete copy, and a completed copy or move is never undone.
#pragma once

#include <ZuResult.h>
#include <ZuString.h>

#include <win32/process.h>

#include <atomic>
#include <cstdint>
#include <vector>

// Progress and cancel of a copy, move or delete. The library stores the
// percentage in `percent` before every call of OnFileOpProgress (called on
// the thread doing the work); a true answer during a copy or move cancels it
// (ZU_E_CANCELLED). The owner may also set cancelRequested from another
// thread to stop a running copy; the library only ever sets it, so the owner
// resets it before the next operation.
class IZuFileOpProgressObserver {
 public:
  IZuFileOpProgressObserver() = default;
  virtual ~IZuFileOpProgressObserver() = default;
  virtual bool OnFileOpProgress(double percent) = 0;

  ZuString currentSource;
  ZuString currentDestination;
  double percent = 0.0;
  uint64_t itemsDone = 0;
  uint64_t itemsTotal = 0;
  std::atomic<uint32_t> cancelRequested{0};
};

// The 64-bit size of a file; -1 for a null path or when it cannot be read.
int64_t ZuGetFileSize(const char16_t* path);

namespace ZuFileOperation {

// Copy (an existing destination is replaced) and move (replacing, across
// file systems by copy and delete) of one file, with progress.
[[nodiscard]] ZuResult CopyFileWithProgress(const ZuString& source, const ZuString& destination,
                                            IZuFileOpProgressObserver* observer);
[[nodiscard]] ZuResult MoveFileWithProgress(const ZuString& source, const ZuString& destination,
                                            IZuFileOpProgressObserver* observer);
[[nodiscard]] ZuResult TransferWithProgressNT(const ZuString& source, const ZuString& destination,
                                              IZuFileOpProgressObserver* observer, bool move);
// The routine handed to the platform copy; lpData is the observer.
DWORD CALLBACK ProgressRoutine(LARGE_INTEGER totalSize, LARGE_INTEGER transferred, LARGE_INTEGER streamSize,
                               LARGE_INTEGER streamTransferred, DWORD streamNumber, DWORD reason, HANDLE source,
                               HANDLE destination, LPVOID data);
// A replacing rename that retries a target denied for a moment: up to 11
// attempts with 300 ms pauses after the second and later ones.
[[nodiscard]] ZuResult ReplaceMove(const char16_t* source, const char16_t* destination);
// Move or copy that never replaces: ZU_E_ALREADY_EXISTS when the name is taken.
[[nodiscard]] ZuResult TransferNoOverwrite(const ZuString& source, const ZuString& destination, bool move);

// Deletes a file, read-only or not. A missing file gives ZU_E_FILE_NOT_FOUND.
[[nodiscard]] ZuResult DeleteFile(const ZuString& path);
// To the trash (see win32/shell.h); ZU_E_DELETE_FAILED on failure.
[[nodiscard]] ZuResult RecycleFile(const ZuString& path);
[[nodiscard]] ZuResult DeletePath(const ZuString& path, bool toRecycleBin, bool viaShell,
                                  IZuFileOpProgressObserver* observer);
[[nodiscard]] ZuResult DeleteList(const std::vector<ZuString>& paths, bool toRecycleBin, bool viaShell,
                                  IZuFileOpProgressObserver* observer);
[[nodiscard]] ZuResult ShellDeleteList(const std::vector<ZuString>& paths, bool toRecycleBin);

// Files and folders into a folder; a name already there is not replaced
// (ZU_E_COPY_FAILED, ZU_E_MOVE_FAILED). An empty list: ZU_E_OUT_OF_MEMORY.
[[nodiscard]] ZuResult ShellCopyList(const std::vector<ZuString>& paths, const ZuString& destinationFolder);
[[nodiscard]] ZuResult ShellMoveList(const std::vector<ZuString>& paths, const ZuString& destinationFolder);
[[nodiscard]] ZuResult ShellTransfer(const std::vector<ZuString>& paths, const ZuString& destinationFolder,
                                     UINT operation);
// Every path, a NUL after each and one more NUL, in a malloc'd buffer the
// caller frees; null for an empty list.
char16_t* BuildPathList(const std::vector<ZuString>& paths);
bool CheckShellResult(int result);

// Tests of the path as it stands: '*' and '?' are ordinary characters.
bool Exists(const ZuString& path, bool* isDirectory);
bool IsFile(const ZuString& path);
bool IsDirectory(const ZuString& path);
bool IsReadOnly(const ZuString& path);
// False for a root.
bool IsHidden(const ZuString& path);
// ZU_E_FILE_NOT_FOUND when the attributes cannot be read, ZU_E_ACCESS_DENIED
// when the file cannot be hidden (here: a name that does not start with '.').
[[nodiscard]] ZuResult SetHidden(const ZuString& path);
// True when the path's folder holds a file whose title equals the path's
// title, without regard to case, whatever its extension.
bool HasSameTitleFile(const ZuString& path);

// Starts the program with the arguments (split by the platform's command-line
// rules) in the program's folder; with exitCode, waits for it and stores its
// exit code. 32640 units or more of program and arguments, or a program path
// with a '"' (which no command line can quote): ZU_E_INVALID_ARG. A program
// that cannot be started: ZU_E_FAIL.
[[nodiscard]] ZuResult RunProgram(const ZuString& program, const ZuString& arguments, DWORD* exitCode);
BOOL RunProgramAsCurrentUser(LPWSTR commandLine, LPCWSTR currentFolder, LPSTARTUPINFOW startupInfo,
                             LPPROCESS_INFORMATION processInfo);

// An empty file that did not exist before (ZU_E_ALREADY_EXISTS otherwise).
[[nodiscard]] ZuResult CreateNewFile(const ZuString& path);
[[nodiscard]] ZuResult Delete(const ZuString& path, bool toRecycleBin);
// 0.temp, 1.temp, ... : the first free name, created empty; empty on failure.
ZuString CreateUniqueTempFile(const ZuString& folder);
// One level. ZU_E_ALREADY_EXISTS when the name is taken, ZU_E_PATH_NOT_FOUND
// when the folder above is missing.
[[nodiscard]] ZuResult CreateDirectory(const ZuString& path);
// Every missing level of an absolute path (ZU_E_BAD_PATH for a relative
// one); existing levels on the way count as success, the result of the last
// level is returned as it comes (ZU_E_ALREADY_EXISTS when it was there).
[[nodiscard]] ZuResult CreateDirectoryTree(const ZuString& path);
// Index of the first separator at or after start; -1 when there is none.
int32_t FindSeparator(const ZuString& path, int32_t start);
// An existing, not read-only file that opens for reading and writing.
bool IsWritableFile(const ZuString& path);
// Probes the folder with a file of its own, removed again.
bool IsDirectoryWritable(const ZuString& folder);
// viaShell: through the shell list operation into the destination's folder,
// then renamed to the destination's name.
[[nodiscard]] ZuResult CopyFile(const ZuString& source, const ZuString& destination, bool viaShell,
                                IZuFileOpProgressObserver* observer);
[[nodiscard]] ZuResult MoveFile(const ZuString& source, const ZuString& destination, bool viaShell,
                                IZuFileOpProgressObserver* observer);

}  // namespace ZuFileOperation
