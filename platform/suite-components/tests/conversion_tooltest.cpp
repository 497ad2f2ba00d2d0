// Whole conversions through the graph: movies made with the ffmpeg command
// line become Motion-JPEG AVI files that ffprobe checks on its own.
#include "avi_fixtures.h"
#include "clip_maker.h"
#include "quillmere_chain.h"

#include <gtest/gtest.h>

#include <boost/property_tree/ptree.hpp>

#include <cmath>

namespace {

using sinktest::ConversionChain;
using sinktest::ConversionOptions;

// One stream as ffprobe reports it; fields that it leaves out stay empty or zero.
struct StreamReport {
  std::string codec;
  int width = 0, height = 0;
  std::string rate;
  double duration = 0;
  std::string sampleFormat;
};

// When ok is false, only error has meaning.
struct Report {
  bool ok = false;
  std::string error;
  std::vector<StreamReport> streams;
  double duration = 0;
  std::string creationDate;
};

// Runs the probe and copies the fields the test compares, keeping the streams in file order, which
// the test relies on to tell audio from video. A failed probe returns early with ok still false.
Report ProbeFile(const std::string& path) {
  Report r;
  boost::property_tree::ptree tree;
  if (!fixtures::Probe(path, &tree, &r.error)) return r;
  for (const auto& [key, s] : tree.get_child("streams")) {
    (void)key;
    StreamReport sr;
    sr.codec = s.get<std::string>("codec_name", "");
    sr.width = s.get<int>("width", 0);
    sr.height = s.get<int>("height", 0);
    sr.rate = s.get<std::string>("r_frame_rate", "");
    sr.duration = s.get<double>("duration", 0);
    // PCM in AVI has no duration of its own: its length counts samples.
    const double rate = s.get<double>("sample_rate", 0);
    // Used only when no duration was reported: 96000 samples at 48000 per second give 2 seconds.
    // The rate check avoids a division by zero for streams without a sample rate, such as video.
    if (sr.duration == 0 && rate > 0) sr.duration = s.get<double>("nb_frames", 0) / rate;
    sr.sampleFormat = s.get<std::string>("sample_fmt", "");
    r.streams.push_back(sr);
  }
  r.duration = tree.get<double>("format.duration", 0);
  // The creation_time tag is preferred, with date as the fallback and an empty string when neither
  // is there.
  r.creationDate = tree.get<std::string>("format.tags.creation_time", tree.get<std::string>("format.tags.date", ""));
  r.ok = true;
  return r;
}

// One test case: its name in the test output, the file to make, the ffmpeg arguments that make it
// and whether the result should have an audio stream.
struct Clip {
  const char* name;
  const char* file;
  std::vector<std::string> args;
  bool audio;
};

class Conversion : public ::testing::TestWithParam<Clip> {};

// Makes the clip, converts it through the filter graph and then checks the result in two ways:
// through ffprobe and by walking the file's own chunks. The source is probed as well, so the
// expected durations come from the real clip and not from the two seconds asked of ffmpeg.
TEST_P(Conversion, GivesMotionJpegAviAtTheAskedSize) {
  // Without the outside tools the test is skipped, not failed; a clip that ffmpeg can't make is a
  // failure.
  if (!fixtures::HaveTool("ffprobe")) GTEST_SKIP() << "ffprobe is not installed";
  cliptest::ClipFolder clips;
  if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const Clip& clip = GetParam();
  const std::string input = clips.Make(clip.file, clip.args);
  ASSERT_FALSE(input.empty()) << "ffmpeg could not make " << clip.file;
  const std::string output = clips.Path("out.avi");

  ConversionChain chain;
  ConversionOptions options;
  options.width = 320;
  options.height = 180;
  ASSERT_EQ(chain.Build(input, output, options), S_OK);
  const Report source = ProbeFile(input);
  ASSERT_TRUE(source.ok) << source.error;
  // The engine reads the duration through the whole chain, and the
  // muxer's position as progress.
  CComQIPtr<IMediaSeeking> seeking(chain.graph);
  // The duration is asked for before the graph runs and must agree with the source to within 0.05
  // seconds.
  LONGLONG duration = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_NEAR(static_cast<double>(duration) / kUnitsPerSecond, source.duration, 0.05);
  CComPtr<IBaseFilter> mux;
  ASSERT_EQ(chain.graph->FindFilterByName(u"Avi Muxer", &mux), S_OK);
  LONG code = 0;
  ASSERT_EQ(chain.Run(&code), S_OK);
  ASSERT_EQ(code, EC_COMPLETE);
  LONGLONG written = 0;
  ASSERT_EQ(CComQIPtr<IMediaSeeking>(mux)->GetCurrentPosition(&written), S_OK);
  // The last written position may differ from the source's length by one output frame, about 0.033
  // seconds; the small extra term absorbs rounding.
  EXPECT_NEAR(static_cast<double>(written) / kUnitsPerSecond, source.duration, 1.0 / 30 + 1e-6);
  // The test's own reference to the muxer has to go as well, or the filter would outlive the graph
  // released next. Both are let go before the output is read.
  mux.Release();
  chain.graph.Release();

  const Report r = ProbeFile(output);
  ASSERT_TRUE(r.ok) << r.error;
  ASSERT_EQ(r.streams.size(), clip.audio ? 2u : 1u);
  // Audio is connected first, so video is the last stream; in a clip without audio the only stream
  // is also the last.
  const StreamReport& video = r.streams.back();
  EXPECT_EQ(video.codec, "mjpeg");
  EXPECT_EQ(video.width, 320);
  EXPECT_EQ(video.height, 180);
  // Expected for every clip, whatever its own rate: sources at 24, 25 or 29.97 frames per second
  // also have to come out at 30.
  EXPECT_EQ(video.rate, "30/1");
  const double frame = 1.0 / 30;
  // A constant rate can only end on a whole frame, so the length may be off by up to one frame.
  EXPECT_NEAR(video.duration, source.duration, frame + 1e-6);
  if (clip.audio) {
    const StreamReport& audio = r.streams.front();  // connected first
    EXPECT_EQ(audio.codec, "pcm_s16le");
    EXPECT_NEAR(audio.duration, video.duration, frame + 1e-6) << "audio and video out of step";
  }

  // The INFO date and the legacy index, straight from the file.
  const std::vector<uint8_t> bytes = fixtures::ReadFile(output);
  std::vector<fixtures::Chunk> top;
  // Chunks are looked up by name in the parsed tree, so the checks don't depend on fixed offsets
  // in the file.
  ASSERT_TRUE(fixtures::Walk(bytes, 0, bytes.size(), &top));
  ASSERT_FALSE(top.empty());
  const fixtures::Chunk& riff = top.front();
  const bool idx1 = riff.Find("idx1") != nullptr;
  bool icrd = false;
  if (const fixtures::Chunk* info = riff.Find("INFO")) {
    if (const fixtures::Chunk* date = info->Find("ICRD")) {
      // The comparison covers all 12 stored bytes: ten for the date, then a newline and a zero.
      // The explicit length is needed because a plain C string would end before the zero.
      icrd = std::string(reinterpret_cast<const char*>(bytes.data() + date->DataOffset()), date->size) ==
             std::string("2009-03-15\n\0", 12);
    }
  }
  EXPECT_TRUE(idx1);
  EXPECT_TRUE(icrd);
  // A full decode must report nothing, which also covers damaged pictures that the header checks
  // above can't show.
  EXPECT_EQ(fixtures::DecodeErrors(output), "");
}

// The clips differ in container, codec, picture shape and frame rate, yet all must meet the same
// expectations. VariableFrameRate keeps every frame of the first second and each third one after
// that: 60 plus 20, so 80 of 120 frames remain and the gaps have to be filled. The last argument
// uses the clip's name as the test's suffix, so names must be unique and contain only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Clips, Conversion,
    ::testing::Values(Clip{"H264AacMp4",
                           "hd.mp4",
                           {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "libx264", "-preset",
                            "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"},
                           true},
                      Clip{"Mpeg2ProgramStream",
                           "sd.mpg",
                           {"-f", "lavfi", "-i", "testsrc2=size=720x480:rate=30000/1001:duration=2", "-f", "lavfi",
                            "-i", "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "mpeg2video", "-c:a",
                            "mp2", "-f", "vob"},
                           true},
                      Clip{"DvWidescreenPcm",
                           "dv.avi",
                           {"-f", "lavfi", "-i", "testsrc2=size=720x576:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=48000:duration=2", "-c:v", "dvvideo", "-pix_fmt", "yuv420p",
                            "-aspect", "16:9", "-c:a", "pcm_s16le", "-ac", "2"},
                           true},
                      Clip{"Wmv2Wma2",
                           "clip.wmv",
                           {"-f", "lavfi", "-i", "testsrc2=size=640x480:rate=25:duration=2", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=2", "-c:v", "wmv2", "-c:a", "wmav2"},
                           true},
                      Clip{"NoAudio",
                           "silent.mp4",
                           {"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=24:duration=2", "-c:v", "libx264",
                            "-preset", "ultrafast", "-pix_fmt", "yuv420p"},
                           false},
                      Clip{"VariableFrameRate",
                           "vfr.mp4",
                           {"-f",        "lavfi",
                            "-i",        "testsrc2=size=640x360:rate=60:duration=2",
                            "-f",        "lavfi",
                            "-i",        "sine=frequency=440:sample_rate=44100:duration=2",
                            "-vf",       "select='not(mod(n\\,3))+lt(t\\,1)'",
                            "-fps_mode", "vfr",
                            "-c:v",      "libx264",
                            "-preset",   "ultrafast",
                            "-pix_fmt",  "yuv420p",
                            "-c:a",      "aac",
                            "-shortest"},
                           true}),
    [](const ::testing::TestParamInfo<Clip>& info) { return std::string(info.param.name); });

}  // namespace
