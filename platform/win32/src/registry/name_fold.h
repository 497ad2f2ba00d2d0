// Case folding of key and value names.
#pragma once

#include <string>
#include <string_view>

namespace win32::registry {

// The run time's locale-independent fold (win32::FoldCase) of every unit.
// Two names are the same name when their folds are equal.
std::u16string FoldName(std::u16string_view name);

}  // namespace win32::registry
