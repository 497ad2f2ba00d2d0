/*
 * Holds a registry key's subkeys and values in insertion-ordered vectors, with a map beside each
 * from folded name to vector position, so lookups ignore case without a scan. Adding records the
 * next position and appends; removing erases the entry and renumbers those behind it. Vector and
 * map must change together, or a lookup returns the wrong entry.
 */
#include "key_tree.h"

#include "name_fold.h"

namespace win32::registry {

RegKey* RegKey::FindSubkey(std::u16string_view name) const {
  const auto it = subkeyIndex.find(FoldName(name));
  return it == subkeyIndex.end() ? nullptr : subkeys[it->second].get();
}

const RegValue* RegKey::FindValue(std::u16string_view name) const {
  const auto it = valueIndex.find(FoldName(name));
  return it == valueIndex.end() ? nullptr : &values[it->second];
}

RegKey* RegKey::AddSubkey(std::u16string_view name, bool* created) {
  if (RegKey* existing = FindSubkey(name)) {
    if (created) *created = false;
    return existing;
  }
  auto key = std::make_unique<RegKey>();
  key->name.assign(name);
  key->folded = FoldName(name);
  // The size is read before the append, so it is the new key's position.
  subkeyIndex.emplace(key->folded, subkeys.size());
  subkeys.push_back(std::move(key));
  if (created) *created = true;
  return subkeys.back().get();
}

void RegKey::SetValue(std::u16string_view name, DWORD type, std::vector<uint8_t> data) {
  if (auto* existing = const_cast<RegValue*>(FindValue(name))) {
    existing->type = type;
    existing->data = std::move(data);
    return;
  }
  RegValue value;
  value.name.assign(name);
  value.folded = FoldName(name);
  value.type = type;
  value.data = std::move(data);
  valueIndex.emplace(value.folded, values.size());
  values.push_back(std::move(value));
}

bool RegKey::RemoveValue(std::u16string_view name) {
  const auto it = valueIndex.find(FoldName(name));
  if (it == valueIndex.end()) return false;
  const size_t at = it->second;
  valueIndex.erase(it);
  values.erase(values.begin() + static_cast<std::ptrdiff_t>(at));
  // Entries behind the gap moved down by one: removing position 1 of four leaves the old 2 and 3
  // at 1 and 2.
  for (size_t i = at; i < values.size(); ++i) valueIndex[values[i].folded] = i;
  return true;
}

bool RegKey::RemoveSubkey(std::u16string_view name) {
  const auto it = subkeyIndex.find(FoldName(name));
  if (it == subkeyIndex.end()) return false;
  const size_t at = it->second;
  subkeyIndex.erase(it);
  subkeys.erase(subkeys.begin() + static_cast<std::ptrdiff_t>(at));
  for (size_t i = at; i < subkeys.size(); ++i) subkeyIndex[subkeys[i]->folded] = i;
  return true;
}

RegKey* FindPath(const RegKey& root, const std::vector<std::u16string>& path) {
  // An empty path yields root itself. The const is cast away for callers that change the tree; a
  // reader must keep the result const.
  RegKey* key = const_cast<RegKey*>(&root);
  for (const auto& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

}  // namespace win32::registry
