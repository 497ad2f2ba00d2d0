/*
 * Appends fields to one byte vector, low byte first. OpenChunk leaves a zero size field and
 * returns an offset, which stays valid when the vector reallocates; Close uses it to patch the
 * size. Nested chunks have to be closed from the innermost outwards, because Close counts
 * everything up to the current end.
 */
#include "mux/riff_chunk_builder.h"

#include <cstring>

namespace dshow {

void RiffChunkBuilder::U16(WORD value) {
  U8(static_cast<BYTE>(value));
  U8(static_cast<BYTE>(value >> 8));
}

void RiffChunkBuilder::U32(DWORD value) {
  for (int i = 0; i < 4; ++i) U8(static_cast<BYTE>(value >> (8 * i)));
}

void RiffChunkBuilder::U64(ULONGLONG value) {
  for (int i = 0; i < 8; ++i) U8(static_cast<BYTE>(value >> (8 * i)));
}

void RiffChunkBuilder::Bytes(const void* data, size_t size) {
  if (size == 0) return;
  const auto* p = static_cast<const BYTE*>(data);
  m_bytes.insert(m_bytes.end(), p, p + size);
}

size_t RiffChunkBuilder::OpenChunk(DWORD id) {
  const size_t start = m_bytes.size();
  U32(id);
  U32(0);
  return start;
}

size_t RiffChunkBuilder::OpenList(DWORD listId, DWORD type) {
  const size_t start = OpenChunk(listId);
  U32(type);
  return start;
}

// The size leaves out the 8-byte header and the padding: 3 data bytes give a size of 3, then one
// zero makes the chunk 12 bytes long.
void RiffChunkBuilder::Close(size_t start) {
  const size_t size = m_bytes.size() - start - 8;
  PatchU32(start + 4, static_cast<DWORD>(size));
  if (size & 1) U8(0);
}

void RiffChunkBuilder::Chunk(DWORD id, const void* data, size_t size) {
  const size_t start = OpenChunk(id);
  Bytes(data, size);
  Close(start);
}

void RiffChunkBuilder::Junk(size_t total) {
  const size_t start = OpenChunk(RiffFourcc("JUNK"));
  Zeros(total - 8);
  Close(start);
}

void RiffChunkBuilder::PatchU32(size_t offset, DWORD value) {
  for (int i = 0; i < 4; ++i) m_bytes[offset + i] = static_cast<BYTE>(value >> (8 * i));
}

}  // namespace dshow
