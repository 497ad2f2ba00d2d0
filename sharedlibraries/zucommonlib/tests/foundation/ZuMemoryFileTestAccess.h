// A memory file whose bookkeeping the tests can see.
#pragma once

#include <ZuMemoryFile.h>

#include <string>

class ZuMemoryFileProbe : public ZuMemoryFile {
 public:
  using ZuMemoryFile::ZuMemoryFile;
  uint64_t Capacity() const { return capacity; }
  uint32_t Ownership() const { return ownership; }
  uint32_t ByteOrder() const { return byteOrder; }

  // A stream holding these bytes, at position 0.
  static void Fill(ZuMemoryFile& file, const std::string& bytes) {
    file.Write(bytes.data(), bytes.size(), nullptr);
    file.Seek(0, ZuSeek_Begin);
  }
  static std::string Bytes(ZuMemoryFile& file) {
    return std::string(reinterpret_cast<const char*>(file.GetData()), static_cast<size_t>(file.GetSize()));
  }
};
