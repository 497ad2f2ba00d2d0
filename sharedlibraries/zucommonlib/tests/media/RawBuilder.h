// TIFF-structured raw files for tests: IFD0 with the size, model, software
// and orientation, an optional SubIFD, an Exif IFD with a maker note behind
// its signature, and an embedded JPEG preview located from IFD0 or IFD1.
#pragma once

#include <string>
#include <vector>

#include "TiffBuilder.h"

struct RawFixture {
  uint32_t width = 0, height = 0;  // 0: no tag
  std::string model, software, dateOriginal;
  uint16_t orientation = 0;  // 0: no tag
  std::vector<uint8_t> preview;
  bool previewInIfd1 = false;
  // When not negative, this is written as the preview length instead of the real size, so that the
  // tag can disagree with the data.
  int64_t previewLengthOverride = -1;
  uint32_t subWidth = 0, subHeight = 0;  // 0: no SubIFD
  std::vector<uint8_t> classB000;
  int32_t quirkB001 = -1;
  std::vector<uint32_t> sizeB02B;
  bool gps = false;
};

// Blocks are written leaves first, since an entry needs the offset of what it points to: data,
// maker note, Exif and IFD1 precede IFD0, and the header is patched last.
inline std::vector<uint8_t> BuildRaw(const RawFixture& s) {
  TiffBuilder b(false);
  b.Header();
  auto ascii = [&](uint16_t tag, const std::string& text) {
    return b.At(tag, 2, static_cast<uint32_t>(text.size() + 1), b.Data(text + std::string(1, '\0')));
  };
  std::vector<TiffEntry> maker;
  if (!s.classB000.empty()) {
    std::string bytes(s.classB000.begin(), s.classB000.end());
    maker.push_back(b.Inline(0xB000, 1, static_cast<uint32_t>(bytes.size()), bytes));
  }
  if (s.quirkB001 >= 0) maker.push_back(b.Short(0xB001, static_cast<uint16_t>(s.quirkB001)));
  if (!s.sizeB02B.empty())
    maker.push_back(b.At(0xB02B, 4, static_cast<uint32_t>(s.sizeB02B.size()), b.Data32(s.sizeB02B)));
  std::vector<TiffEntry> exif;
  if (!s.dateOriginal.empty()) exif.push_back(ascii(0x9003, s.dateOriginal));
  if (!maker.empty()) {
    // mn must be the signature's own offset. The twelve signature bytes keep the position even, so
    // Ifd adds no padding and the directory starts at mn + 12.
    b.Align();
    const uint32_t mn = b.Size();
    std::string sig = "KELM DSC ";
    sig.resize(12, '\0');
    b.Raw(sig);
    b.Ifd(maker);
    // The length covers signature and directory, 12 + 2 + 12 + 4 = 30 bytes for one entry; values
    // kept outside the entries were stored before mn.
    exif.push_back(b.At(0x927C, 7, b.Size() - mn, mn));
  }
  // Zero can stand for no preview, as the header already fills the first eight bytes.
  const uint32_t previewPos = s.preview.empty() ? 0 : b.Data(std::string(s.preview.begin(), s.preview.end()));
  const uint32_t previewLength = s.previewLengthOverride >= 0 ? static_cast<uint32_t>(s.previewLengthOverride)
                                                              : static_cast<uint32_t>(s.preview.size());
  std::vector<TiffEntry> ifd0;
  if (s.width) ifd0.push_back(b.Long(0x0100, s.width));
  if (s.height) ifd0.push_back(b.Long(0x0101, s.height));
  if (!s.model.empty()) ifd0.push_back(ascii(0x0110, s.model));
  if (s.orientation) ifd0.push_back(b.Short(0x0112, s.orientation));
  if (!s.software.empty()) ifd0.push_back(ascii(0x0131, s.software));
  if (s.subWidth) {
    const uint32_t sub = b.Ifd({b.Long(0x0100, s.subWidth), b.Long(0x0101, s.subHeight)});
    ifd0.push_back(b.Long(0x014A, sub));
  }
  if (previewPos && !s.previewInIfd1) {
    ifd0.push_back(b.Long(0x0201, previewPos));
    ifd0.push_back(b.Long(0x0202, previewLength));
  }
  if (!exif.empty()) ifd0.push_back(b.Long(0x8769, b.Ifd(exif)));
  if (s.gps) {
    // Three rationals, 35/1, 30/1 and 0/1: 35 degrees 30 minutes.
    const uint32_t latitude = b.Data32({35, 1, 30, 1, 0, 1});
    // The explicit string lengths keep the NUL bytes, which would otherwise end the text early.
    ifd0.push_back(
        b.Long(0x8825, b.Ifd({b.Inline(0x0000, 1, 4, std::string("\2\2\0\0", 4)),
                              b.Inline(0x0001, 2, 2, std::string("N\0", 2)), b.At(0x0002, 5, 3, latitude)})));
  }
  uint32_t ifd1 = 0;
  if (previewPos && s.previewInIfd1) ifd1 = b.Ifd({b.Long(0x0201, previewPos), b.Long(0x0202, previewLength)});
  // TIFF wants ascending tags; the pushes above already keep that order, and the sort holds it
  // when one is added elsewhere.
  std::sort(ifd0.begin(), ifd0.end(), [](const TiffEntry& a, const TiffEntry& c) { return a.tag < c.tag; });
  b.SetFirstIfd(b.Ifd(ifd0, ifd1));
  return b.bytes;
}
