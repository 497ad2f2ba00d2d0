/*
 * Keeps the contents of a file in one block of memory and offers the usual file operations on it.
 * The block is absent (ownership 0), allocated here (1) or the caller's (2); only an owned block
 * is ever resized or freed. Write works in place while the data fits and otherwise calls Reserve,
 * which, like SetSize, replaces a caller's buffer with an owned copy, after which the caller's
 * bytes no longer follow the file. Size stays within capacity, while position may lie past size
 * until a write fills the gap with zeros.
 */
#include <ZuMemoryFile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {
constexpr uint64_t kStep = 0x10000;
// Larger requests count as out of memory without asking the allocator.
constexpr uint64_t kMaxCapacity = 1ull << 40;
}  // namespace

ZuMemoryFile::ZuMemoryFile() { StampAllTimes(); }

ZuMemoryFile::ZuMemoryFile(uint8_t* buffer, uint64_t n) {
  data = buffer;
  size = capacity = n;
  ownership = buffer ? 2 : 0;
  StampAllTimes();
}

ZuMemoryFile::~ZuMemoryFile() {
  StampAccessTime();
  if (ownership == 1) std::free(data);
  Reset();
}

void ZuMemoryFile::StampAccessTime() { lastAccessTime = ZuDateTime::GetCurrentTime(); }

void ZuMemoryFile::StampAllTimes() {
  const ZuDateTime now = ZuDateTime::GetCurrentTime();
  creationTime = lastWriteTime = lastAccessTime = now;
}

ZuString ZuMemoryFile::GetDisplayName() {
  // The platform's %p: the address in upper-case hex, zero-padded to the
  // pointer's width.
  char address[2 * sizeof(void*) + 1];
  std::snprintf(address, sizeof(address), "%0*llX", static_cast<int>(2 * sizeof(void*)),
                static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(data)));
  char text[64];
  std::snprintf(text, sizeof(text), "Memory File(%32s)", address);
  return ZuString(ZuStringA(text));
}

ZuResult ZuMemoryFile::GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) {
  if (creation) *creation = creationTime;
  if (lastWrite) *lastWrite = lastWriteTime;
  if (lastAccess) *lastAccess = lastAccessTime;
  return ZU_OK;
}

ZuResult ZuMemoryFile::Open(uint32_t mode, uint32_t share) {
  const ZuResult recorded = ZuAbstractFile::Open(mode, share);
  if (recorded != ZU_OK) return recorded;
  StampAllTimes();
  // Opening for writing empties the file. A caller's buffer keeps its bytes, since SetSize moves
  // to an owned block. Without any buffer SetSize refuses and changes nothing, Open still
  // succeeds, and the first Write allocates.
  if (mode & ZuOpenMode_Write) SetSize(0);
  return ZU_OK;
}

ZuResult ZuMemoryFile::Close() {
  StampAccessTime();
  return ZU_OK;
}

// The result is always larger than n: 0 and 1 give 65536, and 65536 gives 131072. So no allocation
// has size zero. Callers check n against kMaxCapacity first, which keeps the sum from overflowing.
uint64_t ZuMemoryFile::RoundUpCapacity(uint64_t n) { return n - n % kStep + kStep; }

bool ZuMemoryFile::Reserve(uint64_t needed) {
  if (ownership == 1 && needed <= capacity) return true;
  if (needed >= kMaxCapacity) return false;
  const uint64_t newCapacity = RoundUpCapacity(needed);
  uint8_t* grown = nullptr;
  if (ownership == 1) {
    grown = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(newCapacity)));
  } else {
    // No buffer, or the caller's: a new owned one with a copy of the data.
    grown = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(newCapacity)));
    // The old buffer belongs to the caller and is not freed here.
    if (grown && size > 0) std::memcpy(grown, data, static_cast<size_t>(size));
  }
  // A failed realloc leaves the old block valid, so data is replaced only after this check and the
  // file stays intact.
  if (grown == nullptr) return false;
  data = grown;
  capacity = newCapacity;
  ownership = 1;
  return true;
}

