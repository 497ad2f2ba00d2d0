// Photos laid out as cameras write them, for tests: a JFIF segment, an EXIF
// segment with another maker's IFD maker note, a GPS IFD and a thumbnail,
// stray padding behind the EXIF segment, an ICC profile, XMP, a Photoshop
// segment with IPTC keywords and a thumbnail, and a comment.
#pragma once

#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>

#include <algorithm>
#include <string>
#include <vector>

#include "IccBuilder.h"
#include "JpegTestSupport.h"
#include "TiffBuilder.h"

// One entry of a maker-note IFD; data in the file's byte order.
struct MakerEntry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  std::string data;
};

// How a maker's note is laid out.
enum class MakerLayout {
  Absolute,       // offsets count from the file's TIFF header
  Relative,       // offsets count from the note's first byte
  OwnTiffHeader,  // the note holds a TIFF header its offsets count from
};

struct MakerStyle {
  const char* name;
  const char* make;
  const char* model;
  bool bigEndian;
  std::string header;  // bytes in front of the IFD (for OwnTiffHeader: up to its TIFF header)
  MakerLayout layout;
  bool trailer;  // ends with "II*" 00 and the note's own offset
  std::vector<MakerEntry> entries;
  // Sub-IFDs (type IFD entries, tags given) that lie behind the counted bytes.
  std::vector<std::pair<uint16_t, std::vector<MakerEntry>>> outsideIfds;
};

inline std::string Order16(bool big, uint16_t v) {
  return big ? std::string{char(v >> 8), char(v)} : std::string{char(v), char(v >> 8)};
}
inline std::string Order32(bool big, uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[size_t(i)] = char(v >> (big ? 24 - 8 * i : 8 * i));
  return s;
}

// An IFD whose first byte has number `at` in the numbering its offsets use,
// with its data area behind it.
inline std::string MakerIfd(const std::vector<MakerEntry>& entries, uint32_t at, bool big) {
  std::string ifd = Order16(big, static_cast<uint16_t>(entries.size()));
  std::string area;
  const uint32_t areaStart = at + 2 + 12 * static_cast<uint32_t>(entries.size()) + 4;
  for (const MakerEntry& e : entries) {
    ifd += Order16(big, e.tag) + Order16(big, e.type) + Order32(big, e.count);
    if (e.data.size() <= 4) {
      std::string field = e.data;
      field.resize(4, '\0');
      ifd += field;
    } else {
      ifd += Order32(big, areaStart + static_cast<uint32_t>(area.size()));
      area += e.data;
      if (area.size() % 2) area += '\0';
    }
  }
  return ifd + Order32(big, 0) + area;
}

// The maker note placed at notePos (from the TIFF header): its counted bytes
// and the bytes behind them that it points to.
inline void BuildMakerNote(const MakerStyle& s, uint32_t notePos, std::string* counted, std::string* behind) {
  const bool big = s.bigEndian;
  const uint32_t h = static_cast<uint32_t>(s.header.size());
  std::vector<MakerEntry> entries = s.entries;
  if (s.layout == MakerLayout::OwnTiffHeader) {
    *counted = s.header + (big ? "MM" : "II") + Order16(big, 42) + Order32(big, 8) + MakerIfd(entries, 8, big);
    behind->clear();
    return;
  }
  const uint32_t origin = s.layout == MakerLayout::Absolute ? notePos : 0;
  // IFD-type entries to the sub-IFDs behind the note: the main IFD's size
  // does not depend on their values, so lay it out once to learn it.
  for (const auto& sub : s.outsideIfds) entries.push_back({sub.first, 13, 1, std::string(4, '\0')});
  std::sort(entries.begin(), entries.end(), [](const MakerEntry& a, const MakerEntry& b) { return a.tag < b.tag; });
  uint32_t length = h + static_cast<uint32_t>(MakerIfd(entries, origin + h, big).size());
  if (s.trailer) length += 8;
  length += length & 1;
  uint32_t subAt = length;
  behind->clear();
  for (const auto& sub : s.outsideIfds) {
    for (MakerEntry& e : entries)
      if (e.tag == sub.first) e.data = Order32(big, origin + subAt);
    const std::string bytes = MakerIfd(sub.second, origin + subAt, big);
    *behind += bytes;
    subAt += static_cast<uint32_t>(bytes.size());
  }
  *counted = s.header + MakerIfd(entries, origin + h, big);
  if (s.trailer) *counted += (big ? std::string("MM\0*", 4) : std::string("II*\0", 4)) + Order32(big, notePos);
  if (counted->size() % 2) *counted += '\0';
}

