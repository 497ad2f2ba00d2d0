/*
 * Checks ZuImageIoTiff on ordinary pictures written by libtiff and on files put together tag by
 * tag with TiffBuilder, where sizes can be false or a maker note present. Pixel values follow from
 * their position, so a decoded sample can be checked without a reference picture. A test writes
 * its file, decodes or edits it through the shared reader, and asks GetLastError before the next
 * call replaces the code. The maker note test depends on its order: the first write makes the file
 * grow, and the second needs the tag which that one added.
 */
#include <ZuImageIoTiff.h>
#include <ZuTiffTagIFD.h>

#include <gtest/gtest.h>
#include <temp_folder.h>
#include <tiffio.h>

#include <chrono>

#include "JpegTestSupport.h"
#include "TiffBuilder.h"

namespace {

// An RGB TIFF whose pixel (x, y) is (x, y, x + y) modulo 256.
bool WriteRgbTiff(const std::string& path, uint32_t w, uint32_t h, uint16_t orientation = 1,
                  uint16_t compression = COMPRESSION_NONE) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) return false;
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // With 16 rows to a strip, a 30-row picture takes two strips and a 600-row one 38, so decoding
  // has to join strips.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint8_t> row(3 * w);
  bool ok = true;
  for (uint32_t y = 0; y < h && ok; ++y) {
    for (uint32_t x = 0; x < w; ++x) {
      row[3 * x] = static_cast<uint8_t>(x);
      row[3 * x + 1] = static_cast<uint8_t>(y);
      row[3 * x + 2] = static_cast<uint8_t>(x + y);
    }
    ok = TIFFWriteScanline(tif, row.data(), y, 0) >= 0;
  }
  // Closing also writes the directory, so the file cannot be read back before this, and it must
  // happen after a failed row too.
  TIFFClose(tif);
  return ok;
}

class TiffTest : public ::testing::Test {
 protected:
  ZuString Path(const std::string& name) { return ZuString(folder.Wide(name).c_str()); }
  // Takes ownership of the raw pointer that the reader returns; a failed decode stays null, and
  // its code is left in tiff.
  std::unique_ptr<ZuPixmapBase> Decode(const std::string& name, uint32_t scale = 1,
                                       IZuImageIoProgressObserver* observer = nullptr, uint32_t* turns = nullptr,
                                       bool apply = false) {
    return std::unique_ptr<ZuPixmapBase>(tiff.Decode(Path(name), scale, observer, false, apply, turns));
  }
  TempFolder folder;
  ZuImageIoTiff tiff;
};

TEST_F(TiffTest, PixelsRowsAndChannels) {
  ASSERT_TRUE(WriteRgbTiff(folder.Native("a.tif"), 40, 30));
  auto p = Decode("a.tif");
  ASSERT_TRUE(p);
  ASSERT_EQ(p->width, 40);
  ASSERT_EQ(p->height, 30);
  // Row 29 lies in the second strip. The file stores red first, while the pixmap holds blue,
  // green, red. The largest sum, 39 + 29 = 68, is far below 256, so no sample wraps here.
  for (int y : {0, 7, 29})
    for (int x : {0, 13, 39}) {
      const uint8_t* px = PixelAt(p.get(), x, y);
      EXPECT_EQ(px[2], x) << x << "," << y;  // red
      EXPECT_EQ(px[1], y);
      EXPECT_EQ(px[0], x + y);  // blue
    }
  ZuSize size;
  EXPECT_EQ(tiff.GetImageSize(Path("a.tif"), &size), ZU_OK);
  EXPECT_EQ(size.width, 40);
  EXPECT_EQ(size.height, 30);
}

TEST_F(TiffTest, ScalesAndTheirLimits) {
  ASSERT_TRUE(WriteRgbTiff(folder.Native("big.tif"), 1000, 750, 1, COMPRESSION_LZW));
  // The two sides round differently. The height counts a partial last row: 750 / 4 = 187.5 gives
  // 188, and 750 / 32 = 23.4 gives 24. The width drops the remainder: 1000 / 32 = 31.25 gives 31.
  auto p = Decode("big.tif", 4);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 250);
  EXPECT_EQ(p->height, 188);
  EXPECT_EQ(Decode("big.tif", 3), nullptr);
  EXPECT_EQ(tiff.GetLastError(), ZU_E_IMAGE_BAD_PARAM);
  EXPECT_EQ(Decode("big.tif", 0), nullptr);
  p = Decode("big.tif", 32);
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 31);
  EXPECT_EQ(p->height, 24);
}

