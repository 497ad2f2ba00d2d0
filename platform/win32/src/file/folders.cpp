/*
 * Creates and removes folders and deletes files with the matching POSIX calls, looking again at
 * the path where one errno covers cases that Win32 tells apart.
 */
#include <win32/file.h>

#include "file_object.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

BOOL CreateDirectoryW(LPCWSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes) {
  std::string path;
  if (!win32::NativePathOf(lpPathName, &path)) return FALSE;
  // The process umask narrows this mode; the security attributes are not consulted.
  if (::mkdir(path.c_str(), 0777) != 0) {
    if (errno == EEXIST) return win32::Fail(ERROR_ALREADY_EXISTS);
    return win32::FailAtPath(errno, path);
  }
  return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR lpPathName) {
  std::string path;
  if (!win32::NativePathOf(lpPathName, &path)) return FALSE;
  if (::rmdir(path.c_str()) != 0) {
    if (errno == ENOTDIR) {
      // ENOTDIR can mean the path itself or a parent; if stat() succeeds, the path exists and is
      // no folder.
      struct stat st {};
      if (::stat(path.c_str(), &st) == 0) return win32::Fail(ERROR_DIRECTORY);
    }
    if (errno == EEXIST) return win32::Fail(ERROR_DIR_NOT_EMPTY);
    return win32::FailAtPath(errno, path);
  }
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR lpFileName) {
  std::string path;
  if (!win32::NativePathOf(lpFileName, &path)) return FALSE;
  if (::unlink(path.c_str()) != 0) {
    if (errno == EISDIR || errno == EPERM) {
      // unlink() reports a folder as EISDIR or EPERM depending on the system; lstat() keeps a link
      // to a folder from counting as one.
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return win32::Fail(ERROR_ACCESS_DENIED);
    }
    return win32::FailAtPath(errno, path);
  }
  return TRUE;
}
