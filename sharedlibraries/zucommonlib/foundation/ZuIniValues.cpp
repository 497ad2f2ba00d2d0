/*
 * Implements the plain values of the tree: flag, integer, real, text, binary chunk and date. Most
 * getters refuse a null target and then hand out the stored value, while setters replace it. The
 * binary chunk instead moves its content between files and keeps it in a memory file it owns.
 */
#include <ZuIniValues.h>

#include <limits>
#include <new>

ZuResult ZuIniBool::GetBool(bool* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = value_;
  return ZU_OK;
}

ZuResult ZuIniBool::SetBool(bool value) {
  value_ = value;
  return ZU_OK;
}

ZuResult ZuIniInt::GetInt64(int64_t* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = value_;
  return ZU_OK;
}

// Writes the low 32 bits even when the value does not fit, and then returns ZU_E_INI_RANGE.
// 4294967297, for example, stores 1 along with that error.
ZuResult ZuIniInt::GetInt32(int32_t* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(value_)));
  const bool fits = value_ >= std::numeric_limits<int32_t>::min() && value_ <= std::numeric_limits<int32_t>::max();
  return fits ? ZU_OK : ZU_E_INI_RANGE;
}

ZuResult ZuIniInt::SetInt64(int64_t value) {
  value_ = value;
  return ZU_OK;
}

ZuResult ZuIniReal::GetReal(double* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = value_;
  return ZU_OK;
}

ZuResult ZuIniReal::SetReal(double value) {
  value_ = value;
  return ZU_OK;
}

ZuResult ZuIniString::GetString(ZuString* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = value_;
  return ZU_OK;
}

ZuResult ZuIniString::SetString(const char16_t* text) {
  // Assigning text can run out of memory; the exception becomes a result code here so that callers
  // need only check results.
  try {
    value_ = text;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

ZuIniMemChunk::ZuIniMemChunk() : bytes_(new ZuMemoryFile()) {}

ZuResult ZuIniMemChunk::GetData(ZuAbstractFile& out) {
  // Emptied first, or a longer old content would remain behind the new bytes.
  if (out.GetSize() != 0) {
    if (const ZuResult result = out.SetSize(0); result != ZU_OK) return result;
  }
  if (const ZuResult result = out.Seek(0, ZuSeek_Begin); result != ZU_OK) return result;
  const uint64_t size = GetSize();
  if (size == 0) return ZU_OK;
  return out.Write(bytes_->GetData(), size, nullptr);
}

// Replaces the chunk with size bytes of source from offset on. A size with all bits set means
// everything up to the end.
ZuResult ZuIniMemChunk::SetData(ZuAbstractFile& source, uint64_t offset, uint64_t size) {
  // Seek takes a signed offset, and a larger value would turn negative in the cast.
  if (offset > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return ZU_E_INVALID_ARG;
  if (const ZuResult result = source.Seek(static_cast<int64_t>(offset), ZuSeek_Begin); result != ZU_OK) {
    return result;
  }
  if (size == ~uint64_t{0}) {
    // Measured after the seek: 100 bytes in total and position 30 leave 70. A position at or past
    // the end gives 0 and thus an empty chunk.
    const int64_t total = source.GetSize();
    const int64_t at = source.Tell();
    if (total < 0 || at < 0) return ZU_E_FILE;
    size = total > at ? static_cast<uint64_t>(total - at) : 0;
  }
  // Everything is read into a new memory file first, so that a failing
  // source leaves the element as it was.
  std::unique_ptr<ZuMemoryFile> fresh(new (std::nothrow) ZuMemoryFile());
  if (!fresh) return ZU_E_OUT_OF_MEMORY;
  uint8_t block[65536];
  for (uint64_t left = size; left > 0;) {
    // Copies at most 65536 bytes per round; 150000 bytes take rounds of 65536, 65536 and 18928.
    const uint64_t want = left < sizeof block ? left : sizeof block;
    uint64_t done = 0;
    const ZuResult result = source.Read(block, want, &done);
    // An end-of-file result may still come with bytes, and these are kept. If more are needed, the
    // next read that brings none fails with ZU_E_EOF.
    if (result != ZU_OK && result != ZU_E_EOF) return result;
    // No progress would loop forever, and a count above want would read past the block and wrap
    // left around.
    if (done == 0 || done > want) return ZU_E_EOF;
    if (const ZuResult written = fresh->Write(block, done, nullptr); written != ZU_OK) {
      // The target lives in memory, so a full disk reported by it really means no memory.
      return written == ZU_E_DISK_FULL ? ZU_E_OUT_OF_MEMORY : written;
    }
    left -= done;
  }
  fresh->Seek(0, ZuSeek_Begin);
  bytes_ = std::move(fresh);
  return ZU_OK;
}

ZuResult ZuIniDate::GetDate(ZuDateTime* out) {
  if (out == nullptr) return ZU_E_INVALID_ARG;
  *out = value_;
  return ZU_OK;
}

ZuResult ZuIniDate::SetDate(const ZuDateTime& date) {
  value_ = date;
  return ZU_OK;
}
