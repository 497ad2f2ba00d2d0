/*
 * Cuts '/' paths into folder, name and extension, and asks the disk about folder contents and file
 * identity. The cutting functions return views into the caller's string, which must outlive them.
 */
#include "EnginePaths.h"

#include <win32/file.h>
#include <win32/unicode.h>

#include <dirent.h>
#include <sys/stat.h>

namespace tesvane {

std::u16string_view FolderOf(std::u16string_view path) {
  const size_t slash = path.find_last_of(kSeparator);
  return slash == std::u16string_view::npos ? std::u16string_view() : path.substr(0, slash + 1);
}

std::u16string_view FileNameOf(std::u16string_view path) { return path.substr(FolderOf(path).size()); }

std::u16string_view WithoutExtension(std::u16string_view path) {
  const size_t nameStart = FolderOf(path).size();
  const size_t dot = path.find_last_of(u'.');
  // A dot before nameStart belongs to a folder: /a.b/clip has no extension and comes back whole.
  if (dot == std::u16string_view::npos || dot < nameStart) return path;
  return path.substr(0, dot);
}

bool HasSeparator(std::u16string_view text) { return text.find(kSeparator) != std::u16string_view::npos; }

bool QualifyPath(std::u16string_view path, std::u16string* qualified) {
  if (path.empty()) return false;
  const std::u16string copy(path);
  WCHAR buffer[MAX_PATH];
  const DWORD length = GetFullPathNameW(copy.c_str(), MAX_PATH, buffer, nullptr);
  // A length of MAX_PATH or more is the size needed, with no usable path in the buffer.
  if (length == 0 || length >= MAX_PATH) return false;
  qualified->assign(buffer, length);
  return true;
}

FolderStems::FolderStems(std::u16string_view folder) {
  const std::string nativeFolder = win32::PathToNative(folder.empty() ? std::u16string_view(u"./") : folder);
  DIR* dir = ::opendir(nativeFolder.c_str());
  // A folder that cannot be opened leaves the set empty, so no stem counts as taken.
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::u16string name = win32::PathFromNative(entry->d_name);
    if (name == u"." || name == u"..") continue;
    m_stems.insert(name);
    // For a.b.avi this adds a and a.b beside the full name.
    for (size_t dot = name.find(u'.'); dot != std::u16string::npos; dot = name.find(u'.', dot + 1)) {
      m_stems.insert(name.substr(0, dot));
    }
  }
  ::closedir(dir);
}

bool IsSameFile(std::u16string_view a, std::u16string_view b) {
  if (a == b) return true;
  struct stat sa {
  }, sb{};
  // Device and inode together identify a file; if either stat fails, the answer is false.
  return ::stat(win32::PathToNative(a).c_str(), &sa) == 0 && ::stat(win32::PathToNative(b).c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace tesvane
