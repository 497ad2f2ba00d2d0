/*
 * Folds names unit by unit, so a folded name keeps its length.
 */
#include "name_fold.h"

#include <win32/wcrt.h>

namespace win32::registry {

std::u16string FoldName(std::u16string_view name) {
  std::u16string folded(name);
  for (char16_t& c : folded) c = win32::FoldCase(c);
  return folded;
}

}  // namespace win32::registry
