// Space on the file system that holds a path.
#pragma once

#include <win32/types.h>

// Bytes free to the caller, total bytes, and total free bytes (reserved
// blocks included). Any path on the file system may be given.
[[nodiscard]] BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                                       PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes);
// The file system's fragment size as the cluster: 512-byte sectors times
// sectors per cluster; counts are clamped to 32 bits.
[[nodiscard]] BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                                     LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters);
