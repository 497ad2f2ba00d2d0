/*
 * Builds typed binary reads and writes on the raw Read and Write calls. The wider integers go
 * through two templates that swap bytes when the stream's order differs from the host's. That
 * order is shared state: a valid order passed to one call stays in force for the later ones.
 */
#include <ZuAbstractFile.h>

#include <algorithm>
#include <bit>
#include <cstring>

ZuAbstractFile::ZuAbstractFile()
    : byteOrder(0),
      hostByteOrder(std::endian::native == std::endian::little ? ZuByteOrder_LittleEndian : ZuByteOrder_BigEndian),
      openMode(0) {}

ZuAbstractFile::~ZuAbstractFile() = default;

// Only records the mode. The text layer tests openMode for ZuOpenMode_Text, so this has to run
// before line ends are translated.
ZuResult ZuAbstractFile::Open(uint32_t mode, uint32_t) {
  openMode = mode;
  return ZU_OK;
}

ZuResult ZuAbstractFile::WriteAndFlush(const void* buffer, uint64_t count, uint64_t* done) {
  const ZuResult result = Write(buffer, count, done);
  return result == ZU_OK ? Flush() : result;
}

// ZuByteOrder_Keep succeeds and changes nothing; an unknown value fails and also leaves byteOrder
// alone.
ZuResult ZuAbstractFile::SetByteOrder(uint32_t order) {
  switch (order) {
    case ZuByteOrder_BigEndian:
    case ZuByteOrder_LittleEndian: byteOrder = order; return ZU_OK;
    case ZuByteOrder_Keep: return ZU_OK;
    default: return ZU_E_FAIL;
  }
}

template <typename T>
ZuResult ZuAbstractFile::ReadTyped(T* out, uint32_t order) {
  SetByteOrder(order);  // an invalid order keeps the one in force
  if (out == nullptr) return ZU_E_INVALID_ARG;
  uint8_t bytes[sizeof(T)] = {};
  uint64_t done = 0;
  // A short read gives ZU_E_EOF, yet *out is still written, with zeros standing for the bytes that
  // did not arrive.
  ZuResult result = Read(bytes, sizeof(T), &done);
  if (result == ZU_OK && done != sizeof(T)) result = ZU_E_EOF;  // never a value made of stale bytes
  // For example, a big-endian 0x1234 arrives as 12 34; a little-endian host turns it into 34 12,
  // which memcpy then loads as 0x1234.
  if (byteOrder != hostByteOrder) std::reverse(bytes, bytes + sizeof(T));
  std::memcpy(out, bytes, sizeof(T));
  return result;
}

template <typename T>
ZuResult ZuAbstractFile::WriteTyped(T value, uint32_t order) {
  SetByteOrder(order);
  uint8_t bytes[sizeof(T)];
  std::memcpy(bytes, &value, sizeof(T));
  if (byteOrder != hostByteOrder) std::reverse(bytes, bytes + sizeof(T));
  // No count is asked for, so a short write shows only if Write itself reports it.
  return Write(bytes, sizeof(T), nullptr);
}

ZuResult ZuAbstractFile::ReadUInt64(uint64_t* out, uint32_t order) { return ReadTyped(out, order); }
ZuResult ZuAbstractFile::ReadInt64(int64_t* out, uint32_t order) { return ReadTyped(out, order); }
ZuResult ZuAbstractFile::ReadUInt32(uint32_t* out, uint32_t order) { return ReadTyped(out, order); }
ZuResult ZuAbstractFile::ReadInt32(int32_t* out, uint32_t order) { return ReadTyped(out, order); }
ZuResult ZuAbstractFile::ReadUInt16(uint16_t* out, uint32_t order) { return ReadTyped(out, order); }
ZuResult ZuAbstractFile::ReadInt16(int16_t* out, uint32_t order) { return ReadTyped(out, order); }

// One byte has no order, so the order argument is neither applied nor remembered here.
ZuResult ZuAbstractFile::ReadUInt8(uint8_t* out, uint32_t) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  uint64_t done = 0;
  *out = 0;
  const ZuResult result = Read(out, 1, &done);
  return result == ZU_OK && done != 1 ? ZU_E_EOF : result;
}

ZuResult ZuAbstractFile::ReadInt8(int8_t* out, uint32_t order) {
  // A null pointer passes through the cast and is refused by ReadUInt8.
  return ReadUInt8(reinterpret_cast<uint8_t*>(out), order);
}

ZuResult ZuAbstractFile::WriteUInt64(uint64_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteInt64(int64_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteUInt32(uint32_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteInt32(int32_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteUInt16(uint16_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteInt16(int16_t value, uint32_t order) { return WriteTyped(value, order); }
ZuResult ZuAbstractFile::WriteUInt8(uint8_t value, uint32_t) { return Write(&value, 1, nullptr); }
ZuResult ZuAbstractFile::WriteInt8(int8_t value, uint32_t) { return Write(&value, 1, nullptr); }