TEST_F(TiffTest, OrientationSixTurnsAsEight) {
  ASSERT_TRUE(WriteRgbTiff(folder.Native("o6.tif"), 40, 30, 6));
  // No decode reports 99 quarter turns, so a value still at 99 shows that the reader did not write
  // it. Orientation 6 gives 1 here, the count that ZuOrientationToQuarterTurns returns for 8; for
  // 6 that helper returns 3.
  uint32_t turns = 99;
  auto p = Decode("o6.tif", 1, nullptr, &turns, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(turns, 1u);
  EXPECT_EQ(p->width, 30);
  EXPECT_EQ(p->height, 40);
  ZuSize size;
  EXPECT_EQ(tiff.GetImageSize(Path("o6.tif"), &size), ZU_OK);
  EXPECT_EQ(size.width, 30);
  ASSERT_TRUE(WriteRgbTiff(folder.Native("o3.tif"), 40, 30, 3));
  turns = 99;
  p = Decode("o3.tif", 1, nullptr, &turns, true);
  ASSERT_TRUE(p);
  EXPECT_EQ(turns, 99u);  // not reported
}

// Records the percentages and asks for a stop by returning nonzero. The default stopAt of 1000
// lies above any percentage, so a plain Recorder never cancels.
struct Recorder : IZuImageIoProgressObserver {
  uint32_t OnProgress(uint32_t percent) override {
    seen.push_back(percent);
    return percent >= stopAt ? 1 : 0;
  }
  std::vector<uint32_t> seen;
  uint32_t stopAt = 1000;
};

TEST_F(TiffTest, ProgressAndCancel) {
  ASSERT_TRUE(WriteRgbTiff(folder.Native("tall.tif"), 8, 600));
  Recorder recorder;
  ASSERT_TRUE(Decode("tall.tif", 1, &recorder));
  // The values fit a report every 256 rows, rounded down: 256 of 600 rows is 42 percent and 512 is
  // 85, with 0 and 100 at the ends.
  EXPECT_EQ(recorder.seen, (std::vector<uint32_t>{0, 42, 85, 100}));
  Recorder stopper;
  // 40 lies between the first two reports, so 0 passes and 42 cancels.
  stopper.stopAt = 40;
  EXPECT_EQ(Decode("tall.tif", 1, &stopper), nullptr);
  EXPECT_EQ(tiff.GetLastError(), ZU_E_IMAGE_CANCELLED);
}

// A hand-built TIFF: one strip, the given tags.
std::vector<uint8_t> HandTiff(uint32_t w, uint32_t h, uint16_t compression, uint32_t stripBytes = 16) {
  // Width and height are only claimed. The strip holds stripBytes bytes whatever they say, so a
  // file of a few hundred bytes can announce a gigantic picture.
  TiffBuilder b(false);
  b.Header();
  const uint32_t strip = b.Data(std::string(stripBytes, '\x40'));
  // Three 16-bit values take 6 bytes and do not fit the 4-byte value field of a TIFF entry, so
  // they are stored apart and referred to by offset.
  const uint32_t bits = b.Data16({8, 8, 8});
  const uint32_t ifd =
      b.Ifd({b.Long(256, w), b.Long(257, h), b.At(258, 3, 3, bits), b.Short(259, compression), b.Short(262, 2),
             b.Long(273, strip), b.Short(277, 3), b.Long(278, h), b.Long(279, stripBytes)});
  b.SetFirstIfd(ifd);
  return b.bytes;
}

TEST_F(TiffTest, HostileFilesFailFastWithACode) {
  // 65536 x 65536 is 2^32 pixels, which a 32-bit product would turn into 0. The 64 x 64 picture
  // needs 12288 bytes but has 16, so its result is left open. The text file ends before the offset
  // of the first IFD is complete.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    ZuResult code;
    bool anyResult = false;  // only: no crash, no wait
  } cases[] = {
      {"ojpeg.tif", HandTiff(16, 16, 6), ZU_E_IMAGE_COLOR},
      {"huge.tif", HandTiff(65536, 65536, 1), ZU_E_OUT_OF_MEMORY},
      {"wide.tif", HandTiff(0xFFFFFFFF, 1, 1), ZU_E_OUT_OF_MEMORY},
      {"zero.tif", HandTiff(0, 16, 1), ZU_E_IMAGE_DECODER},
      {"short.tif", HandTiff(64, 64, 1), ZU_OK, true},
      {"text.tif", {'I', 'I', '*', 0, 'x'}, ZU_E_IMAGE_DECODER},
      {"empty.tif", {}, ZU_E_IMAGE_DECODER},
  };
  for (const Case& c : cases) {
    WriteBytes(folder.Native(c.name), c.bytes);
    const auto start = std::chrono::steady_clock::now();
    auto p = Decode(c.name);
    // The time limit covers the result-free case too: a claimed size must not cost work in
    // proportion to it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1)) << c.name;
    if (!c.anyResult) {
      EXPECT_EQ(p, nullptr) << c.name;
      EXPECT_EQ(tiff.GetLastError(), c.code) << c.name;
    }
  }
}

