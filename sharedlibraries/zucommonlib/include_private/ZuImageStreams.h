// Byte streams of the image codecs: an append-only output with patches of
// bytes already written, the file-backed forms of input and output, and the
// adapters that let the codecs read and write a ZuAbstractFile.
#pragma once

#include <ZuAbstractFile.h>
#include <ZuByteReader.h>
#include <ZuDateTime.h>
#include <ZuResult.h>
#include <ZuString.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Where an encoder writes. Positions count from the sink's first byte. Write
// errors are sticky: after the first one every call answers it again.
class ZuByteSink {
 public:
  virtual ~ZuByteSink() = default;
  virtual uint64_t GetSize() const = 0;
  [[nodiscard]] virtual ZuResult Append(const void* data, size_t n) = 0;
  // Overwrites n bytes that are already there.
  [[nodiscard]] virtual ZuResult PatchAt(uint64_t pos, const void* data, size_t n) = 0;
  [[nodiscard]] virtual ZuResult Flush() { return ZU_OK; }
};

class ZuVectorByteSink final : public ZuByteSink {
 public:
  uint64_t GetSize() const override { return bytes.size(); }
  [[nodiscard]] ZuResult Append(const void* data, size_t n) override;
  [[nodiscard]] ZuResult PatchAt(uint64_t pos, const void* data, size_t n) override;
  std::vector<uint8_t> bytes;
};

// A file opened on a native path; read-only or read/write. Missing files and
// folders are refused (ZU_E_FILE_NOT_FOUND).
class ZuFileByteSource final : public ZuByteSource {
 public:
  ZuFileByteSource() = default;
  ~ZuFileByteSource() override;
  ZuFileByteSource(const ZuFileByteSource&) = delete;
  ZuFileByteSource& operator=(const ZuFileByteSource&) = delete;

  [[nodiscard]] ZuResult Open(const std::string& nativePath, bool bWrite);
  void Close();
  uint64_t GetSize() const override { return size; }
  [[nodiscard]] ZuResult ReadAt(uint64_t pos, void* buffer, size_t n) override;
  [[nodiscard]] ZuResult WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) override;
  [[nodiscard]] ZuResult SetLastWriteTime(const ZuDateTime& date) override;
  // Writes n bytes at the end of a file opened for writing; the size grows.
  [[nodiscard]] ZuResult Append(const void* buffer, size_t n);

 private:
  int fd = -1;
  uint64_t size = 0;
};

// A new file beside a target, created exclusively (mode 0600) and written
// through the descriptor it was created with; Commit syncs it and renames it
// over the target in one step. Destroyed without Commit, it removes itself,
// so a failed write never touches the target.
// It reads back what was written, so that patchers can work on it.
class ZuReplacementFile final : public ZuByteSink, public ZuByteSource {
 public:
  ZuReplacementFile() = default;
  ~ZuReplacementFile() override;
  ZuReplacementFile(const ZuReplacementFile&) = delete;
  ZuReplacementFile& operator=(const ZuReplacementFile&) = delete;

  [[nodiscard]] ZuResult Create(const std::string& nativeTarget);
  [[nodiscard]] ZuResult Commit();
  const std::string& GetTempPath() const { return tempPath; }

  uint64_t GetSize() const override { return size; }
  [[nodiscard]] ZuResult Append(const void* data, size_t n) override;
  [[nodiscard]] ZuResult PatchAt(uint64_t pos, const void* data, size_t n) override;
  [[nodiscard]] ZuResult Flush() override;
  [[nodiscard]] ZuResult ReadAt(uint64_t pos, void* buffer, size_t n) override;
  [[nodiscard]] ZuResult WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) override;

 private:
  void Discard();
  int fd = -1;
  uint64_t size = 0;
  bool unsynced = false;  // written since the last sync
  ZuResult error = ZU_OK;
  std::string target, tempPath;
};

// A stream read as bytes: positions are the stream's own, and the data end
// at the stream's size when the source is made (0 when the stream cannot
// tell it). Small reads are served from a block read ahead, so a tag walk
// does not become one seek and read per number. WriteAt overwrites bytes
// that are there and never extends the stream. The stream's position is
// left wherever the last read or write put it.
class ZuStreamByteSource final : public ZuByteSource {
 public:
  explicit ZuStreamByteSource(ZuAbstractFile& stream);
  uint64_t GetSize() const override { return size; }
  [[nodiscard]] ZuResult ReadAt(uint64_t pos, void* buffer, size_t n) override;
  [[nodiscard]] ZuResult WriteAt(uint64_t pos, const void* buffer, size_t n, bool flush) override;
  // The stream's SetTimes with only the last-write time.
  [[nodiscard]] ZuResult SetLastWriteTime(const ZuDateTime& date) override;

 private:
  [[nodiscard]] ZuResult ReadThrough(uint64_t pos, void* buffer, size_t n);

  static constexpr size_t kBlock = 16 * 1024;
  ZuAbstractFile& stream;
  uint64_t size;
  std::vector<uint8_t> block;
  uint64_t blockPos = 0;
};

// Output written into a stream from its position when the sink is made;
// positions count from there. Write errors are sticky.
class ZuStreamByteSink final : public ZuByteSink {
 public:
  explicit ZuStreamByteSink(ZuAbstractFile& stream);
  uint64_t GetSize() const override { return size; }
  [[nodiscard]] ZuResult Append(const void* data, size_t n) override;
  [[nodiscard]] ZuResult PatchAt(uint64_t pos, const void* data, size_t n) override;
  [[nodiscard]] ZuResult Flush() override;

 private:
  [[nodiscard]] ZuResult WriteAt(uint64_t pos, const void* data, size_t n);

  ZuAbstractFile& stream;
  int64_t start;
  uint64_t size = 0;
  ZuResult error = ZU_OK;
};

// The native form of a library path.
std::string ZuNativePath(const ZuString& path);
// True when the path names an existing file that is not a folder.
bool ZuIsExistingFile(const std::string& nativePath);
