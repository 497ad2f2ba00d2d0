// Path pieces as the engine's naming rules use them, on native '/' paths in
// UTF-16: the folder (with its trailing separator), the file name, and the
// extension (the last path component from its last dot).
#pragma once

#include <string>
#include <string_view>

namespace tesvane {

inline constexpr char16_t kSeparator = u'/';

std::u16string_view FolderOf(std::u16string_view path);    // "" when there is no separator
std::u16string_view FileNameOf(std::u16string_view path);
// The path without its extension (the folder kept).
std::u16string_view WithoutExtension(std::u16string_view path);
bool HasSeparator(std::u16string_view text);

// The absolute form of path against the current folder, "." and ".."
// resolved without looking at the disk; false when it does not fit
// MAX_PATH units.
bool QualifyPath(std::u16string_view path, std::u16string* qualified);

// Whether the folder holds anything named stem or stem + "." + anything,
// compared literally (names here may hold wildcard characters).
bool AnyNameWithStem(std::u16string_view folder, std::u16string_view stem);

// The same name, or two names of one file.
bool IsSameFile(std::u16string_view a, std::u16string_view b);

}  // namespace tesvane
