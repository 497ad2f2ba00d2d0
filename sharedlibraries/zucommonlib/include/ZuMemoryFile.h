// ZuMemoryFile: a ZuAbstractFile over a heap buffer, so that readers and
// writers that take a stream can build or parse a block in memory.
//
// The buffer is owned (allocated with malloc by the memory file, which frees
// it) or attached (the caller's, never freed or resized by the memory file).
// An owned buffer grows in steps of 64 KiB while it is written. Writing or
// sizing past the end of an attached buffer first copies it into an owned
// one, leaving the caller's buffer untouched. Bytes that growing adds (a gap
// left by a seek past the end, or SetSize) read as 0. A buffer of 1 TiB or
// more is never asked for: such a write or size fails as out of memory.
//
// Read hands over what is there: a short read is not an error (only a read
// at the end is, with ZU_E_EOF). Seek refuses a position below 0 with
// ZU_E_OUT_OF_RANGE. Open with the write bit (modes 2 and 3) empties the
// stream, unlike a disk file's mode 3.
#pragma once

#include <ZuAbstractFile.h>
#include <ZuDateTime.h>

#include <cstdint>

// The three times of a stream that keeps them itself.
class ZuFileTime {
 public:
  ZuDateTime creationTime;
  ZuDateTime lastWriteTime;
  ZuDateTime lastAccessTime;
};

class ZuMemoryFile : public ZuAbstractFile, public ZuFileTime {
 public:
  ZuMemoryFile();
  // Attaches n valid bytes of the caller's (not owned), position 0.
  ZuMemoryFile(uint8_t* buffer, uint64_t n);
  ~ZuMemoryFile() override;

  // "Memory File(%32p)" with the buffer's address.
  ZuString GetDisplayName() override;
  int64_t GetSize() override { return static_cast<int64_t>(size); }
  [[nodiscard]] ZuResult GetTimes(ZuDateTime* creation, ZuDateTime* lastWrite, ZuDateTime* lastAccess) override;
  bool IsReadOnly() override { return false; }
  bool IsHidden() override { return false; }

  [[nodiscard]] ZuResult Open(uint32_t mode, uint32_t share) override;
  [[nodiscard]] ZuResult Close() override;
  [[nodiscard]] ZuResult Read(void* buffer, uint64_t count, uint64_t* done) override;
  [[nodiscard]] ZuResult Write(const void* buffer, uint64_t count, uint64_t* done) override;
  [[nodiscard]] ZuResult Flush() override { return ZU_OK; }
  // Origin 0 from the start, 2 from the end, anything else from the position.
  [[nodiscard]] ZuResult Seek(int64_t offset, uint32_t origin) override;
  int64_t Tell() override { return static_cast<int64_t>(position); }
  // ZU_E_INVALID_HANDLE without a buffer; a position past the new size moves
  // to it.
  [[nodiscard]] ZuResult SetSize(uint64_t n) override;

  virtual uint8_t* GetBuffer() { return data; }
  virtual uint8_t* GetData() { return data; }
  // Uses the caller's n bytes (takeOwnership: a malloc'd buffer that the
  // memory file frees). An owned buffer held before is freed; the position
  // stays.
  [[nodiscard]] virtual ZuResult Attach(uint8_t* buffer, uint64_t n, bool takeOwnership);
  // Frees an owned buffer (and returns null) or hands an attached one back;
  // then Reset.
  virtual uint8_t* ReleaseBuffer();
  // Forgets the buffer without freeing it; everything 0.
  virtual void Reset();
  // The next multiple of 64 KiB strictly above n.
  virtual uint64_t RoundUpCapacity(uint64_t n);

  void StampAccessTime();
  void StampAllTimes();

 protected:
  uint64_t size = 0;
  uint64_t capacity = 0;
  uint64_t position = 0;
  uint8_t* data = nullptr;
  uint32_t ownership = 0;  // 0 none, 1 owned, 2 attached

 private:
  // Makes room for `needed` bytes in an owned buffer; false when memory runs
  // out (nothing changed).
  bool Reserve(uint64_t needed);
};
