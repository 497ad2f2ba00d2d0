/*
 * Keeps the last error code and translates errno values into Win32 codes. The SetLastError
 * variants translate, store the code and also return it, so a caller can report and pass on a
 * failure in one step.
 */
#include <win32/error.h>

#include <cerrno>
#include <string>
#include <sys/stat.h>

namespace {
// One value per thread, so a failure on one thread does not overwrite the code another is about to
// read.
thread_local DWORD t_lastError = ERROR_SUCCESS;
}

DWORD GetLastError() { return t_lastError; }

void SetLastError(DWORD dwErrCode) { t_lastError = dwErrCode; }

namespace win32 {

DWORD Win32ErrorFromErrno(int err) {
  switch (err) {
    // Translation is asked for after a failure, so an errno of 0 must not turn into ERROR_SUCCESS.
    case 0: return ERROR_GEN_FAILURE;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM: return ERROR_ACCESS_DENIED;
    case EROFS: return ERROR_WRITE_PROTECT;
    case EBUSY:
    case ETXTBSY: return ERROR_SHARING_VIOLATION;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM: return ERROR_NOT_READY;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case EISDIR: return ERROR_ACCESS_DENIED;
    case EPIPE: return ERROR_BROKEN_PIPE;
    case ETIMEDOUT: return ERROR_TIMEOUT;
    case ECANCELED: return ERROR_OPERATION_ABORTED;
    case EAGAIN: return ERROR_BUSY;
    case ELOOP: return ERROR_CANT_RESOLVE_FILENAME;
    case EIO: return ERROR_GEN_FAILURE;
    case ENOSYS:
    case EOPNOTSUPP: return ERROR_NOT_SUPPORTED;
    case EFBIG: return ERROR_DISK_FULL;
    default: return ERROR_GEN_FAILURE;
  }
}

// ENOENT does not say whether the last name or a folder before it is missing, so the parent is
// examined. For "/a/b/c.txt" the answer is ERROR_FILE_NOT_FOUND if "/a/b" is a folder, else
// ERROR_PATH_NOT_FOUND.
DWORD Win32ErrorFromErrnoAtPath(int err, const char* nativePath) {
  if (err != ENOENT) return Win32ErrorFromErrno(err);
  if (nativePath == nullptr || *nativePath == '\0') return ERROR_PATH_NOT_FOUND;
  // Trailing slashes are removed first; otherwise "/a/b/" would yield "/a/b" as its own parent.
  std::string path(nativePath);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  const auto slash = path.rfind('/');
  std::string parent;
  if (slash == std::string::npos) {
    // A bare name is relative to the current directory.
    parent = ".";
  } else if (slash == 0) {
    parent = "/";
  } else {
    parent = path.substr(0, slash);
  }
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

DWORD SetLastErrorFromErrno(int err) {
  const DWORD code = Win32ErrorFromErrno(err);
  SetLastError(code);
  return code;
}

DWORD SetLastErrorFromErrnoAtPath(int err, const char* nativePath) {
  const DWORD code = Win32ErrorFromErrnoAtPath(err, nativePath);
  SetLastError(code);
  return code;
}

}  // namespace win32
