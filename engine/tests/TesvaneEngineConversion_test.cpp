// A made clip converted through the engine's calls alone, as the program
// drives it: events and progress arrive on the engine's thread while it
// pumps, and a conversion can be stopped half way.
#include "JobTesting.h"
#include "SuiteRegistry.h"
#include <temp_folder.h>
#include "ToolRunner.h"

#include <tesvane/TesvaneEngine.h>

#include <com/taskmem.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using engine_testing::Heard;
using engine_testing::PumpUntil;
using engine_testing::Recorder;
using engine_testing::SuiteRegistry;
using testing_support::TempFolder;

// Converts a clip made on the spot by ffmpeg and follows the job from outside through the engine's
// interface. SetUp registers one Recorder for both events and progress, and MakeClip gives the
// engine its input, output properties and folder, all of which must happen before Start. The tests
// then pump until the recorder has heard what they wait for, since notifications arrive while the
// conversion runs. One test lets the job finish, the other stops it midway and starts again.
constexpr int32_t kMp4Type = 0x20001102;

class EngineConversion : public testing::Test {
 protected:
  void SetUp() override {
    ffmpeg = engine_testing::FindTool("ffmpeg");
    // Skipping here means the test body does not run, but TearDown still does, with the engine
    // pointer null.
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is needed to make the clip";
    ASSERT_EQ(CreateTesvaneEngine(&engine), S_OK);
    sink = Recorder::Make();
    ASSERT_EQ(engine->Advise(sink), S_OK);
    ASSERT_EQ(engine->AdviseOfProgress(sink), S_OK);
  }
  void TearDown() override {
    // The engine is released while the sink, registry and folder still exist, because members are
    // destroyed only after TearDown.
    if (engine != nullptr) engine->Release();
  }

  // Makes a moving test picture at 30 frames a second with a tone, so two seconds give 60 frames,
  // and then hands the file to the engine.
  void MakeClip(int seconds) {
    const std::string duration = std::to_string(seconds);
    ASSERT_TRUE(
        engine_testing::RunTool(ffmpeg, {"-nostdin",  "-v",
                                         "error",     "-y",
                                         "-f",        "lavfi",
                                         "-i",        "testsrc2=size=1280x720:rate=30:duration=" + duration,
                                         "-f",        "lavfi",
                                         "-i",        "sine=frequency=440:sample_rate=48000:duration=" + duration,
                                         "-c:v",      "libx264",
                                         "-preset",   "ultrafast",
                                         "-pix_fmt",  "yuv420p",
                                         "-c:a",      "aac",
                                         "-shortest", folder.Native("clip.mp4")}))
        << "ffmpeg could not make the clip";
    // The info structure takes a bare pointer into this string, so it needs a named variable. The
    // string ends with this function and Start comes later, so the engine cannot depend on the
    // pointer until then.
    std::u16string path = folder.Wide("clip.mp4");
    InputFileInfo info{path.data(), kMp4Type, 39887.0, 0, 0};
    ASSERT_EQ(engine->SetInputFileInfo(&info), S_OK);
    const OutputFileProperty property{500000, 720, 540, 30000};
    ASSERT_EQ(engine->SetOutputFileProperty(&property), S_OK);
    ASSERT_EQ(engine->SetOutputFolder(folder.WideFolder().c_str()), S_OK);
  }

  // The engine allocates the returned path and the caller frees it with CoTaskMemFree. A null path
  // becomes an empty string.
  std::string OutputPath() {
    LPWSTR path = nullptr;
    EXPECT_EQ(engine->GetOutputFilePath(&path), S_OK);
    const std::string native = path != nullptr ? win32::PathToNative(path) : std::string();
    CoTaskMemFree(path);
    return native;
  }

  std::string ffmpeg;
  TempFolder folder;
  SuiteRegistry registry;
  ITesvaneEngine* engine = nullptr;
  CComPtr<Recorder> sink;
};

TEST_F(EngineConversion, AClipBecomesAnAviWithEventsAndProgressInOrder) {
  MakeClip(2);
  ConverterJobId job = nullptr;
  ASSERT_EQ(engine->Start(&job), S_OK);
  // The output path can already be asked for when Start has returned, before any event has been
  // pumped.
  const std::string output = OutputPath();
  EXPECT_EQ(output, folder.Native("clip(1).avi"));
  // Starts as S_OK so that the later comparison with CONV_E_NO_JOB fails if the completion handler
  // never ran.
  HRESULT stateInside = S_OK;
  sink->onEvent = [&](LONG code) {
    LONG progress = 0;
    if (code == CONV_EV_COMPLETED) stateInside = engine->GetProgress(&progress);
  };
  // Waits for any event other than the start, so a conversion that fails ends the wait at once
  // instead of using up the whole timeout.
  ASSERT_TRUE(
      PumpUntil([&] { return !sink->Events().empty() && sink->Events().back().code != CONV_EV_STARTED; }, 50000))
      << sink->heard.size() << " calls, the last " << (sink->heard.empty() ? -1 : sink->heard.back().code);

  const std::vector<Heard> events = sink->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, CONV_EV_STARTED);
  EXPECT_EQ(events[1].code, CONV_EV_COMPLETED);
  EXPECT_EQ(events[1].job, job);
  EXPECT_EQ(stateInside, CONV_E_NO_JOB);  // already torn down
  // Begins below zero so that a first progress of 0 passes. Events and progress share one list,
  // and code holds the progress value in the entries marked as progress.
  LONG last = -1;
  for (const Heard& h : sink->heard) {
    if (!h.progress) continue;
    EXPECT_GE(h.code, last);  // never backwards
    last = h.code;
  }
  EXPECT_EQ(last, 100000);
  // The entry before the last must be full progress, so 100000 is reported directly before the
  // completion event.
  EXPECT_EQ(sink->heard.rbegin()[1].code, 100000);

  struct stat written {};
  ASSERT_EQ(::stat(output.c_str(), &written), 0);
  EXPECT_GT(written.st_size, 10000);
}

TEST_F(EngineConversion, StopHalfWayEndsTheConversionAndItsThreads) {
  // Twenty seconds make 600 frames, long enough for the stop to arrive while work is still going
  // on.
  MakeClip(20);
  // The baseline is taken after ffmpeg has finished and before Start, so it contains none of the
  // conversion's threads.
  const size_t threads = engine_testing::ThreadCount();
  ASSERT_EQ(engine->Start(nullptr), S_OK);
  // Progress above zero proves that frames are being converted; the start event alone would not
  // show that.
  ASSERT_TRUE(PumpUntil(
      [&] {
        for (const Heard& h : sink->heard) {
          if (h.progress && h.code > 0) return true;
        }
        return false;
      },
      50000));
  EXPECT_EQ(engine->Stop(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_STOPPED); }));
  EXPECT_FALSE(sink->HasEvent(CONV_EV_COMPLETED));
  // Threads may still be ending after the stopped event, so the count is polled while pumping.
  // Fewer threads than before is fine too.
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 5000))
      << engine_testing::ThreadCount() << " threads, " << threads << " before";
  // The engine takes the next movie.
  ConverterJobId job = nullptr;
  // The input and output settings survive a stop, so nothing is set again. This job is stopped by
  // its id, whereas the first was started without asking for one and stopped without naming it.
  EXPECT_EQ(engine->Start(&job), S_OK);
  EXPECT_EQ(engine->Stop(job), S_OK);
}

}  // namespace
