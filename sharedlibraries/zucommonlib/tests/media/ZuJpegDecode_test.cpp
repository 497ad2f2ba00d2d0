// Reading camera photos: stray bytes between segments, the embedded
// thumbnails, reduced sizes, and EXIF whose data lie outside its segment.
#include <ZuImageIoJpeg.h>
#include <ZuTiffTagIFD.h>

#include "CameraPhotoBuilder.h"

namespace {

MakerStyle PlainStyle() {
  return {"plain",
          "Kelm",
          "Test camera",
          false,
          "",
          MakerLayout::Absolute,
          false,
          {MakerShort(false, 0x0001, 1), MakerAscii(false, 0x0002, "maker text")},
          {}};
}

// The photo without the segment that has the marker (the first one).
std::vector<uint8_t> WithoutSegment(const std::vector<uint8_t>& jpeg, uint8_t marker) {
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    if (jpeg[pos] != 0xFF) {
      ++pos;  // padding
      continue;
    }
    const size_t length = size_t(jpeg[pos + 2]) << 8 | jpeg[pos + 3];
    if (jpeg[pos + 1] == marker) {
      std::vector<uint8_t> out(jpeg.begin(), jpeg.begin() + static_cast<ptrdiff_t>(pos));
      out.insert(out.end(), jpeg.begin() + static_cast<ptrdiff_t>(pos + 2 + length), jpeg.end());
      return out;
    }
    pos += 2 + length;
  }
  return jpeg;
}

TEST(ZuJpegDecode, StrayBytesBetweenSegmentsAreSteppedOver) {
  // The camera photo has four zero bytes behind its EXIF segment.
  std::vector<uint8_t> photo = BuildCameraPhoto(PlainStyle(), 64, 48);
  std::vector<uint8_t> longer = photo;
  const size_t padAt = std::string(photo.begin(), photo.end()).find(std::string("\0\0\0\0\xFF\xE2", 6));
  ASSERT_NE(padAt, std::string::npos);
  longer.insert(longer.begin() + static_cast<ptrdiff_t>(padAt), 300, 0xA5);  // more, and not zero
  for (std::vector<uint8_t>* bytes : {&photo, &longer}) {
    ZuMemoryByteSource in(static_cast<const void*>(bytes->data()), bytes->size());
    ZuImageIoJpeg codec;
    ZuSize size;
    ASSERT_EQ(codec.GetImageSize(in, 0, &size), ZU_OK);
    EXPECT_EQ(size.width, 48);  // orientation 6: shown upright
    EXPECT_EQ(size.height, 64);
    std::unique_ptr<ZuPixmapBase> p(codec.Decode(in, 0, 1, nullptr, true, true, nullptr));
    ASSERT_NE(p, nullptr) << std::hex << codec.GetLastError();
    EXPECT_EQ(p->width, 48);
    ZuTiffTagManagerPtr tags = codec.GetTiffTagManager(in, 0);
    ASSERT_NE(tags.Get(), nullptr);
    // The segments behind the padding are found too.
    EXPECT_TRUE(tags->GetIFD(0)->HasTag(0x8773, false));
    EXPECT_GT(tags->xmp.GetSize(), 0);
  }
  // A file that ends inside the padding, or whose padding never reaches a
  // marker, is still refused.
  std::vector<uint8_t> cut(photo.begin(), photo.begin() + static_cast<ptrdiff_t>(padAt + 2));
  std::vector<uint8_t> garbled(photo.begin(), photo.begin() + static_cast<ptrdiff_t>(padAt));
  garbled.insert(garbled.end(), 5000, 0x11);
  for (std::vector<uint8_t>* bytes : {&cut, &garbled}) {
    ZuMemoryByteSource in(static_cast<const void*>(bytes->data()), bytes->size());
    ZuImageIoJpeg codec;
    ZuSize size;
    EXPECT_NE(codec.GetImageSize(in, 0, &size), ZU_OK);
    EXPECT_EQ(codec.Decode(in, 0, 1, nullptr, false, false, nullptr), nullptr);
    EXPECT_NE(codec.GetLastError(), ZU_OK);
  }
}

TEST(ZuJpegDecode, ThumbnailPrefersThePhotoshopOne) {
  const std::vector<uint8_t> photo = BuildCameraPhoto(PlainStyle(), 64, 48);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t w, h;  // upright (orientation 6 turns the stored size)
  } cases[] = {{"both", photo, 30, 40}, {"EXIF only", WithoutSegment(photo, 0xED), 24, 32}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuMemoryByteSource in(static_cast<const void*>(c.bytes.data()), c.bytes.size());
    ZuImageIoJpeg codec;
    uint32_t turns = 0;
    std::unique_ptr<ZuPixmapBase> t(codec.DecodeThumbnail(in, 0, &turns));
    ASSERT_NE(t, nullptr) << std::hex << codec.GetLastError();
    EXPECT_EQ(t->width, c.w);
    EXPECT_EQ(t->height, c.h);
    EXPECT_EQ(turns, 3u);
  }
}

