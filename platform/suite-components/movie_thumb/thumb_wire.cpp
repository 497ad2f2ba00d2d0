/*
 * Packs and unpacks the pipe protocol's little-endian fields one byte at a time, so neither host
 * byte order nor alignment matters. Requests come in through ReadAll and are split by fixed
 * offsets, and replies are appended to byte vectors or patched into a record of fixed size. In
 * that record a status of 1 means "not known", and setting a value turns its status to 0.
 */
#include "thumb_wire.h"

#include <cerrno>
#include <unistd.h>

namespace movie_thumb {

namespace {
// Every status of the record, in order: set to "not known" at the start.
constexpr uint32_t kStatusOffsets[] = {0x04, 0x0C, 0x18, 0x20, 0x28, 0x30, 0x38, 0x40, 0x48, 0x50,
                                       0x60, 0x68, 0x70, 0x78, 0x80, 0x88, 0x90, 0x98, 0xA0};
}  // namespace

// The bytes 3C 00 45 00 3E 00 give 'E'. A tag whose letter is 0 reads the same as no tag.
char16_t TagLetter(const uint8_t bytes[kTagBytes]) {
  if (ReadLE(bytes, 2) != u'<' || ReadLE(bytes + 4, 2) != u'>') return 0;
  return static_cast<char16_t>(ReadLE(bytes + 2, 2));
}

void AppendLE(std::vector<uint8_t>* out, uint64_t value, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendTag(std::vector<uint8_t>* out, char16_t letter) {
  for (char16_t c : {u'<', letter, u'>'}) AppendLE(out, c, 2);
}

// count may be at most 8, since a larger one would shift past the 64 bits; 34 12 reads as 0x1234.
uint64_t ReadLE(const uint8_t* bytes, size_t count) {
  uint64_t value = 0;
  for (size_t i = 0; i < count; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  return value;
}

bool ReadAll(int fd, void* buffer, size_t count) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t got = ::read(fd, bytes, count);
    if (got < 0 && errno == EINTR) continue;
    // A read of 0 is the end of input. Bytes already read stay in the buffer, so its content is of
    // no use after false.
    if (got <= 0) return false;
    bytes += got;
    count -= static_cast<size_t>(got);
  }
  return true;
}

bool WriteAll(int fd, const void* buffer, size_t count) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (count > 0) {
    const ssize_t done = ::write(fd, bytes, count);
    if (done < 0 && errno == EINTR) continue;
    // Treating a write of 0 as a failure keeps the loop from spinning.
    if (done <= 0) return false;
    bytes += done;
    count -= static_cast<size_t>(done);
  }
  return true;
}

FrameRequest ParseFrameRequest(const uint8_t bytes[kFrameRequestBytes]) {
  FrameRequest request;
  request.position = static_cast<int64_t>(ReadLE(bytes, 8));
  request.boxWidth = static_cast<int32_t>(ReadLE(bytes + 8, 4));
  request.boxHeight = static_cast<int32_t>(ReadLE(bytes + 12, 4));
  request.keepAspect = bytes[16] != 0;
  request.nearestKey = bytes[17] != 0;
  return request;
}

PropertyRecord::PropertyRecord() : bytes_(kRecordBytes, 0) {
  for (uint32_t offset : kStatusOffsets) Put(offset, 1, 4);
}

// There is no range check: offset + count must stay within kRecordBytes.
void PropertyRecord::Put(uint32_t offset, uint64_t value, size_t count) {
  for (size_t i = 0; i < count; ++i) bytes_[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PropertyRecord::Set32(uint32_t statusOffset, uint32_t valueOffset, uint32_t value) {
  Put(statusOffset, 0, 4);
  Put(valueOffset, value, 4);
}

void PropertyRecord::Set64(uint32_t statusOffset, uint32_t valueOffset, uint64_t value) {
  Put(statusOffset, 0, 4);
  Put(valueOffset, value, 8);
}

}  // namespace movie_thumb
