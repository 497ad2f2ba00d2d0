/*
 * Checks how Win32 error numbers become library result codes. One test runs a fixed table through
 * the plain mapping, including numbers that are not listed and therefore give the general failure
 * code. The other covers the variant for calls already known to have failed, where error 0 must
 * not be reported as success.
 */
#include <ZuResult.h>

#include <gtest/gtest.h>

#include <utility>

TEST(ZuErrorFromWin32, MapsTheFixedTable) {
  const std::pair<uint32_t, ZuResult> cases[] = {
      {0, ZU_OK},
      {2, ZU_E_FILE_NOT_FOUND},
      {3, ZU_E_PATH_NOT_FOUND},
      {15, ZU_E_PATH_NOT_FOUND},
      {4, ZU_E_TOO_MANY_OPEN_FILES},
      {5, ZU_E_ACCESS_DENIED},
      {19, ZU_E_ACCESS_DENIED},
      {32, ZU_E_ACCESS_DENIED},
      {65, ZU_E_ACCESS_DENIED},
      {8, ZU_E_OUT_OF_MEMORY},
      {14, ZU_E_OUT_OF_MEMORY},
      {21, ZU_E_NOT_READY},
      {55, ZU_E_NOT_READY},
      {38, ZU_E_EOF},
      {39, ZU_E_DISK_FULL},
      {112, ZU_E_DISK_FULL},
      {80, ZU_E_ALREADY_EXISTS},
      {183, ZU_E_ALREADY_EXISTS},
      {110, ZU_E_OPEN_FAILED},
      {145, ZU_E_DIR_NOT_EMPTY},
      {4307, ZU_E_DIR_NOT_EMPTY},
      {10066, ZU_E_DIR_NOT_EMPTY},
      {1006, ZU_E_FILE_INVALID},
      // Not in the table: the sync codes and the neighbours of listed values.
      {6, ZU_E_FAIL},
      {288, ZU_E_FAIL},
      {184, ZU_E_FAIL},
      {1005, ZU_E_FAIL},
      {1007, ZU_E_FAIL},
      {4306, ZU_E_FAIL},
      {4308, ZU_E_FAIL},
      {10065, ZU_E_FAIL},
      {0xFFFFFFFFu, ZU_E_FAIL},
  };
  for (const auto& [win32, expected] : cases) {
    EXPECT_EQ(ZuErrorFromWin32(win32), expected) << "Win32 error " << win32;
  }
}

TEST(ZuErrorFromWin32, FailureMappingNeverReportsSuccess) {
  // Error 0 yields the fallback, which is ZU_E_FAIL unless the second argument names another code.
  // A number the table knows, such as 2, wins over the fallback.
  EXPECT_EQ(ZuErrorFromWin32Failure(0), ZU_E_FAIL);
  EXPECT_EQ(ZuErrorFromWin32Failure(0, ZU_E_FILE), ZU_E_FILE);
  EXPECT_EQ(ZuErrorFromWin32Failure(2, ZU_E_FILE), ZU_E_FILE_NOT_FOUND);
}
