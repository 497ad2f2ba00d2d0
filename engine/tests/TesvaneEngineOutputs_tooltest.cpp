// Whole conversions through the engine library as the program binds it: by
// name at run time, driven through its public calls only. Clips made with
// the ffmpeg command line become Motion-JPEG AVI files that ffprobe and a
// walk over the file's chunks judge; a long series of conversions leaves no
// threads, descriptors or memory behind.
#include "JobTesting.h"
#include "SuiteRegistry.h"
#include <temp_folder.h>
#include "ToolRunner.h"

#include <tesvane/TesvaneEngine.h>

#include <com/taskmem.h>
#include <win32/module.h>

#define BOOST_BIND_GLOBAL_PLACEHOLDERS
#include <boost/property_tree/json_parser.hpp>
#include <boost/property_tree/ptree.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <malloc.h>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
// The sanitizer runtime's count of the heap in use (its header is not
// installed here).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using boost::property_tree::ptree;
using engine_testing::FindTool;
using engine_testing::Heard;
using engine_testing::PumpUntil;
using engine_testing::Recorder;
using engine_testing::RunTool;
using engine_testing::SuiteRegistry;
using testing_support::TempFolder;

constexpr int32_t kMp4Type = 0x20001102;
constexpr double kShootingDate = 39887.0;  // 15 March 2009
constexpr int kTimeoutMs = 300000;         // only a hang waits this long

// The engine library, loaded by name as the program loads it.
class EngineLibrary {
 public:
  EngineLibrary() {
    m_module = LoadLibraryW(u"Tesvane.dll");
    if (m_module != nullptr) {
      m_create = reinterpret_cast<CreateTesvaneEngineProc>(GetProcAddress(m_module, "CreateTesvaneEngine"));
    }
  }
  ~EngineLibrary() {
    if (m_module != nullptr) FreeLibrary(m_module);
  }
  EngineLibrary(const EngineLibrary&) = delete;
  EngineLibrary& operator=(const EngineLibrary&) = delete;

  CreateTesvaneEngineProc create() const { return m_create; }

 private:
  HMODULE m_module = nullptr;
  CreateTesvaneEngineProc m_create = nullptr;
};

ptree Probe(const std::string& ffprobe, const std::string& file) {
  std::string json;
  ptree tree;
  if (!RunTool(ffprobe, {"-v", "error", "-print_format", "json", "-show_streams", "-show_format", file}, &json)) {
    return tree;
  }
  std::istringstream stream(json);
  boost::property_tree::read_json(stream, tree);
  return tree;
}

const ptree* StreamOf(const ptree& probe, const std::string& type) {
  const auto streams = probe.get_child_optional("streams");
  if (!streams) return nullptr;
  for (const auto& entry : *streams) {
    if (entry.second.get<std::string>("codec_type", "") == type) return &entry.second;
  }
  return nullptr;
}

uint32_t LittleEndian32(const std::string& b, uint64_t at) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(b[at + static_cast<uint64_t>(i)]);
  return value;
}

// What the top level of the first RIFF form holds: the legacy index, and the
// creation date in its INFO list.
struct RiffFindings {
  bool riff = false;
  bool index = false;
  std::string creationDate;
};

RiffFindings ReadRiff(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  RiffFindings found;
  if (b.size() < 12 || b.compare(0, 4, "RIFF") != 0 || b.compare(8, 4, "AVI ") != 0) return found;
  found.riff = true;
  const uint64_t end = std::min<uint64_t>(b.size(), 8ull + LittleEndian32(b, 4));
  uint64_t at = 12;
  while (at + 8 <= end) {
    const uint64_t size = LittleEndian32(b, at + 4);
    const uint64_t next = at + 8 + size + (size & 1);
    if (at + 8 + size > end) break;
    if (b.compare(at, 4, "idx1") == 0) found.index = true;
    if (b.compare(at, 4, "LIST") == 0 && size >= 4 && b.compare(at + 8, 4, "INFO") == 0) {
      uint64_t item = at + 12;
      while (item + 8 <= at + 8 + size) {
        const uint64_t itemSize = LittleEndian32(b, item + 4);
        if (item + 8 + itemSize > at + 8 + size) break;
        if (b.compare(item, 4, "ICRD") == 0) found.creationDate = b.substr(item + 8, itemSize);
        item += 8 + itemSize + (itemSize & 1);
      }
    }
    at = next;
  }
  return found;
}

