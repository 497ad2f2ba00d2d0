/*
 * Numbers message names from 0xC000 up in order of first registration, and gives a name that
 * SameText finds equal its old number again.
 */
#include <win32/error.h>
#include <win32ui/messages.h>

#include "window_table.h"

#include <mutex>
#include <vector>

UINT RegisterWindowMessageW(LPCWSTR lpString) {
  if (lpString == nullptr || lpString[0] == u'\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  static std::mutex* lock = new std::mutex;
  static auto* names = new std::vector<std::u16string>;
  const std::u16string_view name(lpString);
  std::lock_guard<std::mutex> guard(*lock);
  for (size_t i = 0; i < names->size(); ++i) {
    if (win32ui::SameText((*names)[i], name)) return static_cast<UINT>(0xC000 + i);
  }
  // The last name allowed has index 0x3FFE and gets 0xFFFE, so numbers stay within 16 bits.
  if (names->size() >= 0x3FFF) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  names->emplace_back(name);
  return static_cast<UINT>(0xC000 + names->size() - 1);
}
