/*
 * Drives the JPEG frame encoder with generated pictures and decodes its output to compare it with
 * the source. A format is set first, then optionally a quality, and each Encode call hands back a
 * span over one whole JPEG. The same encoder object is taken through changes of format and
 * quality, and through refused calls, after which it must still work. The helper functions that
 * map qualities and bitmap headers are checked on their own tables.
 */
#include "media_fixtures.h"

#include "encoder/mjpeg_frame_encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using dshow::MjpegChroma;
using dshow::MjpegFrameEncoder;
using dshow::MjpegFrameFormat;
using dshow::MjpegInputLayout;

namespace {

// bottomUp decides two things that must agree: the row order of the generated frame and the sign
// of the height given to the encoder.
struct RoundTripCase {
  const char* name;
  MjpegInputLayout layout;
  bool bottomUp;
  MjpegChroma chroma;
  int width;
  int height;
};

const char* LayoutName(MjpegInputLayout layout) {
  switch (layout) {
    case MjpegInputLayout::Rgb24: return "RGB24";
    case MjpegInputLayout::Rgb32: return "RGB32";
    case MjpegInputLayout::Yuy2: return "YUY2";
    case MjpegInputLayout::Iyuv: return "IYUV";
  }
  return "?";
}

// Every byte pattern between the start of image and the start of scan: the
// markers tell baseline from anything else and show the tables.
bool HasMarker(std::span<const BYTE> jpeg, BYTE marker) {
  // Starts behind the two bytes of the start-of-image marker, which has no length field. The bound
  // keeps the marker and both length bytes inside the span.
  for (size_t i = 2; i + 3 < jpeg.size();) {
    if (jpeg[i] != 0xFF) return false;
    const BYTE m = jpeg[i + 1];
    if (m == marker) return true;
    if (m == 0xDA) return false;  // start of scan: the headers are over
    // The big-endian length counts its own two bytes but not the two of the marker. A segment with
    // length bytes 00 43 is 67 long, so i moves on by 69 to the next marker.
    i += 2 + (size_t{jpeg[i + 2]} << 8 | jpeg[i + 3]);
  }
  return false;
}

}  // namespace

// Each layout and orientation comes back as the picture it was, in the
// chroma layout asked for, at a size whose height is no multiple of 16 and
// at an odd small size.
TEST(MjpegFrameEncoder, RoundTripsEveryLayout) {
  // 396 is 24 * 16 + 12, so the last row of 16-line blocks is only partly filled. The 35-pixel
  // RGB24 row takes 105 bytes and is padded to 108, which shows up mistakes in the row step.
  const RoundTripCase cases[] = {
      {"rgb24 bottom-up", MjpegInputLayout::Rgb24, true, MjpegChroma::Yuv422, 704, 396},
      {"rgb24 top-down", MjpegInputLayout::Rgb24, false, MjpegChroma::Yuv420, 704, 396},
      {"rgb24 odd", MjpegInputLayout::Rgb24, true, MjpegChroma::Yuv420, 35, 19},
      {"rgb32 bottom-up", MjpegInputLayout::Rgb32, true, MjpegChroma::Yuv420, 704, 396},
      {"rgb32 top-down odd", MjpegInputLayout::Rgb32, false, MjpegChroma::Yuv422, 33, 21},
      {"yuy2 422", MjpegInputLayout::Yuy2, false, MjpegChroma::Yuv422, 704, 396},
      {"yuy2 420", MjpegInputLayout::Yuy2, false, MjpegChroma::Yuv420, 704, 396},
      {"yuy2 small odd height", MjpegInputLayout::Yuy2, false, MjpegChroma::Yuv420, 34, 23},
      {"iyuv 422", MjpegInputLayout::Iyuv, false, MjpegChroma::Yuv422, 704, 396},
      {"iyuv 420", MjpegInputLayout::Iyuv, false, MjpegChroma::Yuv420, 704, 396},
      // Neither side a multiple of 16: the padding repeats the last column and row.
      {"iyuv small", MjpegInputLayout::Iyuv, false, MjpegChroma::Yuv420, 34, 22},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fixtures::Picture picture = fixtures::BarsAndGradients(c.width, c.height);
    const std::vector<uint8_t> frame = fixtures::Layout(picture, c.layout, c.bottomUp);
    MjpegFrameEncoder encoder;
    MjpegFrameFormat format;
    format.layout = c.layout;
    format.width = c.width;
    // The sign follows the bitmap header rule: positive for bottom-up rows, negative for top-down
    // ones. The YUY2 and IYUV cases here all pass a negative height.
    format.height = c.bottomUp ? c.height : -c.height;
    format.chroma = c.chroma;
    ASSERT_EQ(encoder.SetFormat(format), S_OK);
    ASSERT_EQ(encoder.SetQuality(0.9), S_OK);
    // The fixture and the encoder must agree on the frame's size before the pictures are compared;
    // otherwise a difference in row padding would look like a coding error.
    ASSERT_EQ(encoder.FrameBytes(), frame.size()) << LayoutName(c.layout);
    std::span<const BYTE> jpeg;
    ASSERT_EQ(encoder.Encode(frame.data(), frame.size(), &jpeg), S_OK) << encoder.LastErrorMessage();
    EXPECT_LE(jpeg.size(), encoder.MaxJpegBytes());

    EXPECT_TRUE(HasMarker(jpeg, 0xC0)) << "baseline frame header";
    EXPECT_TRUE(HasMarker(jpeg, 0xC4)) << "Huffman tables in the frame";
    EXPECT_TRUE(HasMarker(jpeg, 0xDB)) << "quantisation tables in the frame";
    const fixtures::Decoded decoded = fixtures::DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_FALSE(decoded.progressive);
    EXPECT_FALSE(decoded.arithmetic);
    ASSERT_EQ(decoded.components, 3);
    // The first index is the component, the second is horizontal then vertical. Luma at 2x2
    // against chroma at 1x1 is 4:2:0; luma at 2x1 is 4:2:2.
    EXPECT_EQ(decoded.sampling[0][0], 2);
    EXPECT_EQ(decoded.sampling[0][1], c.chroma == MjpegChroma::Yuv420 ? 2 : 1);
    EXPECT_EQ(decoded.sampling[1][0], 1);
    EXPECT_EQ(decoded.sampling[1][1], 1);
    const fixtures::Difference d = fixtures::Compare(picture, decoded.picture);
    // JPEG loses detail, so the pictures are only close. The mean catches a shift of the whole
    // picture, while the worst block catches local damage that a mean over 704x396 pixels would
    // hide.
    EXPECT_LT(d.mean, 4.0);
    EXPECT_LT(d.worstBlock, 12.0);
  }
}