// The fixture: a made clip, one engine on the test's thread with a
// recording sink, and folders of its own for input and output.
class EngineOutputs : public testing::Test {
 protected:
  void SetUp() override {
    ffmpeg = FindTool("ffmpeg");
    ffprobe = FindTool("ffprobe");
    if (ffmpeg.empty() || ffprobe.empty()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make and judge clips";
    ASSERT_NE(library.create(), nullptr) << "Tesvane.so with CreateTesvaneEngine beside the platform library";
    ASSERT_EQ(library.create()(&engine), S_OK);
    sink = Recorder::Make();
    ASSERT_EQ(engine->Advise(sink), S_OK);
    ASSERT_EQ(engine->AdviseOfProgress(sink), S_OK);
    ASSERT_EQ(engine->SetOverwrite(VARIANT_TRUE), S_OK);
  }
  void TearDown() override {
    if (engine == nullptr) return;
    // The parameters belong to the library, not to this engine.
    for (const char16_t* name : {u"_framerate", u"_framerate_base", u"_quality"}) engine->SetParameter(name, u"");
    engine->Release();
  }

  // Makes <name>.mp4 in the input folder: H.264 at 30 fps, AAC when asked.
  std::string MakeClip(const std::string& name, const std::string& size, const std::string& seconds, bool audio,
                       const std::string& videoFilter = "") {
    std::vector<std::string> args{
        "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=30:duration=" + seconds};
    if (audio) {
      for (const std::string a : {"-f", "lavfi", "-i"}) args.push_back(a);
      args.push_back("sine=frequency=440:sample_rate=48000:duration=" + seconds);
    }
    if (!videoFilter.empty()) {
      args.push_back("-vf");
      args.push_back(videoFilter);
    }
    for (const std::string a : {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}) args.push_back(a);
    if (audio) {
      for (const std::string a : {"-c:a", "aac", "-shortest"}) args.push_back(a);
    }
    const std::string path = input.Native(name + ".mp4");
    args.push_back(path);
    EXPECT_TRUE(RunTool(ffmpeg, args)) << "ffmpeg could not make " << path;
    return path;
  }

  void SetInput(const std::string& path, INT aspectX = 0, INT aspectY = 0) {
    std::u16string wide = win32::PathFromNative(path);
    const InputFileInfo info{wide.data(), kMp4Type, kShootingDate, aspectX, aspectY};
    ASSERT_EQ(engine->SetInputFileInfo(&info), S_OK);
    const OutputFileProperty property{500000, boxWidth, boxHeight, 30000};
    ASSERT_EQ(engine->SetOutputFileProperty(&property), S_OK);
    ASSERT_EQ(engine->SetOutputFolder(output.WideFolder().c_str()), S_OK);
  }

  // Starts, pumps until the job ends and returns the output path; the
  // outcome lands in the members below.
  std::string Convert() {
    sink->heard.clear();
    progressInside = S_OK;
    overwriteInside = S_OK;
    sink->onEvent = [this](LONG code) {
      if (code != CONV_EV_COMPLETED) return;
      // No job any more: a progress query finds none, and a setter that
      // only a state without a job accepts goes through.
      LONG progress = 0;
      progressInside = engine->GetProgress(&progress);
      overwriteInside = engine->SetOverwrite(VARIANT_TRUE);
    };
    ConverterJobId job = nullptr;
    if (engine->Start(&job) != S_OK) {
      ADD_FAILURE() << "Start failed";
      return {};
    }
    LPWSTR path = nullptr;
    EXPECT_EQ(engine->GetOutputFilePath(&path), S_OK);
    const std::string native = path != nullptr ? win32::PathToNative(path) : std::string();
    CoTaskMemFree(path);
    const bool ended = PumpUntil(
        [&] {
          for (const Heard& h : sink->heard) {
            if (!h.progress && h.code != CONV_EV_STARTED) return true;
          }
          return false;
        },
        kTimeoutMs);
    if (!ended) {
      ADD_FAILURE() << "no end of the job within " << kTimeoutMs << " ms; " << sink->heard.size() << " calls";
      engine->Stop(job);
    }
    return native;
  }

  void ExpectCleanEvents() {
    const std::vector<Heard> events = sink->Events();
    ASSERT_EQ(events.size(), 2u) << "the last event " << (events.empty() ? 0 : events.back().code);
    EXPECT_EQ(events[0].code, CONV_EV_STARTED);
    EXPECT_EQ(events[1].code, CONV_EV_COMPLETED);
    EXPECT_EQ(progressInside, CONV_E_NO_JOB);
    EXPECT_EQ(overwriteInside, S_OK);
    LONG last = -1;
    size_t progressCalls = 0;
    bool completedSeen = false;
    for (const Heard& h : sink->heard) {
      if (!h.progress) {
        completedSeen = completedSeen || h.code == CONV_EV_COMPLETED;
        continue;
      }
      EXPECT_FALSE(completedSeen) << "progress after completion";
      EXPECT_GE(h.code, last) << "progress went backwards";
      last = h.code;
      ++progressCalls;
    }
    EXPECT_GE(progressCalls, 2u);
    EXPECT_EQ(last, 100000);
  }

  std::string ffmpeg;
  std::string ffprobe;
  TempFolder input;
  TempFolder output;
  SuiteRegistry registry;
  EngineLibrary library;
  ITesvaneEngine* engine = nullptr;
  CComPtr<Recorder> sink;
  INT boxWidth = 720;
  INT boxHeight = 540;
  HRESULT progressInside = S_OK;
  HRESULT overwriteInside = S_OK;
};

struct OutputCase {
  const char* name;
  const char* size;
  const char* videoFilter;
  INT aspectX, aspectY;  // handed over with the input; 0 = the source's own
  bool audio;
  const char16_t* framerate;      // "_framerate", or nullptr
  const char16_t* framerateBase;  // "_framerate_base"
  int width, height;              // by the size rule for the 720x540 box
  int fps;
};

const OutputCase kCases[] = {
    // 16:9 in the 4:3 box: 720x405, then the largest even multiple of 16:9.
    {"wide", "1920x1080", "", 16, 9, true, nullptr, nullptr, 704, 396, 30},
    {"wide_own_aspect", "1920x1080", "", 0, 0, true, nullptr, nullptr, 704, 396, 30},
    // 4:3 below the box stays as it is: never enlarged.
    {"standard", "640x480", "", 4, 3, true, nullptr, nullptr, 640, 480, 30},
    // 720x480 stored, shown 16:9: sized by what is shown, the display aspect
    // read from the source.
    {"anamorphic", "720x480", "setdar=16/9", 0, 0, true, nullptr, nullptr, 704, 396, 30},
    {"silent", "640x480", "", 0, 0, false, nullptr, nullptr, 640, 480, 30},
    {"slow", "640x480", "", 4, 3, true, u"15000", u"1000", 640, 480, 15},
};

class EngineOutputTable : public EngineOutputs, public testing::WithParamInterface<OutputCase> {};

TEST_P(EngineOutputTable, WritesMotionJpegAviAsTheSettingsSay) {
  const OutputCase& c = GetParam();
  const std::string clip = MakeClip(c.name, c.size, "1", c.audio, c.videoFilter);
  if (c.framerate != nullptr) {
    ASSERT_EQ(engine->SetParameter(u"_framerate", c.framerate), S_OK);
    ASSERT_EQ(engine->SetParameter(u"_framerate_base", c.framerateBase), S_OK);
  }
  SetInput(clip, c.aspectX, c.aspectY);
  const std::string result = Convert();
  ExpectCleanEvents();
  EXPECT_EQ(result, output.Native(std::string(c.name) + ".avi"));

  const ptree probe = Probe(ffprobe, result);
  const ptree* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr) << "ffprobe finds no video in " << result;
  EXPECT_EQ(probe.get<std::string>("format.format_name", ""), "avi");
  EXPECT_EQ(video->get<std::string>("codec_name", ""), "mjpeg");
  EXPECT_EQ(video->get<int>("width", 0), c.width);
  EXPECT_EQ(video->get<int>("height", 0), c.height);
  EXPECT_EQ(video->get<std::string>("r_frame_rate", ""), std::to_string(c.fps) + "/1");
  const ptree* audio = StreamOf(probe, "audio");
  if (c.audio) {
    ASSERT_NE(audio, nullptr) << "the source's sound is lost";
    EXPECT_EQ(audio->get<std::string>("codec_name", "").rfind("pcm_", 0), 0u)
        << audio->get<std::string>("codec_name", "");
  } else {
    EXPECT_EQ(audio, nullptr);
  }

