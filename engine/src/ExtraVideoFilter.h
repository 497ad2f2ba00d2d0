// A filter the caller asked to have inserted in the video path.
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <string>

namespace tesvane {

struct ExtraVideoFilter {
  std::u16string dllName;  // empty: a registered class
  CLSID clsid{};
  std::u16string filterName;
  int32_t value = 0;
};

}  // namespace tesvane
