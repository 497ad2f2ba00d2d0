// ZuAbstractFile: the byte stream of the library (disk files, memory files),
// with byte-order-aware typed reads and writes and a small text layer on top
// of the stream operations that each concrete stream supplies.
//
// Typed values: the order argument is ZuByteOrder_BigEndian,
// ZuByteOrder_LittleEndian or ZuByteOrder_Keep (the order in force). The
// order given stays in force for later calls; a stream on which no order was
// ever set reads and writes big-endian. A typed read succeeds only when all
// of its bytes were there: a short read gives ZU_E_EOF (bytes that did not
// come read as 0).
//
// Text: one call moves one UTF-16 unit; text on the stream is in the ANSI
// code page, which is UTF-8 here. A character beyond the BMP is read as its
// two surrogates by two calls and written from them. Malformed bytes read as
// U+FFFD. In text mode (open flag ZuOpenMode_Text) CR LF reads as LF and LF
// is written as CR LF. ReadLine at the end of the stream gives 0 and an
// empty text, like an empty line: callers tell them apart by position.
#pragma once

#include <ZuAbstractFSObj.h>

#include <cstdint>

enum ZuByteOrder : uint32_t {
  ZuByteOrder_BigEndian = 1,
  ZuByteOrder_LittleEndian = 2,
  ZuByteOrder_Keep = 3,
};

// Open modes of the streams and their share bits.
enum : uint32_t {
  ZuOpenMode_Read = 0x1,
  ZuOpenMode_Write = 0x2,
  ZuOpenMode_ReadWrite = 0x3,
  ZuOpenMode_Text = 0x10,
  ZuOpenMode_SequentialScan = 0x10000,
  ZuOpenMode_RandomAccess = 0x20000,
};
enum : uint32_t {
  ZuShare_Read = 0x1,
  ZuShare_Write = 0x2,
  ZuShare_Delete = 0x4,
};

// Seek origins.
enum : uint32_t {
  ZuSeek_Begin = 0,
  ZuSeek_Current = 1,
  ZuSeek_End = 2,
};

class ZuAbstractFile : public ZuAbstractFSObj {
 public:
  ZuAbstractFile();
  ~ZuAbstractFile() override;

  bool IsFile() override { return true; }
  bool IsDirectory() override { return false; }

  // Stores mode as the open mode; the concrete streams open.
  [[nodiscard]] virtual ZuResult Open(uint32_t mode, uint32_t share);
  [[nodiscard]] virtual ZuResult Close() = 0;
  // done may be null.
  [[nodiscard]] virtual ZuResult Read(void* buffer, uint64_t count, uint64_t* done) = 0;
  [[nodiscard]] virtual ZuResult Write(const void* buffer, uint64_t count, uint64_t* done) = 0;
  // Write, then Flush when the write succeeded.
  [[nodiscard]] virtual ZuResult WriteAndFlush(const void* buffer, uint64_t count, uint64_t* done);
  [[nodiscard]] virtual ZuResult Flush() = 0;
  [[nodiscard]] virtual ZuResult Seek(int64_t offset, uint32_t origin) = 0;
  virtual int64_t Tell() = 0;
  [[nodiscard]] virtual ZuResult SetSize(uint64_t size) = 0;

  virtual ZuResult ReadUInt64(uint64_t* out, uint32_t order);
  virtual ZuResult ReadInt64(int64_t* out, uint32_t order);
  virtual ZuResult ReadUInt32(uint32_t* out, uint32_t order);
  virtual ZuResult ReadInt32(int32_t* out, uint32_t order);
  virtual ZuResult ReadUInt16(uint16_t* out, uint32_t order);
  virtual ZuResult ReadInt16(int16_t* out, uint32_t order);
  // One byte; the order is ignored and not changed.
  virtual ZuResult ReadUInt8(uint8_t* out, uint32_t order);
  virtual ZuResult ReadInt8(int8_t* out, uint32_t order);
  virtual ZuResult WriteUInt64(uint64_t value, uint32_t order);
  virtual ZuResult WriteInt64(int64_t value, uint32_t order);
  virtual ZuResult WriteUInt32(uint32_t value, uint32_t order);
  virtual ZuResult WriteInt32(int32_t value, uint32_t order);
  virtual ZuResult WriteUInt16(uint16_t value, uint32_t order);
  virtual ZuResult WriteInt16(int16_t value, uint32_t order);
  virtual ZuResult WriteUInt8(uint8_t value, uint32_t order);
  virtual ZuResult WriteInt8(int8_t value, uint32_t order);

  // 1 big-endian, 2 little-endian, 3 keep; anything else ZU_E_FAIL and no
  // change.
  [[nodiscard]] virtual ZuResult SetByteOrder(uint32_t order);

  // Text mode turns CR LF into LF; a CR followed by anything else stays, and
  // the character after it is read again by the next call.
  [[nodiscard]] virtual ZuResult ReadChar(char16_t* out);
  // The next line without its LF (a CR before it stays outside text mode);
  // lines longer than kMaxLineUnits give ZU_E_OUT_OF_RANGE with the stream
  // back at the line's start.
  [[nodiscard]] virtual ZuResult ReadLine(ZuString& out);
  // At most units - 1 characters and a NUL; a line that does not fit gives
  // ZU_E_OUT_OF_RANGE, the buffer unterminated and the stream after what was
  // read. units < 2 or a null buffer: ZU_E_INVALID_ARG.
  [[nodiscard]] virtual ZuResult ReadLineToBuffer(char16_t* buffer, int32_t units);
  [[nodiscard]] virtual ZuResult WriteChar(char16_t ch);
  // Stops at the first error; null: ZU_E_INVALID_ARG.
  [[nodiscard]] virtual ZuResult WriteString(const char16_t* text);
  [[nodiscard]] virtual ZuResult ReadMultiByteChar(char16_t* out);
  [[nodiscard]] virtual ZuResult WriteMultiByteChar(char16_t ch);

  static constexpr int32_t kMaxLineUnits = 1 << 20;

 protected:
  uint32_t byteOrder;      // 0 until set: big-endian
  uint32_t hostByteOrder;  // 2 on little-endian machines
  uint32_t openMode;

 private:
  template <typename T>
  [[nodiscard]] ZuResult ReadTyped(T* out, uint32_t order);
  template <typename T>
  [[nodiscard]] ZuResult WriteTyped(T value, uint32_t order);
  // Reads one character and reports how many bytes it took.
  [[nodiscard]] ZuResult ReadMultiByteCharCounted(char16_t* out, int32_t* bytes);

  // The low surrogate of a character read as two units, valid while the
  // stream stands where the character ended.
  char16_t pendingLow_ = 0;
  int64_t pendingAt_ = -1;
  // A high surrogate waiting for its low half to be written.
  char16_t pendingHigh_ = 0;
};
