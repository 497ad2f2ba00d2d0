// Pictures large enough to be worked on in bands on several threads.
#include <ZuPixmapBands.h>
#include <ZuPixmapOps.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

TEST(ZuForEachBand, CoversEveryRowOnceOnAlignedBands) {
  struct Case {
    int32_t rows;
    int64_t bytes;
    int32_t align;
  } cases[] = {
      {1, 0, 1},                                // small: one band
      {7, kZuBandBytesPerThread * 100, 1},      // fewer rows than threads
      {3000, kZuBandBytesPerThread * 2, 32},    // two threads
      {4000, kZuBandBytesPerThread * 100, 32},  // as many as allowed
      {100, kZuBandBytesPerThread * 8, 32},     // fewer aligned blocks than threads
      {33, kZuBandBytesPerThread * 8, 0},       // no alignment asked
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rows);
    std::vector<std::atomic<int>> seen(static_cast<size_t>(c.rows));
    std::mutex lock;
    std::vector<std::pair<int32_t, int32_t>> bands;
    ZuForEachBand(c.rows, c.bytes, c.align, [&](int32_t first, int32_t last) {
      for (int32_t y = first; y < last; ++y) ++seen[static_cast<size_t>(y)];
      std::lock_guard<std::mutex> hold(lock);
      bands.emplace_back(first, last);
    });
    for (int32_t y = 0; y < c.rows; ++y) {
      EXPECT_EQ(seen[static_cast<size_t>(y)], 1) << y;
    }
    EXPECT_LE(bands.size(), size_t{kZuMaxBandThreads});
    for (const auto& [first, last] : bands) {
      if (first != last && c.align > 1) {
        EXPECT_EQ(first % c.align, 0);
      }
    }
  }
  bool called = false;
  ZuForEachBand(0, kZuBandBytesPerThread * 8, 1, [&](int32_t, int32_t) { called = true; });
  EXPECT_FALSE(called);
}

// Pixel (x, y) holds x and y in 12 bits each; odd sizes leave row padding.
std::unique_ptr<ZuPixmapBase> Coordinates(int32_t w, int32_t h) {
  auto p = std::make_unique<ZuPixmap24>();
  EXPECT_EQ(p->Create(w, h), ZU_OK);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p->bits + int64_t{y} * p->GetPlane(0)->stride + x * 3;
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>((x >> 8) | (y << 4));
      px[2] = static_cast<uint8_t>(y >> 4);
    }
  return p;
}

TEST(ZuRotate, LargePicturesMapEveryPixelAndKeepPaddingClear) {
  const int32_t w = 2101, h = 1701;  // about 10 MB: several bands
  auto source = Coordinates(w, h);
  struct Case {
    const char* what;
    ZuPixmapBase* (*turn)(const ZuPixmapBase*);
    bool swapsSides;
  } cases[] = {{"180", ZuRotate180, false},
               {"clockwise", ZuRotate90Clockwise, true},
               {"counter-clockwise", ZuRotate90CounterClockwise, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<ZuPixmapBase> turned(c.turn(source.get()));
    ASSERT_NE(turned, nullptr);
    ASSERT_EQ(turned->width, c.swapsSides ? h : w);
    ASSERT_EQ(turned->height, c.swapsSides ? w : h);
    const int32_t stride = turned->GetPlane(0)->stride;
    int wrong = 0;
    for (int32_t ty = 0; ty < turned->height; ++ty) {
      const uint8_t* row = turned->bits + int64_t{ty} * stride;
      for (int32_t tx = 0; tx < turned->width; ++tx) {
        const uint8_t* px = row + tx * 3;
        const int32_t x = px[0] | (px[1] & 15) << 8, y = px[1] >> 4 | px[2] << 4;
        int32_t ex = 0, ey = 0;  // where (x, y) must land
        if (!c.swapsSides) {
          ex = w - 1 - x;
          ey = h - 1 - y;
        } else if (c.turn == ZuRotate90Clockwise) {
          ex = h - 1 - y;
          ey = x;
        } else {
          ex = y;
          ey = w - 1 - x;
        }
        if (ex != tx || ey != ty) ++wrong;
      }
      for (int32_t b = turned->width * 3; b < stride; ++b) {
        EXPECT_EQ(row[b], 0) << ty;
      }
    }
    EXPECT_EQ(wrong, 0);
  }
}

std::unique_ptr<ZuPixmapBase> Pattern(int32_t w, int32_t h, bool alongRows) {
  auto p = std::make_unique<ZuPixmap24>();
  EXPECT_EQ(p->Create(w, h), ZU_OK);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t i = alongRows ? x : y;
      uint8_t* px = p->bits + int64_t{y} * p->GetPlane(0)->stride + x * 3;
      px[0] = static_cast<uint8_t>(i * 7);
      px[1] = static_cast<uint8_t>(i * 13 + 5);
      px[2] = static_cast<uint8_t>((i * i) >> 3);
    }
  return p;
}

bool SameRow(const ZuPixmapBase* a, int32_t ya, const ZuPixmapBase* b, int32_t yb) {
  return std::memcmp(a->bits + int64_t{ya} * a->GetPlane(0)->stride, b->bits + int64_t{yb} * b->GetPlane(0)->stride,
                     static_cast<size_t>(a->width) * 3) == 0;
}

// A picture that varies only along its rows (or only down its columns)
// resamples, in bands, to rows (or columns) that are all alike: a band
// placed on the wrong rows, left unwritten or done twice shows as a row or
// column unlike the first.
TEST(ZuResample, LargePicturesInBandsGiveUniformResults) {
  struct Case {
    int32_t sw, sh, dw, dh;
  } cases[] = {
      {3000, 2000, 160, 107},    // the thumbnail's area reduction
      {2600, 1800, 1300, 900},   // halving: the box path
      {2500, 1700, 1700, 1500},  // area reduction with a banded vertical pass
      {1500, 1100, 2100, 1900},  // cubic enlargement
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh);
    for (const bool alongRows : {true, false}) {
      SCOPED_TRACE(alongRows ? "varies along rows" : "varies down columns");
      auto big = Pattern(c.sw, c.sh, alongRows);
      ZuPixmap24 out;
      ASSERT_EQ(out.Create(c.dw, c.dh), ZU_OK);
      ASSERT_EQ(ZuResampleInto(big.get(), &out), ZU_OK);
      int wrong = 0;
      if (alongRows) {
        for (int32_t y = 1; y < c.dh; ++y) wrong += !SameRow(&out, y, &out, 0);
      } else {
        for (int32_t y = 0; y < c.dh; ++y) {
          const uint8_t* row = out.bits + int64_t{y} * out.GetPlane(0)->stride;
          for (int32_t x = 1; x < c.dw; ++x) wrong += std::memcmp(row + 3 * x, row, 3) != 0;
        }
      }
      EXPECT_EQ(wrong, 0);
    }
  }
}

}  // namespace
