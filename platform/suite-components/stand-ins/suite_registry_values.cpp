/*
 * Writes single values to the registry, creating the key on the way. SetText and SetNumber only
 * prepare type and size; SetValue opens, writes and closes the key.
 */
#include "suite_registry_values.h"

namespace standin {

namespace {

bool SetValue(HKEY hive, const std::u16string& path, const char16_t* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(hive, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG rc = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

}  // namespace

bool SetText(HKEY hive, const std::u16string& path, const char16_t* name, const std::u16string& value) {
  // The size is in bytes and counts the closing zero: "1.0" is stored as 8 bytes.
  return SetValue(hive, path, name, REG_SZ, value.c_str(), static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

bool SetNumber(HKEY hive, const std::u16string& path, const char16_t* name, DWORD value) {
  return SetValue(hive, path, name, REG_DWORD, &value, sizeof(value));
}

}  // namespace standin
