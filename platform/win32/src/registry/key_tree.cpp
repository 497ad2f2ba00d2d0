#include "key_tree.h"

#include "name_fold.h"

#include <algorithm>

namespace win32::registry {

RegKey* RegKey::FindSubkey(std::u16string_view name) const {
  const std::u16string folded = FoldName(name);
  for (const auto& key : subkeys) {
    if (key->folded == folded) return key.get();
  }
  return nullptr;
}

const RegValue* RegKey::FindValue(std::u16string_view name) const {
  const std::u16string folded = FoldName(name);
  for (const RegValue& value : values) {
    if (value.folded == folded) return &value;
  }
  return nullptr;
}

RegKey* RegKey::AddSubkey(std::u16string_view name, bool* created) {
  if (RegKey* existing = FindSubkey(name)) {
    if (created) *created = false;
    return existing;
  }
  auto key = std::make_unique<RegKey>();
  key->name.assign(name);
  key->folded = FoldName(name);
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
  values.push_back(std::move(value));
}

bool RegKey::RemoveValue(std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  auto it = std::find_if(values.begin(), values.end(), [&](const RegValue& v) { return v.folded == folded; });
  if (it == values.end()) return false;
  values.erase(it);
  return true;
}

bool RegKey::RemoveSubkey(std::u16string_view name) {
  const std::u16string folded = FoldName(name);
  auto it = std::find_if(subkeys.begin(), subkeys.end(), [&](const auto& k) { return k->folded == folded; });
  if (it == subkeys.end()) return false;
  subkeys.erase(it);
  return true;
}

RegKey* FindPath(const RegKey& root, const std::vector<std::u16string>& path) {
  RegKey* key = const_cast<RegKey*>(&root);
  for (const auto& name : path) {
    key = key->FindSubkey(name);
    if (!key) return nullptr;
  }
  return key;
}

}  // namespace win32::registry
