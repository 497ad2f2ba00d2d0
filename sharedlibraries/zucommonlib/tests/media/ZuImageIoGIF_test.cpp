/*
 * Writes small GIF files with the test builder and checks how they are classified, decoded, scaled
 * and refused. A picture is described by its frames, its colour map and a background index, and
 * after decoding single pixels are compared with the map entry they should show. Further files are
 * cut short or have their bytes set by hand, to show that bad sizes and indices end in an error or
 * in a clipped picture. One reader object serves a whole test, so each error check has to follow
 * directly on the call it belongs to.
 */
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoGIF.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <chrono>

#include "GifBuilder.h"
#include "JpegTestSupport.h"

namespace {

class GifTest : public ::testing::Test {
 protected:
  ZuString Path(const std::string& name) { return ZuString(folder.Wide(name).c_str()); }
  // The decoder hands over a raw pointer that the caller must delete, so it is wrapped at once. A
  // failed decode gives an empty pointer, and the reason is in GetLastError.
  std::unique_ptr<ZuPixmapBase> Decode(const std::string& name) {
    return std::unique_ptr<ZuPixmapBase>(gif.Decode(Path(name), 1, nullptr, false, false, nullptr));
  }
  // Pixel (x, y) as blue, green, red.
  static std::vector<int> At(const ZuPixmapBase* p, int x, int y) {
    const uint8_t* px = PixelAt(p, x, y);
    return {px[0], px[1], px[2]};
  }
  // Uses the same blue, green, red order as At, so that the two vectors can be compared directly.
  static std::vector<int> Colour(const GifColorType& c) { return {c.Blue, c.Green, c.Red}; }
  TempFolder folder;
  ZuImageIoGIF gif;
};

TEST_F(GifTest, KindFollowsDelayAndFrameCount) {
  const auto map = Ramp(4);
  GifFrame a = SolidFrame(0, 0, 8, 8, 1), b = SolidFrame(0, 0, 8, 8, 2);
  a.delay = b.delay = 10;
  ASSERT_TRUE(WriteGif(folder.Native("anim.gif"), 8, 8, map, 0, {a, b}));
  // The single frame still has a delay of 10: a delay alone does not make an animation.
  ASSERT_TRUE(WriteGif(folder.Native("single.gif"), 8, 8, map, 0, {a}));
  a.delay = b.delay = 0;
  ASSERT_TRUE(WriteGif(folder.Native("nodelay.gif"), 8, 8, map, 0, {a, b}));
  EXPECT_EQ(gif.CheckFormat(Path("anim.gif")), FormatType_GifAnimated);
  EXPECT_EQ(gif.CheckFormat(Path("single.gif")), FormatType_Gif);
  // Two frames with delay 0 are a still picture too, so both conditions are needed.
  EXPECT_EQ(gif.CheckFormat(Path("nodelay.gif")), FormatType_Gif);
  EXPECT_EQ(gif.CheckFormat(Path("missing.gif")), FormatType_Unknown);
  EXPECT_EQ(gif.GetLastError(), ZU_E_FILE_NOT_FOUND);
  folder.Write("text.gif", "not a picture at all");
  EXPECT_EQ(ZuFormatChecker::CheckFormat(Path("text.gif")), FormatType_Unknown);
  // The animation decodes its first frame.
  auto p = Decode("anim.gif");
  ASSERT_TRUE(p);
  // The first frame is filled with index 1 and the second with index 2, so the colour shows which
  // frame was decoded.
  EXPECT_EQ(At(p.get(), 3, 3), Colour(map[1]));
}

TEST_F(GifTest, InterlacedRowsLandInPlace) {
  // GIF stores interlaced rows in four passes, from rows 0, 4, 2 and 1 in steps of 8, 8, 4 and 2.
  // Height 10 comes as 0 8, 4, 2 6, 1 3 5 7 9. Height 3 leaves the second pass empty, height 1
  // leaves only the first, and height 17 puts three rows into the first.
  for (int height : {10, 3, 1, 17}) {
    GifFrame f;
    f.width = 4;
    f.height = height;
    f.interlace = true;
    // Each row is filled with its own number, so a misplaced row shows the colour of another.
    for (int r = 0; r < height; ++r) f.rows.push_back(std::vector<GifPixelType>(4, static_cast<GifPixelType>(r)));
    const auto map = Ramp(32);
    // No row uses the background index 31, so a row left unwritten would not pass for a decoded
    // one.
    ASSERT_TRUE(WriteGif(folder.Native("i.gif"), 4, height, map, 31, {f}));
    auto p = Decode("i.gif");
    ASSERT_TRUE(p) << height;
    for (int r = 0; r < height; ++r) EXPECT_EQ(At(p.get(), 2, r), Colour(map[r])) << height << " row " << r;
  }
}

TEST_F(GifTest, PictureSitsOnTheBackground) {
  const auto map = Ramp(8);
  // The frame covers columns and rows 10 to 59 of a 100 by 100 screen. The checks below take its
  // first and last pixel and the first one outside.
  GifFrame f = SolidFrame(10, 10, 50, 50, 3);
  f.rows[5][5] = 6;  // the transparent index keeps the background
  f.transparent = 6;
  ASSERT_TRUE(WriteGif(folder.Native("a.gif"), 100, 100, map, 2, {f}));
  auto p = Decode("a.gif");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 100);
  EXPECT_EQ(p->height, 100);
  EXPECT_EQ(At(p.get(), 0, 0), Colour(map[2]));
  EXPECT_EQ(At(p.get(), 99, 99), Colour(map[2]));
  EXPECT_EQ(At(p.get(), 10, 10), Colour(map[3]));
  EXPECT_EQ(At(p.get(), 59, 59), Colour(map[3]));
  EXPECT_EQ(At(p.get(), 60, 60), Colour(map[2]));
  // Element 5, 5 of the frame lies at 10 + 5 = 15 on the screen. Being transparent, it shows the
  // background and not map entry 6.
  EXPECT_EQ(At(p.get(), 15, 15), Colour(map[2]));
  ZuSize size;
  EXPECT_EQ(gif.GetImageSize(Path("a.gif"), &size), ZU_OK);
  // The reported size is that of the logical screen, not the 50 of the frame.
  EXPECT_EQ(size.width, 100);
  // A local colour map wins over the global one.
  std::vector<GifColorType> local(4, GifColorType{200, 100, 50});
  GifFrame g = SolidFrame(0, 0, 4, 4, 1);
  g.localMap = local;
  ASSERT_TRUE(WriteGif(folder.Native("local.gif"), 4, 4, map, 0, {g}));
  p = Decode("local.gif");
  ASSERT_TRUE(p);
  EXPECT_EQ(At(p.get(), 1, 1), Colour(local[1]));
}

