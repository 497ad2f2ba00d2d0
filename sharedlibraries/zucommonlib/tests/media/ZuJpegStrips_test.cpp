// Large pictures are encoded in strips joined by restart markers: they must
// decode to exactly the pixels of one compressor over the whole picture.
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>

#include "JpegTestSupport.h"

namespace {

std::vector<uint8_t> OneCompressor(const ZuPixmapBase* p, int quality) {
  ZuVectorByteSink sink;
  ZuJpegCompressor jc(sink);
  jc.SetPictureDefaults(static_cast<uint32_t>(p->width), static_cast<uint32_t>(p->height), quality);
  jpeg_start_compress(&jc.cinfo, TRUE);
  for (int32_t y = 0; y < p->height; ++y) {
    JSAMPROW row = p->bits + int64_t(y) * p->GetPlane(0)->GetStride();
    jpeg_write_scanlines(&jc.cinfo, &row, 1);
  }
  jpeg_finish_compress(&jc.cinfo);
  return sink.bytes;
}

std::unique_ptr<ZuPixmapBase> DecodeBytes(const std::vector<uint8_t>& jpeg) {
  ZuMemoryByteSource in(static_cast<const void*>(jpeg.data()), jpeg.size());
  ZuImageIoJpeg codec;
  return std::unique_ptr<ZuPixmapBase>(codec.Decode(in, 0, 1, nullptr, false, false, nullptr));
}

// Whether the headers in front of the first scan set a restart interval.
bool HasRestartInterval(const std::vector<uint8_t>& j) {
  size_t pos = 2;
  while (pos + 4 <= j.size() && j[pos] == 0xFF && j[pos + 1] != 0xDA) {
    if (j[pos + 1] == 0xDD) return true;
    pos += 2 + (size_t(j[pos + 2]) << 8 | j[pos + 3]);
  }
  return false;
}

TEST(ZuJpegStrips, DecodeToThePixelsOfOneCompressor) {
  struct Case {
    int32_t w, h;
    bool strips;
  };
  // Odd sizes, heights that are no multiple of the MCU or of the strip
  // count, and pictures too small to be split.
  for (const Case c : {Case{4001, 3001, true}, Case{2050, 1031, true}, Case{1448, 1449, true}, Case{1000, 600, false},
                       Case{17, 9, false}, Case{1, 1, false}}) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto pattern = MakePattern(c.w, c.h);
    ZuImageIoJpeg codec(90, u"Ravelin test");
    ZuVectorByteSink sink;
    ASSERT_EQ(codec.Write(pattern.get(), ZuTiffTagManagerPtr(), sink, nullptr, ZuRect(), false, true, false), ZU_OK);
    EXPECT_EQ(HasRestartInterval(sink.bytes), c.strips);
    auto ours = DecodeBytes(sink.bytes);
    auto reference = DecodeBytes(OneCompressor(pattern.get(), 90));
    ASSERT_NE(ours, nullptr);
    ASSERT_NE(reference, nullptr);
    ASSERT_EQ(ours->width, c.w);
    ASSERT_EQ(ours->height, c.h);
    int64_t differing = 0;
    for (int32_t y = 0; y < c.h; ++y)
      differing += std::memcmp(PixelAt(ours.get(), 0, y), PixelAt(reference.get(), 0, y), 3 * size_t(c.w)) != 0;
    EXPECT_EQ(differing, 0) << "rows differ";
  }
}

TEST(ZuJpegStrips, CancelStopsEveryStrip) {
  struct Cancel : IZuImageIoProgressObserver {
    uint32_t OnProgress(uint32_t percent) override { return percent >= 20; }
  } cancel;
  auto pattern = MakePattern(2400, 1600);
  ZuImageIoJpeg codec(90, u"Ravelin test");
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(pattern.get(), ZuTiffTagManagerPtr(), sink, &cancel, ZuRect(), false, true, false),
            ZU_E_IMAGE_CANCELLED);
}

}  // namespace
