/*
 * Checks resizing, rotating, cropping, filling and colour conversion of 24-bit pixmaps against
 * pixels worked out by hand. Resampling tests use grey pictures written as rows of numbers, so
 * expected output can be read next to the input. Rotation and crop tests use pictures whose pixels
 * carry their own coordinates, so each result pixel tells where it came from. Functions that
 * return a pixmap hand it to the caller, and the tests put it in a unique_ptr at once. Refused
 * calls are also checked for leaving the pixmap as it was.
 */
#include <ZuPixmapOps.h>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

namespace {

typedef std::vector<std::vector<int>> Rows;  // grey levels, row by row

// The first row sets the width, so the list must not be empty and no row may be longer than the
// first.
std::unique_ptr<ZuPixmapBase> Grey(const Rows& rows) {
  auto p = std::make_unique<ZuPixmap24>();
  EXPECT_EQ(p->Create(static_cast<int32_t>(rows[0].size()), static_cast<int32_t>(rows.size())), ZU_OK);
  const int32_t stride = p->GetPlane(0)->stride;
  for (size_t y = 0; y < rows.size(); ++y)
    for (size_t x = 0; x < rows[y].size(); ++x) std::memset(p->bits + y * stride + x * 3, rows[y][x], 3);
  // One memset gives the three channels the same level, which Levels relies on when it reads the
  // picture back.
  return p;
}

// Channel 0 of every pixel; the three channels must agree.
Rows Levels(const ZuPixmapBase* p) {
  Rows rows(p->height, std::vector<int>(p->width));
  const int32_t stride = p->GetPlane(0)->stride;
  for (int32_t y = 0; y < p->height; ++y)
    for (int32_t x = 0; x < p->width; ++x) {
      const uint8_t* px = p->bits + y * stride + x * 3;
      EXPECT_TRUE(px[0] == px[1] && px[1] == px[2]) << x << "," << y;
      rows[y][x] = px[0];
    }
  return rows;
}

// Takes the width from the first row, so the rows must be equally long.
Rows Transpose(const Rows& r) {
  Rows t(r[0].size(), std::vector<int>(r.size()));
  for (size_t y = 0; y < r.size(); ++y)
    for (size_t x = 0; x < r[y].size(); ++x) t[x][y] = r[y][x];
  return t;
}

// A pixmap whose pixel (x, y) holds x, y and a marker in its three bytes.
std::unique_ptr<ZuPixmapBase> Coordinates(int32_t w, int32_t h) {
  auto p = std::make_unique<ZuPixmap24>();
  EXPECT_EQ(p->Create(w, h), ZU_OK);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p->bits + y * p->GetPlane(0)->stride + x * 3;
      // One byte per coordinate: positions stay distinct only while both sides are at most 256.
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = 0xA5;
    }
  return p;
}

std::pair<int, int> SourceOf(const ZuPixmapBase* p, int32_t x, int32_t y) {
  const uint8_t* px = p->bits + y * p->GetPlane(0)->stride + x * 3;
  // The marker shows that a pixel moved as a whole. A copy that slipped by one byte would put a
  // coordinate here.
  EXPECT_EQ(px[2], 0xA5);
  return {px[0], px[1]};
}

}  // namespace

