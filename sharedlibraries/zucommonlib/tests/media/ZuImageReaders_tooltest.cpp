// TIFF and GIF pixels against ImageMagick's decode of the same files (made
// by ImageMagick and libtiff's own tools).
#include <ZuImageIoGIF.h>
#include <ZuImageIoQLT.h>
#include <ZuImageIoTiff.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include "JpegTestSupport.h"
#include "RawBuilder.h"

namespace {

// Compares our readers with ImageMagick on files derived from one generated picture. SetUp makes
// src.png, a test converts it into the variants it needs, and Compare decodes a variant both ways
// and returns the largest sample difference for the test to hold against its tolerance.
class ReaderTools : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp also keeps the test body from running, so the tests can rely on convert
    // being there.
    if (!HaveTool("convert")) GTEST_SKIP() << "ImageMagick is not installed";
    // The fixed seed gives the same picture on every run. Rows of 97 pixels take 291 bytes, not a
    // multiple of 4, so mistakes with padded rows show up.
    ASSERT_EQ(Shell("convert -size 97x61 -seed 7 plasma: " + folder.Native("src.png")), 0);
  }
  static int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }
  // Largest sample difference between our decode and ImageMagick's.
  int Compare(ZuImageIo& reader, const std::string& name, const std::string& frame = "") {
    const std::string file = folder.Native(name);
    std::unique_ptr<ZuPixmapBase> p(
        reader.Decode(ZuString(folder.Wide(name).c_str()), 1, nullptr, false, false, nullptr));
    if (!p) {
      ADD_FAILURE() << name << ": no picture, error " << std::hex << reader.GetLastError();
      // 999 is above 255, the largest possible difference of 8-bit samples, so it exceeds every
      // tolerance although ADD_FAILURE lets the test go on.
      return 999;
    }
    const std::string ppm = folder.Native(name + ".ppm");
    // TrueColor at depth 8 gives three samples per pixel for grey and palette files too, in line
    // with the reader's output. The frame suffix, such as [0], picks one picture of an animation.
    EXPECT_EQ(Shell("convert '" + file + frame + "' -depth 8 -type TrueColor ppm:" + ppm), 0) << name;
    int32_t w = 0, h = 0;
    std::vector<uint8_t> bgr;
    // The sizes are checked first because the difference is meaningful only between pictures of
    // equal size.
    if (!ReadPpm(ReadBytes(ppm), &w, &h, &bgr) || w != p->width || h != p->height) {
      ADD_FAILURE() << name << ": reference " << w << "x" << h << ", ours " << p->width << "x" << p->height;
      return 999;
    }
    return MaxDifference(p.get(), bgr);
  }
  TempFolder folder;
};

TEST_F(ReaderTools, TiffVariantsMatchImageMagick) {
  const std::string src = folder.Native("src.png");
  struct Case {
    const char* name;
    std::string make;
    int tolerance;  // 16-bit samples and colour maps round differently; so may JPEG colour conversion
  } cases[] = {
      {"rgb8-lzw.tif", "convert " + src + " -depth 8 -compress LZW", 0},
      {"rgb8-zip.tif", "convert " + src + " -depth 8 -compress Zip", 0},
      {"rgb16.tif", "convert " + src + " -depth 16 -compress None", 1},
      {"palette.tif", "convert " + src + " -colors 64 -type Palette -compress LZW", 1},  // 16-bit colour map
      {"grey.tif", "convert " + src + " -colorspace Gray -type Grayscale -depth 8", 0},
      {"grey16.tif", "convert " + src + " -colorspace Gray -type Grayscale -depth 16", 1},
      {"jpeg.tif", "convert " + src + " -compress JPEG -quality 90", 3},
      {"msb.tif", "convert " + src + " -depth 8 -endian MSB", 0},
  };
  ZuImageIoTiff tiff;
  for (const Case& c : cases) {
    ASSERT_EQ(Shell(c.make + " " + folder.Native(c.name)), 0) << c.name;
    EXPECT_LE(Compare(tiff, c.name), c.tolerance) << c.name;
  }
  if (HaveTool("tiffcp")) {
    // Reuses rgb8-lzw.tif from the loop above. Neither side is a multiple of 32 (97 = 3 * 32 + 1,
    // 61 = 32 + 29), so the right and bottom tiles are only partly used.
    ASSERT_EQ(Shell("tiffcp -t -w 32 -l 32 -c lzw " + folder.Native("rgb8-lzw.tif") + " " + folder.Native("tiled.tif")),
              0);
    EXPECT_EQ(Compare(tiff, "tiled.tif"), 0);
    ASSERT_EQ(Shell("tiffcp -c jpeg:90 -r 16 " + folder.Native("rgb8-lzw.tif") + " " + folder.Native("cp-jpeg.tif")),
              0);
    EXPECT_LE(Compare(tiff, "cp-jpeg.tif"), 3);
  }
}

