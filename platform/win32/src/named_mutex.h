// Named mutexes shared between processes through lock files.
#pragma once

#include <win32/types.h>

namespace win32 {

// CreateMutexW (create true) and OpenMutexW (create false) for a non-empty
// name; sets the last error as those calls do.
HANDLE OpenOrCreateNamedMutex(LPCWSTR name, bool create, bool initialOwner);

}  // namespace win32