  const ptree source = Probe(ffprobe, clip);
  const ptree* sourceVideo = StreamOf(source, "video");
  ASSERT_NE(sourceVideo, nullptr);
  const double sourceSeconds = sourceVideo->get<double>("duration", 0);
  const double outputSeconds = video->get<double>("duration", 0);
  EXPECT_NEAR(outputSeconds, sourceSeconds, 1.0 / c.fps + 1e-3);

  const RiffFindings riff = ReadRiff(result);
  ASSERT_TRUE(riff.riff) << result << " is no AVI RIFF form";
  EXPECT_TRUE(riff.index) << "no idx1";
  EXPECT_EQ(riff.creationDate.substr(0, 10), "2009-03-15");
}

INSTANTIATE_TEST_SUITE_P(Clips, EngineOutputTable, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<OutputCase>& info) { return std::string(info.param.name); });

TEST_F(EngineOutputs, TheBoxOfAWideProfileTakesAWideSourceWhole) {
  boxWidth = 704;
  boxHeight = 396;
  SetInput(MakeClip("wide", "1920x1080", "1", true));
  const std::string result = Convert();
  ExpectCleanEvents();
  const ptree probe = Probe(ffprobe, result);
  const ptree* video = StreamOf(probe, "video");
  ASSERT_NE(video, nullptr);
  EXPECT_EQ(video->get<int>("width", 0), 704);
  EXPECT_EQ(video->get<int>("height", 0), 396);
}

