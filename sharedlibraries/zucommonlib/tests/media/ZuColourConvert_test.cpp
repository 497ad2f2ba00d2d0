/*
 * Checks the conversion between Adobe RGB and sRGB, both through the lookup tables it exposes and
 * through pixels converted in place. Convert sends one colour through a 1 x 1 pixmap in either
 * direction, and two of the tests compare what comes back; the padding test runs both directions
 * over one larger pixmap.
 */
#include <ZuColourConvert.h>

#include <gtest/gtest.h>

namespace {

struct Bgr {
  uint8_t b, g, r;
};

Bgr Convert(Bgr in, bool toSrgb) {
  ZuPixmap24 p;
  EXPECT_EQ(p.Create(1, 1), ZU_OK);
  p.bits[0] = in.b;
  p.bits[1] = in.g;
  p.bits[2] = in.r;
  toSrgb ? ZuAdobeRgbToSrgb(&p) : ZuSrgbToAdobeRgb(&p);
  return Bgr{p.bits[0], p.bits[1], p.bits[2]};
}

TEST(ZuColourConvert, TablesHoldTheListedValues) {
  const uint16_t* toSrgb = ZuGetColourTable(ZuColourTable::LinearToSrgb);
  // Entries 25 and 200 are one below the rule: 12.92 * 25 = 323 and 12.92 * 200 = 2584.
  EXPECT_EQ(toSrgb[25], 322);
  EXPECT_EQ(toSrgb[200], 2583);
  EXPECT_EQ(toSrgb[65535], 65534);
  EXPECT_EQ(toSrgb[26], 335);  // floor(12.92 * 26): the rule elsewhere
  EXPECT_EQ(ZuGetColourTable(ZuColourTable::AdobeToLinear)[65535], 65535);
  EXPECT_EQ(ZuGetColourTable(ZuColourTable::SrgbToLinear)[65535], 65535);
  EXPECT_EQ(ZuGetColourTable(ZuColourTable::SrgbToLinear)[0], 0);
}

TEST(ZuColourConvert, BlackWhiteAndGreysStayNeutral) {
  for (bool toSrgb : {true, false}) {
    const Bgr black = Convert({0, 0, 0}, toSrgb), white = Convert({255, 255, 255}, toSrgb);
    EXPECT_EQ(black.r + black.g + black.b, 0);
    EXPECT_EQ(white.r + white.g + white.b, 3 * 255);
    for (int v = 1; v < 255; v += 17) {
      const Bgr grey = Convert({uint8_t(v), uint8_t(v), uint8_t(v)}, toSrgb);
      EXPECT_EQ(grey.r, grey.g) << v;
      EXPECT_EQ(grey.b, grey.g) << v;
    }
  }
}

TEST(ZuColourConvert, PrimariesClampAndGreenStaysAlone) {
  // Adobe red would exceed 255 in sRGB, and Adobe green would give negative red and blue, so both
  // need the clamp.
  const Bgr red = Convert({0, 0, 255}, true);
  EXPECT_EQ(red.r, 255);
  EXPECT_EQ(red.g, 0);
  EXPECT_EQ(red.b, 0);
  const Bgr green = Convert({0, 255, 0}, true);
  EXPECT_EQ(green.r, 0);
  EXPECT_EQ(green.b, 0);
  EXPECT_EQ(green.g, 255);
  const uint16_t* toAdobe = ZuGetColourTable(ZuColourTable::LinearToAdobe);
  const Bgr back = Convert({0, 255, 0}, false);
  // The weights are in 1024ths: (292 * 65535) >> 10 is index 18687, and the shift by 8 cuts the
  // 16-bit table value to a byte.
  EXPECT_EQ(back.r, toAdobe[(292 * 65535) >> 10] >> 8);
  EXPECT_EQ(back.b, toAdobe[(42 * 65535) >> 10] >> 8);
}

TEST(ZuColourConvert, LeavesRowPaddingAlone) {
  ZuPixmap24 p;
  ASSERT_EQ(p.Create(3, 2), ZU_OK);  // 9 bytes of pixels, 3 of padding per row
  const int32_t stride = p.GetPlane(0)->GetStride();
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t i = 9; i < stride; ++i) p.bits[y * stride + i] = 0xAB;
  ZuAdobeRgbToSrgb(&p);
  ZuSrgbToAdobeRgb(&p);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t i = 9; i < stride; ++i) EXPECT_EQ(p.bits[y * stride + i], 0xAB);
}

}  // namespace
