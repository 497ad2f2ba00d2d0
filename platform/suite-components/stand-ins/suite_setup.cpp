// ravelin-suite-setup [folder]: registers the stand-in suite that lives in
// the program's folder (or in folder) so that the program can start: the
// suite's install folder with its Version.txt, the browser and the settings
// tool. The values go to the settings store (RAVELIN_REGISTRY_DIR when set).
#include "suite_registry_values.h"

#include <win32/error.h>
#include <win32/module.h>
#include <win32/unicode.h>

#include <cstdio>
#include <string>

using standin::kSuiteKey;
using standin::SetText;

int main(int argc, char** argv) {
  std::u16string folder;
  if (argc > 1) {
    folder = win32::Utf8ToUtf16(argv[1]);
  } else {
    char16_t self[4096];
    const DWORD n = GetModuleFileNameW(nullptr, self, 4096);
    if (n == 0 || n >= 4096) return 1;
    folder.assign(self, n);
    folder.resize(folder.rfind(u'/'));
  }
  while (folder.size() > 1 && folder.back() == u'/') folder.pop_back();
  if (folder.empty() || folder[0] != u'/') {
    fprintf(stderr, "ravelin-suite-setup: the folder must be an absolute path\n");
    return 2;
  }
  const std::u16string suite(kSuiteKey);
  const bool ok = SetText(HKEY_LOCAL_MACHINE, suite, u"InstalledLocation", folder + u"/suite") &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\Browser", u"CurrentVersion", u"1.0") &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\Browser\\1.0", u"InstalledLocation", folder) &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\Browser\\1.0", u"ExeName", u"ravelin-suite-browser") &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\SettingsTool", u"CurrentVersion", u"1.0") &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\SettingsTool\\1.0", u"InstalledLocation", folder) &&
                  SetText(HKEY_LOCAL_MACHINE, suite + u"\\SettingsTool\\1.0", u"ExeName", u"ravelin-suite-settings");
  if (!ok) {
    fprintf(stderr, "ravelin-suite-setup: the settings store cannot be written\n");
    return 1;
  }
  printf("The stand-in suite in %s is set up.\n", win32::Utf16ToUtf8(folder).c_str());
  return 0;
}
