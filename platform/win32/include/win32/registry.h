// The registry: keys, values and the predefined roots.
//
// The registry is a file store, one text file per hive in the registry-export
// text form (see win32/registry_text.h). The folder comes from the
// environment variable RAVELIN_REGISTRY_DIR when it is set (every hive lives
// there); otherwise the current user's hive is kept under
// $XDG_CONFIG_HOME/ravelin/registry (or ~/.config/ravelin/registry) and the
// machine hives under /var/lib/ravelin/registry. The variable is read on
// every call, so a change takes effect at once.
//
// HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes. Key and value
// names compare without regard to case and keep the case they were created
// with; values keep their type and raw bytes; enumeration follows insertion
// order. Several processes may use the store at once: every change is made
// under a lock on a fresh copy of the file and written atomically, and a
// change by another process is seen by the next call.
//
// Results are Win32 error numbers returned as LONG; the last error is left
// alone. A store file that cannot be read as registry text gives
// ERROR_REGISTRY_CORRUPT and is never rewritten.
#pragma once

#include <win32/error.h>
#include <win32/types.h>

#include <string>

typedef DWORD REGSAM;
typedef DWORD ACCESS_MASK;

#define RAVELIN_PREDEFINED_HKEY(v) (reinterpret_cast<HKEY>(static_cast<intptr_t>(static_cast<int32_t>(v))))
#define HKEY_CLASSES_ROOT RAVELIN_PREDEFINED_HKEY(0x80000000u)
#define HKEY_CURRENT_USER RAVELIN_PREDEFINED_HKEY(0x80000001u)
#define HKEY_LOCAL_MACHINE RAVELIN_PREDEFINED_HKEY(0x80000002u)
#define HKEY_USERS RAVELIN_PREDEFINED_HKEY(0x80000003u)

// Value types.
#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_DWORD_BIG_ENDIAN 5u
#define REG_LINK 6u
#define REG_MULTI_SZ 7u
#define REG_QWORD 11u
#define REG_QWORD_LITTLE_ENDIAN 11u

// Access rights.
#define DELETE 0x00010000u
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define WRITE_OWNER 0x00080000u
#define SYNCHRONIZE 0x00100000u
#define STANDARD_RIGHTS_READ READ_CONTROL
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#define STANDARD_RIGHTS_REQUIRED 0x000F0000u
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE KEY_READ
#define KEY_ALL_ACCESS 0xF003Fu

// Options and dispositions of RegCreateKeyExW.
#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#ifndef ERROR_BADDB
#define ERROR_BADDB 1009u
#endif
#ifndef ERROR_BADKEY
#define ERROR_BADKEY 1010u
#endif

// Opens an existing key. A NULL or empty subkey opens hKey again.
// ulOptions must be 0. The WOW64 view bits are accepted; there is one view.
LONG RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);

// Opens a key, creating it and its missing parents (the parent handle then
// needs KEY_CREATE_SUB_KEY). Only REG_OPTION_NON_VOLATILE is supported; the
// class and the security attributes are ignored.
LONG RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions, REGSAM samDesired,
                     const LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult, LPDWORD lpdwDisposition);

// The current user's root key with the given access.
LONG RegOpenCurrentUser(REGSAM samDesired, PHKEY phkResult);

// Closing a predefined root succeeds and does nothing.
LONG RegCloseKey(HKEY hKey);

// A NULL or empty name is the key's default value. With lpData NULL the size
// is reported in *lpcbData; a buffer too small gives ERROR_MORE_DATA and the
// size needed. The bytes are returned as stored (no terminator is added).
LONG RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                      LPDWORD lpcbData);

LONG RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData, DWORD cbData);

LONG RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
// An empty subkey deletes hKey itself; a root cannot be deleted.
LONG RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// Value dwIndex in insertion order. *lpcchValueName holds the buffer size in
// characters and receives the name's length without its terminator.
LONG RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                   LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// Subkey dwIndex in insertion order. Keys have no class (an empty one is
// returned); the last write time is that of the hive file.
LONG RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved, LPWSTR lpClass,
                   LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);

LONG RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                      LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen,
                      LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);

namespace win32 {

namespace regtext {
struct Document;
}

// Applies a whole registry text file (key creations and removals, values set
// and removed) with one write of each hive it touches; either all of a
// hive's sections are applied or none. Every section is checked first: an
// unknown root, a bad name or a key deeper than 512 levels gives
// ERROR_INVALID_PARAMETER and changes nothing. *failedSection (when given)
// is the index of the section that failed.
LONG RegistryImport(const regtext::Document& document, size_t* failedSection);

// The store file that holds a root's keys (native path), empty for a handle
// that is not a predefined root.
std::string RegistryStoreFile(HKEY root);

}  // namespace win32
