/*
 * Checks that the last error is kept per thread, and how errno values map to Win32 codes.
 */
#include <win32/error.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <thread>

TEST(LastError, IsPerThread) {
  SetLastError(5);
  // A new thread starts at 0, and its 7 must not reach the 5 set outside. The join makes sure that
  // write has happened before the check.
  std::thread([] {
    EXPECT_EQ(GetLastError(), 0u);
    SetLastError(7);
  }).join();
  EXPECT_EQ(GetLastError(), 5u);
}

TEST(LastError, ErrnoMapNeverGivesSuccess) {
  // Both 0 and the unknown 12345 give ERROR_GEN_FAILURE, so a caller reporting a failure cannot
  // end up with a success code.
  const std::pair<int, DWORD> cases[] = {
      {0, ERROR_GEN_FAILURE},
      {ENOENT, ERROR_FILE_NOT_FOUND},
      {ENOTDIR, ERROR_PATH_NOT_FOUND},
      {EACCES, ERROR_ACCESS_DENIED},
      {EPERM, ERROR_ACCESS_DENIED},
      {EROFS, ERROR_WRITE_PROTECT},
      {EBUSY, ERROR_SHARING_VIOLATION},
      {EEXIST, ERROR_FILE_EXISTS},
      {ENOSPC, ERROR_DISK_FULL},
      {EDQUOT, ERROR_DISK_FULL},
      {EMFILE, ERROR_TOO_MANY_OPEN_FILES},
      {ENOTEMPTY, ERROR_DIR_NOT_EMPTY},
      {ENOMEM, ERROR_NOT_ENOUGH_MEMORY},
      {ENXIO, ERROR_NOT_READY},
      {EBADF, ERROR_INVALID_HANDLE},
      {EINVAL, ERROR_INVALID_PARAMETER},
      {ENAMETOOLONG, ERROR_FILENAME_EXCED_RANGE},
      {12345, ERROR_GEN_FAILURE},
  };
  for (const auto& [err, expected] : cases) {
    EXPECT_EQ(win32::SetLastErrorFromErrno(err), expected) << "errno " << err;
    EXPECT_EQ(GetLastError(), expected);
  }
}

TEST(LastError, MissingFileVersusMissingFolder) {
  const auto dir = std::filesystem::temp_directory_path();
  // The parent folder exists here but not in the next path, which is what splits ENOENT into two
  // codes.
  const std::string inExisting = (dir / "no-such-file-here").string();
  const std::string inMissing = (dir / "no-such-folder-here" / "file").string();
  EXPECT_EQ(win32::Win32ErrorFromErrnoAtPath(ENOENT, inExisting.c_str()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(win32::Win32ErrorFromErrnoAtPath(ENOENT, inMissing.c_str()), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(win32::Win32ErrorFromErrnoAtPath(ENOENT, ""), ERROR_PATH_NOT_FOUND);
  // The folder is missing here as well, yet EACCES keeps its plain mapping: the path refines
  // ENOENT.
  EXPECT_EQ(win32::Win32ErrorFromErrnoAtPath(EACCES, inMissing.c_str()), ERROR_ACCESS_DENIED);
}
