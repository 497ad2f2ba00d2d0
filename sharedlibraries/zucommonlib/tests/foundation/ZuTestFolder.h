// A unique folder per test with helpers for its files; removed afterwards.
// The library's tests name files as ZuString paths.
#pragma once

#include <ZuString.h>

#include <temp_folder.h>

#include <string>

class ZuTestFolder : public testing_support::TempFolder {
 public:
  using TempFolder::Native;
  const std::string& Native() const { return TempFolder::Path(); }
  ZuString Path(const std::string& name = "") const { return ZuString(Wide(name).c_str()); }
};
