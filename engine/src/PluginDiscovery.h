// Source plug-in modules of the suite ("Dk*Plugin.dll" in the suite
// browser's folder) and the choice of a job's plug-in.
#pragma once

#include "PluginRecord.h"

#include <com/ptr.h>

#include <string>
#include <string_view>
#include <vector>

namespace tesvane {

// The media type code of Windows Media inputs, which always get the built-in
// Windows Media plug-in.
inline constexpr int32_t kFormatTypeWmv = 0x20001301;

// Loads every qualifying plug-in module of folder, in name order. Only an
// absolute folder is searched, and only regular files owned by root or by
// this user that nobody else may write; modules without both exports, or
// whose GetDraskellPluginType fails, are unloaded again. The list of
// accepted paths goes to the engine log (held back until it opens).
std::vector<PluginRecord> LoadPluginsFrom(std::u16string_view folder);
// LoadPluginsFrom the suite browser's folder.
std::vector<PluginRecord> LoadPlugins();
void UnloadPlugins(std::vector<PluginRecord>& plugins);

// The first record of the type creates the plug-in; true when it did.
bool CreatePluginForType(const std::vector<PluginRecord>& plugins, int32_t type, CComPtr<IDraskellPlugin>& out);

// The plug-in of a job: Windows Media inputs the built-in one, else a module
// of that type, else the standard plug-in.
CComPtr<IDraskellPlugin> ChoosePlugin(const std::vector<PluginRecord>& plugins, int32_t fileType);

}  // namespace tesvane
