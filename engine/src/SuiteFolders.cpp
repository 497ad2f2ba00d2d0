/*
 * Looks up the suite's folders through ReadMachineString, which turns a missing key or value into
 * an empty string, and supplies two helpers for building and checking paths.
 */
#include "SuiteFolders.h"

#include "EnginePaths.h"

#include <win32/registry.h>

#include <vector>

namespace tesvane {

namespace {

constexpr char16_t kSuiteKey[] = u"SOFTWARE\\Kelm Corporation\\QVL";

// A string value of a machine key, without its terminator; empty on any failure.
std::u16string ReadMachineString(const std::u16string& keyPath, LPCWSTR valueName) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return {};
  std::u16string text;
  DWORD type = 0;
  DWORD bytes = 0;
  if (RegQueryValueExW(key, valueName, nullptr, &type, nullptr, &bytes) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && bytes >= sizeof(WCHAR)) {
    // The first query gave only the size in bytes. The extra zeroed element ends text that was
    // stored without a terminator: 10 bytes get 6 elements.
    std::vector<WCHAR> buffer(bytes / sizeof(WCHAR) + 1, 0);
    if (RegQueryValueExW(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &bytes) ==
        ERROR_SUCCESS) {
      // Assigning from a pointer stops at the first zero, so the terminator and the spare element
      // stay out of the string.
      text.assign(buffer.data());
    }
  }
  RegCloseKey(key);
  return text;
}

}  // namespace

std::u16string GetSuiteInstalledLocation() { return ReadMachineString(kSuiteKey, u"InstalledLocation"); }

std::u16string GetSuiteBrowserFolder() {
  const std::u16string product = std::u16string(kSuiteKey) + u"\\Browser";
  // The version is used as a subkey name: "2.0" makes the last lookup open the key ending in
  // "\Browser\2.0".
  std::u16string version = ReadMachineString(product, u"CurrentVersion");
  if (version.empty()) version = u"1.0";
  return ReadMachineString(product + u"\\" + version, u"InstalledLocation");
}

std::u16string JoinFolder(std::u16string_view folder, std::u16string_view name) {
  std::u16string path(folder);
  if (!path.empty() && path.back() != kSeparator) path += kSeparator;
  path += name;
  return path;
}

bool IsBareFileName(std::u16string_view name) {
  return !name.empty() && !HasSeparator(name) && name != u"." && name != u"..";
}

}  // namespace tesvane
