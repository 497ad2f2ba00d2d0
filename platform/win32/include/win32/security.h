// Security descriptors, as far as the layer's callers build them: a
// descriptor with or without a discretionary access list. A NULL list
// ("everyone may use the object") is what the layer's machine-wide named
// objects get anyway (their lock files are open to all users); a
// descriptor is accepted by every call that takes SECURITY_ATTRIBUTES.
#pragma once

#include <win32/types.h>

#define SECURITY_DESCRIPTOR_REVISION 1u
#define SECURITY_DESCRIPTOR_MIN_LENGTH 40u

typedef struct _SECURITY_DESCRIPTOR {
  BYTE Revision;
  BYTE Sbz1;
  WORD Control;
  PVOID Owner;
  PVOID Group;
  PVOID Sacl;
  PVOID Dacl;
} SECURITY_DESCRIPTOR, *PSECURITY_DESCRIPTOR;

#define SE_DACL_PRESENT 0x0004u
#define SE_DACL_DEFAULTED 0x0008u

// An empty descriptor of the revision; ERROR_UNKNOWN_REVISION for another.
[[nodiscard]] BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR pSecurityDescriptor, DWORD dwRevision);

// Sets or clears the access list; a present NULL list allows everyone.
[[nodiscard]] BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR pSecurityDescriptor, BOOL bDaclPresent, PVOID pDacl,
                                             BOOL bDaclDefaulted);
