/*
 * Answers the Win32 attribute calls from POSIX file metadata. The wide name is first turned into a
 * native path; AttributeDataOf then reads the metadata and AttributesOf turns type, permission
 * bits and name into flags. GetFileAttributesW keeps only the flags of that record, while
 * GetFileAttributesExW fills the caller's whole structure. SetFileAttributesW goes the other way
 * and can change only the write permission bits.
 */
#include <win32/file.h>
#include <win32/unicode.h>

#include "file_object.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>

namespace win32 {
namespace {

// Trailing slashes are dropped first, so "/home/.cfg/" gives ".cfg" and counts as hidden. "." and
// ".." do not, nor does the root, whose name part is empty.
bool NameStartsWithDot(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  return name.size() > 1 && name[0] == '.' && name != "..";
}

// stat that falls back to the link itself for a dangling symbolic link.
bool StatPath(const std::string& path, struct statx* sx) {
  const unsigned mask = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_BTIME | STATX_MTIME | STATX_ATIME;
  if (::statx(AT_FDCWD, path.c_str(), 0, mask, sx) == 0) return true;
  const int err = errno;
  if (err == ENOENT && ::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, mask, sx) == 0) return true;
  // The second call may have overwritten errno; the caller gets the error of the first, which
  // followed the link.
  errno = err;
  return false;
}

}  // namespace

DWORD AttributesOf(const std::string& path, mode_t mode) {
  DWORD attributes = 0;
  if (S_ISDIR(mode)) attributes |= FILE_ATTRIBUTE_DIRECTORY;
  // Read-only means no write bit for anyone: 0444 qualifies, 0464 does not.
  if ((mode & 0222) == 0) attributes |= FILE_ATTRIBUTE_READONLY;
  if (NameStartsWithDot(path)) attributes |= FILE_ATTRIBUTE_HIDDEN;
  return attributes == 0 ? FILE_ATTRIBUTE_NORMAL : attributes;
}

bool AttributeDataOf(const std::string& path, WIN32_FILE_ATTRIBUTE_DATA* data) {
  struct statx sx {};
  if (!StatPath(path, &sx)) {
    SetLastErrorFromErrnoAtPath(errno, path.c_str());
    return false;
  }
  data->dwFileAttributes = AttributesOf(path, sx.stx_mode);
  struct stat link {};
  if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
    // A link gets the flags of its target, but NORMAL must go once another flag is set.
    data->dwFileAttributes = (data->dwFileAttributes & ~FILE_ATTRIBUTE_NORMAL) | FILE_ATTRIBUTE_REPARSE_POINT;
  }
  // Not every file system records a birth time; stx_mask tells, and the write time stands in.
  const auto& birth = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime;
  data->ftCreationTime = FileTimeFromUnix(birth.tv_sec, birth.tv_nsec);
  data->ftLastAccessTime = FileTimeFromUnix(sx.stx_atime.tv_sec, sx.stx_atime.tv_nsec);
  data->ftLastWriteTime = FileTimeFromUnix(sx.stx_mtime.tv_sec, sx.stx_mtime.tv_nsec);
  const uint64_t size = S_ISDIR(sx.stx_mode) ? 0 : sx.stx_size;
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size & 0xFFFFFFFFu);
  return true;
}

}  // namespace win32

DWORD GetFileAttributesW(LPCWSTR lpFileName) {
  std::string path;
  if (!win32::NativePathOf(lpFileName, &path)) return INVALID_FILE_ATTRIBUTES;
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!win32::AttributeDataOf(path, &data)) return INVALID_FILE_ATTRIBUTES;
  return data.dwFileAttributes;
}

BOOL GetFileAttributesExW(LPCWSTR lpFileName, GET_FILEEX_INFO_LEVELS fInfoLevelId, LPVOID lpFileInformation) {
  if (fInfoLevelId != GetFileExInfoStandard || lpFileInformation == nullptr)
    return win32::Fail(ERROR_INVALID_PARAMETER);
  std::string path;
  if (!win32::NativePathOf(lpFileName, &path)) return FALSE;
  return win32::AttributeDataOf(path, static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(lpFileInformation)) ? TRUE : FALSE;
}

BOOL SetFileAttributesW(LPCWSTR lpFileName, DWORD dwFileAttributes) {
  std::string path;
  if (!win32::NativePathOf(lpFileName, &path)) return FALSE;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return win32::FailAtPath(errno, path);
  const DWORD current = win32::AttributesOf(path, st.st_mode);
  if ((dwFileAttributes & FILE_ATTRIBUTE_HIDDEN) && !(current & FILE_ATTRIBUTE_HIDDEN))
    return win32::Fail(ERROR_ACCESS_DENIED);  // hidden is a matter of the name here
  mode_t mode = st.st_mode & 07777;
  if (dwFileAttributes & FILE_ATTRIBUTE_READONLY) {
    // 0644 becomes 0444 here. Clearing the flag later gives the bit back to the owner alone, 0444
    // to 0644, while a file that someone may already write is left as it is.
    mode &= ~static_cast<mode_t>(0222);
  } else if ((mode & 0222) == 0) {
    mode |= S_IWUSR;
  }
  if (mode != (st.st_mode & 07777) && ::chmod(path.c_str(), mode) != 0) return win32::FailAtPath(errno, path);
  return TRUE;
}
