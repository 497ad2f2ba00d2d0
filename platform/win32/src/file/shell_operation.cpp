/*
 * Carries out SHFileOperationW's delete, rename, copy and move on whole trees, and answers simple
 * path queries. The request's lists are parsed into native paths, each source is given a target,
 * and CopyTree, MoveTree or RemoveTree recurses through ChildrenOf. Links are handled as links
 * inside the trees and are not followed. Errors travel upwards as Win32 codes or through errno,
 * and the first failure stops the operation without undoing the sources already finished.
 */
#include <win32/copyfile.h>
#include <win32/pathfolders.h>
#include <win32/shell.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace win32 {
namespace {

// Reads all names before returning, so callers can remove or move entries without disturbing an
// open stream, and deep recursion holds no descriptor per level. ok tells an empty folder from one
// that could not be opened.
std::vector<std::string> ChildrenOf(const std::string& folder, bool* ok) {
  std::vector<std::string> names;
  *ok = false;
  // O_NOFOLLOW makes the open fail if the folder has been replaced by a link since the caller's
  // lstat().
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return names;
  // On success the stream owns fd and closedir() closes it; only a failure leaves fd to be closed
  // here.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return names;
  }
  while (struct dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  *ok = true;
  return names;
}

std::string Join(const std::string& folder, const std::string& name) {
  return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

// Trailing slashes are dropped first, so "/a/b/" gives "b"; the root gives an empty name.
std::string NameOf(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Copies a file, link or folder tree; the Win32 error of the first failure
// (0 on success). What this call created is removed again on failure.
DWORD CopyTree(const std::string& source, const std::string& target) {
  struct stat st {};
  if (::lstat(source.c_str(), &st) != 0) return Win32ErrorFromErrnoAtPath(errno, source.c_str());
  if (S_ISLNK(st.st_mode)) {
    std::vector<char> link(4096);
    // readlink() adds no NUL, so the text is built from the returned count. It is copied as it
    // stands, and a relative link may lead elsewhere from its new place.
    const ssize_t n = ::readlink(source.c_str(), link.data(), link.size() - 1);
    if (n < 0) return Win32ErrorFromErrno(errno);
    ::unlink(target.c_str());
    if (::symlink(std::string(link.data(), static_cast<size_t>(n)).c_str(), target.c_str()) != 0)
      return Win32ErrorFromErrnoAtPath(errno, target.c_str());
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    if (!CopyRegularFile(source, target, nullptr, nullptr, nullptr, false)) return GetLastError();
    return 0;
  }
  bool created = false;
  if (::mkdir(target.c_str(), 0777) == 0) {
    created = true;
  } else {
    // An existing folder is merged into; stat() lets a link to a folder serve as one.
    struct stat existing {};
    if (errno != EEXIST || ::stat(target.c_str(), &existing) != 0 || !S_ISDIR(existing.st_mode))
      return errno == EEXIST ? ERROR_ALREADY_EXISTS : Win32ErrorFromErrnoAtPath(errno, target.c_str());
  }
  bool listed = false;
  for (const auto& name : ChildrenOf(source, &listed)) {
    const DWORD error = CopyTree(Join(source, name), Join(target, name));
    if (error != 0) {
      // Only a folder made by this call is removed. One that was there before stays, along with
      // the children already copied into it.
      if (created) RemoveTree(target);
      return error;
    }
  }
  // ChildrenOf runs once, before the first pass; when it fails the list is empty and the loop
  // above does nothing.
  if (!listed) {
    const DWORD error = Win32ErrorFromErrnoAtPath(errno, source.c_str());
    if (created) RemoveTree(target);
    return error;
  }
  return 0;
}

DWORD MoveTree(const std::string& source, const std::string& target) {
  struct stat from {};
  struct stat to {};
  if (::lstat(source.c_str(), &from) != 0) return Win32ErrorFromErrnoAtPath(errno, source.c_str());
  // Folders are merged only when both are real ones, because rename() cannot replace a folder that
  // has contents.
  if (::lstat(target.c_str(), &to) == 0 && S_ISDIR(to.st_mode) && S_ISDIR(from.st_mode)) {
    // Into an existing folder: the contents merge.
    bool listed = false;
    for (const auto& name : ChildrenOf(source, &listed)) {
      const DWORD error = MoveTree(Join(source, name), Join(target, name));
      if (error != 0) return error;
    }
    if (!listed) return Win32ErrorFromErrnoAtPath(errno, source.c_str());
    // By now each child has been moved out, so the source folder should be empty; rmdir() fails if
    // something was added meanwhile.
    return ::rmdir(source.c_str()) == 0 ? 0 : Win32ErrorFromErrno(errno);
  }
  if (::rename(source.c_str(), target.c_str()) == 0) return 0;
  // Only EXDEV, a move between file systems, is worth a copy. The source is removed after the
  // whole copy has succeeded, so a failed copy leaves it in place.
  if (errno != EXDEV) return Win32ErrorFromErrnoAtPath(errno, target.c_str());
  const DWORD error = CopyTree(source, target);
  if (error != 0) return error;
  return RemoveTree(source) ? 0 : Win32ErrorFromErrno(errno);
}

// The list ends at an empty string: "a", NUL, "b", NUL, NUL yields two paths, each step passing
// the text and its NUL. A null list yields none.
std::vector<std::string> ParseList(PCZZWSTR list) {
  std::vector<std::string> paths;
  if (list == nullptr) return paths;
  while (*list != u'\0') {
    const size_t length = WideLength(list);
    paths.push_back(PathToNative(std::u16string_view(list, length)));
    list += length + 1;
  }
  return paths;
}

// Uses lstat(), so a dangling link exists too. On failure errno is left for the caller to
// translate.
bool Exists(const std::string& path, struct stat* st) { return ::lstat(path.c_str(), st) == 0; }

}  // namespace

bool RemoveTree(const std::string& nativePath) {
  struct stat st {};
  if (::lstat(nativePath.c_str(), &st) != 0) return false;
  // A link to a folder is unlinked here and its target stays untouched.
  if (!S_ISDIR(st.st_mode)) return ::unlink(nativePath.c_str()) == 0;
  bool listed = false;
  for (const auto& name : ChildrenOf(nativePath, &listed)) {
    // Stops at the first failure with errno set; what was removed before that stays removed.
    if (!RemoveTree(Join(nativePath, name))) return false;
  }
  if (!listed) return false;
  return ::rmdir(nativePath.c_str()) == 0;
}

}  // namespace win32

int SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp) {
  // Errors are the return value itself, and 0 means success.
  if (lpFileOp == nullptr) return static_cast<int>(ERROR_INVALID_PARAMETER);
  lpFileOp->fAnyOperationsAborted = FALSE;
  lpFileOp->hNameMappings = nullptr;
  const auto sources = win32::ParseList(lpFileOp->pFrom);
  if (sources.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const FILEOP_FLAGS flags = lpFileOp->fFlags;

  if (lpFileOp->wFunc == FO_DELETE) {
    for (const auto& path : sources) {
      struct stat st {};
      if (!win32::Exists(path, &st)) return static_cast<int>(win32::Win32ErrorFromErrnoAtPath(errno, path.c_str()));
      if (flags & FOF_ALLOWUNDO) {
        bool permanently = false;
        if (!win32::MoveToTrash(path, &permanently)) return static_cast<int>(GetLastError());
      } else if (!win32::RemoveTree(path)) {
        return static_cast<int>(win32::Win32ErrorFromErrnoAtPath(errno, path.c_str()));
      }
    }
    return 0;
  }

  const auto targets = win32::ParseList(lpFileOp->pTo);
  if (targets.empty()) return static_cast<int>(ERROR_INVALID_PARAMETER);
  if (lpFileOp->wFunc == FO_RENAME) {
    struct stat st {};
    // rename() would silently replace an existing file, so the target is checked first.
    if (win32::Exists(targets[0], &st)) return static_cast<int>(ERROR_ALREADY_EXISTS);
    if (::rename(sources[0].c_str(), targets[0].c_str()) != 0)
      return static_cast<int>(win32::Win32ErrorFromErrnoAtPath(errno, sources[0].c_str()));
    return 0;
  }
  if (lpFileOp->wFunc != FO_COPY && lpFileOp->wFunc != FO_MOVE) return static_cast<int>(ERROR_INVALID_PARAMETER);
  const bool multiple = (flags & FOF_MULTIDESTFILES) != 0;
  // Needed before the loop, which reads targets[i] for each source.
  if (multiple && targets.size() != sources.size()) return static_cast<int>(ERROR_INVALID_PARAMETER);

  struct stat st {};
  // Several sources need a folder to go into, so a missing one is created below. A single source
  // going to a missing path takes that path as its new name.
  const bool intoFolder = !multiple && ::stat(targets[0].c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  if (!multiple && !intoFolder && sources.size() > 1) {
    if (!win32::MakeFolderTree(targets[0]))
      return static_cast<int>(win32::Win32ErrorFromErrnoAtPath(errno, targets[0].c_str()));
  }
  const bool folderTarget = !multiple && (intoFolder || sources.size() > 1);
  for (size_t i = 0; i < sources.size(); ++i) {
    const std::string& source = sources[i];
    // "/a/x" and "/a/y" sent to "/b" become "/b/x" and "/b/y"; "/a/x" alone becomes "/b" if that
    // is not yet a folder.
    const std::string target = multiple       ? targets[i]
                               : folderTarget ? win32::Join(targets[0], win32::NameOf(source))
                                              : targets[0];
    struct stat sourceStat {};
    if (!win32::Exists(source, &sourceStat))
      return static_cast<int>(win32::Win32ErrorFromErrnoAtPath(errno, source.c_str()));
    struct stat targetStat {};
    if (win32::Exists(target, &targetStat)) {
      // The same device and inode mean source and target are one file, perhaps by hard link. This
      // is refused even with FOF_NOCONFIRMATION.
      if (targetStat.st_dev == sourceStat.st_dev && targetStat.st_ino == sourceStat.st_ino)
        return static_cast<int>(ERROR_ALREADY_EXISTS);
      // There is no dialog to ask in, so an existing target is an error unless the caller has
      // waived confirmation.
      if (!(flags & FOF_NOCONFIRMATION)) return static_cast<int>(ERROR_ALREADY_EXISTS);
    }
    const DWORD error = lpFileOp->wFunc == FO_COPY ? win32::CopyTree(source, target) : win32::MoveTree(source, target);
    if (error != 0) return static_cast<int>(error);
  }
  return 0;
}

BOOL PathFileExistsW(LPCWSTR pszPath) {
  std::string path;
  if (!win32::NativePathOf(pszPath, &path)) return FALSE;
  struct stat st {};
  // Follows links, so a dangling one counts as missing.
  if (::stat(path.c_str(), &st) != 0) return win32::FailAtPath(errno, path);
  return TRUE;
}

BOOL PathIsDirectoryW(LPCWSTR pszPath) {
  std::string path;
  if (!win32::NativePathOf(pszPath, &path)) return FALSE;
  struct stat st {};
  // A failed stat() gives plain FALSE; unlike PathFileExistsW, no error is recorded for it.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) ? TRUE : FALSE;
}
