// Writing the stand-in suite's values into the settings store.
#pragma once

#include <win32/registry.h>

#include <string>

namespace standin {

// Creates hive\path and sets one value; false when the store refuses.
bool SetText(HKEY hive, const std::u16string& path, const char16_t* name, const std::u16string& value);
bool SetNumber(HKEY hive, const std::u16string& path, const char16_t* name, DWORD value);

constexpr char16_t kSuiteKey[] = u"Software\\Kelm Corporation\\QVL";

}  // namespace standin
