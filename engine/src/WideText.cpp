/*
 * Copies text into a zero-terminated block from the COM task allocator, which the caller then owns
 * and must free with CoTaskMemFree.
 */
#include "WideText.h"

#include <com/taskmem.h>

#include <cstring>

namespace tesvane {

HRESULT CopyToTaskMem(std::u16string_view text, LPWSTR* out) {
  *out = nullptr;
  auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(WCHAR)));
  if (copy == nullptr) return E_OUTOFMEMORY;
  if (!text.empty()) std::memcpy(copy, text.data(), text.size() * sizeof(WCHAR));
  copy[text.size()] = u'\0';
  *out = copy;
  return S_OK;
}

}  // namespace tesvane
