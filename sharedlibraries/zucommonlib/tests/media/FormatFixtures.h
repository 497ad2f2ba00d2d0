// Byte builders for the format tests: small JPEGs with an Exif block and a
// maker note, multi-picture files, transport streams, program streams, AVI
// files and TIFF-structured raw files.
#pragma once

#include <ZuImageIoJpeg.h>
#include <ZuImageStreams.h>

#include <cstdint>
#include <string>
#include <vector>

#include "JpegTestSupport.h"
#include "TiffBuilder.h"

typedef std::vector<uint8_t> Bytes;

inline Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A plain baseline JPEG of a pattern, without any APPn segment.
inline Bytes SmallJpeg(int32_t w = 64, int32_t h = 48) {
  ZuImageIoJpeg codec(90, u"Ravelin test");
  auto pattern = MakePattern(w, h);
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(pattern.get(), ZuTiffTagManagerPtr(), sink, nullptr, ZuRect(), false, true, false), ZU_OK);
  Bytes out(sink.bytes.begin(), sink.bytes.begin() + 2);
  size_t pos = 2;
  while (pos + 4 <= sink.bytes.size() && sink.bytes[pos] == 0xFF && sink.bytes[pos + 1] >= 0xE0 &&
         sink.bytes[pos + 1] <= 0xEF)
    pos += 2 + (size_t(sink.bytes[pos + 2]) << 8 | sink.bytes[pos + 3]);
  out.insert(out.end(), sink.bytes.begin() + static_cast<ptrdiff_t>(pos), sink.bytes.end());
  return out;
}

struct MakerNoteFixture {
  bool flag1000 = false;
  std::vector<uint32_t> area1003;  // empty: no tag
  int64_t value200C = -1;          // -1: no tag
  uint16_t orientation = 1;
  std::string dateOriginal;  // empty: no tag
  bool makerNote = true;
};

// TIFF bytes of an Exif block: IFD0 (Orientation, Exif pointer), the Exif
// IFD (DateTimeOriginal, maker note behind the "KELM DSC " signature).
inline Bytes BuildExifTiff(const MakerNoteFixture& fixture) {
  TiffBuilder b(false);
  b.Header();
  std::vector<TiffEntry> exif;
  if (!fixture.dateOriginal.empty()) {
    const uint32_t d = b.Data(fixture.dateOriginal + std::string(1, '\0'));
    exif.push_back(b.At(0x9003, 2, static_cast<uint32_t>(fixture.dateOriginal.size() + 1), d));
  }
  if (fixture.makerNote) {
    b.Align();
    const uint32_t mn = b.Size();
    std::string sig = "KELM DSC ";
    sig.resize(12, '\0');
    b.Raw(sig);
    std::vector<TiffEntry> m;
    m.push_back(b.Inline(0x1000, 7, 4, std::string(fixture.flag1000 ? "\1\0\0\0" : "\0\0\0\0", 4)));
    if (!fixture.area1003.empty()) m.push_back(b.At(0x1003, 4, static_cast<uint32_t>(fixture.area1003.size()), 0));
    if (fixture.value200C >= 0) m.push_back(b.Long(0x200C, static_cast<uint32_t>(fixture.value200C)));
    const uint32_t ifd = b.Ifd(m);
    if (!fixture.area1003.empty()) b.SetValue(ifd, 1, b.Data32(fixture.area1003));
    const uint32_t count = b.Size() - mn;
    exif.push_back(b.At(0x927C, 7, count, mn));
  }
  const uint32_t exifIfd = b.Ifd(exif);
  const uint32_t ifd0 = b.Ifd({b.Short(0x0112, fixture.orientation), b.Long(0x8769, exifIfd)});
  b.SetFirstIfd(ifd0);
  return b.bytes;
}

inline Bytes JpegWithExif(const Bytes& jpeg, const Bytes& tiff) {
  Bytes app1 = ToBytes(std::string("Exif\0\0", 6));
  app1.insert(app1.end(), tiff.begin(), tiff.end());
  return InsertSegment(jpeg, 0xE1, app1);
}

struct MpoPicture {
  Bytes jpeg;
  uint32_t attribute;
};

// A multi-picture file: the first picture gets the "MPF" index (behind its
// APP1 when it has one), the others follow it. badOffsetEntry >= 0 makes
// that entry point past the end of the file.
inline Bytes BuildMpo(const std::vector<MpoPicture>& pictures, int badOffsetEntry = -1) {
  const uint32_t n = static_cast<uint32_t>(pictures.size());
  // The index as TIFF data: IFD0 {version, count, entries}, then an
  // attribute IFD.
  auto buildIndex = [&](const std::vector<uint32_t>& offsets) {
    TiffBuilder b(false);
    b.Header();
    std::string entries;
    for (uint32_t i = 0; i < n; ++i) {
      TiffBuilder e(false);
      e.U32(pictures[i].attribute);
      e.U32(static_cast<uint32_t>(pictures[i].jpeg.size()));
      e.U32(offsets[i]);
      e.U16(0);
      e.U16(0);
      entries.append(e.bytes.begin(), e.bytes.end());
    }
    const uint32_t data = b.Data(entries);
    const uint32_t attributes = b.Ifd({b.Long(0xB101, 1)});
    const uint32_t index =
        b.Ifd({b.Inline(0xB000, 7, 4, "0100"), b.Long(0xB001, n), b.At(0xB002, 7, 16 * n, data)}, attributes);
    b.SetFirstIfd(index);
    Bytes app2 = ToBytes(std::string("MPF\0", 4));
    app2.insert(app2.end(), b.bytes.begin(), b.bytes.end());
    return app2;
  };
  // Where the APP2 goes: after the first APP1, else after the SOI.
  const Bytes& first = pictures[0].jpeg;
  size_t at = 2;
  if (first.size() > 6 && first[2] == 0xFF && first[3] == 0xE1) at = 4 + (size_t(first[4]) << 8 | first[5]);
  std::vector<uint32_t> offsets(n, 0);
  Bytes head = InsertSegment(first, 0xE2, buildIndex(offsets), at);
  const uint32_t header = static_cast<uint32_t>(at + 8);  // FF E2, length, "MPF\0"
  uint32_t pos = static_cast<uint32_t>(head.size());
  for (uint32_t i = 1; i < n; ++i) {
    offsets[i] = pos - header;
    pos += static_cast<uint32_t>(pictures[i].jpeg.size());
  }
  if (badOffsetEntry > 0) offsets[badOffsetEntry] = pos + 1000;
  Bytes out = InsertSegment(first, 0xE2, buildIndex(offsets), at);
  for (uint32_t i = 1; i < n; ++i) out.insert(out.end(), pictures[i].jpeg.begin(), pictures[i].jpeg.end());
  return out;
}

