// Timing of the decode core: seeking to the frame and the sample, variable
// frame rates, and audio gaps filled with silence.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media_reader_helpers.h"

using namespace ffsource;
using namespace cliptest;

namespace {

// Luma of the picture's centre in a YUY2 frame.
int CentreLuma(const std::vector<BYTE>& picture, int width, int height) {
  return picture[static_cast<size_t>(height / 2) * RowBytes(VideoLayout::YUY2, width) + static_cast<size_t>(width)];
}

// Frame n is a flat grey of luma 16 + 2n, so a picture tells its own number.
const char* kCountingVideo =
    "color=c=black:size=64x64:rate=30:duration=3,format=yuv420p,geq=lum='16+2*N':cb=128:cr=128";
// A sawtooth of period 4096 samples: a sample's value tells its position.
const char* kCountingAudio = "aevalsrc=exprs='(mod(n\\,4096)/2048-1)*0.9':s=48000:d=3";

struct SeekCase {
  const char* name;
  std::vector<std::string> codecs;
  bool exactAudio;  // PCM: the samples after the seek equal those of a full decode
};

void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekTest : public ::testing::TestWithParam<SeekCase> {};

TEST_P(SeekTest, StartsAtTheFrameAndSampleShowingAtTheTarget) {
  const SeekCase& c = GetParam();
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  std::vector<std::string> args = {"-f", "lavfi", "-i", kCountingVideo, "-f", "lavfi", "-i", kCountingAudio};
  args.insert(args.end(), c.codecs.begin(), c.codecs.end());
  std::string path = folder.Make(c.name, args);
  ASSERT_FALSE(path.empty());

  Decoded full = DecodeAll(path, {}, true, true);
  ASSERT_EQ(full.hr, kEndOfStream);
  ASSERT_GE(full.frames.size(), 80u);

  for (REFERENCE_TIME target : {REFERENCE_TIME{12500000}, REFERENCE_TIME{5000000}, REFERENCE_TIME{23000000}}) {
    SCOPED_TRACE("seek to " + std::to_string(target));
    // The frame showing at the target: the last one starting at or before it.
    size_t showing = 0;
    while (showing + 1 < full.frames.size() && full.frames[showing + 1].start <= target) ++showing;

    MediaReaderOptions options;
    options.start = target;
    Decoded part = DecodeAll(path, options, true, true);
    ASSERT_EQ(part.hr, kEndOfStream);
    ASSERT_EQ(part.frames.size(), full.frames.size() - showing);
    EXPECT_EQ(part.frames[0].start, 0);
    EXPECT_NEAR(CentreLuma(part.pictures[0], 64, 64), CentreLuma(full.pictures[showing], 64, 64), 2);
    EXPECT_NEAR(CentreLuma(part.pictures[1], 64, 64), CentreLuma(full.pictures[showing + 1], 64, 64), 2);
    EXPECT_EQ(part.frames[1].start, full.frames[showing + 1].start - target);
    EXPECT_TRUE(StrictlyIncreasing(part.frames));

    EXPECT_EQ(part.audioFrames, SamplesIn(full.duration - target, 48000));
    EXPECT_TRUE(part.audioContiguous);
    if (c.exactAudio) {
      const size_t channels = static_cast<size_t>(full.audioChannels);
      const size_t offset = static_cast<size_t>(SamplesIn(target, 48000)) * channels;
      ASSERT_GT(full.audio.size(), offset + 2000);
      for (size_t i = 0; i < 2000; i += 97) ASSERT_EQ(part.audio[i], full.audio[offset + i]) << "sample " << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Containers, SeekTest,
    ::testing::Values(
        SeekCase{"h264_pcm.mov",
                 {"-c:v", "libx264", "-preset", "superfast", "-g", "30", "-bf", "3", "-c:a", "pcm_s16le"},
                 true},
        SeekCase{"mpeg2_mp2.mpg", {"-c:v", "mpeg2video", "-g", "15", "-bf", "2", "-c:a", "mp2", "-f", "vob"}, false},
        SeekCase{"h264_aac.ts", {"-c:v", "libx264", "-preset", "superfast", "-g", "30", "-c:a", "aac"}, false},
        SeekCase{"wmv2.wmv", {"-c:v", "wmv2", "-g", "30", "-c:a", "wmav2"}, false}),
    [](const ::testing::TestParamInfo<SeekCase>& info) {
      std::string name = info.param.name;
      for (char& ch : name)
        if (ch == '.') ch = '_';
      return name;
    });

TEST(VariableFrameRate, KeepsTheSourceTimesOfEveryFrame) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  // One second at 30 frames per second, then three seconds at 10.
  std::string path = folder.Make("vfr.mp4", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2", "-vf",
                                             "setpts='if(lt(N,30),N/30,1+(N-30)/10)/TB'", "-fps_mode", "passthrough",
                                             "-c:v", "libx264", "-preset", "superfast", "-bf", "2"});
  ASSERT_FALSE(path.empty());
  Decoded d = DecodeAll(path);
  ASSERT_EQ(d.hr, kEndOfStream);
  ASSERT_EQ(d.frames.size(), 60u);
  for (size_t n = 0; n < d.frames.size(); ++n) {
    double expected = n < 30 ? n / 30.0 : 1.0 + (n - 30) / 10.0;
    EXPECT_NEAR(static_cast<double>(d.frames[n].start), expected * kSecond, kSecond / 1000.0) << "frame " << n;
  }
  EXPECT_NEAR(static_cast<double>(d.duration), 3.9 * kSecond, 0.05 * kSecond);
}

TEST(AudioTimeline, LateStartAndGapsBecomeSilence) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  // Sound from 0.5 s to 1.5 s and from 1.9 s to 2.9 s in a 3 s movie.
  std::string path =
      folder.Make("gaps.ts", {"-f", "lavfi", "-i", "testsrc=size=160x120:rate=25:duration=3", "-f", "lavfi", "-i",
                              "sine=frequency=440:sample_rate=48000:duration=2", "-af",
                              "asetpts=PTS+0.5/TB+gte(T\\,1)*0.4/TB", "-c:v", "mpeg2video", "-c:a", "mp2"});
  ASSERT_FALSE(path.empty());
  Decoded d = DecodeAll(path, {}, false, true);
  ASSERT_EQ(d.hr, kEndOfStream);
  ASSERT_EQ(d.audioChannels, 1);
  EXPECT_EQ(d.audioFrames, SamplesIn(d.duration, 48000));
  EXPECT_TRUE(d.audioContiguous);
  // Media time 0 is the video's start here, so the plan above holds as it stands.
  auto at = [](double seconds) { return static_cast<size_t>(seconds * 48000); };
  EXPECT_LT(MaxAbs(d.audio, at(0.0), at(0.45)), 50);
  EXPECT_GT(MaxAbs(d.audio, at(0.6), at(1.4)), 2000);
  EXPECT_LT(MaxAbs(d.audio, at(1.56), at(1.84)), 50);
  EXPECT_GT(MaxAbs(d.audio, at(1.95), at(2.8)), 2000);
}

TEST(AudioTimeline, SegmentEndCutsAudioAndVideo) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  std::string path = folder.Make("long.mp4", {"-f", "lavfi", "-i", kCountingVideo, "-f", "lavfi", "-i", kCountingAudio,
                                              "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"});
  ASSERT_FALSE(path.empty());
  MediaReaderOptions options;
  options.start = 5000000;
  options.stop = 15000000;
  Decoded d = DecodeAll(path, options);
  ASSERT_EQ(d.hr, kEndOfStream);
  EXPECT_EQ(d.audioFrames, 48000);
  EXPECT_NEAR(static_cast<double>(d.frames.size()), 30.0, 1.0);
  EXPECT_LT(d.frames.back().start, 10000000);
}

}  // namespace
