/*
 * Keeps an ordered list of elements inside the value tree, reached by paths whose first level is a
 * decimal index. Get, Remove and Set split off that level, act on this list when it is the last
 * one, and otherwise pass the rest to the child. The list owns its elements, so removing one
 * destroys whatever lies below it.
 */
#include <ZuIniArray.h>

#include <win32/wcrt.h>

#include <new>

namespace {

// The leading decimal index of a path level (0 when there is none).
int32_t LeadingIndex(const ZuString& path) { return _wtoi(path.GetString()); }

}  // namespace

ZuIniArray::~ZuIniArray() = default;

int32_t ZuIniArray::GetCount() { return static_cast<int32_t>(items_.size()); }

ZuIniElement* ZuIniArray::Get(const ZuString& path) {
  ZuString head, rest;
  const bool deeper = ZuIniSplitPath(path, &head, &rest);
  // "2/name" looks up index 2 and passes on "name". A level without a leading number reads as 0
  // and so addresses the first element.
  ZuIniElement* element = GetAt(LeadingIndex(head));
  if (!deeper || element == nullptr) return element;
  return element->Get(rest);
}

// The array keeps ownership; the pointer is valid until that element is removed.
ZuIniElement* ZuIniArray::GetAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return nullptr;
  return items_[static_cast<size_t>(index)].get();
}

ZuResult ZuIniArray::Remove(const ZuString& path) {
  ZuString head, rest;
  const bool deeper = ZuIniSplitPath(path, &head, &rest);
  const int32_t index = LeadingIndex(head);
  if (!deeper) return RemoveAt(index);
  ZuIniElement* element = GetAt(index);
  return element != nullptr ? element->Remove(rest) : ZU_E_INI_NOT_FOUND;
}

// Later elements move down by one, so indexes held by a caller go stale.
ZuResult ZuIniArray::RemoveAt(int32_t index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return ZU_E_INI_NOT_FOUND;
  items_.erase(items_.begin() + index);
  return ZU_OK;
}

ZuResult ZuIniArray::Set(const ZuString& path, ZuIniElementType type, int64_t value) {
  ZuString head, rest;
  const bool deeper = ZuIniSplitPath(path, &head, &rest);
  const int32_t index = LeadingIndex(head);
  if (!deeper) return InsertAt(index, type, value);
  ZuIniElement* element = GetAt(index);
  return element != nullptr ? element->Set(rest, type, value) : ZU_E_INI_NOT_FOUND;
}

// Inserts and never overwrites; -1 appends. With 3 elements, 0 to 3 are accepted, 3 also
// appending. The unsigned cast turns other negatives into huge values, so -2 becomes 4294967294
// and is refused.
ZuResult ZuIniArray::InsertAt(int32_t index, ZuIniElementType type, int64_t value) {
  const size_t count = items_.size();
  if (index != -1 && static_cast<uint32_t>(index) > count) return ZU_E_INI_NOT_FOUND;
  ZuIniElement* made = nullptr;
  if (const ZuResult result = CreateElement(type, &made, value); result != ZU_OK) return result;
  // Owned before the insertion, so that the element is freed if growing the list throws.
  std::unique_ptr<ZuIniElement> element(made);
  try {
    items_.insert(index == -1 ? items_.end() : items_.begin() + index, std::move(element));
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}