// Transport stream packets: 188 bytes, or 192 with a 4-byte time stamp in
// front. The PMT carries the program-info descriptors given.
inline Bytes TsPacket(uint16_t pid, bool start, uint8_t control, const Bytes& payload, uint32_t packetSize,
                      uint8_t adaptationLength = 0) {
  Bytes p;
  if (packetSize == 192) p = {0, 0, 0, 0};
  p.push_back(0x47);
  p.push_back(static_cast<uint8_t>((start ? 0x40 : 0) | ((pid >> 8) & 0x1F)));
  p.push_back(static_cast<uint8_t>(pid));
  p.push_back(static_cast<uint8_t>(control << 4));
  if (control == 3) {
    p.push_back(adaptationLength);
    for (int i = 0; i < adaptationLength; ++i) p.push_back(0xFF);
  }
  p.insert(p.end(), payload.begin(), payload.end());
  p.resize(packetSize, 0xFF);
  return p;
}

inline Bytes PmtSection(const Bytes& descriptors) {
  Bytes s = {0x00 /* pointer */, 0x02, 0xB0, 0x00, 0x00, 0x01, 0xC1, 0x00, 0x00, 0xE1, 0x00};
  s.push_back(static_cast<uint8_t>(0xF0 | (descriptors.size() >> 8)));
  s.push_back(static_cast<uint8_t>(descriptors.size()));
  s.insert(s.end(), descriptors.begin(), descriptors.end());
  return s;
}

inline Bytes Registration(const std::string& id, uint8_t tag = 5, int length = -1) {
  Bytes d = {tag, static_cast<uint8_t>(length < 0 ? id.size() : length)};
  d.insert(d.end(), id.begin(), id.end());
  if (length > static_cast<int>(id.size())) d.resize(2 + length, 0);
  return d;
}

// fillerPackets null packets, then the PMT on pid, then a few more.
inline Bytes BuildTs(uint32_t packetSize, uint16_t pid, const Bytes& descriptors, uint32_t fillerPackets = 3) {
  Bytes out;
  for (uint32_t i = 0; i < fillerPackets; ++i) {
    Bytes p = TsPacket(0x1FFF, false, 1, {}, packetSize);
    out.insert(out.end(), p.begin(), p.end());
  }
  Bytes pmt = TsPacket(pid, true, 1, PmtSection(descriptors), packetSize);
  out.insert(out.end(), pmt.begin(), pmt.end());
  for (int i = 0; i < 4; ++i) {
    Bytes p = TsPacket(0x1FFF, false, 1, {}, packetSize);
    out.insert(out.end(), p.begin(), p.end());
  }
  return out;
}

// RIFF chunks.
inline void PutLe32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline Bytes Chunk(const std::string& id, const Bytes& data) {
  Bytes c(id.begin(), id.end());
  PutLe32(c, static_cast<uint32_t>(data.size()));
  c.insert(c.end(), data.begin(), data.end());
  if (data.size() % 2) c.push_back(0);
  return c;
}
inline Bytes List(const std::string& type, const Bytes& body) {
  Bytes data(type.begin(), type.end());
  data.insert(data.end(), body.begin(), body.end());
  return Chunk("LIST", data);
}
inline Bytes Riff(const std::string& form, const Bytes& body) {
  Bytes data(form.begin(), form.end());
  data.insert(data.end(), body.begin(), body.end());
  return Chunk("RIFF", data);
}
inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
inline Bytes StreamList(const std::string& type, const std::string& handler) {
  Bytes strh(type.begin(), type.end());
  strh.insert(strh.end(), handler.begin(), handler.end());
  strh.resize(56, 0);
  return List("strl", Chunk("strh", strh));
}
// An AVI header list with these streams (type, handler) and optional extra chunks.
inline Bytes BuildAvi(const std::vector<std::pair<std::string, std::string>>& streams, const Bytes& extra = {},
                      const Bytes& movi = {}) {
  Bytes hdrl = Chunk("avih", Bytes(56, 0));
  for (const auto& s : streams) {
    Bytes l = StreamList(s.first, s.second);
    hdrl.insert(hdrl.end(), l.begin(), l.end());
  }
  hdrl.insert(hdrl.end(), extra.begin(), extra.end());
  return Riff("AVI ", Cat({List("hdrl", hdrl), List("movi", movi)}));
}
