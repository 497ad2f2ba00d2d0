/*
 * Checks how 24-bit pixmaps and the bitmap allocators lay out, copy, empty and refuse their
 * buffers. The tests read the public fields, the plane records and the bitmap header, which have
 * to agree with each other after Create. A refused or released pixmap must look like an empty one,
 * with null bits, zero sides and no plane 0.
 */
#include <ZuPixmap.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

TEST(ZuPixmap, CreatePadsRowsToFourBytes) {
  // A row takes three bytes a pixel, rounded up to a multiple of four: width 5 gives 15, so 16,
  // and two rows make 32. Width 4 gives 12 and needs no padding.
  struct Case {
    int32_t width, height;
    int32_t stride;
    uint32_t byteSize;
  } cases[] = {{5, 2, 16, 32}, {4, 2, 12, 24}, {1, 1, 4, 4}, {3, 3, 12, 36}};
  for (const Case& c : cases) {
    ZuPixmap24 p;
    ASSERT_EQ(p.Create(c.width, c.height), ZU_OK);
    EXPECT_EQ(p.GetPlane(0)->GetStride(), c.stride) << c.width << "x" << c.height;
    EXPECT_EQ(p.byteSize, c.byteSize);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.GetPlane(0)->data, p.bits);
    // The placeholder planes sit at the end of the buffer and hold nothing.
    for (uint32_t i = 1; i < 4; ++i) {
      EXPECT_EQ(p.GetPlane(i)->data, p.bits + c.byteSize);
      EXPECT_EQ(p.GetPlane(i)->GetStride(), 0);
    }
    const ZuBitmapInfoHeader& h = p.GetBitmapInfo()->bmiHeader;
    EXPECT_EQ(h.biSize, 40u);
    EXPECT_EQ(h.biBitCount, 24);
    EXPECT_EQ(h.biHeight, -c.height);  // top-down
    EXPECT_EQ(h.biSizeImage, c.byteSize);
    EXPECT_EQ(p.GetBitmapHandle(), nullptr);
  }
}

TEST(ZuPixmap, PlaneQueries) {
  ZuPixmap24 p;
  ASSERT_EQ(p.Create(3, 2), ZU_OK);
  EXPECT_EQ(p.GetPixmapKind(), 1u);
  EXPECT_EQ(p.GetPlaneBitsPerPixel(0), 24u);
  EXPECT_EQ(p.GetPlaneBitsPerChannel(0), 8u);
  EXPECT_EQ(p.GetPlaneChannelCount(0), 3u);
  EXPECT_EQ(p.GetPlaneChannelMask(0), 7u);
  for (uint32_t i = 1; i < 4; ++i) {
    EXPECT_EQ(p.GetPlaneBitsPerPixel(i), 8u);
    EXPECT_EQ(p.GetPlaneBitsPerChannel(i), 8u);
    EXPECT_EQ(p.GetPlaneChannelCount(i), 1u);
    EXPECT_EQ(p.GetPlaneChannelMask(i), 0u);
  }
  // Valid plane numbers end at 3; number 4 is answered with null or 0.
  EXPECT_EQ(p.GetPlane(4), nullptr);
  EXPECT_EQ(p.GetPlaneBitsPerPixel(4), 0u);
}

TEST(ZuPixmap, CloneCopiesPaddingAndReleaseEmpties) {
  ZuPixmap24 p;
  ASSERT_EQ(p.Create(5, 2), ZU_OK);
  // The fill covers the padding too: byte 15, just after the first row's pixels, becomes 16. A
  // clone that copied pixels alone would fail the 32-byte compare.
  for (uint32_t i = 0; i < p.byteSize; ++i) p.bits[i] = static_cast<uint8_t>(i + 1);
  std::unique_ptr<ZuPixmapBase> copy(p.Clone());
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(copy->byteSize, 32u);
  EXPECT_NE(copy->bits, p.bits);
  EXPECT_EQ(std::memcmp(copy->bits, p.bits, 32), 0);

  p.Release();
  EXPECT_EQ(p.GetPlane(0), nullptr);
  EXPECT_EQ(p.bits, nullptr);
  EXPECT_EQ(p.width, 0);
  EXPECT_EQ(p.height, 0);
  EXPECT_EQ(p.byteSize, 0u);
  // Cloning an empty pixmap still gives an object, so callers have to test its bits and not just
  // the pointer.
  std::unique_ptr<ZuPixmapBase> emptyCopy(p.Clone());
  ASSERT_NE(emptyCopy, nullptr);
  EXPECT_EQ(emptyCopy->bits, nullptr);
}

