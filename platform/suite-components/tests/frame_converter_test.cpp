// The frame converter: scaling quality, layouts, row order, and the
// constant-rate delivery.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <vector>

#include "quillmere/frame_converter.h"

using namespace quillmere;

namespace {

using Bgr = std::array<int, 3>;  // blue, green, red

// Eight vertical colour bars over the top three quarters, white below.
const Bgr kBars[8] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                      {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {0, 0, 0}};
const Bgr kWhite = {255, 255, 255};

// Integer division picks the bar: at width 704 each bar is 88 pixels wide, so x = 87 gives bar 0
// and x = 88 gives bar 1. x must stay below width, since x = width would index past the eight
// bars.
Bgr Expected(int x, int y, int width, int height) { return y < height * 3 / 4 ? kBars[x * 8 / width] : kWhite; }

// Serves the RGB layouts alone, as whatever is not RGB24 is written with 4 bytes a pixel. The
// fourth byte of RGB32 keeps the 0 of the initial fill.
std::vector<BYTE> MakeRgb(const FrameFormat& f) {
  std::vector<BYTE> picture(FrameBytes(f), 0);
  const size_t bytes = f.layout == VideoLayout::RGB24 ? 3 : 4;
  for (int y = 0; y < f.height; ++y) {
    // y counts from the top of the picture. In a bottom-up format of height 1080, y = 0 therefore
    // lands in memory row 1079.
    size_t row = static_cast<size_t>(f.topDown ? y : f.height - 1 - y) * RowBytes(f);
    for (int x = 0; x < f.width; ++x) {
      Bgr c = Expected(x, y, f.width, f.height);
      for (int k = 0; k < 3; ++k) picture[row + static_cast<size_t>(x) * bytes + k] = static_cast<BYTE>(c[k]);
    }
  }
  return picture;
}

// Undoes the same row flip as MakeRgb, so callers give y from the top of the picture for either
// row order.
Bgr RgbAt(const std::vector<BYTE>& picture, const FrameFormat& f, int x, int y) {
  const size_t bytes = f.layout == VideoLayout::RGB24 ? 3 : 4;
  const BYTE* p = picture.data() + static_cast<size_t>(f.topDown ? y : f.height - 1 - y) * RowBytes(f) +
                  static_cast<size_t>(x) * bytes;
  return {p[0], p[1], p[2]};
}

// Checks the centre of every bar and of the white band.
void ExpectBars(const std::vector<BYTE>& picture, const FrameFormat& f, int tolerance) {
  for (int bar = 0; bar < 8; ++bar) {
    // Bar centres stay clear of the edges, where scaling blends neighbouring bars: at width 704
    // they are 44, 132, and so on up to 660.
    int x = (2 * bar + 1) * f.width / 16;
    // Both rows lie above the white band: at height 396 they are 49 and 198, and the band begins
    // at 297.
    for (int y : {f.height / 8, f.height / 2}) {
      Bgr got = RgbAt(picture, f, x, y);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], kBars[bar][k], tolerance) << "bar " << bar << " row " << y;
    }
  }
  Bgr bottom = RgbAt(picture, f, f.width / 2, f.height - 2);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(bottom[k], 255, tolerance) << "white band";
}

// Records what a converter delivers, one entry per call in each of the three vectors, so index n
// means the same output frame in all of them.
struct Captured {
  std::vector<REFERENCE_TIME> starts;
  std::vector<REFERENCE_TIME> stops;
  std::vector<std::vector<BYTE>> pictures;
  // The callback holds a pointer to this object, which must therefore stay in place for as long as
  // the callback is in use.
  FrameConverter::Deliver Sink() {
    return [this](REFERENCE_TIME start, REFERENCE_TIME stop, const BYTE* data, size_t size) {
      starts.push_back(start);
      stops.push_back(stop);
      // The bytes are copied, so the checks do not depend on the delivered buffer after the call
      // returns.
      pictures.emplace_back(data, data + size);
      return S_OK;
    };
  }
};

const FrameFormat kHdRgb{VideoLayout::RGB24, 1920, 1080, false};
const FrameFormat kSdRgb{VideoLayout::RGB24, 704, 396, false};
// The false flag does not turn YUY2 rows over: Yuy2InAndOut finds the coloured bars in the first
// rows of memory.
const FrameFormat kSdYuy2{VideoLayout::YUY2, 704, 396, false};

