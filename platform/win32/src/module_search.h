// Where a requested module name may be found (shared by the module calls).
#pragma once

#include <win32/types.h>

#include <string>
#include <string_view>
#include <vector>

namespace win32::detail {

struct ModuleCandidates {
  // Native names to try in order: absolute paths, or a soname that the
  // system loader looks up itself (searchBySystem).
  std::vector<std::string> names;
  bool searchBySystem = false;
  // Set when the name cannot be looked up at all (the list is empty then).
  DWORD error = 0;
};

ModuleCandidates FindModuleCandidates(std::u16string_view requested);

// The program's executable and the platform library, as native absolute paths.
const std::string& ProgramPath();
const std::string& PlatformLibraryPath();

}  // namespace win32::detail