TEST_F(GifTest, FitAndThumbnail) {
  ASSERT_TRUE(WriteGif(folder.Native("big.gif"), 320, 320, Ramp(4), 1, {SolidFrame(0, 0, 320, 320, 2)}));
  std::unique_ptr<ZuPixmapBase> p(gif.DecodeToFit(Path("big.gif"), 160, 120, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  // The smaller of 160/320 and 120/320 sets the scale, so 320 becomes 120 on both sides and the
  // shape is kept.
  EXPECT_EQ(p->width, 120);
  EXPECT_EQ(p->height, 120);
  // There is no thumbnail for a GIF: the result is null and the error says unsupported.
  EXPECT_EQ(gif.DecodeThumbnail(Path("big.gif"), nullptr), nullptr);
  EXPECT_EQ(gif.GetLastError(), ZU_E_IMAGE_UNSUPPORTED);
}

TEST_F(GifTest, HostileFilesStayInsideTheirBuffers) {
  const auto map = Ramp(4);
  // An image reaching past the screen and indices past a 4-entry map.
  GifFrame f = SolidFrame(90, 95, 50, 20, 1);
  // Element 2 of each row falls on screen column 90 + 2 = 92, which is checked below.
  for (auto& row : f.rows) row[2] = 200;
  ASSERT_TRUE(WriteGif(folder.Native("outside.gif"), 100, 100, map, 0, {f}));
  auto p = Decode("outside.gif");
  ASSERT_TRUE(p);
  EXPECT_EQ(At(p.get(), 99, 99), Colour(map[1]));
  EXPECT_EQ(At(p.get(), 92, 96), Colour(map[0]));  // index 200: background
  // A screen over the pixel cap fails at once; so does an empty screen's
  // neighbour, a truncated file (what was read is kept).
  std::vector<uint8_t> huge = {'G', 'I', 'F', '8', '9', 'a', 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0, 0, ';'};
  WriteBytes(folder.Native("huge.gif"), huge);
  const auto start = std::chrono::steady_clock::now();
  // The header claims 65535 by 65535 pixels, over four thousand million. The time limit shows that
  // the refusal comes before any work on such a picture.
  EXPECT_EQ(Decode("huge.gif"), nullptr);
  EXPECT_EQ(gif.GetLastError(), ZU_E_OUT_OF_MEMORY);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  std::vector<uint8_t> whole = ReadBytes(folder.Native("outside.gif"));
  for (size_t n : {size_t(6), size_t(13), size_t(30), whole.size() / 2, whole.size() - 2}) {
    WriteBytes(folder.Native("cut.gif"), std::vector<uint8_t>(whole.begin(), whole.begin() + n));
    // The result may be a picture or null and is not checked; the loop only asks that every cut
    // file comes back from the decoder. Deleting null does nothing.
    delete gif.Decode(Path("cut.gif"), 1, nullptr, false, false, nullptr);
  }
  // An empty logical screen: nothing to show, but still a GIF.
  std::vector<uint8_t> empty = huge;
  // Bytes 6 and 7 are the width and 8 and 9 the height, low byte first, so the screen becomes 16
  // by 0.
  empty[6] = 16;
  empty[7] = 0;
  empty[8] = empty[9] = 0;
  WriteBytes(folder.Native("empty.gif"), empty);
  EXPECT_EQ(Decode("empty.gif"), nullptr);
  EXPECT_EQ(gif.GetLastError(), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(gif.CheckFormat(Path("empty.gif")), FormatType_Gif);
  // A graphic control block shorter than its four bytes is ignored.
  std::vector<uint8_t> shortGce = {'G', 'I', 'F', '8', '9', 'a',  2,    0,    2,    0,    0x80, 0,  0, 0,
                                   0,   0,   255, 255, 255, 0x21, 0xF9, 0x01, 0x01, 0x00, 0x2C, 0,  0, 0,
                                   0,   2,   0,   2,   0,   0,    2,    2,    0x44, 0x01, 0x00, ';'};
  WriteBytes(folder.Native("shortgce.gif"), shortGce);
  p = Decode("shortgce.gif");
  // The picture behind the short block must still be decoded.
  ASSERT_TRUE(p);
  EXPECT_EQ(gif.CheckFormat(Path("shortgce.gif")), FormatType_Gif);
}

}  // namespace