// One encoder, many frames: every frame is a whole JPEG of its own picture,
// including after a change of format and of quality between frames.
TEST(MjpegFrameEncoder, ReusesTheCompressorAcrossFramesAndFormats) {
  MjpegFrameEncoder encoder;
  MjpegFrameFormat format;
  format.width = 64;
  format.height = 48;
  ASSERT_EQ(encoder.SetFormat(format), S_OK);
  for (int i = 0; i < 3; ++i) {
    const fixtures::Picture picture = fixtures::BarsAndGradients(64, 48, i * 10);
    const auto frame = fixtures::Layout(picture, MjpegInputLayout::Rgb24, true);
    std::span<const BYTE> jpeg;
    ASSERT_EQ(encoder.Encode(frame.data(), frame.size(), &jpeg), S_OK);
    const auto decoded = fixtures::DecodeJpeg(jpeg.data(), jpeg.size());
    ASSERT_TRUE(decoded.ok) << decoded.error;
    EXPECT_LT(fixtures::Compare(picture, decoded.picture).mean, 5.0) << "frame " << i;
  }
  format.layout = MjpegInputLayout::Yuy2;
  format.width = 40;
  // The height is positive although the YUY2 frame is laid out top-down: for this layout the sign
  // must not turn the picture over.
  format.height = 30;
  ASSERT_EQ(encoder.SetFormat(format), S_OK);
  const fixtures::Picture small = fixtures::BarsAndGradients(40, 30);
  const auto yuy2 = fixtures::Layout(small, MjpegInputLayout::Yuy2, false);
  std::span<const BYTE> jpeg;
  ASSERT_EQ(encoder.Encode(yuy2.data(), yuy2.size(), &jpeg), S_OK);
  const auto decoded = fixtures::DecodeJpeg(jpeg.data(), jpeg.size());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  EXPECT_EQ(decoded.picture.width, 40);
  EXPECT_EQ(decoded.picture.height, 30);
  EXPECT_LT(fixtures::Compare(small, decoded.picture).mean, 6.0);
}

