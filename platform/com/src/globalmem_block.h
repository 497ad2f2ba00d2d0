// Access to global memory blocks for the memory stream.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <mutex>

namespace com::detail {

inline constexpr size_t kMaxGlobalBytes = 0xFFFFFFFFu;

struct GlobalBlock {
  unsigned char* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  unsigned locks = 0;
  bool moveable = false;
};

// Every block operation runs under this lock.
std::mutex& GlobalMemoryLock();

// The block behind a handle, or nullptr (the lock must be held).
GlobalBlock* FindGlobalBlock(HGLOBAL handle);

// Resizes a movable block in place of its handle, growing the capacity
// geometrically; new bytes are zeroed. False when out of memory, above the
// limit, or when the block is locked and would have to move (the lock must be
// held).
bool ResizeGlobalBlock(GlobalBlock* block, size_t size);

}  // namespace com::detail
