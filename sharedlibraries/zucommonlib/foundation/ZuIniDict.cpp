/*
 * Keeps named elements inside the value tree and resolves slash-separated paths one level at a
 * time, handing the rest to the child found. The dictionary owns its values, and pointers given
 * out are only borrowed. A root made by CreateRoot is released through DestroyRoot, while nested
 * dictionaries are released by their parent.
 */
#include <ZuIniDict.h>

#include <iterator>
#include <new>

ZuIniDict::~ZuIniDict() { Clear(); }

ZuIniDict* ZuIniDict::CreateRoot() {
  ZuIniDict* root = new (std::nothrow) ZuIniDict();
  // Marks the object as one that DestroyRoot may delete; null and unmarked dictionaries are left
  // alone there.
  if (root != nullptr) root->owned_ = true;
  return root;
}

void ZuIniDict::DestroyRoot(ZuIniDict* dict) {
  if (dict != nullptr && dict->owned_) delete dict;
}

void ZuIniDict::Clear() {
  while (!entries_.empty()) entries_.erase(entries_.begin());
}

int32_t ZuIniDict::GetCount() { return static_cast<int32_t>(entries_.size()); }

// "a/b/c" finds "a" here and asks it for "b/c". The head holds no slash, so the inner Get is a
// plain lookup. A missing level gives null.
ZuIniElement* ZuIniDict::Get(const ZuString& path) {
  ZuString head, rest;
  if (ZuIniSplitPath(path, &head, &rest)) {
    ZuIniElement* child = Get(head);
    return child != nullptr ? child->Get(rest) : nullptr;
  }
  const auto it = entries_.find(path);
  return it != entries_.end() ? it->second.get() : nullptr;
}

ZuResult ZuIniDict::Remove(const ZuString& path) {
  ZuString head, rest;
  if (ZuIniSplitPath(path, &head, &rest)) {
    ZuIniElement* child = Get(head);
    return child != nullptr ? child->Remove(rest) : ZU_E_INI_NOT_FOUND;
  }
  const auto it = entries_.find(path);
  if (it == entries_.end()) return ZU_E_INI_NOT_FOUND;
  entries_.erase(it);
  return ZU_OK;
}

// Adds only: an existing key returns ZU_E_INI_EXISTS and keeps its value. Parents are not created,
// so "a/b" needs "a" to be there.
ZuResult ZuIniDict::Set(const ZuString& path, ZuIniElementType type, int64_t value) {
  ZuString head, rest;
  if (ZuIniSplitPath(path, &head, &rest)) {
    ZuIniElement* child = Get(head);
    return child != nullptr ? child->Set(rest, type, value) : ZU_E_INI_NOT_FOUND;
  }
  if (entries_.find(path) != entries_.end()) return ZU_E_INI_EXISTS;
  ZuIniElement* made = nullptr;
  if (const ZuResult result = CreateElement(type, &made, value); result != ZU_OK) return result;
  std::unique_ptr<ZuIniElement> element(made);
  try {
    entries_.emplace(path, std::move(element));
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuResult ZuIniDict::GetKeyAt(uint32_t index, ZuIniDictEntry* out) {
  if (index >= entries_.size()) return ZU_E_INI_NOT_FOUND;
  if (out == nullptr) return ZU_E_INVALID_ARG;
  // The index counts in the container's own order, so adding or removing entries may change which
  // entry it names.
  const auto it = std::next(entries_.begin(), index);
  out->key = it->first;
  out->value = it->second.get();
  return ZU_OK;
}

ZuIniElement* ZuIniDict::GetValueAt(uint32_t index) {
  if (index >= entries_.size()) return nullptr;
  return std::next(entries_.begin(), index)->second.get();
}
