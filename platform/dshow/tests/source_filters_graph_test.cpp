// RenderFile of real clips through the splitter, the decoders and the
// renderers: the graph's shape, the decoded types, running to the end,
// positions, errors and stopping.
#include "source_filters_fixtures.h"

#include <com/taskmem.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "clip_maker.h"
#include "media_reader_helpers.h"

namespace {

using cliptest::kSecond;
using cliptest::Wide;
using srctest::Graph;

// Returns only ffmpeg's input options, with the video source as input 0. An audioRate of 0 leaves
// the sound out. Callers append the codec options with Join.
std::vector<std::string> Sources(const std::string& size, const std::string& rate, double seconds, int audioRate) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
  if (audioRate) {
    // The tone comes out of sine as mono. "-ac 2" stands after the last input, so ffmpeg applies
    // it to the output and the clip gets stereo sound, which AudioFrames counts on with its 4
    // bytes a frame.
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=" + std::to_string(audioRate) + ":duration=" + std::to_string(seconds),
                 "-ac", "2"});
  }
  return args;
}

// Appends b to its own copy of a. The order matters: ffmpeg applies options to the next file
// named, so the inputs must come before the encoder options.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One clip to make and what the graph must report for it.
struct Clip {
  // Serves as the file name as well as the label in test output. Its extension picks the container
  // unless the arguments hold "-f".
  const char* name;
  std::vector<std::string> args;
  int width, height;
  // The shape of the shown picture in lowest terms, not that of the stored pixels: 352x288 gives
  // 11:9, while 720x480 marked as wide gives 16:9.
  DWORD aspectX, aspectY;
  bool interlaced;
  bool audio;
};