TEST(ZuResample, KernelsGiveExactValues) {
  // Box results drop the fraction: 10, 11, 12 and 13 add up to 46, and 46 / 4 gives 11. Enlarging
  // maps end pixels to end pixels, so 2 to 5 steps by a quarter and rounds 50.5 to 51. Halfway
  // between pixels the cubic weights are -1, 9, 9, -1 over 16: the peak gives 900 / 16, so 56, and
  // 255, 0, 0, 255 gives a negative sum that is held at 0.
  struct Case {
    const char* what;
    Rows in;
    int32_t width, height;
    Rows out;
  } cases[] = {
      {"2x2 box", {{10, 11, 0, 0}, {12, 13, 0, 0}, {0, 0, 4, 4}, {0, 0, 4, 5}}, 2, 2, {{11, 0}, {0, 4}}},
      {"3x3 box",
       {{1, 2, 3, 9, 9, 9},
        {4, 5, 6, 9, 9, 9},
        {7, 8, 9, 9, 9, 9},
        {0, 0, 0, 1, 1, 1},
        {0, 0, 0, 1, 1, 1},
        {0, 0, 0, 1, 1, 2}},
       2,
       2,
       {{5, 9}, {0, 1}}},
      // Exact thirds fall just below 30 and 150 through the truncated reciprocal.
      {"area 3 to 2", {{0, 90, 180}}, 2, 1, {{29, 149}}},
      {"area 5 to 3", {{30, 60, 90, 120, 150}}, 3, 1, {{41, 89, 137}}},
      {"area to one", {{10, 20, 30, 41}}, 1, 1, {{25}}},
      {"halving", {{10, 21, 30, 41}, {0, 255, 255, 254}, {7, 8, 9, 9}}, 2, 3, {{15, 35}, {127, 254}, {7, 9}}},
      {"linear 2 to 5", {{0, 101}}, 5, 1, {{0, 25, 51, 76, 101}}},
      {"cubic, clamped low", {{255, 0, 0, 255}}, 7, 1, {{255, 128, 0, 0, 0, 128, 255}}},
      {"cubic, clamped high", {{0, 255, 255, 0}}, 7, 1, {{0, 128, 255, 255, 255, 128, 0}}},
      {"cubic peak", {{0, 0, 100, 0, 0}}, 9, 1, {{0, 0, 0, 56, 100, 56, 0, 0, 0}}},
      {"cubic ramp", {{0, 10, 20, 30, 40}}, 9, 1, {{0, 5, 10, 15, 20, 25, 30, 35, 40}}},
      {"repeat 1x1", {{77}}, 4, 3, {{77, 77, 77, 77}, {77, 77, 77, 77}, {77, 77, 77, 77}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = Grey(c.in);
    ASSERT_EQ(ZuResizePixmap(p.get(), c.width, c.height), ZU_OK);
    EXPECT_EQ(Levels(p.get()), c.out);

    // The same kernel down the columns, through a target created beforehand.
    auto source = Grey(Transpose(c.in));
    ZuPixmap24 target;
    ASSERT_EQ(target.Create(c.height, c.width), ZU_OK);
    // The transposed input has to give the transposed output, so the vertical pass is held to the
    // same numbers as the horizontal one.
    ASSERT_EQ(ZuResampleInto(source.get(), &target), ZU_OK);
    EXPECT_EQ(Levels(&target), Transpose(c.out));
  }
}

TEST(ZuResample, ConstantPictureStaysConstant) {
  // Source width and height, then target width and height. The third entry shrinks across while it
  // grows down, and the last has a single row.
  const int32_t sizes[][4] = {{7, 5, 3, 2}, {3, 2, 11, 9}, {10, 10, 4, 17}, {13, 1, 2, 6}};
  for (const auto& s : sizes) {
    Rows in(s[1], std::vector<int>(s[0], 200));
    auto p = Grey(in);
    ASSERT_EQ(ZuResizePixmap(p.get(), s[2], s[3]), ZU_OK);
    // Each area pass may lose one level through the truncated reciprocal.
    for (const auto& row : Levels(p.get()))
      for (int v : row) {
        // Two passes, one across and one down, can lose one level each, hence 200 - 2. No pass may
        // add to the level.
        EXPECT_GE(v, 198);
        EXPECT_LE(v, 200);
      }
  }
}

TEST(ZuResample, RefusalsAndNoWork) {
  auto p = Grey({{1, 2}, {3, 4}});
  uint8_t* before = p->bits;
  EXPECT_EQ(ZuResizePixmap(p.get(), 2, 2), ZU_OK);
  // Asking for the present size succeeds without a new buffer, so pointers into the pixels stay
  // good.
  EXPECT_EQ(p->bits, before);
  EXPECT_EQ(ZuResizePixmap(p.get(), 0, 10), ZU_E_FAIL);
  EXPECT_EQ(ZuResizePixmap(p.get(), 10, -1), ZU_E_FAIL);
  EXPECT_EQ(p->width, 2);
  // This would take 30 GB, more than a 32-bit size can hold. The check below shows the old pixels
  // survive the failure.
  EXPECT_EQ(ZuResizePixmap(p.get(), 100000, 100000), ZU_E_OUT_OF_MEMORY);
  EXPECT_EQ(Levels(p.get()), (Rows{{1, 2}, {3, 4}}));

  // Never created, so it has no pixels. It is refused both as a source and as a target.
  ZuPixmap24 empty;
  EXPECT_EQ(ZuResizePixmap(&empty, 4, 4), ZU_E_FAIL);
  EXPECT_EQ(ZuResizePixmap(nullptr, 4, 4), ZU_E_FAIL);
  EXPECT_EQ(ZuResampleInto(p.get(), &empty), ZU_E_FAIL);
  EXPECT_EQ(ZuResampleInto(&empty, p.get()), ZU_E_FAIL);
}

TEST(ZuRotate, TurnsMapEveryPixel) {
  // Where the pixel (x, y) of a w x h source lands.
  struct Case {
    const char* what;
    ZuPixmapBase* (*turn)(const ZuPixmapBase*);
    bool swapsSides;
    // Gives the target position for a source pixel. With the 5 x 3 source, (0, 0) lands at (4, 2)
    // after a half turn, at (2, 0) clockwise and at (0, 4) counter-clockwise.
    std::pair<int, int> (*target)(int x, int y, int w, int h);
  } cases[] = {
      {"180", ZuRotate180, false, [](int x, int y, int w, int h) { return std::make_pair(w - 1 - x, h - 1 - y); }},
      {"clockwise", ZuRotate90Clockwise, true, [](int x, int y, int, int h) { return std::make_pair(h - 1 - y, x); }},
      {"counter-clockwise", ZuRotate90CounterClockwise, true,
       [](int x, int y, int w, int) { return std::make_pair(y, w - 1 - x); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto source = Coordinates(5, 3);
    std::unique_ptr<ZuPixmapBase> turned(c.turn(source.get()));
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->width, c.swapsSides ? 3 : 5);
    EXPECT_EQ(turned->height, c.swapsSides ? 5 : 3);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 5; ++x) {
        const auto [tx, ty] = c.target(x, y, 5, 3);
        EXPECT_EQ(SourceOf(turned.get(), tx, ty), std::make_pair(x, y));
      }
    EXPECT_EQ(c.turn(nullptr), nullptr);
    ZuPixmap24 empty;
    EXPECT_EQ(c.turn(&empty), nullptr);
  }
}

TEST(ZuRotate, CompositionsOfTheEightQuarterTurnSequences) {
  // 0 to 7 quarter turns built from the three rotations, checked on the pixel
  // that comes to the top-left corner of a 4 x 2 picture.
  auto source = Coordinates(4, 2);
  std::unique_ptr<ZuPixmapBase> cw(ZuRotate90Clockwise(source.get()));
  ASSERT_NE(cw, nullptr);
  EXPECT_EQ(cw->width, 2);
  EXPECT_EQ(cw->height, 4);
  EXPECT_EQ(SourceOf(cw.get(), 1, 0), std::make_pair(0, 0));  // top-right = the source's top-left

  std::unique_ptr<ZuPixmapBase> current(source->Clone());
  // Source pixel expected at the top left after 0, 1, 2 and 3 clockwise turns. The first turn
  // brings up the bottom-left pixel (0, 1), and the fourth brings back (0, 0).
  const std::pair<int, int> corner[4] = {{0, 0}, {0, 1}, {3, 1}, {3, 0}};
  for (int turns = 1; turns <= 8; ++turns) {
    // The new picture is built before reset deletes the old one, so the source is still alive
    // during the turn.
    current.reset(ZuRotate90Clockwise(current.get()));
    ASSERT_NE(current, nullptr);
    EXPECT_EQ(SourceOf(current.get(), 0, 0), corner[turns % 4]) << turns;
  }
  std::unique_ptr<ZuPixmapBase> half(ZuRotate180(source.get()));
  // A half turn followed by a quarter turn back equals one clockwise turn, and two clockwise turns
  // equal the half turn.
  std::unique_ptr<ZuPixmapBase> back(ZuRotate90CounterClockwise(half.get()));
  std::unique_ptr<ZuPixmapBase> again(ZuRotate90Clockwise(cw.get()));
  ASSERT_TRUE(back && again);
  EXPECT_EQ(back->width, 2);
  // Compares the whole buffers, so any row padding has to match as well as the pixels.
  EXPECT_EQ(std::memcmp(again->bits, half->bits, half->byteSize), 0);
  EXPECT_EQ(std::memcmp(back->bits, cw->bits, cw->byteSize), 0);
}

TEST(ZuCrop, ClampsOrRefuses) {
  // Right and bottom are exclusive. The rectangle is first cut to the picture: {3, 1, 99, 99} on 5
  // x 3 becomes {3, 1, 5, 3}, which is 2 x 2 and starts at source pixel (3, 1). It is refused only
  // if nothing is left.
  struct Case {
    ZuRect rect;
    int w, h, firstX, firstY;  // w 0: refused
  } cases[] = {
      {{1, 1, 3, 2}, 2, 1, 1, 1},     {{-5, -5, 2, 2}, 2, 2, 0, 0}, {{3, 1, 99, 99}, 2, 2, 3, 1},
      {{0, 0, 5, 3}, 5, 3, 0, 0},     {{5, 0, 9, 3}, 0, 0, 0, 0},  // right of the picture
      {{2, 2, 2, 3}, 0, 0, 0, 0},                                  // empty
      {{-9, -9, -1, -1}, 0, 0, 0, 0},
  };
  auto source = Coordinates(5, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rect.left << "," << c.rect.top << "," << c.rect.right << "," << c.rect.bottom);
    std::unique_ptr<ZuPixmapBase> crop(ZuCropPixmap(source.get(), c.rect));
    if (c.w == 0) {
      EXPECT_EQ(crop, nullptr);
      continue;
    }
    ASSERT_NE(crop, nullptr);
    EXPECT_EQ(crop->width, c.w);
    EXPECT_EQ(crop->height, c.h);
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) EXPECT_EQ(SourceOf(crop.get(), x, y), std::make_pair(c.firstX + x, c.firstY + y));
  }
}

