/*
 * Wraps one open registry key for reading and writing its values. Open turns the flags into an
 * access mask, opens or creates the key and records path, root and flags for later use by
 * OpenSubKey. Callers write paths and value names with '/', and ConvertPath turns these into
 * backslashes just before the system call, while the recorded path keeps its slashes. On a closed
 * object the value methods fail or return an empty result.
 */
#include <ZuRegistry.h>
#include <ZuSystem.h>

#include <win32/sysinfo.h>

#include <new>
#include <string>

namespace {

HKEY RootKey(uint32_t root) { return root == ZuRegistry_LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER; }

// The registry views exist from the NT systems of version 5.1 on.
bool HasRegistryViews() {
  uint32_t platform = 0, major = 0, minor = 0;
  if (ZuGetOSVersion(&platform, &major, &minor) != ZU_OK) return false;
  return platform == VER_PLATFORM_WIN32_NT && (major > 5 || (major == 5 && minor >= 1));
}

}  // namespace

ZuRegistry::~ZuRegistry() {
  if (key != nullptr) RegCloseKey(key);
}

REGSAM ZuRegistry::AccessMask(uint32_t flags) {
  REGSAM mask = 0;
  if (flags & ZuRegistry_Read) mask |= KEY_READ;
  // Writing includes reading, so values of a key opened for writing can be queried too.
  if (flags & ZuRegistry_Write) mask |= KEY_READ | KEY_WRITE;
  // On a system without views, or when its version cannot be read, the view flags are dropped
  // instead of failing the open.
  if ((flags & (ZuRegistry_View64 | ZuRegistry_View32)) && HasRegistryViews()) {
    if (flags & ZuRegistry_View64) mask |= KEY_WOW64_64KEY;
    if (flags & ZuRegistry_View32) mask |= KEY_WOW64_32KEY;
  }
  return mask;
}

void ZuRegistry::Opened(HKEY openedKey, const ZuString& path, uint32_t rootArg, uint32_t flags) {
  key = openedKey;
  keyPath = path;
  root = rootArg;
  accessFlags = flags;
}

ZuResult ZuRegistry::Open(const ZuString& path, uint32_t rootArg, uint32_t flags) {
  // The earlier key goes first, so when the new open fails the object does not fall back to it.
  Close();
  const REGSAM mask = AccessMask(flags);
  if (mask == 0) return ZU_E_FAIL;
  HKEY opened = nullptr;
  if (OpenOrCreate(RootKey(rootArg), path, flags, mask, &opened) != ERROR_SUCCESS) return ZU_E_FAIL;
  Opened(opened, path, rootArg, flags);
  return ZU_OK;
}

LONG ZuRegistry::OpenOrCreate(HKEY parent, const ZuString& path, uint32_t flags, REGSAM mask, HKEY* opened) {
  const ZuString converted = ConvertPath(path);
  // Only a request to read without writing takes this branch, where a missing key is an error.
  // Otherwise the key is created when it does not exist.
  if ((flags & (ZuRegistry_Read | ZuRegistry_Write)) == ZuRegistry_Read) {
    return RegOpenKeyExW(parent, converted.GetString(), 0, mask, opened);
  }
  return RegCreateKeyExW(parent, converted.GetString(), 0, nullptr, REG_OPTION_NON_VOLATILE, mask, nullptr, opened,
                         nullptr);
}

ZuResult ZuRegistry::Close() {
  if (key == nullptr) return ZU_E_FAIL;
  // On failure the handle is kept, and the destructor tries to close it again.
  if (RegCloseKey(key) != ERROR_SUCCESS) return ZU_E_FAIL;
  key = nullptr;
  return ZU_OK;
}

ZuResult ZuRegistry::SetString(const ZuString& name, const ZuString& value) {
  if (key == nullptr) return ZU_E_FAIL;
  // The size is in bytes and includes the terminator: "abc" takes (3 + 1) * 2 = 8.
  const DWORD bytes = static_cast<DWORD>(value.GetLength() + 1) * sizeof(char16_t);
  const LONG error = RegSetValueExW(key, ConvertPath(name).GetString(), 0, REG_SZ,
                                    reinterpret_cast<const BYTE*>(value.GetString()), bytes);
  return error == ERROR_SUCCESS ? ZU_OK : ZU_E_FAIL;
}