// A 4 x 2 grey TIFF with an Exif IFD and a maker note behind its signature.
std::vector<uint8_t> TiffWithMakerNote(bool bigEndian, bool with2002) {
  TiffBuilder b(bigEndian);
  b.Header();
  const uint32_t strip = b.Data("\x10\x20\x30\x40\x50\x60\x70\x80");
  b.Align();
  // The maker note starts at its signature, not at the IFD behind it, so the count below covers
  // both.
  const uint32_t mn = b.Size();
  std::string sig = "KELM DSC ";
  sig.resize(12, '\0');
  b.Raw(sig);
  std::vector<TiffEntry> maker = {b.Long(0x200C, 3)};
  if (with2002) maker.push_back(b.Long(0x2002, 1));
  b.Ifd(maker);
  // The count is taken while the argument is built, before Ifd appends the Exif IFD, so it ends
  // exactly behind the maker note's IFD.
  const uint32_t exif = b.Ifd({b.At(0x927C, 7, b.Size() - mn, mn)});
  b.SetFirstIfd(b.Ifd({b.Long(256, 4), b.Long(257, 2), b.Short(258, 8), b.Short(259, 1), b.Short(262, 1),
                       b.Long(273, strip), b.Short(277, 1), b.Long(278, 2), b.Long(279, 8), b.Long(0x8769, exif)}));
  if (b.Size() % 2 == 0) b.Raw("x");  // an odd file length
  return b.bytes;
}

TEST_F(TiffTest, MakerNoteValueInPlaceOrAppended) {
  for (bool big : {false, true}) {
    const std::vector<uint8_t> original = TiffWithMakerNote(big, false);
    WriteBytes(folder.Native("m.tif"), original);
    ASSERT_EQ(tiff.WriteMakerNoteTag2002(Path("m.tif"), 0xABCDEF), ZU_OK) << big;
    const std::vector<uint8_t> grown = ReadBytes(folder.Native("m.tif"));
    ASSERT_GT(grown.size(), original.size());
    TiffBuilder reader(big);
    reader.bytes = grown;
    // Bytes 4 to 7 of the header hold the offset of the first IFD. TIFF wants an IFD on an even
    // offset, so the odd original length is followed by one filler byte before the new tree.
    const uint32_t first = reader.Get32(4);
    EXPECT_EQ(first, original.size() + 1) << "the tree starts at the even end";
    ZuTiffTagManagerPtr tags = tiff.GetTiffTagManagerByPathname(Path("m.tif"));
    ASSERT_TRUE(tags);
    ASSERT_TRUE(tags->GetMakerNoteIFD());
    EXPECT_EQ(tags->GetMakerNoteIFD()->GetLong(0x2002, false, 0), 0xABCDEFu);
    EXPECT_EQ(tags->GetMakerNoteValue200C(), 3u);
    auto p = Decode("m.tif");  // the strips are still found
    ASSERT_TRUE(p);
    // The rows are 4 bytes wide, so pixel (1, 1) is byte 1 * 4 + 1 = 5 of the strip, which is
    // 0x60.
    EXPECT_EQ(PixelAt(p.get(), 1, 1)[0], 0x60);
    // Now the tag is there: the value changes in place.
    ASSERT_EQ(tiff.WriteMakerNoteTag2002(Path("m.tif"), 7), ZU_OK);
    EXPECT_EQ(ReadBytes(folder.Native("m.tif")).size(), grown.size());
    tags = tiff.GetTiffTagManagerByPathname(Path("m.tif"));
    EXPECT_EQ(tags->GetMakerNoteIFD()->GetLong(0x2002, false, 0), 7u);
  }
  EXPECT_EQ(tiff.WriteMakerNoteTag2002(Path("missing.tif"), 1), ZU_E_FILE_NOT_FOUND);
  EXPECT_FALSE(folder.Exists("missing.tif"));
  ASSERT_TRUE(WriteRgbTiff(folder.Native("nomaker.tif"), 4, 4));
  // A file without a maker note is refused; the edit does not create one.
  EXPECT_EQ(tiff.WriteMakerNoteTag2002(Path("nomaker.tif"), 1), ZU_E_IMAGE_NOT_FOUND);
}

}  // namespace