TEST(ZuCrop, InPlaceNeedsARectangleInside) {
  // Unlike ZuCropPixmap, the in-place crop does not clamp: a rectangle one pixel past an edge is
  // refused. The last two are empty and reversed.
  const ZuRect refused[] = {{-1, 0, 2, 2}, {0, 0, 6, 2}, {0, 0, 2, 4}, {2, 1, 2, 3}, {3, 2, 1, 3}};
  for (const ZuRect& r : refused) {
    auto p = Coordinates(5, 3);
    EXPECT_EQ(ZuCropPixmapInPlace(p.get(), r), ZU_E_FAIL);
    EXPECT_EQ(p->width, 5);
    // The bottom-right pixel is still readable at its old place, so neither the size nor the
    // pixels changed.
    EXPECT_EQ(SourceOf(p.get(), 4, 2), std::make_pair(4, 2));
  }
  auto p = Coordinates(5, 3);
  ASSERT_EQ(ZuCropPixmapInPlace(p.get(), ZuRect(1, 1, 4, 3)), ZU_OK);
  EXPECT_EQ(p->width, 3);
  EXPECT_EQ(p->height, 2);
  EXPECT_EQ(SourceOf(p.get(), 0, 0), std::make_pair(1, 1));
  EXPECT_EQ(SourceOf(p.get(), 2, 1), std::make_pair(3, 2));
}

