// A registry of its own for a test (RAVELIN_REGISTRY_DIR), with the suite's
// machine values the engine reads.
#pragma once

#include <temp_folder.h>

#include <win32/registry.h>

#include <cstdlib>
#include <string>

namespace engine_testing {

class SuiteRegistry {
 public:
  SuiteRegistry() { ::setenv("RAVELIN_REGISTRY_DIR", m_folder.Path().c_str(), 1); }
  ~SuiteRegistry() { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  static bool SetMachineString(const std::u16string& key, const std::u16string& name, const std::u16string& value) {
    HKEY handle = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &handle,
                        nullptr) != ERROR_SUCCESS) {
      return false;
    }
    const LONG result = RegSetValueExW(handle, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
    RegCloseKey(handle);
    return result == ERROR_SUCCESS;
  }
  // The suite's own folder ("...\QVL" InstalledLocation).
  static bool SetSuiteFolder(const std::string& folder) {
    return SetMachineString(u"SOFTWARE\\Kelm Corporation\\QVL", u"InstalledLocation", win32::Utf8ToUtf16(folder));
  }
  // The suite browser's folder, under the product's current version.
  static bool SetBrowserFolder(const std::string& folder) {
    return SetMachineString(u"Software\\Kelm Corporation\\QVL\\Browser", u"CurrentVersion", u"2.0") &&
           SetMachineString(u"Software\\Kelm Corporation\\QVL\\Browser\\2.0", u"InstalledLocation",
                            win32::Utf8ToUtf16(folder));
  }

 private:
  testing_support::TempFolder m_folder;
};

}  // namespace engine_testing