TEST_F(ReaderTools, GifVariantsMatchImageMagick) {
  const std::string src = folder.Native("src.png");
  // The second animation frame is the first one upside down, so decoding the wrong frame could not
  // pass the exact comparison.
  ASSERT_EQ(Shell("convert " + src + " -flip " + folder.Native("src2.png")), 0);
  ZuImageIoGIF gif;
  ASSERT_EQ(Shell("convert " + src + " " + folder.Native("plain.gif")), 0);
  EXPECT_EQ(Compare(gif, "plain.gif"), 0);
  ASSERT_EQ(Shell("convert " + src + " -interlace GIF " + folder.Native("interlaced.gif")), 0);
  EXPECT_EQ(Compare(gif, "interlaced.gif"), 0);
  ASSERT_EQ(Shell("convert -delay 10 " + src + " " + folder.Native("src2.png") + " " + folder.Native("anim.gif")), 0);
  EXPECT_EQ(Compare(gif, "anim.gif", "[0]"), 0);
  EXPECT_EQ(gif.CheckFormat(ZuString(folder.Wide("anim.gif").c_str())), FormatType_GifAnimated);
}

// The raw readers show the embedded preview: compared with ImageMagick's
// decode of the same JPEG bytes.
TEST_F(ReaderTools, RawPreviewMatchesImageMagick) {
  ASSERT_EQ(Shell("convert " + folder.Native("src.png") + " -quality 92 " + folder.Native("preview.jpg")), 0);
  RawFixture fixture;
  // The claimed 3000 x 2000 has nothing to do with the 97 x 61 preview, so the size checks below
  // also show that the preview was decoded.
  fixture.width = 3000;
  fixture.height = 2000;
  fixture.model = "TRQ-B515";
  fixture.preview = ReadBytes(folder.Native("preview.jpg"));
  WriteBytes(folder.Native("a.qlt"), BuildRaw(fixture));
  // The second file keeps the same preview but refers to it through IFD1, so both ways of finding
  // it are compared with one reference.
  fixture.previewInIfd1 = true;
  fixture.software = "TRQM-K220 v1";
  WriteBytes(folder.Native("a.dnv"), BuildRaw(fixture));
  for (const char* name : {"a.qlt", "a.dnv"}) {
    ZuImageIoQLT raw;
    std::unique_ptr<ZuPixmapBase> p(raw.Decode(ZuString(folder.Wide(name).c_str()), 1, nullptr, false, false, nullptr));
    ASSERT_TRUE(p) << name;
    ASSERT_EQ(Shell("convert " + folder.Native("preview.jpg") + " ppm:" + folder.Native("preview.ppm")), 0);
    int32_t w = 0, h = 0;
    std::vector<uint8_t> bgr;
    ASSERT_TRUE(ReadPpm(ReadBytes(folder.Native("preview.ppm")), &w, &h, &bgr));
    ASSERT_EQ(w, p->width);
    ASSERT_EQ(h, p->height);
    // Both decode with libjpeg; the inverse DCT and upsampling settings may differ by rounding.
    EXPECT_LE(MaxDifference(p.get(), bgr), 2) << name;
  }
}

}  // namespace
