/*
 * Checks the handle table: typed lookup, closing, and the refusal of a closed or invalid handle.
 */
#include <win32/error.h>
#include <win32/handle.h>

#include <gtest/gtest.h>

namespace {
// Counts its closings through a pointer to the test's own variable, which must outlive the handle.
struct Probe : win32::KernelObject {
  int* closed;
  explicit Probe(int* c) : closed(c) {}
  void OnHandleClosed() override { ++*closed; }
};
struct Other : win32::KernelObject {};
}  // namespace

TEST(HandleTable, ClosedHandleIsRefusedNotReused) {
  int closed = 0;
  HANDLE h = win32::InsertHandle(std::make_shared<Probe>(&closed));
  ASSERT_NE(h, nullptr);
  EXPECT_NE(win32::LookupHandleAs<Probe>(h), nullptr);
  EXPECT_EQ(win32::LookupHandleAs<Other>(h), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(closed, 1);
  // Cleared so that the error below must come from the second close.
  SetLastError(0);
  EXPECT_FALSE(CloseHandle(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE again = win32::InsertHandle(std::make_shared<Other>());
  // A new handle value keeps the stale one from reaching the new object.
  EXPECT_NE(again, h);
  EXPECT_EQ(win32::LookupHandle(h), nullptr);
  CloseHandle(again);
  EXPECT_FALSE(CloseHandle(nullptr));
  EXPECT_FALSE(CloseHandle(INVALID_HANDLE_VALUE));
}
