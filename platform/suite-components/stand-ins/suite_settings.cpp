// ravelin-suite-settings: the suite's first-run settings tool. It has
// nothing to ask: it marks the browser's first-run settings as done.
#include "suite_registry_values.h"

#include <RySuiteRegistry.h>
#include <ZuString.h>

int main() {
  const ZuString version = RyGetCurrentVersion(ZuString(u"Browser"));
  const std::u16string path = std::u16string(standin::kSuiteKey) + u"\\Browser\\" +
                              std::u16string(version.GetString(), static_cast<size_t>(version.GetLength()));
  return standin::SetNumber(HKEY_CURRENT_USER, path, u"LaunchedFirstSetting", 1) ? 0 : 1;
}
