// The demux and decode core against clips made with the ffmpeg command line.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <win32/unicode.h>

#include "clip_maker.h"
#include "ffsource/media_reader.h"

using namespace ffsource;

namespace {

// One second in the 100 ns units of REFERENCE_TIME.
constexpr REFERENCE_TIME kSecond = 10000000;

// Skips the test instead of failing it, also when no temp folder could be made. GTEST_SKIP returns
// from the function it stands in, so the macro belongs directly in a test body.
#define REQUIRE_FFMPEG(folder) \
  if (!(folder).HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg command line is not installed"

std::u16string Wide(const std::string& path) { return win32::PathFromNative(path); }

struct Decoded {
  // After a full decode this is kEndOfStream, not S_OK; any other code tells what stopped it.
  HRESULT hr = E_FAIL;
  std::vector<VideoFrameInfo> frames;
  std::vector<std::vector<BYTE>> pictures;  // when kept
  int64_t audioFrames = 0;
  int audioRate = 0;
  int audioChannels = 0;
  std::vector<int16_t> audio;  // when kept
  bool audioContiguous = true;
  REFERENCE_TIME duration = 0;
};

// Opens the file and reads pictures and sound in the order the reader gives them, until Read
// returns something other than S_OK. That code becomes the result, so callers compare hr with
// kEndOfStream. Pictures and samples are kept only on request; counts, times and the continuity
// check are gathered in any case.
Decoded DecodeAll(const std::string& path, MediaReaderOptions options = {}, bool keepPictures = false,
                  bool keepAudio = false) {
  Decoded out;
  std::unique_ptr<MediaReader> reader;
  out.hr = MediaReader::Open(Wide(path), options, &reader);
  if (FAILED(out.hr)) return out;
  out.duration = reader->File().Duration();
  if (reader->Audio()) {
    out.audioRate = reader->Audio()->Rate();
    out.audioChannels = reader->Audio()->Channels();
  }
  // One buffer serves all frames and is copied when a picture is kept. Without a video stream it
  // has size zero.
  std::vector<BYTE> picture(reader->Video() ? reader->Video()->FrameSize() : 0);
  REFERENCE_TIME audioNext = 0;
  for (;;) {
    MediaItem item;
    VideoFrameInfo frame;
    AudioChunk chunk;
    HRESULT hr = reader->Read(&item, &frame, &chunk);
    if (hr != S_OK) {
      out.hr = hr;
      break;
    }
    if (item == MediaItem::Video) {
      out.frames.push_back(frame);
      if (keepPictures) {
        // Must come before the next Read, while the frame just announced is the current one.
        HRESULT written = reader->Video()->WriteFrame(picture.data(), picture.size());
        if (FAILED(written)) {
          out.hr = written;
          break;
        }
        out.pictures.push_back(picture);
      }
    } else {
      // Each chunk has to start exactly where the last one stopped. As audioNext begins at 0,
      // sound that starts later than the file also counts as a gap.
      if (chunk.start != audioNext) out.audioContiguous = false;
      audioNext = chunk.stop;
      out.audioFrames += static_cast<int64_t>(chunk.frames);
      // chunk.frames counts one sample for all channels together: 1024 stereo frames are 2048
      // values.
      if (keepAudio) out.audio.insert(out.audio.end(), chunk.samples, chunk.samples + chunk.frames * out.audioChannels);
    }
  }
  return out;
}

// Sample frames in a length of time, rounded to the nearest.
int64_t SamplesIn(REFERENCE_TIME length, int rate) { return (length * rate + kSecond / 2) / kSecond; }

// Two equal start times already fail. An empty list or a single frame passes, so the clip test
// checks separately that there are frames.
bool StrictlyIncreasing(const std::vector<VideoFrameInfo>& frames) {
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].start <= frames[i - 1].start) return false;
  return true;
}

// The range counts single values across all channels and is cut at the end of the data; a start
// past the end gives 0. Widening to int first matters for -32768, whose absolute value does not
// fit in 16 bits.
int MaxAbs(const std::vector<int16_t>& samples, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < to && i < samples.size(); ++i) peak = std::max(peak, std::abs(int{samples[i]}));
  return peak;
}

// ---------------------------------------------------------------------------
// Every kind of movie the system hands over: stream description and a full
// decode with frame count, monotonic times and the audio total.

