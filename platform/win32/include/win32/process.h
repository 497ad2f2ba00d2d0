// Child processes and anonymous pipes.
//
// CreateProcessW starts a program with an argument vector, never through a
// shell: the command line is split by the platform's rules
// (win32::SplitCommandLine). The program is the application name, else the
// first argument; a name without '/' is looked for in the running program's
// folder and then in PATH; a name ending in ".exe" that does not exist is
// tried without that ending. The child inherits no descriptor but the
// standard three: with STARTF_USESTDHANDLES those are the handles given in
// STARTUPINFOW (a missing one is /dev/null), otherwise the parent's own. The
// handle inheritance flag, window and console flags are accepted and have no
// further effect. The child starts with SIGPIPE at its default and an empty
// signal mask, while this process ignores SIGPIPE (a write to a pipe without
// reader fails with ERROR_BROKEN_PIPE instead of ending the process).
//
// The process and thread handles of a child are waitable
// (WaitForSingleObject): both become signalled when it ends.
// Every child is reaped when it ends, whether or not its handle is still
// open. Its exit code is the status it exited with, the code given to
// TerminateProcess, or 128 + the signal number that ended it otherwise.
#pragma once

#include <win32/file.h>
#include <win32/types.h>

#include <string>
#include <string_view>
#include <vector>

#define STARTF_USESHOWWINDOW 0x00000001u
#define STARTF_USESTDHANDLES 0x00000100u

#ifndef SW_HIDE
#define SW_HIDE 0
#endif
#ifndef SW_SHOWNORMAL
#define SW_SHOWNORMAL 1
#endif

#define DEBUG_PROCESS 0x00000001u
#define CREATE_SUSPENDED 0x00000004u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_NEW_CONSOLE 0x00000010u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define IDLE_PRIORITY_CLASS 0x00000040u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define BELOW_NORMAL_PRIORITY_CLASS 0x00004000u
#define CREATE_DEFAULT_ERROR_MODE 0x04000000u
#define CREATE_NO_WINDOW 0x08000000u

#define STILL_ACTIVE 259u

#ifndef ERROR_NO_TOKEN
#define ERROR_NO_TOKEN 1008u
#endif

#define TOKEN_ASSIGN_PRIMARY 0x0001u
#define TOKEN_DUPLICATE 0x0002u
#define TOKEN_QUERY 0x0008u

typedef enum _SECURITY_IMPERSONATION_LEVEL {
  SecurityAnonymous,
  SecurityIdentification,
  SecurityImpersonation,
  SecurityDelegation
} SECURITY_IMPERSONATION_LEVEL;
typedef enum _TOKEN_TYPE { TokenPrimary = 1, TokenImpersonation } TOKEN_TYPE;

typedef struct _STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
} STARTUPINFOW, *LPSTARTUPINFOW;

typedef struct _PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
} PROCESS_INFORMATION, *PPROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// lpCommandLine may be changed by the platform's version; here it is only
// read. lpEnvironment NULL passes this process's environment on; otherwise it
// is a block of "name=value" texts ending with an empty one, UTF-16 with
// CREATE_UNICODE_ENVIRONMENT, else UTF-8. A program that is not found gives
// ERROR_FILE_NOT_FOUND, one that cannot be run ERROR_ACCESS_DENIED or
// ERROR_BAD_EXE_FORMAT. CREATE_SUSPENDED is not supported.
[[nodiscard]] BOOL CreateProcessW(LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                  LPSECURITY_ATTRIBUTES lpProcessAttributes, LPSECURITY_ATTRIBUTES lpThreadAttributes,
                                  BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                                  LPCWSTR lpCurrentDirectory, LPSTARTUPINFOW lpStartupInfo,
                                  LPPROCESS_INFORMATION lpProcessInformation);

// STILL_ACTIVE while the child runs.
[[nodiscard]] BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode);
// Children only; a child that has already ended gives ERROR_ACCESS_DENIED.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
DWORD GetProcessId(HANDLE Process);

// There are no access tokens: OpenThreadToken fails with ERROR_NO_TOKEN,
// DuplicateTokenEx with ERROR_INVALID_HANDLE, and CreateProcessAsUserW is
// CreateProcessW.
[[nodiscard]] BOOL OpenThreadToken(HANDLE ThreadHandle, DWORD DesiredAccess, BOOL OpenAsSelf, PHANDLE TokenHandle);
[[nodiscard]] BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess,
                                    LPSECURITY_ATTRIBUTES lpTokenAttributes,
                                    SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                                    PHANDLE phNewToken);
[[nodiscard]] BOOL CreateProcessAsUserW(HANDLE hToken, LPCWSTR lpApplicationName, LPWSTR lpCommandLine,
                                        LPSECURITY_ATTRIBUTES lpProcessAttributes,
                                        LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles,
                                        DWORD dwCreationFlags, LPVOID lpEnvironment, LPCWSTR lpCurrentDirectory,
                                        LPSTARTUPINFOW lpStartupInfo, LPPROCESS_INFORMATION lpProcessInformation);

// An anonymous pipe: ReadFile on the read end waits for data and fails with
// ERROR_BROKEN_PIPE once every write end is closed and the data is read.
[[nodiscard]] BOOL CreatePipe(PHANDLE hReadPipe, PHANDLE hWritePipe, LPSECURITY_ATTRIBUTES lpPipeAttributes,
                              DWORD nSize);
// Copies up to nBufferSize waiting bytes without taking them from the pipe
// and reports the bytes waiting; an empty pipe whose writers are gone gives
// ERROR_BROKEN_PIPE.
[[nodiscard]] BOOL PeekNamedPipe(HANDLE hNamedPipe, LPVOID lpBuffer, DWORD nBufferSize, LPDWORD lpBytesRead,
                                 LPDWORD lpTotalBytesAvail, LPDWORD lpBytesLeftThisMessage);

namespace win32 {

// The platform's command-line rules: the first argument runs to the next
// blank, or between quotes without escapes; after it, blanks separate
// arguments outside quotes, 2n backslashes before a quote give n backslashes
// and the quote opens or closes a quoted part, 2n + 1 backslashes give n
// and a literal quote, "" inside a quoted part is a literal quote, and other
// backslashes are literal.
std::vector<std::u16string> SplitCommandLine(std::u16string_view commandLine);

enum class ProcessWait { Exited, TimedOut, Failed };

// Waits for a child to end (timeout in milliseconds, INFINITE for none).
ProcessWait WaitForProcessExit(HANDLE process, DWORD timeoutMs);

}  // namespace win32
