/*
 * Implements the FindFirstFileW family over readdir(), with Win32 wildcard matching done here.
 * FindFirstFileW splits the path at its last slash and either looks up a literal name once or
 * opens the folder and takes the first match. The handle it returns holds a FindObject, whose
 * directory stream and pattern carry the position from one FindNextFileW call to the next. Both
 * routes fill the record through Fill, so a name found either way is described alike.
 */
#include <win32/find.h>
#include <win32/handle.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace win32 {
namespace {

// Folds a to z only; other letters, accented ones included, must match in their exact case.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

// Greedy match that remembers only the latest star. On a mismatch that star takes in one more unit
// and matching resumes just after it. With "a*b" and "acbb", the star first takes nothing, then
// "c", then "cb", after which the last "b" ends both strings. Recursion is not needed, because an
// earlier star never has to be revisited.
bool MatchPlain(std::u16string_view pattern, std::u16string_view name) {
  size_t p = 0;
  size_t n = 0;
  size_t starP = std::u16string_view::npos;
  size_t starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == u'?' || FoldAscii(pattern[p]) == FoldAscii(name[n]))) {
      ++p;
      ++n;
    } else if (starP != std::u16string_view::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == u'*') ++p;
  // The name is used up here, so only trailing stars may remain in the pattern; they match
  // nothing.
  return p == pattern.size();
}

class FindObject : public KernelObject {
 public:
  FindObject(DIR* dir, std::string folder, std::u16string pattern)
      : dir_(dir), folder_(std::move(folder)), pattern_(std::move(pattern)) {}
  ~FindObject() override {
    if (dir_) ::closedir(dir_);
  }

  // The next matching entry; false with ERROR_NO_MORE_FILES at the end.
  bool Next(WIN32_FIND_DATAW* data) {
    // A literal search has no stream: FindFirstFileW already gave its single entry, so the next
    // call is the end.
    if (dir_ == nullptr) {
      SetLastError(ERROR_NO_MORE_FILES);
      return false;
    }
    for (;;) {
      errno = 0;
      struct dirent* entry = ::readdir(dir_);
      if (entry == nullptr) {
        SetLastError(ERROR_NO_MORE_FILES);
        return false;
      }
      const std::u16string name = PathFromNative(entry->d_name);
      // The entries "." and ".." are not filtered out, so a pattern such as "*" reports them too.
      if (!MatchesWildcard(pattern_, name)) continue;
      if (Fill(::dirfd(dir_), entry->d_name, name, data)) return true;
    }
  }

  static bool Fill(int folderFd, const char* nativeName, const std::u16string& name, WIN32_FIND_DATAW* data) {
    // Leaves room for the terminating NUL, which the memset below supplies.
    if (name.size() >= MAX_PATH) return false;  // cannot be reported in the record
    struct stat st {};
    // Follows a link to describe its target; a dangling link fails that and is described as itself
    // by the second call.
    if (::fstatat(folderFd, nativeName, &st, 0) != 0 &&
        ::fstatat(folderFd, nativeName, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return false;  // vanished since it was listed
    }
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesOf(nativeName, st.st_mode);
    struct stat link {};
    if (::fstatat(folderFd, nativeName, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode)) {
      // FILE_ATTRIBUTE_NORMAL is valid only on its own, so it has to go when another attribute is
      // added.
      data->dwFileAttributes = (data->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
    }
    struct statx sx {};
    // The modification time stands in where the file system records no birth time or statx()
    // fails.
    FILETIME birth = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (::statx(folderFd, nativeName, 0, STATX_BTIME, &sx) == 0 && (sx.stx_mask & STATX_BTIME))
      birth = FileTimeFromUnix(sx.stx_btime.tv_sec, sx.stx_btime.tv_nsec);
    data->ftCreationTime = birth;
    data->ftLastAccessTime = FileTimeFromUnix(st.st_atim.tv_sec, st.st_atim.tv_nsec);
    data->ftLastWriteTime = FileTimeFromUnix(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    const uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    // The size is split into two 32-bit halves: 5 GiB is 0x140000000, giving high 1 and low
    // 0x40000000.
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
    std::memcpy(data->cFileName, name.data(), name.size() * sizeof(char16_t));
    return true;
  }

 private:
  DIR* dir_;
  std::string folder_;
  std::u16string pattern_;
};

}  // namespace

bool HasWildcards(std::u16string_view pattern) { return pattern.find_first_of(u"*?") != std::u16string_view::npos; }

bool MatchesWildcard(std::u16string_view pattern, std::u16string_view name) {
  // For "*.*" and "README" the plain match fails for want of a dot, then the shortened pattern "*"
  // matches.
  if (MatchPlain(pattern, name)) return true;
  // "name.*" also matches "name": the extension may be absent.
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == u".*")
    return MatchPlain(pattern.substr(0, pattern.size() - 2), name);
  return false;
}

}  // namespace win32

