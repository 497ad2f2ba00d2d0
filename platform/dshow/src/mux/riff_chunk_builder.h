// Builds RIFF chunks in memory: little-endian fields, chunks and lists whose
// sizes are filled in when they are closed, and the even padding RIFF wants.
#pragma once

#include <win32/types.h>

#include <cstddef>
#include <string_view>
#include <vector>

namespace dshow {

constexpr DWORD RiffFourcc(const char (&code)[5]) {
  return static_cast<DWORD>(static_cast<BYTE>(code[0])) | static_cast<DWORD>(static_cast<BYTE>(code[1])) << 8 |
         static_cast<DWORD>(static_cast<BYTE>(code[2])) << 16 | static_cast<DWORD>(static_cast<BYTE>(code[3])) << 24;
}

class RiffChunkBuilder {
 public:
  void U8(BYTE value) { m_bytes.push_back(value); }
  void U16(WORD value);
  void U32(DWORD value);
  void U64(ULONGLONG value);
  void Fourcc(DWORD code) { U32(code); }
  void Bytes(const void* data, size_t size);
  void Zeros(size_t count) { m_bytes.insert(m_bytes.end(), count, 0); }

  // Opens a chunk (or a "LIST"/"RIFF" with its type) and returns its start,
  // to be given to Close, which fills in the size and pads to even.
  size_t OpenChunk(DWORD id);
  size_t OpenList(DWORD listId, DWORD type);
  void Close(size_t start);

  // A whole chunk with the given data.
  void Chunk(DWORD id, const void* data, size_t size);
  // A "JUNK" chunk of exactly `total` bytes, header included (total >= 8, even).
  void Junk(size_t total);

  // Overwrites a 32-bit field written earlier.
  void PatchU32(size_t offset, DWORD value);

  size_t Size() const { return m_bytes.size(); }
  const std::vector<BYTE>& Data() const { return m_bytes; }
  std::vector<BYTE>& Data() { return m_bytes; }

 private:
  std::vector<BYTE> m_bytes;
};

}  // namespace dshow