TEST(ZuFillPixmap, SetsPixelsNotPadding) {
  ZuPixmap24 p;
  ASSERT_EQ(p.Create(5, 2), ZU_OK);
  // A known value everywhere lets the check on the padding byte tell an untouched byte from a
  // cleared one.
  std::memset(p.bits, 0xEE, p.byteSize);
  ZuFillPixmap(&p, 1, 2, 3);
  for (int y = 0; y < 2; ++y) {
    // Five pixels take 15 bytes and rows are padded to 16, so byte 15 is the only padding in a
    // row.
    const uint8_t* row = p.bits + y * 16;
    for (int x = 0; x < 5; ++x) {
      EXPECT_EQ(row[x * 3], 1);
      EXPECT_EQ(row[x * 3 + 1], 2);
      EXPECT_EQ(row[x * 3 + 2], 3);
    }
    EXPECT_EQ(row[15], 0xEE);
  }
}

TEST(ZuYCbCrToRgb, JfifConversion) {
  // The source holds Y, Cb, Cr in channels 0 to 2 and the result holds blue, green, red. The
  // expected numbers are the exact integer results, so mid grey gives 129, 127, 129 rather than
  // 128 three times.
  struct Case {
    uint8_t y, cb, cr;
    uint8_t b, g, r;
  } cases[] = {
      {128, 128, 128, 129, 127, 129},
      {255, 128, 128, 255, 255, 255},
      {0, 128, 128, 0, 0, 0},
      {76, 85, 255, 0, 0, 255},  // JFIF red
  };
  ZuPixmap24 source;
  ASSERT_EQ(source.Create(4, 1), ZU_OK);
  for (int i = 0; i < 4; ++i) {
    source.bits[i * 3] = cases[i].y;
    source.bits[i * 3 + 1] = cases[i].cb;
    source.bits[i * 3 + 2] = cases[i].cr;
  }
  std::unique_ptr<ZuPixmapBase> rgb(ZuYCbCrToRgb(&source));
  ASSERT_NE(rgb, nullptr);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(rgb->bits[i * 3], cases[i].b) << i;
    EXPECT_EQ(rgb->bits[i * 3 + 1], cases[i].g) << i;
    EXPECT_EQ(rgb->bits[i * 3 + 2], cases[i].r) << i;
  }
}
