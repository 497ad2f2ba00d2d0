// One loaded plug-in DLL, in discovery order.
#pragma once

#include <tesvane/DraskellPlugin.h>

#include <win32/module.h>

#include <cstdint>

namespace tesvane {

struct PluginRecord {
  HMODULE module = nullptr;
  int32_t type = 0;  // the media type code the DLL reported
  CreateDraskellPluginProc create = nullptr;
};

}  // namespace tesvane
