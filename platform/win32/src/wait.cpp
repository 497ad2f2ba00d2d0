/*
 * Turns handles into waitable objects and passes them to the wait engine; a single wait is a wait
 * for any of one.
 */
#include <win32/error.h>
#include <win32/sync.h>

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds) {
  return WaitForMultipleObjects(1, &hHandle, FALSE, dwMilliseconds);
}

DWORD WaitForMultipleObjects(DWORD nCount, const HANDLE* lpHandles, BOOL bWaitAll, DWORD dwMilliseconds) {
  if (nCount == 0 || nCount > MAXIMUM_WAIT_OBJECTS || lpHandles == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  std::vector<std::shared_ptr<win32::Waitable>> objects;
  objects.reserve(nCount);
  // The shared pointers keep the objects alive until the wait returns, even if a handle is closed
  // meanwhile.
  if (!win32::ResolveWaitHandles(nCount, lpHandles, objects)) return WAIT_FAILED;
  // The count check above keeps the index within this array.
  win32::Waitable* raw[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < nCount; ++i) raw[i] = objects[i].get();
  return win32::WaitForWaitables(std::span<win32::Waitable* const>(raw, nCount), bWaitAll != FALSE, dwMilliseconds);
}