// Both 720x480 clips set 16:9 explicitly although their sides are 3:2, so an aspect worked out
// from width and height alone fails the test.
std::vector<Clip> Clips() {
  return {
      {"h264 aac.mp4",
       Join(Sources("1920x1080", "30", 2, 48000),
            {"-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-c:a", "aac"}),
       1920, 1080, 16, 9, false, true},
      {"mpeg2 program.mpg",
       Join(Sources("720x480", "30000/1001", 2, 48000), {"-c:v", "mpeg2video", "-aspect", "16:9", "-flags",
                                                         "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-f", "vob"}),
       720, 480, 16, 9, true, true},
      {"dv wide.avi",
       Join(Sources("720x480", "30000/1001", 2, 48000),
            {"-vf", "setdar=16/9", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a", "pcm_s16le"}),
       720, 480, 16, 9, false, true},
      {"windows media.wmv",
       Join(Sources("320x240", "30", 2, 44100), {"-c:v", "wmv2", "-b:v", "800k", "-c:a", "wmav2", "-b:a", "96k"}), 320,
       240, 4, 3, false, true},
      {"silent.mp4", Join(Sources("480x270", "30", 2, 0), {"-c:v", "mpeg4", "-q:v", "4"}), 480, 270, 16, 9, false,
       false},
      {"renamed transport.dat",  // the content decides, not the name
       Join(Sources("352x288", "25", 2, 48000), {"-c:v", "mpeg2video", "-c:a", "mp2", "-f", "mpegts"}), 352, 288, 11, 9,
       false, true},
  };
}

// GoogleTest finds this through the namespace of Clip, so the two must stay together; without it a
// failing parameter is printed as raw bytes.
void PrintTo(const Clip& c, std::ostream* os) { *os << c.name; }

class SourceFiltersClip : public ::testing::TestWithParam<Clip> {};

// Walks from the splitter's output pins down to the renderers before running anything. The pin
// order is part of what is checked: video first, then audio if the clip has it.
TEST_P(SourceFiltersClip, RendersThroughSplitterAndDecodersAndRunsToTheEnd) {
  const Clip& clip = GetParam();
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::string path = folder.Make(clip.name, clip.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << clip.name;

  Graph graph;
  ASSERT_TRUE(graph.Create());
  // Plain S_OK is required because RenderFile also has success codes for a graph that plays only
  // some of the streams.
  ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);

  CComPtr<IBaseFilter> splitter = graph.FindByClass(CLSID_MovieFileSplitter);
  ASSERT_TRUE(splitter);
  CComQIPtr<IFileSourceFilter> source(splitter);
  ASSERT_TRUE(source);
  LPOLESTR loaded = nullptr;
  ASSERT_EQ(source->GetCurFile(&loaded, nullptr), S_OK);
  EXPECT_EQ(std::u16string(loaded), Wide(path));
  // GetCurFile hands the string over to the caller, so it is freed here, after the comparison has
  // copied it.
  CoTaskMemFree(loaded);

  const auto outputs = srctest::Pins(splitter, PINDIR_OUTPUT);
  // An ASSERT leaves the test on failure, which keeps the indexing of outputs[0] and outputs[1]
  // below within bounds.
  ASSERT_EQ(outputs.size(), clip.audio ? 2u : 1u);
  CComPtr<IBaseFilter> videoDecoder = srctest::Downstream(outputs[0]);
  // ClassOf gives an all-zero identifier for a null filter, so an unconnected pin shows up here as
  // a mismatch.
  ASSERT_EQ(srctest::ClassOf(videoDecoder), CLSID_MovieVideoDecoder);
  auto decoded = srctest::Pins(videoDecoder, PINDIR_OUTPUT);
  ASSERT_EQ(decoded.size(), 1u);
  EXPECT_EQ(srctest::ClassOf(srctest::Downstream(decoded[0])), CLSID_VideoRenderer);

  // The decoded picture: planar 4:2:0 first (YUY2 for sizes it cannot
  // hold), with the stream's aspect and interlacing.
  CMediaType mt;
  ASSERT_EQ(decoded[0]->ConnectionMediaType(&mt), S_OK);
  // 4:2:0 shares one colour sample between two columns and two rows, hence the need for even
  // sides. All clips in the list have them, so IYUV is what they expect.
  const bool evenSides = clip.width % 2 == 0 && clip.height % 2 == 0;
  EXPECT_EQ(*mt.Subtype(), evenSides ? MEDIASUBTYPE_IYUV : MEDIASUBTYPE_YUY2);
  ASSERT_EQ(*mt.FormatType(), FORMAT_VideoInfo2);
  // The format block must be long enough before it is read as a VIDEOINFOHEADER2.
  ASSERT_GE(mt.FormatLength(), sizeof(VIDEOINFOHEADER2));
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format());
  EXPECT_EQ(vih->bmiHeader.biWidth, clip.width);
  EXPECT_EQ(vih->bmiHeader.biHeight, clip.height);
  EXPECT_EQ(vih->dwPictAspectRatioX, clip.aspectX);
  EXPECT_EQ(vih->dwPictAspectRatioY, clip.aspectY);
  // Only the one bit is compared, since the same field also carries flags about the field order
  // and pattern.
  EXPECT_EQ((vih->dwInterlaceFlags & AMINTERLACE_IsInterlaced) != 0, clip.interlaced);
  EXPECT_EQ(vih->rcSource.right, clip.width);

  if (clip.audio) {
    CComPtr<IBaseFilter> audioDecoder = srctest::Downstream(outputs[1]);
    ASSERT_EQ(srctest::ClassOf(audioDecoder), CLSID_MovieAudioDecoder);
    auto pcm = srctest::Pins(audioDecoder, PINDIR_OUTPUT);
    ASSERT_EQ(pcm.size(), 1u);
    EXPECT_EQ(srctest::ClassOf(srctest::Downstream(pcm[0])), CLSID_NullRenderer);
    CMediaType at;
    ASSERT_EQ(pcm[0]->ConnectionMediaType(&at), S_OK);
    EXPECT_EQ(*at.Subtype(), MEDIASUBTYPE_PCM);
    EXPECT_EQ(reinterpret_cast<const WAVEFORMATEX*>(at.Format())->wBitsPerSample, 16);
  }

  LONGLONG duration = 0;
  ASSERT_TRUE(SUCCEEDED(graph.seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME)));
  ASSERT_EQ(graph.seeking->GetDuration(&duration), S_OK);
  // Accepts 1.85 to 2.15 seconds. Audio encoders work in fixed blocks, for AAC 1024 samples or
  // about 21 ms at 48 kHz, so a track need not end exactly at two seconds.
  EXPECT_NEAR(static_cast<double>(duration), 2.0 * kSecond, 0.15 * kSecond);

  ASSERT_EQ(graph.control->Run(), S_OK);
  // WaitForEnd returns the code that ended the wait, so a failure tells an aborted run from a
  // timeout, which gives 0.
  EXPECT_EQ(graph.WaitForEnd(), EC_COMPLETE);
  EXPECT_EQ(graph.control->Stop(), S_OK);
}

