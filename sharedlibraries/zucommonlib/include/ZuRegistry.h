// ZuRegistry: one open key under HKEY_CURRENT_USER (root 0, and any value
// but 1) or HKEY_LOCAL_MACHINE (root 1), with string, DWORD, existence, type
// and enumeration access to its values.
//
// Key paths and value names are written with '/' and reach the registry with
// '\' (ConvertPath), so a value name cannot contain '/'. Every failing
// registry call gives ZU_E_FAIL or the neutral value (empty string, 0, false,
// NULL); nothing throws.
#pragma once

#include <ZuResult.h>
#include <ZuString.h>

#include <win32/registry.h>

#include <cstdint>
#include <vector>

enum : uint32_t {
  ZuRegistry_Read = 0x1,
  ZuRegistry_Write = 0x2,  // the key is created when missing
  ZuRegistry_View64 = 0x4,
  ZuRegistry_View32 = 0x8,
};

enum : uint32_t {
  ZuRegistry_CurrentUser = 0,
  ZuRegistry_LocalMachine = 1,
};

class ZuRegistry {
 public:
  ZuRegistry() = default;
  virtual ~ZuRegistry();
  ZuRegistry(const ZuRegistry&) = delete;
  ZuRegistry& operator=(const ZuRegistry&) = delete;

  // Closes first. Read only opens an existing key; any other flags (write,
  // or the view bits alone) create it with its missing parents. Flags that
  // give no access right: ZU_E_FAIL. A failed open leaves the object closed
  // with its former path, root and flags.
  [[nodiscard]] virtual ZuResult Open(const ZuString& path, uint32_t root, uint32_t flags);
  // ZU_E_FAIL when no key is open.
  [[nodiscard]] virtual ZuResult Close();

  bool IsOpen() const { return key != nullptr; }
  uint32_t GetAccessFlags() const { return accessFlags; }
  uint32_t GetRoot() const { return root; }
  const ZuString& GetKeyPath() const { return keyPath; }

  // A REG_SZ value of the text and its terminator.
  [[nodiscard]] ZuResult SetString(const ZuString& name, const ZuString& value);
  // The text of a REG_SZ value up to its first 0 unit; empty for any other
  // type or when the value cannot be read.
  ZuString GetString(const ZuString& name);
  // A REG_DWORD value, else 0.
  uint32_t GetDWORD(const ZuString& name);
  // The value exists and holds at least one byte.
  bool HasValue(const ZuString& name);
  // The REG_* type, 0 when the value is missing.
  uint32_t GetValueType(const ZuString& name);
  // The value names in the registry's order, up to the first one that
  // cannot be read (one of 256 units or more ends the list).
  std::vector<ZuString> EnumValueNames();

  // The registry form of a path: every '/' becomes '\'.
  static ZuString ConvertPath(const ZuString& text);

  // A new object opened on path; NULL when that fails.
  static ZuRegistry* CreateAndOpen(const ZuString& path, uint32_t root, uint32_t flags);
  // The child key name of an open parent, opened for reading with the
  // parent's root; NULL when the parent is NULL or closed or the open fails.
  static ZuRegistry* OpenSubKey(ZuRegistry* parent, const ZuString& name);
  // *out = GetDWORD(name) and true when the key has the value.
  static bool GetDWORDIfPresent(ZuRegistry* key, const ZuString& name, uint32_t* out);
  // Closes and deletes key; NULL is accepted.
  static void CloseAndDelete(ZuRegistry* key);

 protected:
  // The access mask of the flags (0 when they give none).
  static REGSAM AccessMask(uint32_t flags);
  // Read only opens path below parent, any other flags create it.
  static LONG OpenOrCreate(HKEY parent, const ZuString& path, uint32_t flags, REGSAM mask, HKEY* opened);
  // Stores what a successful open made.
  void Opened(HKEY openedKey, const ZuString& path, uint32_t rootArg, uint32_t flags);

  HKEY key = nullptr;
  ZuString keyPath;
  uint32_t root = 0;
  uint32_t accessFlags = ZuRegistry_Read;
};