struct ClipCase {
  const char* name;  // file name; the extension picks the container
  std::vector<std::string> args;
  const char* videoCodec;
  int width;
  int height;
  // The shape as displayed, not the ratio of the stored size: 720x480 can be 16:9. Where the clip
  // sets no aspect it is the reduced size, so 352x240 gives 22:15.
  DWORD aspectX;
  DWORD aspectY;
  bool interlaced;
  double fps;
  int audioRate;  // 0: no audio stream
  // What the reader should deliver, which can differ from what the clip contains: six channels at
  // 96,000 are expected as two at 48,000.
  int audioChannels;
  double seconds;
};

// The input half of an ffmpeg command: a moving test picture and, unless audioRate is 0, a 440 Hz
// tone as second input. The tone is generated with one channel, and -ac spreads it over the number
// wanted.
std::vector<std::string> Sources(const std::string& size, const std::string& rate, double seconds, int audioRate,
                                 int channels) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
  if (audioRate) {
    args.insert(args.end(), {"-f", "lavfi", "-i",
                             "sine=frequency=440:sample_rate=" + std::to_string(audioRate) +
                                 ":duration=" + std::to_string(seconds),
                             "-ac", std::to_string(channels)});
  }
  return args;
}

// Keeps the order, which ffmpeg depends on: options apply to the file named after them, so the
// encoder settings must follow the inputs. The first list is taken by value and extended as a
// copy.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Each row pairs the arguments that make a clip with what the demuxer must report about it. The
// rows vary container, codec, frame rate, aspect and sound, and one has no audio at all.
std::vector<ClipCase> ClipCases() {
  return {
      {"h264 aac:1080p.mp4",  // a colon and a blank in the name must not matter
       Join(Sources("1920x1080", "30", 2, 48000, 2),
            {"-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"}),
       "h264", 1920, 1080, 16, 9, false, 30, 48000, 2, 2},
      {"mpeg2.mpg",
       Join(Sources("720x480", "30000/1001", 2, 48000, 2),
            {"-c:v", "mpeg2video", "-aspect", "16:9", "-flags", "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-f", "vob"}),
       "mpeg2video", 720, 480, 16, 9, true, 30000.0 / 1001, 48000, 2, 2},
      {"mpeg1.mpg",
       Join(Sources("352x240", "25", 2, 44100, 2), {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}),
       "mpeg1video", 352, 240, 22, 15, false, 25, 44100, 2, 2},
      {"mpeg2.ts",
       Join(Sources("720x576", "25", 2, 48000, 2), {"-c:v", "mpeg2video", "-aspect", "4:3", "-c:a", "mp2"}),
       "mpeg2video", 720, 576, 4, 3, false, 25, 48000, 2, 2},
      {"dv.avi",
       Join(Sources("720x480", "30000/1001", 2, 48000, 2),
            {"-vf", "setdar=16/9", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a", "pcm_s16le"}),
       "dvvideo", 720, 480, 16, 9, false, 30000.0 / 1001, 48000, 2, 2},
      {"mjpeg.avi",
       Join(Sources("640x480", "15", 2, 22050, 1), {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}),
       "mjpeg", 640, 480, 4, 3, false, 15, 22050, 1, 2},
      {"windows media.wmv",
       Join(Sources("320x240", "30", 2, 44100, 2), {"-c:v", "wmv2", "-b:v", "800k", "-c:a", "wmav2", "-b:a", "96k"}),
       "wmv2", 320, 240, 4, 3, false, 30, 44100, 2, 2},
      {"mpeg4 silent.mp4", Join(Sources("480x270", "30", 2, 0, 0), {"-c:v", "mpeg4", "-q:v", "4"}), "mpeg4", 480, 270,
       16, 9, false, 30, 0, 0, 2},
      {"surround 96k.mov",  // 6 channels at an unusual rate: stereo at 48000
       Join(Sources("320x180", "30", 1, 96000, 6), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"}),
       "h264", 320, 180, 16, 9, false, 30, 48000, 2, 1},
  };
}

class ClipTest : public ::testing::TestWithParam<ClipCase> {};

TEST_P(ClipTest, DescribesAndDecodesTheWholeClip) {
  const ClipCase& c = GetParam();
  // Each case has its own folder, removed with its clip when the test ends.
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  std::string path = folder.Make(c.name, c.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;

  std::unique_ptr<Demuxer> demuxer;
  ASSERT_EQ(Demuxer::Open(Wide(path), &demuxer), S_OK);
  ASSERT_EQ(demuxer->VideoStreams().size(), 1u);
  const VideoStreamInfo& video = demuxer->VideoStreams()[0];
  EXPECT_EQ(video.codec, c.videoCodec);
  EXPECT_EQ(video.width, c.width);
  EXPECT_EQ(video.height, c.height);
  EXPECT_EQ(video.aspectX, c.aspectX);
  EXPECT_EQ(video.aspectY, c.aspectY);
  EXPECT_EQ(video.interlaced, c.interlaced);
  // The frame time is a whole number of units, so it cannot match every rate exactly: 30000/1001
  // frames a second give 333,666.67.
  EXPECT_NEAR(static_cast<double>(video.avgTimePerFrame), kSecond / c.fps, 2.0);
  EXPECT_NEAR(static_cast<double>(demuxer->Duration()), c.seconds * kSecond, 0.1 * kSecond);
  if (c.audioRate) {
    ASSERT_EQ(demuxer->AudioStreams().size(), 1u);
    EXPECT_EQ(demuxer->AudioStreams()[0].rate, c.audioRate);
    EXPECT_EQ(demuxer->AudioStreams()[0].channels, c.audioChannels);
    WAVEFORMATEX wave = PcmFormat(demuxer->AudioStreams()[0]);
    // Two bytes for each 16-bit sample: stereo at 48,000 gives blocks of 4 bytes and 192,000 bytes
    // a second.
    EXPECT_EQ(wave.nBlockAlign, 2 * c.audioChannels);
    EXPECT_EQ(wave.nAvgBytesPerSec, static_cast<DWORD>(2 * c.audioChannels * c.audioRate));
  } else {
    EXPECT_TRUE(demuxer->AudioStreams().empty());
  }

  // Leaves the pictures out to save memory, but keeps the sound for the tone check below.
  Decoded d = DecodeAll(path, {}, false, true);
  ASSERT_EQ(d.hr, kEndOfStream);
  const double expectedFrames = c.fps * c.seconds;
  // The product need not be whole, as with 59.94 frames for two seconds at 30000/1001, and a codec
  // may gain or lose one at the ends.
  EXPECT_NEAR(static_cast<double>(d.frames.size()), expectedFrames, 1.0);
  ASSERT_FALSE(d.frames.empty());
  // Media time 0 is the file's start; muxers and encoder delays let the
  // first picture come a little after the first sound.
  const REFERENCE_TIME first = d.frames.front().start;
  EXPECT_GE(first, 0);
  EXPECT_LT(first, kSecond / 2);
  EXPECT_TRUE(StrictlyIncreasing(d.frames));
  EXPECT_LT(d.frames.back().start, d.duration);
  // Frame starts sit on the source's own rate: frame n near first + n / fps.
  for (size_t i = 0; i < d.frames.size(); i += 7)
    EXPECT_NEAR(static_cast<double>(d.frames[i].start - first), i * kSecond / c.fps, kSecond / 1000.0)
        << "frame " << i;
  if (c.audioRate) {
    // The sound has to fill the file's duration to the sample, even when the audio stream itself
    // is a little shorter or longer. A duration of 20,000,000 at 48,000 Hz means 96,000 frames.
    EXPECT_EQ(d.audioFrames, SamplesIn(d.duration, c.audioRate));
    EXPECT_TRUE(d.audioContiguous);
    // The tone is there in the middle of the clip.
    size_t mid = static_cast<size_t>(d.audioFrames / 2) * static_cast<size_t>(c.audioChannels);
    // Halving the frames before multiplying by the channels puts mid on the first channel of a
    // frame. In stereo, 4000 values are 2000 frames, about 42 ms at 48,000 Hz or some 18 waves of
    // the tone, so a peak falls inside the range.
    EXPECT_GT(MaxAbs(d.audio, mid, mid + 4000), 500);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, ClipTest, ::testing::ValuesIn(ClipCases()),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           std::string name;
                           // Test names may hold only letters, digits and underscores, and must
                           // differ from each other. "mpeg2.mpg" becomes "mpeg2_mpg", which stays
                           // distinct from "mpeg2_ts" because the extension is kept.
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

}  // namespace