INSTANTIATE_TEST_SUITE_P(Clips, SourceFiltersClip, ::testing::ValuesIn(Clips()));

// A graph whose sinks count what arrives, so that times and lengths show.
class SourceFiltersTimes : public ::testing::Test {
 protected:
  // Makes a fresh graph each time. The sinks go in before RenderFile because the graph builder
  // tries filters already present before it adds others.
  void Build(const std::string& path) {
    if (g) g->control->Stop();
    g = std::make_unique<Graph>();
    ASSERT_TRUE(g->Create());
    // Attach takes over the one reference from MakeSink and drops the sink of an earlier Build, so
    // the recordings start empty.
    video.Attach(srctest::MakeSink(MEDIATYPE_Video));
    audio.Attach(srctest::MakeSink(MEDIATYPE_Audio));
    ASSERT_EQ(g->builder->AddFilter(video, u"Video sink"), S_OK);
    ASSERT_EQ(g->builder->AddFilter(audio, u"Audio sink"), S_OK);
    ASSERT_EQ(g->builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
    ASSERT_EQ(g->FindByClass(CLSID_VideoRenderer), nullptr) << "the sinks already in the graph are used";
  }
  // Two channels of two bytes each: 192000 bytes are 48000 frames, one second at 48 kHz.
  int64_t AudioFrames() { return audio->Bytes() / 4; }  // 16-bit stereo

  // Declared first and so destroyed last, after the sinks' pointers and the graph that has the
  // clip open.
  cliptest::ClipFolder folder;
  std::unique_ptr<Graph> g;
  CComPtr<srctest::RecordingSink> video, audio;
};

TEST_F(SourceFiltersTimes, PositionsGiveTheFirstSampleAndTheLength) {
  REQUIRE_FFMPEG(folder);
  const std::string path =
      folder.Make("clip.mp4", Join(Sources("640x360", "30", 3, 48000),
                                   {"-c:v", "libx264", "-preset", "ultrafast", "-g", "45", "-bf", "2", "-c:a", "aac"}));
  ASSERT_FALSE(path.empty());
  // This first graph is built only to read the duration, which the cases without a stop use as
  // their end.
  Build(path);
  LONGLONG duration = 0;
  ASSERT_EQ(g->seeking->GetDuration(&duration), S_OK);

  struct Case {
    REFERENCE_TIME start, stop;  // stop < 0: not set
    // Segment length times 30: from 0.5 s to 2 s gives 45, from 1 s to the end at 3 s gives 60.
    size_t frames;
  };
  // 1.0 s lies between key frames (0 and 1.5 s): the frames before it are decoded and dropped.
  const Case cases[] = {{0, -1, 90}, {1 * kSecond, -1, 60}, {kSecond / 2, 2 * kSecond, 45}, {2 * kSecond, -1, 30}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.stop));
    // A new graph for each case keeps the samples of the previous one out of the counts.
    Build(path);
    LONGLONG start = c.start, stop = c.stop;
    // With AM_SEEKING_NoPositioning the stop value is ignored, so the -1 of a case is not taken as
    // a position.
    ASSERT_EQ(g->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop,
                                       c.stop < 0 ? AM_SEEKING_NoPositioning : AM_SEEKING_AbsolutePositioning),
              S_OK);
    ASSERT_EQ(g->control->Run(), S_OK);
    ASSERT_EQ(g->WaitForEnd(), EC_COMPLETE);
    g->control->Stop();

    const std::vector<REFERENCE_TIME> starts = video->Starts();
    // Must hold before front() and back() are used.
    ASSERT_EQ(starts.size(), c.frames);
    EXPECT_EQ(starts.front(), 0) << "times are relative to the segment";
    EXPECT_TRUE(std::is_sorted(starts.begin(), starts.end()));
    // Every start lies on a frame boundary, so frame times count from zero: the last of 45 frames
    // is at 44/30 s, about 1.467 s. The tolerance is 1000 units of 100 ns, or 0.1 ms, for
    // rounding.
    EXPECT_NEAR(static_cast<double>(starts.back()), (c.frames - 1) * kSecond / 30.0, 1000.0);
    // The absolute position travels with the segment, while the sample times are relative to it.
    EXPECT_EQ(video->SegmentStart(), c.start);
    // The audio covers the segment exactly, to the stop or the end.
    const REFERENCE_TIME end = c.stop < 0 ? duration : c.stop;
    // For 0.5 s to 2 s this expects 1.5 * 48000 = 72000 frames, give or take one.
    EXPECT_NEAR(static_cast<double>(AudioFrames()), (end - c.start) * 48000.0 / kSecond, 1.0);
    EXPECT_EQ(audio->Starts().front(), 0);
  }
}

