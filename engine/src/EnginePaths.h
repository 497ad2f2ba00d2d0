// Path pieces as the engine's naming rules use them, on native '/' paths in
// UTF-16: the folder (with its trailing separator), the file name, and the
// extension (the last path component from its last dot).
#pragma once

#include <string>
#include <string_view>
#include <unordered_set>

namespace tesvane {

inline constexpr char16_t kSeparator = u'/';

std::u16string_view FolderOf(std::u16string_view path);  // "" when there is no separator
std::u16string_view FileNameOf(std::u16string_view path);
// The path without its extension (the folder kept).
std::u16string_view WithoutExtension(std::u16string_view path);
bool HasSeparator(std::u16string_view text);

// The absolute form of path against the current folder, "." and ".."
// resolved without looking at the disk; false when it does not fit
// MAX_PATH units.
bool QualifyPath(std::u16string_view path, std::u16string* qualified);

// The names of a folder, read once, asked whether anything is named stem or
// stem + "." + anything. Compared literally: names here may hold wildcard
// characters.
class FolderStems {
 public:
  explicit FolderStems(std::u16string_view folder);
  bool AnyNameWithStem(std::u16string_view stem) const { return m_stems.count(std::u16string(stem)) != 0; }

 private:
  std::unordered_set<std::u16string> m_stems;  // every name and each of its parts before a dot
};

// The same name, or two names of one file.
bool IsSameFile(std::u16string_view a, std::u16string_view b);

}  // namespace tesvane
