// The size rule: from the requested box (or a target file size), the source
// size and its display aspect to the effective frame size.
#include "ConversionSettings.h"

#include <gtest/gtest.h>

namespace {

using tesvane::ConversionInput;
using tesvane::ConversionSettings;

struct SizeCase {
  const char* name;
  int sourceW, sourceH, aspectX, aspectY;
  int boxW, boxH;
  int resizeMode;
  bool keepAspect;
  int wantW, wantH;
};

class OutputSizeRule : public testing::TestWithParam<SizeCase> {};

TEST_P(OutputSizeRule, FitsTheBox) {
  const SizeCase& c = GetParam();
  ConversionInput input;
  input.sourceWidth = c.sourceW;
  input.sourceHeight = c.sourceH;
  input.aspectX = c.aspectX;
  input.aspectY = c.aspectY;
  ConversionSettings settings;
  ASSERT_EQ(settings.SetOutputFileProperty({350000, c.boxW, c.boxH, 15000}), S_OK);
  settings.resizeMode = c.resizeMode;
  settings.keepAspectRatio = c.keepAspect;
  ASSERT_EQ(settings.ComputeOutputSize(input), S_OK);
  EXPECT_EQ(settings.effective.width, c.wantW);
  EXPECT_EQ(settings.effective.height, c.wantH);
  EXPECT_EQ(settings.effective.width % 2, 0);
  EXPECT_EQ(settings.effective.height % 2, 0);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutputSizeRule,
                         testing::Values(
                             // 540 high gives 960 wide; the box cuts it to 720, so 405 high, odd:
                             // the largest even multiple of 16:9 that fits is 22 * 32 x 22 * 18.
                             SizeCase{"Wide_720x540", 1920, 1080, 16, 9, 720, 540, 0, true, 704, 396},
                             // What the graph's second application of the rule meets.
                             SizeCase{"WideAlreadyFitting", 1920, 1080, 16, 9, 704, 396, 0, true, 704, 396},
                             SizeCase{"WideDefaultBox", 1920, 1080, 16, 9, 320, 240, 0, true, 320, 180},
                             SizeCase{"Standard_4_3", 640, 480, 4, 3, 720, 540, 0, true, 640, 480},
                             SizeCase{"Standard_4_3_Shrunk", 1440, 1080, 4, 3, 320, 240, 0, true, 320, 240},
                             // Never taller than the source: a small source stays small.
                             SizeCase{"SmallerThanTheBox", 320, 240, 4, 3, 640, 480, 0, true, 320, 240},
                             // Anamorphic: 720x480 stored, shown at 16:9.
                             SizeCase{"Anamorphic_720x540", 720, 480, 16, 9, 720, 540, 0, true, 704, 396},
                             SizeCase{"Anamorphic_DefaultBox", 720, 480, 16, 9, 320, 240, 0, true, 320, 180},
                             // Terms that are not reduced give the same size as reduced ones.
                             SizeCase{"UnreducedAspect", 1920, 1080, 1920, 1080, 720, 540, 0, true, 704, 396},
                             SizeCase{"UnreducedAnamorphic", 720, 480, 32, 18, 720, 540, 0, true, 704, 396},
                             // No aspect given (either term 0): the source's own proportions.
                             SizeCase{"ZeroAspect", 1920, 1080, 0, 0, 720, 540, 0, true, 704, 396},
                             SizeCase{"OneZeroTerm", 640, 480, 4, 0, 720, 540, 0, true, 640, 480},
                             // Odd results from an odd source height: 3:2 in 301 rows.
                             SizeCase{"OddSource", 451, 301, 3, 2, 720, 540, 0, true, 450, 300},
                             // A box smaller than twice the aspect terms keeps the nearest even size.
                             SizeCase{"TinyBox", 1920, 1080, 16, 9, 20, 11, 0, true, 18, 10},
                             SizeCase{"EnlargedByResizeMode1", 320, 240, 4, 3, 640, 480, 1, true, 640, 480},
                             SizeCase{"ResizeMode2TakesTheAspectWidth", 1920, 1080, 16, 9, 720, 540, 2, true, 960, 540},
                             SizeCase{"SourceProportionsWithoutAspect", 720, 480, 16, 9, 720, 540, 0, false, 720, 480}),
                         [](const testing::TestParamInfo<SizeCase>& info) { return std::string(info.param.name); });

TEST(OutputSizeTarget, TheBitRateChoosesTheProfileRow) {
  ConversionInput input;
  input.sourceWidth = 1920;
  input.sourceHeight = 1080;
  input.aspectX = 4;
  input.aspectY = 3;
  input.duration = 80000000;  // 8 s: the bit rate in bit/s is the size in bytes
  const struct {
    uint64_t bytes;
    bool fallback;
    HRESULT result;
    int bitrate, width, height, framerate;
  } cases[] = {
      {149999, true, S_OK, 150000, 160, 120, 15000},    {149999, false, CONV_E_SIZE_TOO_SMALL, 0, 0, 0, 0},
      {150000, false, S_OK, 150000, 160, 120, 15000},   {499999, true, S_OK, 350000, 320, 240, 15000},
      {500000, true, S_OK, 500000, 320, 240, 30000},    {3000000, true, S_OK, 3000000, 640, 480, 30000},
      {90000000, true, S_OK, 3000000, 640, 480, 30000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    ConversionSettings settings;
    settings.targetFileSize = c.bytes;
    settings.fallbackToLowestProfile = c.fallback;
    ASSERT_EQ(settings.ComputeOutputSize(input), c.result);
    if (c.result != S_OK) continue;
    EXPECT_EQ(settings.effective.bitrate, c.bitrate);
    EXPECT_EQ(settings.effective.width, c.width);
    EXPECT_EQ(settings.effective.height, c.height);
    EXPECT_EQ(settings.effective.framerate, c.framerate);
  }
}

TEST(OutputSizeTarget, MaxDurationRaisesTheBitRateAndUnknownDurationIsNoDivision) {
  ConversionInput input;
  input.sourceWidth = 640;
  input.sourceHeight = 480;
  input.aspectX = 4;
  input.aspectY = 3;
  ConversionSettings settings;
  settings.targetFileSize = 1500000;
  settings.fallbackToLowestProfile = false;
  // Before the graph knows the duration the box decides.
  ASSERT_EQ(settings.ComputeOutputSize(input), S_OK);
  EXPECT_EQ(settings.effective.width, 320);
  EXPECT_EQ(settings.effective.bitrate, 350000);

  input.duration = 800000000;       // 80 s: 150000 bit/s
  settings.maxDuration = 40000000;  // 4 s are kept: 3000000 bit/s
  ASSERT_EQ(settings.ComputeOutputSize(input), S_OK);
  EXPECT_EQ(settings.effective.bitrate, 3000000);
  EXPECT_EQ(settings.effective.width, 640);
}

TEST(OutputSizeTarget, ASourceWithoutSizeIsRefused) {
  ConversionInput input;
  ConversionSettings settings;
  EXPECT_EQ(settings.ComputeOutputSize(input), tesvane::kErrorNoSourceSize);
}

TEST(PixelAspect, ReducesAndHalvesForHalfWidthSources) {
  int32_t x = 1920, y = 1080;
  tesvane::ReduceRatio(x, y);
  EXPECT_EQ(x, 16);
  EXPECT_EQ(y, 9);
  x = 0;
  y = 7;
  tesvane::ReduceRatio(x, y);
  EXPECT_EQ(x, 1);
  EXPECT_EQ(y, 1);

  ConversionInput input;
  input.sourceWidth = 720;
  input.sourceHeight = 480;
  input.aspectX = 16;
  input.aspectY = 9;
  input.ComputePixelAspect();  // 16*480 : 9*720 = 32 : 27
  EXPECT_EQ(input.pixelAspectX, 32);
  EXPECT_EQ(input.pixelAspectY, 27);
  input.halfWidth = true;
  input.ComputePixelAspect();
  EXPECT_EQ(input.pixelAspectX, 16);
  EXPECT_EQ(input.pixelAspectY, 27);
}

}  // namespace
