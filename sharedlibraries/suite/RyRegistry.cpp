/*
 * Opens registry keys for the suite, either as the base class does or, for a key made for the
 * current user, in the hive that RegOpenCurrentUser returns. OpenShared makes its key without the
 * current-user mark, so the root passed in picks the hive.
 */
#include <RyRegistry.h>

#include <new>

ZuSharedPtr<RyRegistry> RyRegistry::OpenShared(const ZuString& path, uint32_t root) {
  ZuSharedPtr<RyRegistry> key(new (std::nothrow) RyRegistry(false));
  if (key && key->Open(path, root, ZuRegistry_Read) != ZU_OK) key.Reset();
  return key;
}

ZuResult RyRegistry::Open(const ZuString& path, uint32_t rootArg, uint32_t flags) {
  if (!currentUser_) return ZuRegistry::Open(path, rootArg, flags);
  Close();
  REGSAM rights = 0;
  if (flags & ZuRegistry_Read) rights |= KEY_READ;
  if (flags & ZuRegistry_Write) rights |= KEY_WRITE;
  if (flags & ZuRegistry_View32) rights |= KEY_WOW64_32KEY;
  if (flags & ZuRegistry_View64) rights |= KEY_WOW64_64KEY;
  if (rights == 0) return ZU_E_FAIL;
  HKEY hive = nullptr;
  if (RegOpenCurrentUser(rights, &hive) != ERROR_SUCCESS) return ZU_E_FAIL;
  HKEY opened = nullptr;
  const LONG error = OpenOrCreate(hive, path, flags, rights, &opened);
  // The hive is closed before the result of the open is looked at, so a failed open does not leak
  // it.
  const bool hiveClosed = RegCloseKey(hive) == ERROR_SUCCESS;
  if (error != ERROR_SUCCESS) return ZU_E_FAIL;
  if (!hiveClosed) {
    RegCloseKey(opened);  // not kept, so not leaked either
    return ZU_E_FAIL;
  }
  Opened(opened, path, rootArg, flags);
  return ZU_OK;
}
