// Case folding of key and value names.
#pragma once

#include <string>
#include <string_view>

namespace win32::registry {

// A locale-independent simple fold to lower case for Basic Latin, Latin-1,
// Latin Extended-A, Greek and Cyrillic; other units are kept. Two names are
// the same name when their folds are equal.
std::u16string FoldName(std::u16string_view name);

}  // namespace win32::registry