ZuResult ZuMemoryFile::Read(void* buffer, uint64_t count, uint64_t* done) {
  if (position >= size) {
    if (done) *done = 0;
    return ZU_E_EOF;
  }
  if (buffer == nullptr && count > 0) return ZU_E_INVALID_ARG;
  // Compares with what is left instead of adding count to position, which could overflow. With
  // size 10 and position 8, a request for 5 reads 2.
  const uint64_t n = count < size - position ? count : size - position;
  if (n > 0) std::memcpy(buffer, data + position, static_cast<size_t>(n));
  position += n;
  if (done) *done = n;
  StampAccessTime();
  return ZU_OK;
}

ZuResult ZuMemoryFile::Write(const void* buffer, uint64_t count, uint64_t* done) {
  if (buffer == nullptr && count > 0) return ZU_E_INVALID_ARG;
  uint64_t end = 0;
  if (__builtin_add_overflow(position, count, &end)) return ZU_E_DISK_FULL;
  // Within an attached buffer the caller's bytes are written in place.
  if ((data == nullptr || end > capacity) && !Reserve(end)) return ZU_E_DISK_FULL;
  // After a seek past the end, with size 4 and position 10, bytes 4 to 9 are cleared. Room for
  // them was made sure of above, as end is at least position.
  if (position > size) std::memset(data + size, 0, static_cast<size_t>(position - size));  // the gap
  if (count > 0) std::memcpy(data + position, buffer, static_cast<size_t>(count));
  position = end;
  if (position > size) size = position;
  lastWriteTime = ZuDateTime::GetCurrentTime();
  lastAccessTime = lastWriteTime;
  if (done) *done = count;
  return ZU_OK;
}

// An origin other than begin or end counts from the current position. A target past the end is
// accepted without growing the file; a negative or overflowing one leaves position unchanged.
ZuResult ZuMemoryFile::Seek(int64_t offset, uint32_t origin) {
  int64_t base = 0;
  if (origin == ZuSeek_Begin) {
    base = 0;
  } else if (origin == ZuSeek_End) {
    base = static_cast<int64_t>(size);
  } else {
    base = static_cast<int64_t>(position);
  }
  int64_t target = 0;
  if (__builtin_add_overflow(base, offset, &target) || target < 0) return ZU_E_OUT_OF_RANGE;
  position = static_cast<uint64_t>(target);
  StampAccessTime();
  return ZU_OK;
}

ZuResult ZuMemoryFile::SetSize(uint64_t n) {
  if (data == nullptr) return ZU_E_INVALID_HANDLE;
  if (n >= kMaxCapacity) return ZU_E_OUT_OF_MEMORY;
  const uint64_t wanted = RoundUpCapacity(n);
  if (ownership == 1) {
    // Shrinking gives memory back too, but only when the rounded capacity changes.
    if (wanted != capacity) {
      auto* resized = static_cast<uint8_t*>(std::realloc(data, static_cast<size_t>(wanted)));
      if (resized == nullptr) return ZU_E_OUT_OF_MEMORY;
      data = resized;
      capacity = wanted;
    }
  } else {
    // The caller's buffer is never resized: continue in an owned copy.
    auto* copy = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(wanted)));
    if (copy == nullptr) return ZU_E_OUT_OF_MEMORY;
    std::memcpy(copy, data, static_cast<size_t>(n < size ? n : size));
    data = copy;
    capacity = wanted;
    ownership = 1;
  }
  if (n > size) std::memset(data + size, 0, static_cast<size_t>(n - size));
  size = n;
  if (position > n) position = n;
  lastWriteTime = ZuDateTime::GetCurrentTime();
  lastAccessTime = lastWriteTime;
  return ZU_OK;
}

// With takeOwnership the buffer must come from malloc, because it is later passed to free or
// realloc. Attaching the block already held does not free it.
ZuResult ZuMemoryFile::Attach(uint8_t* buffer, uint64_t n, bool takeOwnership) {
  if (ownership == 1 && data != buffer) std::free(data);
  data = buffer;
  size = capacity = n;
  ownership = buffer == nullptr ? 0 : (takeOwnership ? 1 : 2);
  return ZU_OK;
}

// Hands back only a buffer that belongs to the caller; an owned block is freed and the result is
// null.
uint8_t* ZuMemoryFile::ReleaseBuffer() {
  uint8_t* held = data;
  if (ownership == 1) {
    std::free(data);
    held = nullptr;
  }
  Reset();
  return held;
}

// Forgets the block without freeing it, so an owned one must be freed before this call.
void ZuMemoryFile::Reset() {
  data = nullptr;
  size = capacity = position = 0;
  ownership = 0;
  StampAllTimes();
}
