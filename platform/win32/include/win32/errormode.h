// The process's error mode. Linux shows no system error boxes, so the mode
// only is kept and given back, as callers save and restore it.
#pragma once

#include <win32/types.h>

#define SEM_FAILCRITICALERRORS 0x0001u
#define SEM_NOGPFAULTERRORBOX 0x0002u
#define SEM_NOALIGNMENTFAULTEXCEPT 0x0004u
#define SEM_NOOPENFILEERRORBOX 0x8000u

// Sets the mode and returns the previous one.
UINT SetErrorMode(UINT uMode);
UINT GetErrorMode();