ZuString ZuRegistry::GetString(const ZuString& name) {
  if (key == nullptr) return ZuString();
  const ZuString converted = ConvertPath(name);
  DWORD size = 0;
  if (RegQueryValueExW(key, converted.GetString(), nullptr, nullptr, nullptr, &size) != ERROR_SUCCESS) {
    return ZuString();
  }
  // For 8 bytes of data the buffer gets (8 + 5) / 2 = 6 units, or 12 bytes; the extra 1 rounds odd
  // sizes up.
  try {
    // Four zero bytes past the data: a value stored without its terminator
    // still ends.
    std::u16string buffer((static_cast<size_t>(size) + 4 + 1) / 2, u'\0');
    DWORD type = REG_NONE;
    // Tells the call how much may be written. If the value has grown since the first query, the
    // call fails and the result is empty.
    DWORD read = size;
    if (RegQueryValueExW(key, converted.GetString(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &read) !=
            ERROR_SUCCESS ||
        type != REG_SZ) {
      return ZuString();
    }
    return ZuString(buffer.c_str());
  } catch (const std::bad_alloc&) {
    return ZuString();
  }
}

// Returns 0 for a missing value or another type as well as for a stored 0; HasValue tells a
// missing one apart.
uint32_t ZuRegistry::GetDWORD(const ZuString& name) {
  if (key == nullptr) return 0;
  DWORD type = REG_NONE;
  uint32_t value = 0;
  DWORD size = sizeof value;
  if (RegQueryValueExW(key, ConvertPath(name).GetString(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD || size == 0) {
    return 0;
  }
  return value;
}

// A value without data counts as absent. An empty string stored by SetString still counts as
// present, because its terminator takes two bytes.
bool ZuRegistry::HasValue(const ZuString& name) {
  if (key == nullptr) return false;
  DWORD size = 0;
  return RegQueryValueExW(key, ConvertPath(name).GetString(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS &&
         size > 0;
}

uint32_t ZuRegistry::GetValueType(const ZuString& name) {
  if (key == nullptr) return 0;
  DWORD type = REG_NONE;
  if (RegQueryValueExW(key, ConvertPath(name).GetString(), nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS) {
    return 0;
  }
  return type;
}

std::vector<ZuString> ZuRegistry::EnumValueNames() {
  std::vector<ZuString> names;
  if (key == nullptr) return names;
  char16_t name[256];
  for (DWORD index = 0;; ++index) {
    // Set again on each pass, because the call overwrites it with the length of the name it
    // returned.
    DWORD length = 256;
    if (RegEnumValueW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name);
  }
  return names;
}

ZuString ZuRegistry::ConvertPath(const ZuString& text) {
  ZuString converted(text);
  converted.Replace(u"/", u"\\");
  return converted;
}

// The caller owns the returned object and ends it with CloseAndDelete; null means that allocation
// or opening failed.
ZuRegistry* ZuRegistry::CreateAndOpen(const ZuString& path, uint32_t rootArg, uint32_t flags) {
  ZuRegistry* made = new (std::nothrow) ZuRegistry();
  if (made == nullptr) return nullptr;
  if (made->Open(path, rootArg, flags) != ZU_OK) {
    delete made;
    return nullptr;
  }
  return made;
}

// Opens the full path from the root again instead of using the parent's handle, so the result does
// not depend on the parent staying open. It is read-only whatever the parent's flags.
ZuRegistry* ZuRegistry::OpenSubKey(ZuRegistry* parent, const ZuString& name) {
  if (parent == nullptr || !parent->IsOpen()) return nullptr;
  return CreateAndOpen(parent->GetKeyPath() + u"/" + name, parent->GetRoot(), ZuRegistry_Read);
}

// Leaves out untouched when it returns false, so a default set by the caller survives.
bool ZuRegistry::GetDWORDIfPresent(ZuRegistry* key, const ZuString& name, uint32_t* out) {
  if (key == nullptr || !key->HasValue(name)) return false;
  *out = key->GetDWORD(name);
  return true;
}

void ZuRegistry::CloseAndDelete(ZuRegistry* key) {
  if (key == nullptr) return;
  // A successful Close clears the handle, so the destructor does not close it a second time.
  key->Close();
  delete key;
}
