// The thumbnail helper's side of its pipe protocol: whole reads and writes on
// the standard descriptors, and the replies as they go on the wire.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace movie_thumb {

constexpr size_t kTagBytes = 6;
constexpr size_t kFrameRequestBytes = 24;
constexpr size_t kFrameHeaderBytes = 20;
constexpr size_t kRecordBytes = 168;
// The longest path a request may name, in UTF-16 units.
constexpr uint32_t kMaxPathUnits = 32767;

// '<', letter, '>' as UTF-16LE; 0 when the bytes are no tag.
char16_t TagLetter(const uint8_t bytes[kTagBytes]);
void AppendTag(std::vector<uint8_t>* out, char16_t letter);
void AppendLE(std::vector<uint8_t>* out, uint64_t value, size_t bytes);
uint64_t ReadLE(const uint8_t* bytes, size_t count);

// Exactly count bytes, or false at the end of input or on an error.
bool ReadAll(int fd, void* buffer, size_t count);
bool WriteAll(int fd, const void* buffer, size_t count);

struct FrameRequest {
  int64_t position = 0;  // 100 ns from the first frame
  int32_t boxWidth = 0;
  int32_t boxHeight = 0;
  bool keepAspect = true;   // option byte 1
  bool nearestKey = false;  // option byte 2
};
FrameRequest ParseFrameRequest(const uint8_t bytes[kFrameRequestBytes]);

// The property record: stream count, then (status, value) pairs; a field
// that is not set keeps status 1.
class PropertyRecord {
 public:
  PropertyRecord();
  void SetStreamCount(int32_t count) { Put(0, static_cast<uint32_t>(count), 4); }
  void Set32(uint32_t statusOffset, uint32_t valueOffset, uint32_t value);
  void Set64(uint32_t statusOffset, uint32_t valueOffset, uint64_t value);
  const std::vector<uint8_t>& Bytes() const { return bytes_; }

 private:
  void Put(uint32_t offset, uint64_t value, size_t count);
  std::vector<uint8_t> bytes_;
};

}  // namespace movie_thumb