TEST_F(SourceFiltersTimes, VariableFrameRateKeepsEveryFrameAtItsTime) {
  REQUIRE_FFMPEG(folder);
  // 30 frames a second for one second, then 10 a second.
  const std::string path = folder.Make(
      "vfr.mp4",
      Join(Sources("320x240", "30", 2, 0),
           {"-vf", "select='lt(n\\,30)+not(mod(n\\,3))',setpts='if(lt(N,30),N/30,1+(N-30)/10)/TB'", "-fps_mode", "vfr",
            "-c:v", "libx264", "-preset", "ultrafast", "-video_track_timescale", "90000"}));
  ASSERT_FALSE(path.empty());
  Build(path);
  ASSERT_EQ(g->control->Run(), S_OK);
  ASSERT_EQ(g->WaitForEnd(), EC_COMPLETE);
  const std::vector<REFERENCE_TIME> starts = video->Starts();
  // Of the 60 source frames, select keeps the first 30 and then every third one, 30, 33 up to 57,
  // which makes 30 + 10 = 40.
  ASSERT_EQ(starts.size(), 40u);
  // Frames 28 and 29 lie in the fast part; 34 and 35, checked next, lie in the slow one at 1.4 s
  // and 1.5 s. In the track's 90000 ticks a second the two steps are exactly 3000 and 9000 ticks.
  EXPECT_NEAR(static_cast<double>(starts[29] - starts[28]), kSecond / 30.0, 1000.0);
  EXPECT_NEAR(static_cast<double>(starts[35] - starts[34]), kSecond / 10.0, 1000.0);
  EXPECT_EQ(audio->Input()->ConnectedTo(nullptr), E_POINTER);
  IPin* peer = nullptr;
  EXPECT_EQ(audio->Input()->ConnectedTo(&peer), VFW_E_NOT_CONNECTED) << "no audio stream, nothing connected";
}