TEST_F(EngineOutputs, ALowerQualityGivesASmallerFile) {
  const std::string clip = MakeClip("detail", "640x480", "1", false);
  SetInput(clip);
  off_t sizes[2] = {0, 0};
  const char16_t* qualities[2] = {u"0.2", u"0.95"};
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(engine->SetParameter(u"_quality", qualities[i]), S_OK);
    const std::string result = Convert();
    ExpectCleanEvents();
    struct stat written {};
    ASSERT_EQ(::stat(result.c_str(), &written), 0);
    sizes[i] = written.st_size;
  }
  EXPECT_LT(sizes[0], sizes[1]) << "quality 0.2 gave " << sizes[0] << " bytes, 0.95 gave " << sizes[1];
}

// The heap the process has in use, in kB: what a leak grows. Neither the
// resident size (which allocator caches and the earlier tests of the same
// process move by tens of MB) nor, under the address sanitizer, its
// quarantine of freed blocks counts.
#if defined(__SANITIZE_ADDRESS__)
long MemoryKilobytes() { return static_cast<long>(__sanitizer_get_current_allocated_bytes() / 1024); }
#else
long MemoryKilobytes() {
  const struct mallinfo2 heap = mallinfo2();
  return static_cast<long>((heap.uordblks + heap.hblkhd) / 1024);
}
#endif
constexpr long kMemoryGrowthKb = 2 * 1024;