// Noise at the best quality needs more than the encoder's first buffer, which
// must grow without losing what was already written.
TEST(MjpegFrameEncoder, LargeFramesGrowTheOutputBuffer) {
  fixtures::Picture noise;
  noise.width = 704;
  noise.height = 396;
  // Three bytes a pixel without row padding, 836352 in all; fixtures::Layout makes the padded
  // frame from it.
  noise.bgr.resize(704 * 396 * 3);
  // A fixed seed gives the same noise on each run, so the size checks below do not vary.
  std::mt19937 random(7);
  // Grey noise: no colour for the chroma subsampling to lose.
  for (size_t i = 0; i < noise.bgr.size(); i += 3)
    noise.bgr[i] = noise.bgr[i + 1] = noise.bgr[i + 2] = static_cast<uint8_t>(random());
  MjpegFrameEncoder encoder;
  MjpegFrameFormat format;
  format.width = 704;
  // Negative to match the top-down layout made below.
  format.height = -396;
  ASSERT_EQ(encoder.SetFormat(format), S_OK);
  ASSERT_EQ(encoder.SetQuality(1.0), S_OK);
  const auto frame = fixtures::Layout(noise, MjpegInputLayout::Rgb24, false);
  std::span<const BYTE> jpeg;
  ASSERT_EQ(encoder.Encode(frame.data(), frame.size(), &jpeg), S_OK);
  // 262144 bytes. A smaller JPEG would mean that the test no longer reaches the growth it is
  // about.
  EXPECT_GT(jpeg.size(), 256u * 1024);
  EXPECT_LE(jpeg.size(), encoder.MaxJpegBytes());
  const auto decoded = fixtures::DecodeJpeg(jpeg.data(), jpeg.size());
  ASSERT_TRUE(decoded.ok) << decoded.error;
  // The bound is wide because noise compresses badly. Two unrelated noise bytes lie about 85 apart
  // on average, so lost or misplaced data would still stand out.
  EXPECT_LT(fixtures::Compare(noise, decoded.picture).mean, 20.0);
}

TEST(MjpegFrameEncoder, QualityMapsToLibjpegQuality) {
  // The value is scaled by 100 and rounded: 0.756 gives 75.6 and so 76. 0.004 rounds to 0 and is
  // lifted to 1, the lowest result. -1.0 asks for the default, 75.
  const struct {
    double quality;
    int expected;
  } cases[] = {{0.0, 1}, {0.004, 1}, {0.5, 50}, {0.75, 75}, {0.756, 76}, {1.0, 100}, {-1.0, 75}};
  for (const auto& c : cases) EXPECT_EQ(dshow::MjpegLibjpegQuality(c.quality), c.expected) << c.quality;

  MjpegFrameEncoder encoder;
  EXPECT_EQ(encoder.Quality(), 0.75);
  EXPECT_EQ(encoder.SetQuality(1.5), E_INVALIDARG);
  // NaN compares false with both ends of a range, so a check for values below or above the limits
  // would let it through.
  EXPECT_EQ(encoder.SetQuality(std::nan("")), E_INVALIDARG);
  // A refused value leaves the earlier quality in force.
  EXPECT_EQ(encoder.Quality(), 0.75);
  EXPECT_EQ(encoder.SetQuality(-1.0), S_OK);
  // The request for the default reads back as the value it stands for, not as -1.0.
  EXPECT_EQ(encoder.Quality(), 0.75);

  // A higher quality gives a bigger and closer frame.
  const fixtures::Picture picture = fixtures::BarsAndGradients(160, 120);
  const auto frame = fixtures::Layout(picture, MjpegInputLayout::Rgb24, true);
  MjpegFrameFormat format;
  format.width = 160;
  format.height = 120;
  ASSERT_EQ(encoder.SetFormat(format), S_OK);
  size_t sizes[2];
  double errors[2];
  const double qualities[2] = {0.2, 0.95};
  for (int i = 0; i < 2; ++i) {
    // The quality changes between two frames without another SetFormat, so it has to take effect
    // on a configured encoder.
    ASSERT_EQ(encoder.SetQuality(qualities[i]), S_OK);
    std::span<const BYTE> jpeg;
    ASSERT_EQ(encoder.Encode(frame.data(), frame.size(), &jpeg), S_OK);
    sizes[i] = jpeg.size();
    errors[i] = fixtures::Compare(picture, fixtures::DecodeJpeg(jpeg.data(), jpeg.size()).picture).mean;
  }
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_GT(errors[0], errors[1]);
}