// The segments from the first one that is not APPn: tables, frame, scans.
inline std::vector<uint8_t> PictureSegments(const std::vector<uint8_t>& jpeg) {
  size_t pos = 2;
  while (pos + 4 <= jpeg.size() && jpeg[pos] == 0xFF && jpeg[pos + 1] >= 0xE0 && jpeg[pos + 1] <= 0xEF)
    pos += 2 + (size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3]);
  return std::vector<uint8_t>(jpeg.begin() + static_cast<ptrdiff_t>(pos), jpeg.end());
}

// A plain JPEG of the pattern (SOI, tables, scans) with no segments of ours.
inline std::vector<uint8_t> PlainJpeg(int32_t w, int32_t h) {
  auto pattern = MakePattern(w, h);
  ZuImageIoJpeg codec(90, u"Builder");
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(pattern.get(), ZuTiffTagManagerPtr(), sink, nullptr, ZuRect(), false, false, false), ZU_OK);
  std::vector<uint8_t> out = {0xFF, 0xD8};
  const std::vector<uint8_t> rest = PictureSegments(sink.bytes);
  out.insert(out.end(), rest.begin(), rest.end());
  return out;
}

inline void AppendSegment(std::vector<uint8_t>& out, uint8_t marker, const std::string& data) {
  const size_t length = data.size() + 2;
  out.insert(out.end(), {0xFF, marker, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  out.insert(out.end(), data.begin(), data.end());
}

// IPTC record 2 data set.
inline std::string Iptc(uint8_t dataset, const std::string& value) {
  return std::string{0x1C, 0x02, char(dataset), char(value.size() >> 8), char(value.size())} + value;
}

inline std::string Resource(uint16_t id, const std::string& data) {
  std::string r = "8BIM" + Be16(id) + std::string(2, '\0') + Be32(static_cast<uint32_t>(data.size())) + data;
  if (data.size() % 2) r += '\0';
  return r;
}

// A Photoshop thumbnail resource holding jpeg (w x h).
inline std::string PhotoshopThumbnailResource(const std::vector<uint8_t>& jpeg, uint32_t w, uint32_t h) {
  const uint32_t widthBytes = (w * 24 + 31) / 32 * 4;
  const std::string data = Be32(1) + Be32(w) + Be32(h) + Be32(widthBytes) + Be32(widthBytes * h) +
                           Be32(static_cast<uint32_t>(jpeg.size())) + Be16(24) + Be16(1) +
                           std::string(jpeg.begin(), jpeg.end());
  return Resource(0x040C, data);
}

// An sRGB profile, as cameras embed: its description and colorants.
inline std::string SrgbIcc() {
  auto xyz = [](double x, double y, double z) {
    return "XYZ " + Be32(0) + Be32(uint32_t(int32_t(x * 65536))) + Be32(uint32_t(int32_t(y * 65536))) +
           Be32(uint32_t(int32_t(z * 65536)));
  };
  return MakeIcc({{"desc", DescType("sRGB IEC61966-2.1")},
                  {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
                  {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
                  {"bXYZ", xyz(0.1431, 0.0606, 0.7141)}});
}

// A photo of w x h pixels stored for orientation 6 (so w x h is the stored
// size), with every segment a camera and an editor leave.
inline std::vector<uint8_t> BuildCameraPhoto(const MakerStyle& s, int32_t w, int32_t h) {
  const bool big = s.bigEndian;
  TiffBuilder b(big);
  b.Header();
  auto ascii = [](const std::string& text) { return text + std::string(1, '\0'); };
  const uint32_t make = b.Data(ascii(s.make));
  const uint32_t model = b.Data(ascii(s.model));
  const uint32_t xres = b.Data32({72, 1});
  const uint32_t yres = b.Data32({72, 1});
  const uint32_t date = b.Data(ascii("2021:06:07 08:09:10"));
  const uint32_t original = b.Data(ascii("2021:06:07 08:09:10"));
  const uint32_t exposure = b.Data32({1, 250});
  const uint32_t fnumber = b.Data32({56, 10});
  const uint32_t latitude = b.Data32({47, 1, 30, 1, 1234, 100});
  const uint32_t longitude = b.Data32({8, 1, 15, 1, 0, 1});
  b.Align();
  const uint32_t notePos = b.Size();
  std::string counted, behind;
  BuildMakerNote(s, notePos, &counted, &behind);
  b.Raw(counted);
  b.Raw(behind);
  const uint32_t interop = b.Ifd({b.Inline(0x0001, 2, 4, std::string("R98\0", 4)), b.Inline(0x0002, 7, 4, "0100")});
  const uint32_t exif = b.Ifd(
      {b.At(0x829A, 5, 1, exposure), b.At(0x829D, 5, 1, fnumber), b.Short(0x8827, 200), b.Inline(0x9000, 7, 4, "0230"),
       b.At(0x9003, 2, 20, original), b.Inline(0x9101, 7, 4, std::string("\1\2\3\0", 4)),
       b.At(0x927C, 7, uint32_t(counted.size()), notePos), b.Inline(0xA000, 7, 4, "0100"), b.Short(0xA001, 1),
       b.Long(0xA002, uint32_t(w)), b.Long(0xA003, uint32_t(h)), b.Long(0xA005, interop)});
  const uint32_t gps = b.Ifd({b.Inline(0x0000, 1, 4, std::string("\2\3\0\0", 4)),
                              b.Inline(0x0001, 2, 2, std::string("N\0", 2)), b.At(0x0002, 5, 3, latitude),
                              b.Inline(0x0003, 2, 2, std::string("E\0", 2)), b.At(0x0004, 5, 3, longitude)});
  const std::vector<uint8_t> thumbnail = PlainJpeg(32, 24);
  const uint32_t thumbRes = b.Data32({72, 1, 72, 1});
  const uint32_t ifd1 = b.Ifd({b.Short(0x0103, 6), b.At(0x011A, 5, 1, thumbRes), b.At(0x011B, 5, 1, thumbRes + 8),
                               b.Short(0x0128, 2), b.Long(0x0201, 0), b.Long(0x0202, uint32_t(thumbnail.size()))});
  const uint32_t ifd0 =
      b.Ifd({b.At(0x010F, 2, uint32_t(std::string(s.make).size() + 1), make),
             b.At(0x0110, 2, uint32_t(std::string(s.model).size() + 1), model), b.Short(0x0112, 6),
             b.At(0x011A, 5, 1, xres), b.At(0x011B, 5, 1, yres), b.Short(0x0128, 2), b.At(0x0132, 2, 20, date),
             b.Short(0x0213, 2), b.Long(0x8769, exif), b.Long(0x8825, gps)},
            ifd1);
  b.SetFirstIfd(ifd0);
  b.Align();
  b.SetValue(ifd1, 4, b.Size());
  b.Raw(std::string(thumbnail.begin(), thumbnail.end()));

  std::vector<uint8_t> out = {0xFF, 0xD8};
  AppendSegment(out, 0xE0, std::string("JFIF\0\1\1\1\0\x48\0\x48\0\0", 14));
  AppendSegment(out, 0xE1, std::string("Exif\0\0", 6) + std::string(b.bytes.begin(), b.bytes.end()));
  out.insert(out.end(), {0x00, 0x00, 0x00, 0x00});  // padding some cameras leave
  AppendSegment(out, 0xE2, std::string("ICC_PROFILE\0\1\1", 14) + SrgbIcc());
  AppendSegment(out, 0xE1,
                std::string(kZuJpegXmpId, kZuJpegXmpIdLength) +
                    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'>"
                    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
                    "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:subject><rdf:Bag><rdf:li>harbour"
                    "</rdf:li></rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta>"
                    "<?xpacket end='w'?>");
  const std::string iptc =
      Iptc(0, std::string("\0\4", 2)) + Iptc(25, "harbour") + Iptc(25, "boats") + Iptc(120, "Evening at the harbour");
  AppendSegment(out, 0xED,
                std::string("Photoshop 3.0\0", 14) + Resource(0x0404, iptc) +
                    PhotoshopThumbnailResource(PlainJpeg(40, 30), 40, 30));
  AppendSegment(out, 0xFE, "Holiday in the hills");
  const std::vector<uint8_t> picture = PictureSegments(PlainJpeg(w, h));
  out.insert(out.end(), picture.begin(), picture.end());
  return out;
}

// Entry helpers for maker-note tables.
inline MakerEntry MakerAscii(bool big, uint16_t tag, const std::string& text) {
  (void)big;
  return {tag, 2, static_cast<uint32_t>(text.size() + 1), text + std::string(1, '\0')};
}
inline MakerEntry MakerShort(bool big, uint16_t tag, uint16_t v) { return {tag, 3, 1, Order16(big, v)}; }
inline MakerEntry MakerShorts(bool big, uint16_t tag, std::vector<uint16_t> v) {
  std::string d;
  for (uint16_t x : v) d += Order16(big, x);
  return {tag, 3, static_cast<uint32_t>(v.size()), d};
}
inline MakerEntry MakerLong(bool big, uint16_t tag, uint32_t v) { return {tag, 4, 1, Order32(big, v)}; }
inline MakerEntry MakerBytes(uint16_t tag, uint16_t type, const std::string& d) {
  return {tag, type, static_cast<uint32_t>(d.size()), d};
}

// Maker notes as five makers lay them out.
inline std::vector<MakerStyle> CameraStyles() {
  std::vector<MakerStyle> styles;
  styles.push_back({"absolute, no header, with trailer",
                    "Canon",
                    "Canon EOS 5D",
                    false,
                    "",
                    MakerLayout::Absolute,
                    true,
                    {MakerShorts(false, 0x0001, {42, 2, 0, 4, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
                     MakerAscii(false, 0x0006, "Canon EOS 5D"), MakerAscii(false, 0x0007, "Firmware 1.1.1"),
                     MakerAscii(false, 0x0009, "A. Photographer"), MakerLong(false, 0x000C, 1234567),
                     MakerLong(false, 0x0010, 0x80000213)},
                    {}});
  styles.push_back({"absolute, signature header",
                    "SONY",
                    "DSC-W55",
                    false,
                    std::string("SONY DSC \0\0\0", 12),
                    MakerLayout::Absolute,
                    false,
                    {MakerLong(false, 0x0102, 2), MakerAscii(false, 0xB020, "Standard"), MakerShort(false, 0xB040, 0),
                     MakerShort(false, 0xB041, 5)},
                    {}});
  styles.push_back({"absolute, maker header",
                    "Panasonic",
                    "DMC-FZ8",
                    false,
                    std::string("Panasonic\0\0\0", 12),
                    MakerLayout::Absolute,
                    false,
                    {MakerShort(false, 0x0001, 2), MakerBytes(0x0002, 7, "0121"),
                     MakerBytes(0x0025, 7, "F54070400001\0\0\0\0"), MakerAscii(false, 0x0051, "LUMIX G VARIO 14-42")},
                    {}});
  styles.push_back({"relative, sub-IFDs behind the counted bytes",
                    "OLYMPUS IMAGING CORP.",
                    "E-M5",
                    false,
                    std::string("OLYMPUS\0II\3\0", 12),
                    MakerLayout::Relative,
                    false,
                    {MakerBytes(0x0000, 7, "0100"), MakerAscii(false, 0x0104, "Camera firmware 1.0")},
                    {{0x2010,
                      {MakerBytes(0x0000, 7, "0100"), MakerAscii(false, 0x0101, "BHP123456"),
                       MakerBytes(0x0201, 1, std::string("\0\1\0\0\0\0", 6)), MakerAscii(false, 0x0202, "ABC987654")}},
                     {0x2020,
                      {MakerBytes(0x0000, 7, "0100"), MakerLong(false, 0x0100, 0), MakerShort(false, 0x0200, 1),
                       MakerShorts(false, 0x0202, {1, 0})}}}});
  styles.push_back({"own TIFF header, big-endian file",
                    "NIKON CORPORATION",
                    "NIKON D70",
                    true,
                    std::string("Nikon\0\2\x10\0\0", 10),
                    MakerLayout::OwnTiffHeader,
                    false,
                    {MakerBytes(0x0001, 7, "0210"), MakerShorts(true, 0x0002, {0, 200}),
                     MakerAscii(true, 0x0004, "FINE  "), MakerAscii(true, 0x0005, "AUTO        ")},
                    {}});
  return styles;
}
