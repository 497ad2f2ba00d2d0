/*
 * Implements handle-based global memory on top of malloc, with a process-wide map from handle to
 * block record. Movable blocks are known by the address of their record, so their data can be
 * reallocated behind an unchanged handle; fixed blocks are known by their data address and get a
 * new handle when they outgrow their capacity. One mutex guards the map and the records, and the
 * public functions take it before they call the shared helpers, which do not lock. Failures are
 * reported through SetLastError.
 */
#include "globalmem_block.h"

#include <com/globalmem.h>
#include <win32/error.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <unordered_map>

namespace com::detail {
namespace {

// Handle -> block. A fixed block's handle is its data address, a movable
// block's handle the address of its record.
std::unordered_map<HGLOBAL, std::unique_ptr<GlobalBlock>>& Blocks() {
  static auto* blocks = new std::unordered_map<HGLOBAL, std::unique_ptr<GlobalBlock>>;
  return *blocks;
}

// A new data area of `capacity` bytes holding the first `keep` bytes of the old one, zero beyond.
unsigned char* NewData(const unsigned char* old, size_t keep, size_t capacity) {
  // malloc(0) may return null, which would look like running out of memory, and a fixed block
  // needs a distinct address as its handle.
  auto* data = static_cast<unsigned char*>(std::malloc(capacity == 0 ? 1 : capacity));
  if (data == nullptr) return nullptr;
  if (keep != 0) std::memcpy(data, old, keep);
  std::memset(data + keep, 0, capacity - keep);
  return data;
}

}  // namespace

std::mutex& GlobalMemoryLock() {
  static auto* lock = new std::mutex;
  return *lock;
}

GlobalBlock* FindGlobalBlock(HGLOBAL handle) {
  const auto it = Blocks().find(handle);
  return it == Blocks().end() ? nullptr : it->second.get();
}

bool ResizeGlobalBlock(GlobalBlock* block, size_t size) {
  if (size > kMaxGlobalBytes) return false;
  if (size <= block->capacity) {
    // Bytes between size and capacity may hold data from before a shrink, so growth inside the
    // capacity clears them: going from 100 down to 10 and up to 50 zeroes bytes 10 to 49.
    if (size > block->size) std::memset(block->data + block->size, 0, size - block->size);
    block->size = size;
    return true;
  }
  // Within the capacity even a locked block may be resized, because its data stays put; past it
  // the address would change under whoever holds the pointer.
  if (!block->moveable || block->locks != 0) return false;
  // Starts at 64 or more and doubles, clamped to the limit so that the loop still ends for the
  // largest sizes: capacity 100 and size 450 give 200, 400, 800.
  size_t capacity = block->capacity < 64 ? 64 : block->capacity;
  while (capacity < size) capacity = capacity > kMaxGlobalBytes / 2 ? kMaxGlobalBytes : capacity * 2;
  unsigned char* data = NewData(block->data, block->size, capacity);
  if (data == nullptr) return false;
  std::free(block->data);
  block->data = data;
  block->capacity = capacity;
  block->size = size;
  return true;
}

}  // namespace com::detail

using com::detail::FindGlobalBlock;
using com::detail::GlobalBlock;
using com::detail::GlobalMemoryLock;

namespace {

GlobalBlock* FindOrFail(HGLOBAL handle) {
  GlobalBlock* block = FindGlobalBlock(handle);
  if (block == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return block;
}

// Data areas are always zeroed when made: nothing of an earlier owner shows.
HGLOBAL Insert(std::unique_ptr<GlobalBlock> block) {
  // Computed before the record goes into the map; moving the unique_ptr leaves the record's own
  // address unchanged, so the handle stays valid.
  HGLOBAL handle = block->moveable ? static_cast<HGLOBAL>(block.get()) : static_cast<HGLOBAL>(block->data);
  com::detail::Blocks().emplace(handle, std::move(block));
  return handle;
}

}  // namespace

HGLOBAL GlobalAlloc(UINT uFlags, SIZE_T dwBytes) {
  if (dwBytes > com::detail::kMaxGlobalBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto block = std::make_unique<GlobalBlock>();
  block->moveable = (uFlags & GMEM_MOVEABLE) != 0;
  block->data = com::detail::NewData(nullptr, 0, dwBytes);
  if (block->data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  block->size = block->capacity = dwBytes;
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  return Insert(std::move(block));
}

HGLOBAL GlobalReAlloc(HGLOBAL hMem, SIZE_T dwBytes, UINT uFlags) {
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  GlobalBlock* block = FindOrFail(hMem);
  if (block == nullptr) return nullptr;
  if ((uFlags & GMEM_MODIFY) != 0) return hMem;  // only the flags would change; they mean nothing here
  if (block->moveable) {
    if (!com::detail::ResizeGlobalBlock(block, dwBytes)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return nullptr;
    }
    return hMem;
  }
  // A fixed block's handle is its address, so growing it changes the handle.
  if (dwBytes <= block->capacity) {
    com::detail::ResizeGlobalBlock(block, dwBytes);
    return hMem;
  }
  if (dwBytes > com::detail::kMaxGlobalBytes) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto moved = std::make_unique<GlobalBlock>();
  moved->data = com::detail::NewData(block->data, block->size, dwBytes);
  if (moved->data == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  moved->size = moved->capacity = dwBytes;
  // The old block is given up only once the new one exists, so a failed call leaves hMem valid.
  std::free(block->data);
  com::detail::Blocks().erase(hMem);
  return Insert(std::move(moved));
}

LPVOID GlobalLock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  GlobalBlock* block = FindOrFail(hMem);
  if (block == nullptr) return nullptr;
  if (block->moveable) ++block->locks;
  return block->data;
}

BOOL GlobalUnlock(HGLOBAL hMem) {
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  GlobalBlock* block = FindOrFail(hMem);
  if (block == nullptr) return FALSE;
  if (block->locks == 0) {
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
  }
  if (--block->locks != 0) return TRUE;
  // Releasing the last lock also returns FALSE; NO_ERROR is what lets the caller tell it from a
  // failure.
  SetLastError(NO_ERROR);
  return FALSE;
}

HGLOBAL GlobalFree(HGLOBAL hMem) {
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  GlobalBlock* block = FindOrFail(hMem);
  if (block == nullptr) return hMem;
  std::free(block->data);
  com::detail::Blocks().erase(hMem);
  return nullptr;
}

SIZE_T GlobalSize(HGLOBAL hMem) {
  std::lock_guard<std::mutex> guard(GlobalMemoryLock());
  GlobalBlock* block = FindOrFail(hMem);
  return block == nullptr ? 0 : block->size;
}