TEST(MjpegFrameEncoder, RefusesBadFormatsAndFrames) {
  // Each row breaks one rule. 65501 is one past libjpeg's largest side. YUY2 shares chroma between
  // two neighbouring pixels and IYUV between 2x2, hence the even sizes. Ten RGB24 pixels need 30
  // bytes, so a stride of 29 is short. INT32_MIN has no positive counterpart in 32 bits, so it
  // cannot simply be negated.
  const struct {
    const char* name;
    MjpegInputLayout layout;
    LONG width;
    LONG height;
    DWORD stride;
  } bad[] = {
      {"no width", MjpegInputLayout::Rgb24, 0, 10, 0},
      {"no height", MjpegInputLayout::Rgb24, 10, 0, 0},
      {"negative width", MjpegInputLayout::Rgb32, -4, 10, 0},
      {"past the JPEG limit", MjpegInputLayout::Rgb24, 65501, 2, 0},
      {"odd YUY2 width", MjpegInputLayout::Yuy2, 33, 10, 0},
      {"odd IYUV width", MjpegInputLayout::Iyuv, 33, 10, 0},
      {"odd IYUV height", MjpegInputLayout::Iyuv, 32, 11, 0},
      {"stride below a row", MjpegInputLayout::Rgb24, 10, 10, 29},
      {"most negative height", MjpegInputLayout::Rgb24, 10, INT32_MIN, 0},
  };
  MjpegFrameEncoder encoder;
  std::vector<uint8_t> frame(64 * 1024);
  std::span<const BYTE> jpeg;
  // No format has been set yet, so there is no frame size to check against.
  EXPECT_EQ(encoder.Encode(frame.data(), frame.size(), &jpeg), E_UNEXPECTED);
  for (const auto& c : bad) {
    MjpegFrameFormat format;
    format.layout = c.layout;
    format.width = c.width;
    format.height = c.height;
    format.stride = c.stride;
    EXPECT_EQ(encoder.SetFormat(format), E_INVALIDARG) << c.name;
  }
  MjpegFrameFormat format;
  format.width = 10;
  format.height = 10;
  format.stride = 40;  // a wider stride than the padded row is fine
  ASSERT_EQ(encoder.SetFormat(format), S_OK);
  // The given stride counts: 40 * 10 = 400 bytes, where rows padded to four bytes would need 32 *
  // 10 = 320.
  EXPECT_EQ(encoder.FrameBytes(), 40u * 10);
  // 399 bytes are refused here and exactly 400 are accepted in the last call, which also shows
  // that the refused calls leave the encoder usable.
  EXPECT_EQ(encoder.Encode(frame.data(), encoder.FrameBytes() - 1, &jpeg), E_INVALIDARG);
  EXPECT_EQ(encoder.Encode(nullptr, frame.size(), &jpeg), E_POINTER);
  EXPECT_EQ(encoder.Encode(frame.data(), frame.size(), nullptr), E_POINTER);
  EXPECT_EQ(encoder.Encode(frame.data(), encoder.FrameBytes(), &jpeg), S_OK);
}

TEST(MjpegFrameEncoder, FormatFromBitmapHeader) {
  // Compression and bit count have to match as a pair: IYUV passes with 12 bits and fails with 16.
  // The layout in the refused rows is a filler that is not compared.
  const struct {
    DWORD compression;
    WORD bits;
    HRESULT hr;
    MjpegInputLayout layout;
  } cases[] = {
      {BI_RGB, 24, S_OK, MjpegInputLayout::Rgb24},
      {BI_RGB, 32, S_OK, MjpegInputLayout::Rgb32},
      {MAKEFOURCC('Y', 'U', 'Y', '2'), 16, S_OK, MjpegInputLayout::Yuy2},
      {MAKEFOURCC('I', 'Y', 'U', 'V'), 12, S_OK, MjpegInputLayout::Iyuv},
      {MAKEFOURCC('I', 'Y', 'U', 'V'), 16, E_INVALIDARG, MjpegInputLayout::Rgb24},
      {BI_RGB, 16, E_INVALIDARG, MjpegInputLayout::Rgb24},
      {BI_BITFIELDS, 32, E_INVALIDARG, MjpegInputLayout::Rgb24},
      {MAKEFOURCC('M', 'J', 'P', 'G'), 24, E_INVALIDARG, MjpegInputLayout::Rgb24},
  };
  for (const auto& c : cases) {
    BITMAPINFOHEADER bih{};
    bih.biSize = sizeof(bih);
    bih.biWidth = 320;
    // A negative height must come through unchanged, or the orientation of the frame would be
    // lost.
    bih.biHeight = -240;
    bih.biBitCount = c.bits;
    bih.biCompression = c.compression;
    MjpegFrameFormat format;
    EXPECT_EQ(dshow::MjpegFrameFormatFromBitmap(bih, &format), c.hr);
    if (c.hr == S_OK) {
      EXPECT_EQ(format.layout, c.layout);
      EXPECT_EQ(format.width, 320);
      EXPECT_EQ(format.height, -240);
    }
  }
  const auto& info = dshow::GetMjpegEncoderInfo();
  // Masked, so that further capability bits do not fail the test.
  EXPECT_EQ(info.capabilities & dshow::CompressionCaps_CanQuality, dshow::CompressionCaps_CanQuality);
  EXPECT_EQ(info.defaultQuality, 0.75);
}