HANDLE FindFirstFileW(LPCWSTR lpFileName, LPWIN32_FIND_DATAW lpFindFileData) {
  if (lpFileName == nullptr || lpFindFileData == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const std::u16string full(lpFileName);
  const auto slash = full.rfind(u'/');
  const std::u16string pattern = slash == std::u16string::npos ? full : full.substr(slash + 1);
  // The folder keeps its slash, so "/x*" searches "/" and not an empty path. A name without a
  // slash searches the current folder.
  std::u16string folder = slash == std::u16string::npos ? u"." : full.substr(0, slash + 1);
  if (pattern.empty()) {
    SetLastError(full.empty() ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  const std::string nativeFolder = win32::PathToNative(folder);
  const std::string nativePattern = win32::PathToNative(pattern);

  if (!win32::HasWildcards(pattern)) {
    // A literal name: one lookup, no listing.
    const int folderFd = ::open(nativeFolder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
      SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32::Win32ErrorFromErrno(errno));
      return INVALID_HANDLE_VALUE;
    }
    const bool found = win32::FindObject::Fill(folderFd, nativePattern.c_str(), pattern, lpFindFileData);
    // Saved before close(), which may change errno.
    const int err = errno;
    ::close(folderFd);
    if (!found) {
      SetLastError(err == ENOENT || err == 0 ? ERROR_FILE_NOT_FOUND : win32::Win32ErrorFromErrno(err));
      return INVALID_HANDLE_VALUE;
    }
    return win32::InsertHandle(std::make_shared<win32::FindObject>(nullptr, nativeFolder, pattern));
  }

  DIR* dir = ::opendir(nativeFolder.c_str());
  if (dir == nullptr) {
    SetLastError(errno == ENOENT || errno == ENOTDIR ? ERROR_PATH_NOT_FOUND : win32::Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  auto search = std::make_shared<win32::FindObject>(dir, nativeFolder, pattern);
  // Next reports ERROR_NO_MORE_FILES, but a search without a first match has to fail with
  // ERROR_FILE_NOT_FOUND. Dropping the object closes the stream.
  if (!search->Next(lpFindFileData)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = win32::InsertHandle(search);
  return handle == nullptr ? INVALID_HANDLE_VALUE : handle;
}

BOOL FindNextFileW(HANDLE hFindFile, LPWIN32_FIND_DATAW lpFindFileData) {
  auto search = win32::LookupHandleAs<win32::FindObject>(hFindFile);
  if (!search) return FALSE;
  if (lpFindFileData == nullptr) return win32::Fail(ERROR_INVALID_PARAMETER);
  return search->Next(lpFindFileData) ? TRUE : FALSE;
}

BOOL FindClose(HANDLE hFindFile) {
  // The type check keeps this call from closing a handle of another kind.
  if (!win32::LookupHandleAs<win32::FindObject>(hFindFile)) return FALSE;
  return CloseHandle(hFindFile);
}
