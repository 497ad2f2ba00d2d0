// Thread and process ids. A thread id is the kernel's thread id: unique among
// live threads, reused after a thread has exited (as ids are elsewhere).
#pragma once

#include <win32/types.h>

DWORD GetCurrentThreadId();
DWORD GetCurrentProcessId();
