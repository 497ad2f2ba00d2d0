/*
 * Checks how a tag manager derives shutter speed and f-number from Exif tags. Both getters prefer
 * the directly stored rational and fall back to the logarithmic APEX value, and on failure they
 * leave the caller's output as it was. The fixture builds the path from root through IFD0 to an
 * Exif IFD, which the tests then fill.
 */
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>

namespace {

// A manager whose Exif IFD the test fills.
struct ExifManager {
  ExifManager() {
    // Create has to run before root is used below.
    manager.Create();
    auto* ifd0 = new ZuTiffTagIFD;
    exif = new ZuTiffTagIFD;
    auto* pointer = new ZuTiffTagDataIFD(0x8769, 1);
    pointer->AddIFD(exif);
    ifd0->AddOrReplace(pointer);
    manager.root->AddIFD(ifd0);
  }
  void SpeedValue(int32_t num, int32_t den) {
    auto* t = new ZuTiffTagDataSRational(0x9201, 1);
    t->values[0] = ZuTiffSRational{num, den};
    exif->AddOrReplace(t);
  }
  ZuTiffTagManager manager;
  // Borrowed: the IFD hangs in the manager's tree, and the fixture doesn't delete it.
  ZuTiffTagIFD* exif;
};

}  // namespace

TEST(ZuTiffExposure, ShutterSpeed) {
  ExifManager m;
  // With both tags present the exposure time wins; the speed value 8 would have given 1/250.
  ZuTiffSetRational(*m.exif, 0x829A, 10, 2500);
  m.SpeedValue(8, 1);
  ZuRational r{0, 0};
  ASSERT_TRUE(m.manager.GetShutterSpeedValue(&r));
  EXPECT_EQ(r.num, 10u);  // as stored, not reduced
  EXPECT_EQ(r.den, 2500u);

  // Speed v means 2^-v seconds, moved to a customary step: 8 is 1/256, given as 1/250. The results
  // fit adding a half and dropping the fraction: 7.4 becomes 7 (1/125), 7.6 becomes 8, and -5.9
  // becomes -5 (30 s). Steps -6 and 13 are refused.
  struct Case {
    int32_t num, den;
    bool ok;
    uint32_t rnum, rden;
  } cases[] = {{8, 1, true, 1, 250},         {74, 10, true, 1, 125},     {76, 10, true, 1, 250}, {-59, 10, true, 30, 1},
               {-66, 10, false, 0, 0},       {125, 10, false, 0, 0},     {12, 1, true, 1, 4000}, {1, 0, false, 0, 0},
               {INT32_MIN, -1, false, 0, 0}, {INT32_MAX, 1, false, 0, 0}};
  for (const Case& c : cases) {
    ExifManager n;
    n.SpeedValue(c.num, c.den);
    ZuRational out{7, 7};
    EXPECT_EQ(n.manager.GetShutterSpeedValue(&out), c.ok) << c.num << "/" << c.den;
    if (c.ok) {
      EXPECT_EQ(out.num, c.rnum) << c.num << "/" << c.den;
      EXPECT_EQ(out.den, c.rden) << c.num << "/" << c.den;
    } else {
      EXPECT_EQ(out.num, 7u);
    }
  }
  ZuTiffTagManager empty;
  ZuRational out{};
  EXPECT_FALSE(empty.GetShutterSpeedValue(&out));
}

TEST(ZuTiffExposure, FNumber) {
  {
    ExifManager m;
    ZuTiffSetRational(*m.exif, 0x829D, 28, 10);
    ZuTiffSetRational(*m.exif, 0x9202, 4, 1);
    double f = 0.0;
    ASSERT_TRUE(m.manager.GetFNumber(&f));
    EXPECT_DOUBLE_EQ(f, 2.8);
  }
  {
    ExifManager m;
    // An aperture value v stands for 2^(v/2), so 4 gives f/4.
    ZuTiffSetRational(*m.exif, 0x9202, 4, 1);
    double f = 0.0;
    ASSERT_TRUE(m.manager.GetFNumber(&f));
    EXPECT_NEAR(f, 4.0, 1e-12);
    // The output doubles as an input: 0.0 allows the fallback, -1.0 forbids it.
    f = -1.0;  // the caller turns the fallback off
    EXPECT_FALSE(m.manager.GetFNumber(&f));
    EXPECT_EQ(f, -1.0);
  }
  {  // zero denominators and tags of another type count as absent
    ExifManager m;
    ZuTiffSetRational(*m.exif, 0x829D, 28, 0);
    ZuTiffSetShort(*m.exif, 0x9202, 4);
    double f = 0.0;
    EXPECT_FALSE(m.manager.GetFNumber(&f));
    EXPECT_EQ(f, 0.0);
  }
  ZuTiffTagManager none;
  double f = 0.0;
  EXPECT_FALSE(none.GetFNumber(&f));
}
