/*
 * Prepares a caller-owned security descriptor and attaches a DACL to it. Initialization must come
 * first, because the setter accepts only a descriptor that carries the expected revision.
 */
#include <win32/error.h>
#include <win32/security.h>

#include <cstring>

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision) {
  if (pSecurityDescriptor == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (dwRevision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_UNKNOWN_REVISION);
    return FALSE;
  }
  std::memset(pSecurityDescriptor, 0, sizeof(SECURITY_DESCRIPTOR));
  pSecurityDescriptor->Revision = static_cast<BYTE>(dwRevision);
  return TRUE;
}

BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PVOID pDacl,
                               BOOL bDaclDefaulted) {
  if (pSecurityDescriptor == nullptr || pSecurityDescriptor->Revision != SECURITY_DESCRIPTOR_REVISION) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Both flags and the pointer are cleared first, so a second call replaces the earlier setting
  // and an absent DACL leaves nothing behind.
  pSecurityDescriptor->Control &= static_cast<WORD>(~(SE_DACL_PRESENT | SE_DACL_DEFAULTED));
  pSecurityDescriptor->Dacl = nullptr;
  if (bDaclPresent) {
    pSecurityDescriptor->Control |= SE_DACL_PRESENT;
    if (bDaclDefaulted) pSecurityDescriptor->Control |= SE_DACL_DEFAULTED;
    // Only the pointer is kept, so the list must outlive the descriptor.
    pSecurityDescriptor->Dacl = pDacl;
  }
  return TRUE;
}
