// The one bounded reader for outside data (TIFF/EXIF tags, ICC profiles).
//
// A ZuByteSource is random-access bytes of a fixed size. ZuByteReader checks
// every position + length against that size in 64-bit arithmetic before it
// touches the source, so a read is either complete or refused (ZU_E_EOF), and
// it converts multi-byte numbers from the data's byte order.
#pragma once

#include <ZuResult.h>

class ZuDateTime;

#include <cstddef>
#include <cstdint>

class ZuByteSource {
 public:
  virtual ~ZuByteSource() = default;
  virtual uint64_t GetSize() const = 0;
  // Reads exactly n bytes at pos; ZuByteReader calls it only inside the size.
  [[nodiscard]] virtual ZuResult ReadAt(uint64_t pos, void* buffer, size_t n) = 0;
  // Overwrites n existing bytes at pos (flushed when asked). Sources that
  // cannot write answer ZU_E_NOT_SUPPORTED.
  [[nodiscard]] virtual ZuResult WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush);
  // Sets the last-write time of the file behind the source (a local date).
  // Sources without one answer ZU_E_NOT_SUPPORTED.
  [[nodiscard]] virtual ZuResult SetLastWriteTime(const ZuDateTime& date);
};

// Bytes in memory; writable only when constructed from a non-const buffer.
class ZuMemoryByteSource final : public ZuByteSource {
 public:
  ZuMemoryByteSource(const void* data, size_t size) : bytes(static_cast<const uint8_t*>(data)), size(size) {}
  ZuMemoryByteSource(void* data, size_t size)
      : bytes(static_cast<const uint8_t*>(data)), writable(static_cast<uint8_t*>(data)), size(size) {}
  uint64_t GetSize() const override { return size; }
  [[nodiscard]] ZuResult ReadAt(uint64_t pos, void* buffer, size_t n) override;
  [[nodiscard]] ZuResult WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) override;

 private:
  const uint8_t* bytes;
  uint8_t* writable = nullptr;
  size_t size;
};

inline uint16_t ZuSwap16(uint16_t v) { return static_cast<uint16_t>((v >> 8) | (v << 8)); }
inline uint32_t ZuSwap32(uint32_t v) { return (v >> 24) | ((v >> 8) & 0xFF00u) | ((v << 8) & 0xFF0000u) | (v << 24); }

class ZuByteReader {
 public:
  explicit ZuByteReader(ZuByteSource& source, bool bigEndian = false)
      : source(source), size(source.GetSize()), bigEndian(bigEndian) {}

  uint64_t Size() const { return size; }
  bool IsBigEndian() const { return bigEndian; }
  void SetBigEndian(bool big) { bigEndian = big; }
  ZuByteSource& Source() { return source; }

  // True when [pos, pos + n) lies inside the data.
  bool Contains(uint64_t pos, uint64_t n) const { return pos <= size && n <= size - pos; }

  [[nodiscard]] ZuResult Read(uint64_t pos, void* buffer, uint64_t n);
  // Typed reads in the data's byte order; false (value untouched) outside.
  bool ReadU8(uint64_t pos, uint8_t* out);
  bool ReadU16(uint64_t pos, uint16_t* out);
  bool ReadU32(uint64_t pos, uint32_t* out);

  // Overwrites bytes that are already there; never extends the data.
  [[nodiscard]] ZuResult Write(uint64_t pos, const void* buffer, uint64_t n, bool flush);
  ZuResult WriteU16(uint64_t pos, uint16_t value, bool flush);
  ZuResult WriteU32(uint64_t pos, uint32_t value, bool flush);

  // Host value <-> the data's byte order.
  uint16_t Order16(uint16_t v) const { return bigEndian ? ZuSwap16(v) : v; }
  uint32_t Order32(uint32_t v) const { return bigEndian ? ZuSwap32(v) : v; }

 private:
  ZuByteSource& source;
  uint64_t size;
  bool bigEndian;
};

// Sequential reads within [start, end) of a reader, for formats read front
// to back. Every read past end gives ZU_E_EOF and moves nothing.
class ZuByteCursor {
 public:
  ZuByteCursor(ZuByteReader& reader, uint64_t pos, uint64_t end) : reader(reader), pos(pos), end(end) {}
  ZuByteCursor(ZuByteReader& reader, uint64_t pos) : ZuByteCursor(reader, pos, reader.Size()) {}

  uint64_t Pos() const { return pos; }
  uint64_t End() const { return end; }
  uint64_t Left() const { return pos < end ? end - pos : 0; }
  ZuByteReader& Reader() { return reader; }

  [[nodiscard]] ZuResult Bytes(void* buffer, uint64_t n);
  [[nodiscard]] ZuResult Skip(uint64_t n);
  ZuResult U8(uint8_t* out);
  ZuResult U16(uint16_t* out);
  ZuResult U32(uint32_t* out);

 private:
  ZuByteReader& reader;
  uint64_t pos;
  uint64_t end;
};
