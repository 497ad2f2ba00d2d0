// Time since the system started, and the high-resolution counter.
#pragma once

#include <win32/types.h>

// Milliseconds since the system started (time asleep included); wraps after
// about 49.7 days.
DWORD GetTickCount();
ULONGLONG GetTickCount64();

// A monotonic counter in ticks of 1 / QueryPerformanceFrequency seconds
// (1 ns here). Both always succeed.
BOOL QueryPerformanceCounter(LARGE_INTEGER* lpPerformanceCount);
BOOL QueryPerformanceFrequency(LARGE_INTEGER* lpFrequency);
