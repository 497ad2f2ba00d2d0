/*
 * Checks that a pool of encoding workers gives back the same JPEG bytes as one encoder, in the
 * order of submission. Frames go in with Submit and come out with TryNext or Next, and Next
 * answers S_FALSE once nothing is in flight. Start has to succeed before Submit is accepted, and a
 * running pool has to be stopped before it can start again.
 */
#include "media_fixtures.h"

#include "encoder/mjpeg_encoder_pool.h"

#include <gtest/gtest.h>

using dshow::MjpegEncoderPool;
using dshow::MjpegFrameFormat;

namespace {

// The height is positive, which means bottom-up rows, so the frames for it are laid out with
// bottomUp true.
MjpegFrameFormat Format() {
  MjpegFrameFormat format;
  format.width = 96;
  format.height = 54;
  return format;
}

}  // namespace

// The pool's JPEGs are those one encoder makes, in submission order, however
// the workers finish, whether collected as they come or at the end.
TEST(MjpegEncoderPool, ReturnsEachFrameInOrder) {
  std::vector<std::vector<uint8_t>> frames, expected;
  dshow::MjpegFrameEncoder single;
  ASSERT_EQ(single.SetFormat(Format()), S_OK);
  ASSERT_EQ(single.SetQuality(0.8), S_OK);
  for (int i = 0; i < 24; ++i) {
    frames.push_back(fixtures::Layout(fixtures::BarsAndGradients(96, 54, i * 9), dshow::MjpegInputLayout::Rgb24, true));
    std::span<const BYTE> jpeg;
    ASSERT_EQ(single.Encode(frames.back().data(), frames.back().size(), &jpeg), S_OK);
    // Copied out, because the span does not own its bytes and the same encoder goes on to the next
    // frame.
    expected.emplace_back(jpeg.begin(), jpeg.end());
  }
  for (const bool collectAsTheyCome : {true, false}) {
    SCOPED_TRACE(collectAsTheyCome ? "as they come" : "at the end");
    MjpegEncoderPool pool;
    ASSERT_EQ(pool.Start(Format(), 0.8, 4), S_OK);
    std::vector<std::vector<uint8_t>> got;
    std::vector<BYTE> jpeg;
    for (const auto& f : frames) {
      ASSERT_EQ(pool.Submit(f.data(), f.size()), S_OK);
      while (collectAsTheyCome && pool.TryNext(&jpeg) == S_OK) got.push_back(jpeg);
    }
    HRESULT hr;
    while ((hr = pool.Next(&jpeg)) == S_OK) got.push_back(jpeg);
    EXPECT_EQ(hr, S_FALSE);
    EXPECT_EQ(pool.InFlight(), 0u);
    // An assertion, since the loop below indexes expected by the positions of got.
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]) << "frame " << i;
  }
}

TEST(MjpegEncoderPool, RefusesBadCallsAndRestarts) {
  MjpegEncoderPool pool;
  // 96 * 3 = 288 bytes a row and 54 rows make 15552; the 64 spare bytes show that a longer buffer
  // is accepted.
  const std::vector<uint8_t> frame(96 * 3 * 54 + 64);
  std::vector<BYTE> jpeg;
  EXPECT_EQ(pool.Submit(frame.data(), frame.size()), E_UNEXPECTED);
  EXPECT_EQ(pool.TryNext(&jpeg), S_FALSE);
  EXPECT_EQ(pool.Start(Format(), 0.8, 0), E_INVALIDARG);
  EXPECT_EQ(pool.Start(Format(), 2.0, 2), E_INVALIDARG);
  MjpegFrameFormat odd = Format();
  odd.width = 0;
  EXPECT_EQ(pool.Start(odd, 0.8, 2), E_INVALIDARG);
  ASSERT_EQ(pool.Start(Format(), 0.8, 2), S_OK);
  EXPECT_EQ(pool.Start(Format(), 0.8, 2), E_UNEXPECTED);
  EXPECT_EQ(pool.Submit(frame.data(), 100), E_INVALIDARG);
  // None of the six results is collected, so Stop has something to drop.
  for (int i = 0; i < 6; ++i) ASSERT_EQ(pool.Submit(frame.data(), frame.size()), S_OK);
  pool.Stop();  // drops what is in flight
  EXPECT_EQ(pool.InFlight(), 0u);
  ASSERT_EQ(pool.Start(Format(), 0.8, 3), S_OK);
  ASSERT_EQ(pool.Submit(frame.data(), frame.size()), S_OK);
  ASSERT_EQ(pool.Next(&jpeg), S_OK);
  EXPECT_TRUE(fixtures::DecodeJpeg(jpeg.data(), jpeg.size()).ok);
}
