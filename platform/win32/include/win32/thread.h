// Threads: creation, exit codes, thread handles, sleeping.
//
// A thread handle is signalled once the thread has ended. Threads run
// detached: closing the last handle of a running thread leaves it running
// and nothing is left behind when it ends. There is no TerminateThread: a
// thread is stopped by asking it to return.
#pragma once

#include <win32/types.h>

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID lpThreadParameter);

#define STILL_ACTIVE 259u
#define CREATE_SUSPENDED 0x00000004u

// dwStackSize 0 gives the default stack; another size gives at least that
// much (and never less than 1 MiB, the usual default elsewhere). With
// CREATE_SUSPENDED the thread does not run until ResumeThread. *lpThreadId,
// when given, is written before the thread starts running lpStartAddress.
HANDLE CreateThread(LPSECURITY_ATTRIBUTES lpThreadAttributes, SIZE_T dwStackSize, LPTHREAD_START_ROUTINE lpStartAddress,
                    LPVOID lpParameter, DWORD dwCreationFlags, LPDWORD lpThreadId);

// Lets a thread created with CREATE_SUSPENDED run. Returns the previous
// suspend count (1, or 0 when it was running), or (DWORD)-1 on error.
DWORD ResumeThread(HANDLE hThread);

// Ends the calling thread with the given exit code; the stack is unwound, so
// destructors of the thread's objects run.
[[noreturn]] void ExitThread(DWORD dwExitCode);

// STILL_ACTIVE (259) while the thread runs.
[[nodiscard]] BOOL GetExitCodeThread(HANDLE hThread, LPDWORD lpExitCode);

// A pseudo handle that means "the calling thread" wherever a thread handle
// is accepted; closing it does nothing.
HANDLE GetCurrentThread();

DWORD GetThreadId(HANDLE Thread);

// The C run time's form: returns the thread handle as an integer, 0 with
// errno set on failure (EAGAIN: no resources, EINVAL: bad argument).
uintptr_t _beginthreadex(void* security, unsigned stack_size, unsigned(__stdcall* start_address)(void*), void* arglist,
                         unsigned initflag, unsigned* thrdaddr);
[[noreturn]] void _endthreadex(unsigned retval);

// Sleep(0) yields; INFINITE never returns.
void Sleep(DWORD dwMilliseconds);
// There are no asynchronous procedure calls: always returns 0.
DWORD SleepEx(DWORD dwMilliseconds, BOOL bAlertable);
BOOL SwitchToThread();