TEST(FrameScaler, ScalesColourBarsBetweenLayouts) {
  struct Case {
    const char* what;
    FrameFormat input;
    FrameFormat output;
  };
  const Case cases[] = {
      {"RGB24 1080p to RGB24", kHdRgb, kSdRgb},
      {"RGB32 to RGB24", {VideoLayout::RGB32, 1280, 720, false}, kSdRgb},
      {"top-down RGB24 in", {VideoLayout::RGB24, 1920, 1080, true}, kSdRgb},
      {"RGB24 to RGB32, upscaled, odd size",
       {VideoLayout::RGB24, 320, 180, false},
       {VideoLayout::RGB32, 721, 405, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new scaler for each case keeps one configuration from affecting the next.
    FrameScaler scaler;
    ASSERT_EQ(scaler.Configure(c.input, c.output), S_OK);
    std::vector<BYTE> in = MakeRgb(c.input);
    std::vector<BYTE> out(FrameBytes(c.output));
    ASSERT_EQ(scaler.Scale(in.data(), in.size(), out.data(), out.size()), S_OK);
    ExpectBars(out, c.output, 3);
    // Bottom-up output: the first row in memory is the picture's bottom (white).
    if (!c.output.topDown) {
      EXPECT_EQ(out[0], 255);
    }
  }
}

TEST(FrameScaler, Yuy2InAndOut) {
  // RGB -> YUY2 -> RGB keeps the bars within rounding.
  FrameScaler toYuy2;
  FrameScaler toRgb;
  ASSERT_EQ(toYuy2.Configure(kHdRgb, kSdYuy2), S_OK);
  ASSERT_EQ(toRgb.Configure(kSdYuy2, kSdRgb), S_OK);
  std::vector<BYTE> in = MakeRgb(kHdRgb);
  std::vector<BYTE> yuy2(FrameBytes(kSdYuy2));
  std::vector<BYTE> rgb(FrameBytes(kSdRgb));
  ASSERT_EQ(toYuy2.Scale(in.data(), in.size(), yuy2.data(), yuy2.size()), S_OK);
  ASSERT_EQ(toRgb.Scale(yuy2.data(), yuy2.size(), rgb.data(), rgb.size()), S_OK);
  // The tolerance is wider than for a single RGB scaling because the errors of two conversions add
  // up, and YUY2 shares one chroma pair between two pixels.
  ExpectBars(rgb, kSdRgb, 6);
  // YUY2 rows are top-down and studio range: white Y 235, black Y 16, neutral chroma.
  const BYTE* top = yuy2.data() + 5 * RowBytes(kSdYuy2);  // white bar, left edge
  // YUY2 stores two pixels as Y0 U Y1 V, so byte 0 is luma and bytes 1 and 3 are chroma.
  EXPECT_NEAR(top[0], 235, 2);
  EXPECT_NEAR(top[1], 128, 2);
  EXPECT_NEAR(top[3], 128, 2);
  // The last 8 bytes of the row hold pixels 700 to 703, well inside the black bar that begins at
  // 616.
  const BYTE* black = top + RowBytes(kSdYuy2) - 8;  // black bar, right edge
  EXPECT_NEAR(black[0], 16, 2);
  // Row 390 is below the band's start at 297. Offset 700 is a multiple of 4, so it falls on a Y
  // byte, that of pixel 350.
  const BYTE* band = yuy2.data() + 390 * RowBytes(kSdYuy2) + 700;
  EXPECT_NEAR(band[0], 235, 2);
}

TEST(FrameScaler, RefusesBadFormatsAndBuffers) {
  FrameScaler scaler;
  BYTE buffer[16] = {};
  // Scaling before a successful Configure is refused as a wrong order of calls, even with usable
  // pointers.
  EXPECT_EQ(scaler.Scale(buffer, sizeof buffer, buffer, sizeof buffer), E_UNEXPECTED);
  // An odd width cannot be split into the pixel pairs of YUY2.
  EXPECT_EQ(scaler.Configure({VideoLayout::YUY2, 703, 396, false}, kSdRgb), E_INVALIDARG);
  EXPECT_EQ(scaler.Configure(kSdRgb, {VideoLayout::RGB24, 0, 396, false}), E_INVALIDARG);
  // This picture has 400,000 pixels, far fewer than the 1920x1080 one accepted elsewhere, so the
  // refusal does not come from the total size.
  EXPECT_EQ(scaler.Configure(kSdRgb, {VideoLayout::RGB24, 20000, 20, false}), E_INVALIDARG);
  // The refused calls above leave the scaler usable: a later valid Configure succeeds.
  ASSERT_EQ(scaler.Configure(kSdRgb, kSdRgb), S_OK);
  std::vector<BYTE> picture(FrameBytes(kSdRgb));
  EXPECT_EQ(scaler.Scale(picture.data(), picture.size() - 1, picture.data(), picture.size()), E_INVALIDARG);
  EXPECT_EQ(scaler.Scale(nullptr, picture.size(), picture.data(), picture.size()), E_POINTER);
}

TEST(FrameConverter, DeliversAConstantRateToTheSegmentEnd) {
  const FrameFormat small{VideoLayout::RGB24, 64, 48, false};
  const FrameFormat out{VideoLayout::RGB24, 32, 24, false};
  FrameConverter converter;
  ASSERT_EQ(converter.Configure(small, out, 30000, 1000), S_OK);
  converter.BeginSegment(10000000);  // 1 s: 30 output frames
  Captured captured;
  // 12.5 frames per second, ending at 0.48 s; input i is a flat grey of 40 + 20 i.
  std::vector<BYTE> picture(FrameBytes(small));
  for (int i = 0; i < 7; ++i) {
    std::fill(picture.begin(), picture.end(), static_cast<BYTE>(40 + 20 * i));
    ASSERT_EQ(converter.Receive(picture.data(), picture.size(), i * 800000, captured.Sink()), S_OK);
  }
  // The last input starts in slot 14, so the end of the stream has to supply the frames from there
  // up to 29.
  ASSERT_EQ(converter.EndOfStream(captured.Sink()), S_OK);
  ASSERT_EQ(captured.starts.size(), 30u);
  // Input slots (start x 30 rounded): 0, 2, 5, 7, 10, 12, 14.
  const int slots[7] = {0, 2, 5, 7, 10, 12, 14};
  for (size_t n = 0; n < captured.starts.size(); ++n) {
    // Adding 15, half the divisor, rounds to the nearest unit: n = 1 gives 333333 and n = 2 gives
    // 666667.
    EXPECT_EQ(captured.starts[n], (static_cast<REFERENCE_TIME>(n) * 10000000 + 15) / 30) << n;
    if (n > 0) {
      // Frames meet without gap or overlap, so their lengths alternate between 333333 and 333334
      // units as the rounding falls.
      EXPECT_EQ(captured.stops[n - 1], captured.starts[n]);
    }
    ASSERT_EQ(captured.pictures[n].size(), FrameBytes(out));
    // Finds the latest input whose slot has been reached: for n = 6, slot 5 has passed and slot 7
    // has not, so input 2 with grey 80 is due.
    int input = 0;
    while (input < 6 && slots[input + 1] <= static_cast<int>(n)) ++input;
    EXPECT_NEAR(captured.pictures[n][100], 40 + 20 * input, 1) << "output " << n;
  }
  EXPECT_EQ(captured.stops.back(), 10000000);
}

TEST(FrameConverter, StopsOnADeliveryFailureAndChecksItsUse) {
  FrameConverter converter;
  std::vector<BYTE> picture = MakeRgb(kSdRgb);
  Captured captured;
  EXPECT_EQ(converter.Receive(picture.data(), picture.size(), 0, captured.Sink()), E_UNEXPECTED);
  EXPECT_EQ(converter.Configure(kSdRgb, kSdRgb, 0, 1000), E_INVALIDARG);
  ASSERT_EQ(converter.Configure(kSdRgb, kSdRgb), S_OK);
  converter.BeginSegment(10000000);
  EXPECT_EQ(converter.Receive(picture.data(), picture.size() - 4, 0, captured.Sink()), E_INVALIDARG);
  int calls = 0;
  FrameConverter::Deliver failing = [&](REFERENCE_TIME, REFERENCE_TIME, const BYTE*, size_t) {
    ++calls;
    return E_ABORT;
  };
  // The first picture is only held, as its duration is unknown until another arrives. The failing
  // callback is not reached and the result is S_OK.
  ASSERT_EQ(converter.Receive(picture.data(), picture.size(), 0, failing), S_OK);
  // The second picture makes the first one due. The callback's error comes back to the caller, and
  // the count of 1 shows that no further frame is tried after it.
  EXPECT_EQ(converter.Receive(picture.data(), picture.size(), 5000000, failing), E_ABORT);
  EXPECT_EQ(calls, 1);
}

}  // namespace
