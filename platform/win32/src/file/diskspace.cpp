/*
 * Answers both free-space calls from one statvfs of the given path: StatOf resolves the name,
 * fetches the figures and sets the last error on failure, and the callers convert them to bytes or
 * clusters.
 */
#include <win32/diskspace.h>

#include "file_object.h"

#include <cerrno>
#include <sys/statvfs.h>

namespace {

bool StatOf(LPCWSTR path, struct statvfs* out) {
  std::string native;
  if (!win32::NativePathOf(path, &native)) return false;
  if (::statvfs(native.c_str(), out) != 0) {
    win32::SetLastErrorFromErrnoAtPath(errno, native.c_str());
    return false;
  }
  return true;
}

}  // namespace

BOOL GetDiskFreeSpaceExW(LPCWSTR lpDirectoryName, PULARGE_INTEGER lpFreeBytesAvailableToCaller,
                         PULARGE_INTEGER lpTotalNumberOfBytes, PULARGE_INTEGER lpTotalNumberOfFreeBytes) {
  struct statvfs st {};
  if (!StatOf(lpDirectoryName, &st)) return FALSE;
  // Block counts are in units of f_frsize; f_bsize serves when that is zero. 1000 blocks of 4096
  // make 4,096,000 bytes.
  const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
  // f_bavail leaves out blocks reserved for privileged users, which f_bfree includes.
  if (lpFreeBytesAvailableToCaller) lpFreeBytesAvailableToCaller->QuadPart = unit * st.f_bavail;
  if (lpTotalNumberOfBytes) lpTotalNumberOfBytes->QuadPart = unit * st.f_blocks;
  if (lpTotalNumberOfFreeBytes) lpTotalNumberOfFreeBytes->QuadPart = unit * st.f_bfree;
  return TRUE;
}

BOOL GetDiskFreeSpaceW(LPCWSTR lpRootPathName, LPDWORD lpSectorsPerCluster, LPDWORD lpBytesPerSector,
                       LPDWORD lpNumberOfFreeClusters, LPDWORD lpTotalNumberOfClusters) {
  struct statvfs st {};
  if (!StatOf(lpRootPathName, &st)) return FALSE;
  const uint64_t cluster = st.f_frsize ? st.f_frsize : st.f_bsize;
  // A 4096-byte cluster becomes 8 sectors of 512; a size that 512 does not divide is one sector.
  const DWORD sector = cluster % 512 == 0 ? 512 : static_cast<DWORD>(cluster);
  // Counts that do not fit 32 bits are capped rather than wrapped to a small number.
  auto clamp = [](uint64_t v) { return static_cast<DWORD>(v > 0xFFFFFFFFu ? 0xFFFFFFFFu : v); };
  if (lpSectorsPerCluster) *lpSectorsPerCluster = static_cast<DWORD>(cluster / sector);
  if (lpBytesPerSector) *lpBytesPerSector = sector;
  if (lpNumberOfFreeClusters) *lpNumberOfFreeClusters = clamp(st.f_bavail);
  if (lpTotalNumberOfClusters) *lpTotalNumberOfClusters = clamp(st.f_blocks);
  return TRUE;
}
