// The thumbnail helper's messages and pipe transfers, client side.
#include <ZuImageIoMovieInternal.h>

#include <win32/file.h>
#include <win32/process.h>
#include <win32/thread.h>
#include <win32/tick.h>

#include <algorithm>

// Turns open and frame requests into little-endian byte vectors, and decodes frame headers and
// property records from bytes. OpenMessage and FrameRequest start with Tag and append through
// PutLE; ParseFrameHeader reads back through GetLE. WriteHelperPipe and ReadHelperPipe move raw
// bytes and know nothing of their layout. No state is kept between calls, so the order of messages
// is up to the caller.
const ZuMovieRecordField kZuMovieRecordFields[19] = {
    {0x04, 0x08, ZuMovieValueType::Int32, -1, 0x10000}, {0x0C, 0x10, ZuMovieValueType::UInt64, -1, 0x10002},
    {0x18, 0x1C, ZuMovieValueType::Int32, 0, 0x20001},  {0x20, 0x24, ZuMovieValueType::UInt32, 0, 0x30000},
    {0x28, 0x2C, ZuMovieValueType::UInt32, 0, 0x30001}, {0x30, 0x34, ZuMovieValueType::UInt32, 0, 0x30002},
    {0x38, 0x3C, ZuMovieValueType::UInt32, 0, 0x30003}, {0x40, 0x44, ZuMovieValueType::UInt32, 0, 0x30004},
    {0x48, 0x4C, ZuMovieValueType::UInt32, 0, 0x30005}, {0x50, 0x58, ZuMovieValueType::UInt64, 0, 0x30006},
    {0x60, 0x64, ZuMovieValueType::UInt32, 0, 0x20003}, {0x68, 0x6C, ZuMovieValueType::UInt32, 0, 0x30007},
    {0x70, 0x74, ZuMovieValueType::Int32, 1, 0x20001},  {0x78, 0x7C, ZuMovieValueType::Int32, 1, 0x40000},
    {0x80, 0x84, ZuMovieValueType::UInt32, 1, 0x40001}, {0x88, 0x8C, ZuMovieValueType::UInt32, 1, 0x40002},
    {0x90, 0x94, ZuMovieValueType::UInt32, 1, 0x40003}, {0x98, 0x9C, ZuMovieValueType::UInt32, 1, 0x40004},
    {0xA0, 0xA4, ZuMovieValueType::UInt32, 1, 0x20003},
};

// Needs offset + 3 to lie inside bytes; the index is not checked here.
uint32_t MoviePropertyRecord::U32(uint32_t offset) const {
  return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 | uint32_t(bytes[offset + 2]) << 16 |
         uint32_t(bytes[offset + 3]) << 24;
}

// The high half is widened before the shift, since shifting a 32-bit value by 32 is undefined.
uint64_t MoviePropertyRecord::U64(uint32_t offset) const { return U32(offset) | uint64_t(U32(offset + 4)) << 32; }

namespace ZuMovieHelperWire {
namespace {

// Bytes of value above the given count are dropped: 0x0102 in 2 bytes gives 02 01.
void PutLE(std::vector<uint8_t>* out, uint64_t value, uint32_t bytes) {
  for (uint32_t i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint64_t GetLE(const uint8_t* bytes, uint32_t count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < count; ++i) value |= uint64_t(bytes[i]) << (8 * i);
  return value;
}

}  // namespace

// Each character takes two bytes, so a tag is six: 'O' gives 3C 00 4F 00 3E 00.
std::vector<uint8_t> Tag(char16_t letter) {
  std::vector<uint8_t> tag;
  for (char16_t c : {u'<', letter, u'>'}) PutLE(&tag, c, 2);
  return tag;
}

std::vector<uint8_t> OpenMessage(uint32_t format, const ZuString& path) {
  std::vector<uint8_t> message = Tag(u'O');
  PutLE(&message, format, 4);
  // Counts characters, not bytes, and no terminator follows the path: two characters make an
  // 18-byte message.
  PutLE(&message, static_cast<uint32_t>(path.GetLength()), 4);
  for (int32_t i = 0; i < path.GetLength(); ++i) PutLE(&message, path.GetAt(i), 2);
  return message;
}

std::vector<uint8_t> FrameRequest(int64_t position, int32_t boxWidth, int32_t boxHeight, bool option1, bool option2) {
  std::vector<uint8_t> message = Tag(u'L');
  PutLE(&message, static_cast<uint64_t>(position), 8);
  PutLE(&message, static_cast<uint32_t>(boxWidth), 4);
  PutLE(&message, static_cast<uint32_t>(boxHeight), 4);
  message.push_back(option1 ? 1 : 0);
  message.push_back(option2 ? 1 : 0);
  // Zero fill brings the part behind the tag to 24 bytes, the message to 30.
  message.resize(message.size() + 6, 0);
  return message;
}

FrameHeader ParseFrameHeader(const uint8_t bytes[kFrameHeaderBytes]) {
  FrameHeader header;
  header.width = static_cast<uint32_t>(GetLE(bytes, 4));
  header.height = static_cast<uint32_t>(GetLE(bytes + 4, 4));
  header.byteCount = static_cast<uint32_t>(GetLE(bytes + 8, 4));
  header.time = GetLE(bytes + 12, 8);
  return header;
}

}  // namespace ZuMovieHelperWire

bool WriteHelperPipe(HANDLE pipe, const void* buffer, uint32_t size) {
  const auto* bytes = static_cast<const uint8_t*>(buffer);
  while (size > 0) {
    const uint32_t chunk = std::min(size, kZuMovieHelperWriteChunk);
    DWORD written = 0;
    // A short write counts as failure, and earlier chunks may already have been sent.
    if (!WriteFile(pipe, bytes, chunk, &written, nullptr) || written != chunk) return false;
    bytes += chunk;
    size -= chunk;
  }
  return true;
}

ZuHelperRead ReadHelperPipe(HANDLE pipe, void* buffer, uint32_t size, DWORD timeoutMs) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  // One deadline covers the whole transfer but is tested only when nothing arrives, so a steady
  // flow may run past it. With a timeout of 0, bytes already waiting are still read.
  const uint64_t deadline = GetTickCount64() + timeoutMs;
  DWORD pause = 1;
  while (size > 0) {
    DWORD available = 0;
    // Peeking first keeps ReadFile from blocking on an empty pipe, which would defeat the timeout.
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return ZuHelperRead::Failed;
    if (available == 0) {
      if (GetTickCount64() >= deadline) return ZuHelperRead::TimedOut;
      Sleep(pause);
      // Waits grow 1, 2, 4, 8, then 10 ms, and restart at 1 once data arrives.
      pause = std::min<DWORD>(pause * 2, 10);
      continue;
    }
    pause = 1;
    DWORD got = 0;
    // Capped at size, so bytes of a following message stay in the pipe.
    if (!ReadFile(pipe, bytes, std::min<DWORD>(available, size), &got, nullptr)) return ZuHelperRead::Failed;
    if (got == 0) {
      if (GetTickCount64() >= deadline) return ZuHelperRead::TimedOut;
      Sleep(100);
      continue;
    }
    bytes += got;
    size -= got;
  }
  return ZuHelperRead::Ok;
}