TEST(ZuJpegDecode, ThumbnailWithoutItsOffsetIsNotFound) {
  // IFD1 that lacks JPEGInterchangeFormat (0x201).
  TiffBuilder b(false);
  b.Header();
  const uint32_t ifd1 = b.Ifd({b.Short(0x0103, 6), b.Long(0x0202, 100)});
  const uint32_t ifd0 = b.Ifd({b.Short(0x0112, 1)}, ifd1);
  b.SetFirstIfd(ifd0);
  std::vector<uint8_t> jpeg = PlainJpeg(32, 24);
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), b.bytes.begin(), b.bytes.end());
  jpeg = InsertSegment(jpeg, 0xE1, exif);
  ZuMemoryByteSource in(static_cast<const void*>(jpeg.data()), jpeg.size());
  ZuImageIoJpeg codec;
  EXPECT_EQ(codec.DecodeThumbnail(in, 0, nullptr), nullptr);
  EXPECT_EQ(codec.GetLastError(), ZU_E_IMAGE_NOT_FOUND);
}

TEST(ZuJpegDecode, EighthSizeRoundsUp) {
  auto pattern = MakePattern(4001, 3001);
  ZuImageIoJpeg codec(70, u"Ravelin test");
  ZuVectorByteSink sink;
  ASSERT_EQ(codec.Write(pattern.get(), ZuTiffTagManagerPtr(), sink, nullptr, ZuRect(), false, false, false), ZU_OK);
  ZuMemoryByteSource in(static_cast<const void*>(sink.bytes.data()), sink.bytes.size());
  std::unique_ptr<ZuPixmapBase> p(codec.Decode(in, 0, 8, nullptr, false, false, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 501);
  EXPECT_EQ(p->height, 376);
  // Fitted into 160 x 120 from the eighth size.
  std::unique_ptr<ZuPixmapBase> fitted(codec.DecodeToFit(in, 0, 160, 120, nullptr, false, false, nullptr));
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width, 159);
  EXPECT_EQ(fitted->height, 120);
}

TEST(ZuJpegDecode, ExifIsReadFromTheWholeFile) {
  // IFD0's Artist lies behind the picture, outside the EXIF segment; the
  // Exif and GPS IFDs come after it in IFD0.
  TiffBuilder b(false);
  b.Header();
  const uint32_t gps = b.Ifd({b.Inline(0x0001, 2, 2, std::string("N\0", 2))});
  const uint32_t exif = b.Ifd({b.Inline(0x9000, 7, 4, "0230")});
  const std::string artist = std::string("A. Photographer, far away") + std::string(1, '\0');
  const uint32_t ifd0 = b.Ifd({b.At(0x013B, 2, uint32_t(artist.size()), 0), b.Long(0x8769, exif), b.Long(0x8825, gps)});
  b.SetFirstIfd(ifd0);
  std::vector<uint8_t> jpeg = PlainJpeg(32, 24);
  const size_t tiffHeader = 12;
  b.SetValue(ifd0, 0, static_cast<uint32_t>(jpeg.size() + 4 + 6 + b.Size() - tiffHeader));
  std::vector<uint8_t> segment = {'E', 'x', 'i', 'f', 0, 0};
  segment.insert(segment.end(), b.bytes.begin(), b.bytes.end());
  jpeg = InsertSegment(jpeg, 0xE1, segment);
  jpeg.insert(jpeg.end(), artist.begin(), artist.end());
  ZuMemoryByteSource in(static_cast<const void*>(jpeg.data()), jpeg.size());
  ZuImageIoJpeg codec;
  ZuTiffTagManagerPtr tags = codec.GetTiffTagManager(in, 0);
  ASSERT_NE(tags.Get(), nullptr);
  const ZuTiffTagDataBase* a = tags->GetIFD(0)->FindTag(0x013B, false);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(a->GetDataPtr())), "A. Photographer, far away");
  EXPECT_EQ(tags->GetExifVersion(), 230);
  ASSERT_NE(tags->GetGpsIFD(), nullptr);
  // Bounded by the file: an offset past its end still ends the IFD there.
  jpeg.resize(jpeg.size() - 5);
  ZuMemoryByteSource shorter(static_cast<const void*>(jpeg.data()), jpeg.size());
  ZuTiffTagManagerPtr cut = codec.GetTiffTagManager(shorter, 0);
  ASSERT_NE(cut.Get(), nullptr);
  EXPECT_FALSE(cut->GetIFD(0)->HasTag(0x013B, false));
  EXPECT_EQ(cut->GetExifIFD(), nullptr);
}

}  // namespace
