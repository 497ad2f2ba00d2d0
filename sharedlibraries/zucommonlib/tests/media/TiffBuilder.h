// A small TIFF/EXIF byte builder for tests: a header, IFDs and data blocks
// laid out one after the other, with pointers patched in afterwards.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

struct TiffEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint8_t field[4];  // the value field, already in file order
};

class TiffBuilder {
 public:
  explicit TiffBuilder(bool bigEndian = false) : big(bigEndian) {}

  // "II"/"MM", 42 and the first IFD offset (patch it with SetFirstIfd).
  TiffBuilder& Header(uint32_t firstIfd = 8) {
    Raw(big ? "MM" : "II");
    U16(42);
    U32(firstIfd);
    return *this;
  }
  void SetFirstIfd(uint32_t offset) { Put32(4, offset); }

  // Entries of the usual kinds; the value field is in file order.
  TiffEntry Short(uint16_t tag, uint16_t v) const {
    TiffEntry e{tag, 3, 1, {}};
    Field16(e.field, v);
    return e;
  }
  TiffEntry Long(uint16_t tag, uint32_t v, uint16_t type = 4) const {
    TiffEntry e{tag, type, 1, {}};
    Field32(e.field, v);
    return e;
  }
  // count values of type whose data lie at offset.
  TiffEntry At(uint16_t tag, uint16_t type, uint32_t count, uint32_t offset) const {
    TiffEntry e{tag, type, count, {}};
    Field32(e.field, offset);
    return e;
  }
  TiffEntry Inline(uint16_t tag, uint16_t type, uint32_t count, const std::string& bytes) const {
    TiffEntry e{tag, type, count, {}};
    std::memcpy(e.field, bytes.data(), bytes.size() < 4 ? bytes.size() : 4);
    return e;
  }

  // Writes an IFD at the end (word aligned); returns its offset.
  uint32_t Ifd(const std::vector<TiffEntry>& entries, uint32_t next = 0) {
    Align();
    const uint32_t pos = Size();
    U16(static_cast<uint16_t>(entries.size()));
    for (const TiffEntry& e : entries) {
      U16(e.tag);
      U16(e.type);
      U32(e.count);
      bytes.insert(bytes.end(), e.field, e.field + 4);
    }
    U32(next);
    return pos;
  }
  // Entry i of the IFD at ifdPos: its value field and the next offset.
  void SetValue(uint32_t ifdPos, uint32_t i, uint32_t v) { Put32(ifdPos + 2 + 12 * i + 8, v); }
  void SetNext(uint32_t ifdPos, uint32_t v) {
    const uint16_t n = Get16(ifdPos);
    Put32(ifdPos + 2 + 12 * n, v);
  }

  // Data blocks (word aligned); return their offset.
  uint32_t Data(const std::string& raw) {
    Align();
    const uint32_t pos = Size();
    Raw(raw);
    return pos;
  }
  uint32_t Data32(const std::vector<uint32_t>& values) {
    Align();
    const uint32_t pos = Size();
    for (uint32_t v : values) U32(v);
    return pos;
  }
  uint32_t Data16(const std::vector<uint16_t>& values) {
    Align();
    const uint32_t pos = Size();
    for (uint16_t v : values) U16(v);
    return pos;
  }

  void Raw(const std::string& raw) { bytes.insert(bytes.end(), raw.begin(), raw.end()); }
  void U16(uint16_t v) {
    uint8_t f[4];
    Field16(f, v);
    bytes.insert(bytes.end(), f, f + 2);
  }
  void U32(uint32_t v) {
    uint8_t f[4];
    Field32(f, v);
    bytes.insert(bytes.end(), f, f + 4);
  }
  void Put16(uint32_t pos, uint16_t v) {
    uint8_t f[4];
    Field16(f, v);
    std::memcpy(&bytes[pos], f, 2);
  }
  void Put32(uint32_t pos, uint32_t v) {
    uint8_t f[4];
    Field32(f, v);
    std::memcpy(&bytes[pos], f, 4);
  }
  uint16_t Get16(uint32_t pos) const {
    return big ? static_cast<uint16_t>(bytes[pos] << 8 | bytes[pos + 1])
               : static_cast<uint16_t>(bytes[pos] | bytes[pos + 1] << 8);
  }
  uint32_t Get32(uint32_t pos) const {
    return big ? (uint32_t{bytes[pos]} << 24 | uint32_t{bytes[pos + 1]} << 16 | uint32_t{bytes[pos + 2]} << 8 |
                  bytes[pos + 3])
               : (uint32_t{bytes[pos + 3]} << 24 | uint32_t{bytes[pos + 2]} << 16 | uint32_t{bytes[pos + 1]} << 8 |
                  bytes[pos]);
  }
  void Align() {
    if (bytes.size() % 2) bytes.push_back(0);
  }
  uint32_t Size() const { return static_cast<uint32_t>(bytes.size()); }

  bool big;
  std::vector<uint8_t> bytes;

 private:
  void Field16(uint8_t* f, uint16_t v) const {
    f[0] = static_cast<uint8_t>(big ? v >> 8 : v);
    f[1] = static_cast<uint8_t>(big ? v : v >> 8);
    f[2] = f[3] = 0;
  }
  void Field32(uint8_t* f, uint32_t v) const {
    for (int i = 0; i < 4; ++i) f[i] = static_cast<uint8_t>(v >> (big ? 24 - 8 * i : 8 * i));
  }
};
