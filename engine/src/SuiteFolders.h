// Where the companion suite keeps the components the engine loads, read
// from the suite's machine keys.
#pragma once

#include <string>
#include <string_view>

namespace tesvane {

// "InstalledLocation" of the suite key "SOFTWARE\Kelm Corporation\QVL";
// empty when the key or value is missing.
std::u16string GetSuiteInstalledLocation();

// "InstalledLocation" of the suite browser's product key
// ("...\QVL\Browser\<its CurrentVersion, 1.0 when unset>"); empty when the
// key or value is missing.
std::u16string GetSuiteBrowserFolder();

// folder + name with one separator between them (none added to an empty
// folder).
std::u16string JoinFolder(std::u16string_view folder, std::u16string_view name);

// A bare file name: not empty, no separator, not "." or "..".
bool IsBareFileName(std::u16string_view name);

}  // namespace tesvane