TEST_F(EngineOutputs, FiftyConversionsLeaveNothingBehind) {
  SetInput(MakeClip("tiny", "160x120", "0.3", true));
  size_t threads = 0, descriptors = 0;
  long memory = 0;
  for (int run = 1; run <= 50; ++run) {
    Convert();
    ASSERT_TRUE(sink->HasEvent(CONV_EV_COMPLETED)) << "conversion " << run << " did not complete";
    if (run == 5 || run == 50) {
      // The job's threads end just after its completion event.
      if (run == 5) engine_testing::PumpFor(500);
      if (run == 50) PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000);
      if (run == 5) {
        threads = engine_testing::ThreadCount();
        descriptors = engine_testing::DescriptorCount();
        memory = MemoryKilobytes();
      } else {
        EXPECT_LE(engine_testing::ThreadCount(), threads);
        EXPECT_LE(engine_testing::DescriptorCount(), descriptors);
        EXPECT_LT(MemoryKilobytes() - memory, kMemoryGrowthKb) << memory << " kB after the 5th";
      }
    }
  }
}

}  // namespace

namespace {

// A target size chooses the profile row by the bit rate it leaves over the
// input's duration: 100,000 bytes over 6 s is 133,333 bit/s, below the
// lowest row.
TEST_F(EngineOutputs, ATargetSizePicksTheProfileRowForTheDuration) {
  const std::string clip = MakeClip("target", "640x480", "6", true);
  SetInput(clip, 4, 3);
  const struct {
    const char* name;
    ULONGLONG target;
    bool fallback;
    HRESULT started;
    OutputFileProperty effective;
  } cases[] = {
      {"too small, lowest row", 100000, true, S_OK, {150000, 160, 120, 15000}},
      {"too small, no fallback", 100000, false, CONV_E_SIZE_TOO_SMALL, {}},
      // 1,200,000 bytes over 6 s: 1.6 Mbit/s, the 1.5 Mbit/s row.
      {"between rows", 1200000, true, S_OK, {1500000, 320, 240, 30000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(engine->SetTargetFileSize(c.target), S_OK);
    ASSERT_EQ(engine->SetFallbackToLowestProfile(c.fallback ? VARIANT_TRUE : VARIANT_FALSE), S_OK);
    if (FAILED(c.started)) {
      sink->heard.clear();
      EXPECT_EQ(engine->Start(nullptr), c.started);
      LONG progress = 0;
      EXPECT_EQ(engine->GetProgress(&progress), CONV_E_NO_JOB);
      continue;
    }
    const std::string result = Convert();
    ExpectCleanEvents();
    OutputFileProperty effective{};
    ASSERT_EQ(engine->GetOutputFileProperty(&effective), S_OK);
    EXPECT_EQ(effective.bitrate, c.effective.bitrate);
    EXPECT_EQ(effective.width, c.effective.width);
    EXPECT_EQ(effective.height, c.effective.height);
    EXPECT_EQ(effective.framerate, c.effective.framerate);
    const ptree probe = Probe(ffprobe, result);
    const ptree* video = StreamOf(probe, "video");
    ASSERT_NE(video, nullptr);
    EXPECT_EQ(video->get<int>("width", 0), c.effective.width);
    EXPECT_EQ(video->get<int>("height", 0), c.effective.height);
  }
}

// Converts a long input whole: the output lasts as long as the source, to
// within a frame.
class LongMovies : public EngineOutputs {
 protected:
  // 1080p Motion-JPEG noise with PCM sound, as a camera writes it: about
  // 42 MB a second.
  std::string MakeCameraAvi(const std::string& name, int seconds) {
    const std::string s = std::to_string(seconds);
    const std::string path = input.Native(name + ".avi");
    EXPECT_TRUE(RunTool(ffmpeg, {"-nostdin", "-v",
                                 "error",    "-y",
                                 "-f",       "lavfi",
                                 "-i",       "testsrc2=size=1920x1080:rate=30:duration=" + s,
                                 "-f",       "lavfi",
                                 "-i",       "sine=frequency=440:sample_rate=48000:duration=" + s,
                                 "-vf",      "noise=alls=30:allf=t",
                                 "-c:v",     "mjpeg",
                                 "-q:v",     "2",
                                 "-c:a",     "pcm_s16le",
                                 path}));
    return path;
  }
  // A phone's H.264 at 20 Mbit/s with AAC sound.
  std::string MakePhoneMp4(const std::string& name, int seconds) {
    const std::string s = std::to_string(seconds);
    const std::string path = input.Native(name + ".mp4");
    EXPECT_TRUE(RunTool(ffmpeg, {"-nostdin",  "-v",
                                 "error",     "-y",
                                 "-f",        "lavfi",
                                 "-i",        "testsrc2=size=1920x1080:rate=30:duration=" + s,
                                 "-f",        "lavfi",
                                 "-i",        "sine=frequency=440:sample_rate=48000:duration=" + s,
                                 "-vf",       "noise=alls=20:allf=t",
                                 "-c:v",      "libx264",
                                 "-preset",   "ultrafast",
                                 "-b:v",      "20M",
                                 "-maxrate",  "20M",
                                 "-bufsize",  "20M",
                                 "-pix_fmt",  "yuv420p",
                                 "-c:a",      "aac",
                                 "-shortest", path}));
    return path;
  }

  void ExpectConvertedWhole(const std::string& clip, uint64_t atLeastBytes) {
    struct stat source {};
    ASSERT_EQ(::stat(clip.c_str(), &source), 0);
    ASSERT_GE(static_cast<uint64_t>(source.st_size), atLeastBytes) << "the input came out smaller than meant";
    boxWidth = 704;
    boxHeight = 396;
    SetInput(clip);
    const std::string result = Convert();
    ExpectCleanEvents();
    const ptree* sourceVideo = nullptr;
    const ptree sourceProbe = Probe(ffprobe, clip);
    sourceVideo = StreamOf(sourceProbe, "video");
    ASSERT_NE(sourceVideo, nullptr);
    const ptree probe = Probe(ffprobe, result);
    const ptree* video = StreamOf(probe, "video");
    ASSERT_NE(video, nullptr);
    ASSERT_NE(StreamOf(probe, "audio"), nullptr);
    EXPECT_NEAR(video->get<double>("duration", 0), sourceVideo->get<double>("duration", -1), 1.0 / 30 + 1e-3);
  }

  static bool LongRunsAsked() {
    const char* asked = std::getenv("RAVELIN_LONG_MOVIES");
    return asked != nullptr && *asked != '\0';
  }
};

// Past the 256 MiB that one stream once could run ahead of the other.
TEST_F(LongMovies, ACameraAviOfSeveralHundredMegabytes) {
  ExpectConvertedWhole(MakeCameraAvi("camera", 8), uint64_t{300} << 20);
}

// Slow (minutes): only when RAVELIN_LONG_MOVIES is set.
TEST_F(LongMovies, APhoneMp4OfTwoMinutesAt20Mbits) {
  if (!LongRunsAsked()) GTEST_SKIP() << "set RAVELIN_LONG_MOVIES=1 to convert a 2-minute 20 Mbit/s movie";
  ExpectConvertedWhole(MakePhoneMp4("phone", 120), uint64_t{250} << 20);
}

TEST_F(LongMovies, AnOpenDmlAviPastTwoGigabytes) {
  if (!LongRunsAsked()) GTEST_SKIP() << "set RAVELIN_LONG_MOVIES=1 to convert a 2 GB AVI";
  ExpectConvertedWhole(MakeCameraAvi("opendml", 52), uint64_t{2} << 30);
}

}  // namespace
