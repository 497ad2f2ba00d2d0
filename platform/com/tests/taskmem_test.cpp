/*
 * Takes task memory through its edge cases: zero sizes, null pointers, and growth that must keep
 * the contents.
 */
#include <com/taskmem.h>

#include <gtest/gtest.h>

#include <cstring>

TEST(TaskMemory, ReallocKeepsContentsAndFreesAtZero) {
  // A request for zero bytes still gives a real pointer, which has to be freed.
  void* empty = CoTaskMemAlloc(0);
  EXPECT_NE(empty, nullptr);
  CoTaskMemFree(empty);
  CoTaskMemFree(nullptr);

  auto* block = static_cast<char*>(CoTaskMemRealloc(nullptr, 6));  // NULL allocates
  ASSERT_NE(block, nullptr);
  std::memcpy(block, "abcdef", 6);
  block = static_cast<char*>(CoTaskMemRealloc(block, 100000));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(std::memcmp(block, "abcdef", 6), 0);
  EXPECT_EQ(CoTaskMemRealloc(block, 0), nullptr);  // frees (the leak checker would tell otherwise)
}
