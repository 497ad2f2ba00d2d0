/*
 * Gives bounds-checked access to binary data in three layers. A byte source moves raw bytes, the
 * reader adds a range test and the byte order, and the cursor keeps a position and an end on top
 * of the reader. Calls run down from cursor to source, and the ZuResult comes back up, reduced to
 * true or false by ReadU8, ReadU16 and ReadU32.
 */
#include <ZuByteReader.h>

#include <bit>
#include <cstring>

static_assert(std::endian::native == std::endian::little, "byte order conversion assumes a little-endian host");

ZuResult ZuByteSource::WriteAt(uint64_t, const void*, size_t, bool) { return ZU_E_NOT_SUPPORTED; }

ZuResult ZuByteSource::SetLastWriteTime(const ZuDateTime&) { return ZU_E_NOT_SUPPORTED; }

ZuResult ZuMemoryByteSource::ReadAt(uint64_t pos, void* buffer, size_t n) {
  // Testing pos first keeps size - pos from wrapping below zero. With size 10 and pos 8, n = 4
  // fails because 2 bytes remain, and nothing is copied.
  if (pos > size || n > size - pos) return ZU_E_EOF;
  if (n) std::memcpy(buffer, bytes + pos, n);
  return ZU_OK;
}

ZuResult ZuMemoryByteSource::WriteAt(uint64_t pos, const void* buffer, size_t n, bool) {
  if (!writable) return ZU_E_NOT_SUPPORTED;
  if (pos > size || n > size - pos) return ZU_E_EOF;
  if (n) std::memcpy(writable + pos, buffer, n);
  return ZU_OK;
}

ZuResult ZuByteReader::Read(uint64_t pos, void* buffer, uint64_t n) {
  if (!Contains(pos, n)) return ZU_E_EOF;
  if (n == 0) return ZU_OK;
  return source.ReadAt(pos, buffer, static_cast<size_t>(n));
}

bool ZuByteReader::ReadU8(uint64_t pos, uint8_t* out) { return Read(pos, out, 1) == ZU_OK; }

bool ZuByteReader::ReadU16(uint64_t pos, uint16_t* out) {
  // The value passes through a local, so the caller's variable keeps its old content when the read
  // fails.
  uint16_t v;
  if (Read(pos, &v, 2) != ZU_OK) return false;
  *out = Order16(v);
  return true;
}

bool ZuByteReader::ReadU32(uint64_t pos, uint32_t* out) {
  uint32_t v;
  if (Read(pos, &v, 4) != ZU_OK) return false;
  *out = Order32(v);
  return true;
}

ZuResult ZuByteReader::Write(uint64_t pos, const void* buffer, uint64_t n, bool flush) {
  if (!Contains(pos, n)) return ZU_E_EOF;
  return source.WriteAt(pos, buffer, static_cast<size_t>(n), flush);
}

ZuResult ZuByteReader::WriteU16(uint64_t pos, uint16_t value, bool flush) {
  const uint16_t v = Order16(value);
  return Write(pos, &v, 2, flush);
}

ZuResult ZuByteReader::WriteU32(uint64_t pos, uint32_t value, bool flush) {
  const uint32_t v = Order32(value);
  return Write(pos, &v, 4, flush);
}

ZuResult ZuByteCursor::Bytes(void* buffer, uint64_t n) {
  if (n > Left()) return ZU_E_EOF;
  const ZuResult r = reader.Read(pos, buffer, n);
  // The position moves only after a full read, so a failed call leaves the cursor where it was.
  if (r == ZU_OK) pos += n;
  return r;
}

ZuResult ZuByteCursor::Skip(uint64_t n) {
  // Skipping reads no data, so the reader's range has to be tested here as well as the cursor's
  // end.
  if (n > Left() || !reader.Contains(pos, n)) return ZU_E_EOF;
  pos += n;
  return ZU_OK;
}

ZuResult ZuByteCursor::U8(uint8_t* out) { return Bytes(out, 1); }

ZuResult ZuByteCursor::U16(uint16_t* out) {
  uint16_t v;
  const ZuResult r = Bytes(&v, 2);
  if (r == ZU_OK) *out = reader.Order16(v);
  return r;
}

ZuResult ZuByteCursor::U32(uint32_t* out) {
  uint32_t v;
  const ZuResult r = Bytes(&v, 4);
  if (r == ZU_OK) *out = reader.Order32(v);
  return r;
}
