// The keys and values of one hive in memory.
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace win32::registry {

struct RegValue {
  std::u16string name;    // as created; empty for the default value
  std::u16string folded;  // FoldName(name)
  DWORD type = 0;
  std::vector<uint8_t> data;
};

// Change values and subkeys only through the members below: they keep the
// indexes by folded name, without which a key of many values would be read
// and written in quadratic time.
struct RegKey {
  std::u16string name;
  std::u16string folded;
  std::vector<RegValue> values;                            // insertion order
  std::vector<std::unique_ptr<RegKey>> subkeys;            // insertion order
  std::unordered_map<std::u16string, size_t> valueIndex;   // folded name -> position in values
  std::unordered_map<std::u16string, size_t> subkeyIndex;  // folded name -> position in subkeys

  RegKey* FindSubkey(std::u16string_view name) const;
  const RegValue* FindValue(std::u16string_view name) const;

  // The subkey of that name, added at the end when missing.
  RegKey* AddSubkey(std::u16string_view name, bool* created);
  // Sets a value in place, or adds it at the end.
  void SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data);
  bool RemoveValue(std::u16string_view name);
  bool RemoveSubkey(std::u16string_view name);
};

// The key at the end of a path of names below root, or nullptr.
RegKey* FindPath(const RegKey& root, const std::vector<std::u16string>& path);

}  // namespace win32::registry