TEST(ZuPixmap, NewBufferIsZeroFilledPaddingIncluded) {
  ZuPixmap24 p;
  ASSERT_EQ(p.Create(5, 3), ZU_OK);
  for (uint32_t i = 0; i < p.byteSize; ++i) ASSERT_EQ(p.bits[i], 0) << i;
}

TEST(ZuPixmap, RefusedSizesLeaveItEmpty) {
  // Over the pixel cap, byte counts that wrap in 32 bits, negative sides.
  const std::pair<int32_t, int32_t> refused[] = {{65535, 65535}, {65500, 21860}, {-1, 5},
                                                 {5, -1},        {INT32_MAX, 2}, {2, INT32_MIN}};
  // 65500 x 21860 needs 4,295,490,000 bytes, which would wrap to 522,704 in 32 bits and pass for a
  // small buffer.
  for (const auto& [w, h] : refused) {
    ZuPixmap24 p;
    // Starts from a filled pixmap, to show that a refusal also drops the earlier buffer and its
    // sizes.
    ASSERT_EQ(p.Create(4, 4), ZU_OK);
    EXPECT_EQ(p.Create(w, h), ZU_E_OUT_OF_MEMORY) << w << "x" << h;
    EXPECT_EQ(p.bits, nullptr);
    EXPECT_EQ(p.width, 0);
    EXPECT_EQ(p.GetPlane(0), nullptr);
  }
  uint32_t byteSize = 0;
  // The cap of 2^28 pixels is inclusive: 16384 x 16384 passes and one more row is refused.
  EXPECT_EQ(ZuCheckPixmapSize(16384, 16384, 24, nullptr, &byteSize), ZU_OK);
  EXPECT_EQ(byteSize, 16384u * 16384u * 3u);
  EXPECT_EQ(ZuCheckPixmapSize(16384, 16385, 24), ZU_E_OUT_OF_MEMORY);
}

TEST(ZuPixmap, ZeroSideGivesNoPicture) {
  ZuPixmap24 p;
  // A zero side succeeds where a negative one fails, so ZU_OK alone doesn't prove that bits is
  // set.
  EXPECT_EQ(p.Create(0, 10), ZU_OK);
  EXPECT_EQ(p.bits, nullptr);
  EXPECT_EQ(p.GetPlane(0), nullptr);
  EXPECT_EQ(p.Create(10, 0), ZU_OK);
  EXPECT_EQ(p.bits, nullptr);
}

TEST(ZuBitmapAllocator, RowsPadTo32Bits) {
  ZuBitmapAllocator32 a32;
  ASSERT_NE(a32.Allocate(3, 2), nullptr);
  EXPECT_EQ(a32.GetBitmapInfo()->bmiHeader.biSizeImage, 24u);  // 12-byte rows
  EXPECT_EQ(a32.GetBitmapInfo()->bmiHeader.biBitCount, 32);
  EXPECT_EQ(a32.mode, 1u);
  ZuBitmapAllocator24NoHandle a24;
  ASSERT_NE(a24.Allocate(3, -2), nullptr);  // 9 bytes rounded up to 12
  EXPECT_EQ(a24.GetBitmapInfo()->bmiHeader.biSizeImage, 24u);
  EXPECT_EQ(a24.GetBitmapInfo()->bmiHeader.biHeight, -2);
  // The failed call must also let go of the buffer from the successful one before it.
  EXPECT_EQ(a24.Allocate(70000, 70000), nullptr);
  EXPECT_EQ(a24.bits, nullptr);
}