TEST_F(SourceFiltersTimes, StopInTheMiddleReturnsAndTheGraphRunsAgainFromTheStart) {
  REQUIRE_FFMPEG(folder);
  const std::string path =
      folder.Make("long.avi", Join(Sources("320x240", "25", 30, 48000), {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}));
  ASSERT_FALSE(path.empty());
  Build(path);

  // Paused: the sinks hold the first samples, so the streaming threads are blocked downstream.
  ASSERT_TRUE(SUCCEEDED(g->control->Pause()));
  // Gives the streaming threads time to reach the sinks and block there, so that the Stop below
  // has to release them.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(g->control->Stop(), S_OK);

  ASSERT_EQ(g->control->Run(), S_OK);
  // One deadline for both polling loops in this test; the assertion after each loop reports a
  // timeout.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (video->Starts().size() < 10 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(video->Starts().size(), 10u);
  ASSERT_EQ(g->control->Stop(), S_OK);
  // The sink keeps its recordings over Stop and Run, so this count is also the index of the first
  // sample of the next run.
  const size_t frames = video->Starts().size();
  // The whole clip would be 30 s * 25 = 750 frames.
  EXPECT_LT(frames, 750u) << "stopped before the end";
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(video->Starts().size(), frames) << "nothing arrives after Stop";

  // Running again starts from the start position once more.
  ASSERT_EQ(g->control->Run(), S_OK);
  while (video->Starts().size() < frames + 2 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_GE(video->Starts().size(), frames + 2);
  // Zero again, although earlier samples stand before it in the list: the second run opened a new
  // segment.
  EXPECT_EQ(video->Starts()[frames], 0);
  EXPECT_EQ(g->control->Stop(), S_OK);
}

// Paused, the streaming threads are held in the sinks with the first
// samples: a seek then flushes those and starts a new segment.
TEST_F(SourceFiltersTimes, SeekingWhileActiveStartsANewSegment) {
  REQUIRE_FFMPEG(folder);
  const std::string path =
      folder.Make("long.avi", Join(Sources("320x240", "25", 12, 48000), {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}));
  ASSERT_FALSE(path.empty());
  Build(path);
  ASSERT_TRUE(SUCCEEDED(g->control->Pause()));
  // Lets the first samples arrive in the sinks, so that the seek finds something to flush.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  LONGLONG start = 10 * kSecond;
  ASSERT_EQ(g->seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  ASSERT_EQ(g->control->Run(), S_OK);
  ASSERT_EQ(g->WaitForEnd(), EC_COMPLETE);

  const std::vector<REFERENCE_TIME> starts = video->Starts();
  // The clip lasts 12 s, so 2 s remain after the seek, and 2 * 25 = 50. One sample left over from
  // the old position would make it 51.
  ASSERT_EQ(starts.size(), 50u) << "two seconds from the new position, nothing of the old one";
  EXPECT_EQ(starts.front(), 0);
  EXPECT_EQ(video->SegmentStart(), 10 * kSecond);
  // Compared without a tolerance, as PCM has no encoder blocks that could pad or shift the end.
  EXPECT_EQ(AudioFrames(), 2 * 48000);
}

// A missing, empty or damaged file fails RenderFile with an error and leaves
// the graph empty.
TEST(SourceFiltersErrors, FilesThatAreNoMoviesFailRenderFile) {
  cliptest::ClipFolder folder;
  auto write = [&](const char* name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // its path is returned.
    std::ofstream(folder.Path(name), std::ios::binary) << bytes;
    return folder.Path(name);
  };
  std::string junk(64 * 1024, '\0');
  // Computed from the index, so the noise is the same on every run.
  for (size_t i = 0; i < junk.size(); ++i) junk[i] = static_cast<char>((i * 2654435761u) >> 13);
  struct Case {
    const char* name;
    std::string path;
    // S_OK serves as a marker here, not as an expected result.
    HRESULT expected;  // S_OK: any failure
  };
  // Building the table writes the files. The header strings contain zero bytes, so their lengths,
  // 16 and 20, are given explicitly; otherwise they would end at the first zero. The mp4 literal
  // is split after \x18 because the f of "ftyp" is a hex digit and would be read as part of the
  // escape.
  const Case cases[] = {
      {"missing", folder.Path("missing.mp4"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"empty", write("empty.avi", ""), VFW_E_UNKNOWN_FILE_TYPE},
      {"garbage", write("garbage.mpg", junk), VFW_E_UNKNOWN_FILE_TYPE},
      {"avi header on garbage", write("header.avi", std::string("RIFF\xF0\xFF\0\0AVI LIST", 16) + junk), S_OK},
      {"mp4 header on garbage",
       write("header.mp4", std::string("\0\0\0\x18"
                                       "ftypisom\0\0\0\0isom",
                                       20) +
                               junk),
       S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Graph graph;
    ASSERT_TRUE(graph.Create());
    const HRESULT hr = graph.builder->RenderFile(Wide(c.path).c_str(), nullptr);
    if (c.expected != S_OK) {
      EXPECT_EQ(hr, c.expected);
    } else {
      EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    }
    // RenderFile has to take out again whatever filters it added before it failed.
    EXPECT_TRUE(graph.Filters().empty());
  }
}

// The writer, before it has a profile, receives the decoded streams and can
// be found by the kinds its inputs enumerate.
TEST(SourceFiltersAsfWriter, TakesTheDecodedStreamsAndCannotRunWithoutAProfile) {
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::string path = folder.Make(
      "dv.avi", Join(Sources("720x480", "30000/1001", 1, 48000),
                     {"-vf", "setdar=16/9", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a", "pcm_s16le"}));
  ASSERT_FALSE(path.empty());
  Graph graph;
  ASSERT_TRUE(graph.Create());
  CComPtr<IBaseFilter> writer;
  ASSERT_EQ(CoCreateInstance(CLSID_WMAsfWriter, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                             reinterpret_cast<void**>(&writer)),
            S_OK);
  // Added before RenderFile, so the decoders connect to its inputs and no default renderers are
  // needed, as the two lookups below confirm.
  ASSERT_EQ(graph.builder->AddFilter(writer, u"WM ASF Writer"), S_OK);
  ASSERT_EQ(graph.builder->RenderFile(Wide(path).c_str(), nullptr), S_OK);
  EXPECT_EQ(graph.FindByClass(CLSID_VideoRenderer), nullptr);
  EXPECT_EQ(graph.FindByClass(CLSID_NullRenderer), nullptr);

  const auto inputs = srctest::Pins(writer, PINDIR_INPUT);
  ASSERT_EQ(inputs.size(), 2u);
  const GUID kinds[] = {MEDIATYPE_Video, MEDIATYPE_Audio};
  // In the same order as kinds: the first input takes video, the second audio.
  const CLSID decoders[] = {CLSID_MovieVideoDecoder, CLSID_MovieAudioDecoder};
  for (size_t i = 0; i < 2; ++i) {
    CComPtr<IEnumMediaTypes> e;
    ASSERT_EQ(inputs[i]->EnumMediaTypes(&e), S_OK);
    AM_MEDIA_TYPE* offered = nullptr;
    ASSERT_EQ(e->Next(1, &offered, nullptr), S_OK);
    // An EXPECT rather than an ASSERT, so that a mismatch still reaches the DeleteMediaType below,
    // which frees the type the enumerator allocated.
    EXPECT_EQ(offered->majortype, kinds[i]);
    DeleteMediaType(offered);
    // Downstream just follows the connection to its other end, so on an input pin it yields the
    // filter that feeds it.
    EXPECT_EQ(srctest::ClassOf(srctest::Downstream(inputs[i])), decoders[i]);
  }
  CMediaType mt;
  ASSERT_EQ(inputs[0]->ConnectionMediaType(&mt), S_OK);
  ASSERT_EQ(*mt.FormatType(), FORMAT_VideoInfo2);
  // The stored sides of 720x480 are 3:2, so 16:9 can only have come from the stream's own marking,
  // passed on by the decoder.
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->dwPictAspectRatioX, 16u);
  EXPECT_EQ(reinterpret_cast<const VIDEOINFOHEADER2*>(mt.Format())->dwPictAspectRatioY, 9u);

  EXPECT_TRUE(FAILED(graph.control->Run())) << "nothing says what to write";
  // Stop has to succeed even after the failed Run.
  EXPECT_EQ(graph.control->Stop(), S_OK);
}

}  // namespace
