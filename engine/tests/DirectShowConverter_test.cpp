// A job driven through the engine on a toy graph: the worker's loop, the
// graph events, the commands, and the job's end in every way it can end.
#include "DirectShowConverter.h"
#include "JobTesting.h"
#include <temp_folder.h>

#include <tesvane/TesvaneEngine.h>

#include <com/taskmem.h>
#include <win32/ids.h>
#include <win32/thread.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <fstream>
#include <thread>

#include <unistd.h>

namespace {

using engine_testing::Heard;
using engine_testing::PumpFor;
using engine_testing::PumpUntil;
using engine_testing::Recorder;
using engine_testing::ToyGraph;
using testing_support::TempFolder;
using tesvane::DirectShowConverter;

// The top of the engine's progress scale. Half of the duration reads 50000, and only a position at
// or past the end reads 100000.
constexpr LONG kDone = 100000;

// Each test gets a fresh engine on the toy graph, with one input file and an output folder. One
// recorder is registered for both events and progress, so its heard list holds both kinds in the
// order they arrived, and tests can ask what came just before an event.
class ConversionJob : public testing::Test {
 protected:
  void SetUp() override {
    toy().Reset();
    // From here on Start and Prepare build their graph through the toy. That is why the input file
    // may hold plain text: a test that removes this hook sees the engine refuse the same file.
    DirectShowConverter::SetGraphSetupForTesting(&ToyGraph::Setup);
    ASSERT_EQ(CreateTesvaneEngine(&engine), S_OK);
    folder.Write("clip.mp4", "not really a movie");
    std::u16string path = folder.Wide("clip.mp4");
    InputFileInfo info{};
    info.pFilePath = path.data();
    ASSERT_EQ(engine->SetInputFileInfo(&info), S_OK);
    ASSERT_EQ(engine->SetOutputFolder(folder.WideFolder().c_str()), S_OK);
    sink = Recorder::Make();
    ASSERT_EQ(engine->Advise(sink), S_OK);
    ASSERT_EQ(engine->AdviseOfProgress(sink), S_OK);
  }
  void TearDown() override {
    // The engine goes first, so that a job still running has ended before its toy graph is reset.
    // The pointer is null when a test has already released the engine itself.
    if (engine != nullptr) engine->Release();
    DirectShowConverter::SetGraphSetupForTesting(nullptr);
    toy().Reset();
  }

  static ToyGraph& toy() { return ToyGraph::Instance(); }

  ConverterJobId StartJob() {
    ConverterJobId job = nullptr;
    EXPECT_EQ(engine->Start(&job), S_OK);
    EXPECT_NE(job, nullptr);
    // Events reach the sink through this thread's message queue, so STARTED is heard only while
    // the test pumps. Callers can rely on it being in the list once this returns.
    EXPECT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_STARTED); }));
    return job;
  }

  // The engine's JobState as its calls show it (without changing it).
  LONG JobState() {
    LONG progress = 0;
    // GetProgress splits the states in two: it answers for a paused (1) or running (2) job and
    // gives CONV_E_NO_JOB for the rest. Of those, only state 0 accepts an output folder, and
    // setting the same folder again changes nothing. A job from Prepare(TRUE) still accepts a
    // source mode and reads 4, one from Prepare(FALSE) refuses it and reads 3.
    if (engine->GetProgress(&progress) == CONV_E_NO_JOB) {
      if (engine->SetOutputFolder(folder.WideFolder().c_str()) == S_OK) return 0;
      return engine->SetSourceMode(0) == S_OK ? 4 : 3;
    }
    // Start on a running job does nothing and answers S_FALSE; any other answer here means the job
    // is paused.
    return engine->Start(nullptr) == S_FALSE ? 2 : 1;
  }

  LONG Progress() {
    LONG progress = -1;
    EXPECT_EQ(engine->GetProgress(&progress), S_OK);
    return progress;
  }

  TempFolder folder;
  ITesvaneEngine* engine = nullptr;
  CComPtr<Recorder> sink;
};

TEST_F(ConversionJob, RunningJobReportsStartedAndPeriodicProgress) {
  const ConverterJobId job = StartJob();
  ASSERT_GE(sink->heard.size(), 1u);
  EXPECT_EQ(sink->Events()[0].param, S_OK);
  EXPECT_EQ(sink->Events()[0].job, job);
  ASSERT_TRUE(PumpUntil([&] { return sink->ProgressCount() >= 1; }));
  EXPECT_EQ(sink->heard[1].code, 0);  // the progress posted at the start

  // About one post per 200 ms, never one per 50 ms wait.
  toy().SetPosition(ToyGraph::kDuration / 4);
  // At one post per 200 ms the 1200 ms below bring about 6 posts, and one per 50 ms would bring
  // 24. The bounds of 2 and 10 leave room for a slow machine and still tell the two apart.
  const size_t before = sink->ProgressCount();
  PumpFor(1200);
  const size_t posts = sink->ProgressCount() - before;
  EXPECT_GE(posts, 2u);
  EXPECT_LE(posts, 10u);
  // A quarter of the duration, on the scale up to 100000.
  EXPECT_EQ(sink->heard.back().code, 25000);
  EXPECT_EQ(sink->heard.back().job, job);
  EXPECT_EQ(JobState(), 2);
}

TEST_F(ConversionJob, ProgressIsTheMuxerPositionAgainstTheDuration) {
  // A start other than zero shows that progress is counted from the start of the range: kStart
  // itself reads 0, and half a duration later reads 50000. Positions outside the range are held at
  // 0 and 100000. One unit before the end reads 99999, so the division rounds down and full
  // progress is not shown early.
  constexpr LONGLONG kStart = 2'000'000;
  ConverterJobId job = nullptr;
  ASSERT_EQ(engine->Start(&job, kStart, -1), S_OK);
  const struct {
    LONGLONG position;
    LONG progress;
  } cases[] = {
      {0, 0},  // before the start
      {kStart, 0},
      {kStart + ToyGraph::kDuration / 2, 50000},
      {kStart + ToyGraph::kDuration - 1, 99999},
      {kStart + ToyGraph::kDuration, kDone},
      {kStart + 5 * ToyGraph::kDuration, kDone},
  };
  for (const auto& c : cases) {
    toy().SetPosition(c.position);
    EXPECT_EQ(Progress(), c.progress) << c.position;
  }
  LONG value = 0;
  EXPECT_EQ(engine->GetProgress(nullptr, &value), E_INVALIDARG);
  EXPECT_EQ(engine->GetProgress(job, &value), S_OK);
}

TEST_F(ConversionJob, CompletionPostsFullProgressThenCompletedWithTheJobGone) {
  const ConverterJobId job = StartJob();
  LONG stateInside = -1;
  HRESULT progressInside = S_OK;
  // The handler runs while the event is being delivered. It asks the engine from there, because a
  // program may well start its next job in this very call, and must then find the old one gone.
  sink->onEvent = [&](LONG code) {
    if (code != CONV_EV_COMPLETED) return;
    LONG value = 0;
    progressInside = engine->GetProgress(&value);
    stateInside = JobState();
  };
  toy().Notify(EC_COMPLETE, S_OK);
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_COMPLETED); }));
  EXPECT_EQ(stateInside, 0);
  EXPECT_EQ(progressInside, CONV_E_NO_JOB);
  // The last progress before the event is 100000.
  auto completed = std::find_if(sink->heard.begin(), sink->heard.end(),
                                [](const Heard& h) { return !h.progress && h.code == CONV_EV_COMPLETED; });
  // Without this check std::prev below would step before the start of the list if COMPLETED were
  // the first thing heard.
  ASSERT_NE(completed, sink->heard.begin());
  EXPECT_TRUE(std::prev(completed)->progress);
  EXPECT_EQ(std::prev(completed)->code, kDone);
  EXPECT_EQ(completed->job, job);
  EXPECT_EQ(completed->param, S_OK);
  const size_t heard = sink->heard.size();
  // Twice the progress period, long enough for a worker that was still alive to post again.
  PumpFor(400);
  EXPECT_EQ(sink->heard.size(), heard);  // nothing after the end
}

TEST_F(ConversionJob, FailuresEndTheJobWithTheirCode) {
  // EC_WMT_EVENT carries the address of its status in param2, not the value, so the variables must
  // outlive the worker's reading of them. The first status becomes CONV_EV_WRITE_ERROR, the second
  // a plain CONV_EV_ERROR, and both arrive as the event's parameter.
  static int32_t writerStatus = static_cast<int32_t>(0xC00D0018u);
  static int32_t otherStatus = static_cast<int32_t>(0xC00D0011u);
  // The codes are cast to LONG before they widen to LONG_PTR, so they stay negative where LONG_PTR
  // has 64 bits, as a failing HRESULT does.
  const struct {
    LONG graphEvent;
    LONG_PTR param1;
    LONG_PTR param2;
    LONG code;
    LONG param;
  } cases[] = {
      {EC_COMPLETE, static_cast<LONG>(0x80004005u), 0, CONV_EV_ERROR, static_cast<LONG>(0x80004005u)},
      {EC_ERRORABORT, static_cast<LONG>(0x80070070u), 0, CONV_EV_ERROR, static_cast<LONG>(0x80070070u)},
      {EC_ERRORABORT, static_cast<LONG>(0x80070002u), 0, CONV_EV_ERROR, static_cast<LONG>(0x80070002u)},
      {EC_WMT_EVENT, 0, reinterpret_cast<LONG_PTR>(&writerStatus), CONV_EV_WRITE_ERROR, writerStatus},
      {EC_WMT_EVENT, 0, reinterpret_cast<LONG_PTR>(&otherStatus), CONV_EV_ERROR, otherStatus},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.graphEvent << " " << std::hex << c.param1);
    // All cases share one recorder. With the last case's events still in it, StartJob would take
    // the old STARTED for the new one and return too soon.
    sink->heard.clear();
    StartJob();
    LONG stateInside = -1;
    sink->onEvent = [&](LONG code) {
      if (code == c.code) stateInside = JobState();
    };
    toy().Notify(c.graphEvent, c.param1, c.param2);
    ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(c.code); }));
    EXPECT_EQ(sink->Events().back().param, c.param);
    EXPECT_EQ(stateInside, 0);
    EXPECT_NE(sink->heard.rbegin()[1].code, kDone);  // no full progress for a failure
    // The handler holds references to this pass's locals, so it must be gone before the next pass
    // starts a job that sends events.
    sink->onEvent = nullptr;
  }
}

TEST_F(ConversionJob, IgnoredAbortAndUserAbortLeaveTheJob) {
  StartJob();
  toy().Notify(EC_ERRORABORT, static_cast<LONG>(0xC00D002Bu));
  const size_t progressBefore = sink->ProgressCount();
  // Two posts beyond the count are asked for, since one may have been on its way when the abort
  // was raised. The second shows that the worker's loop still turns after it.
  ASSERT_TRUE(PumpUntil([&] { return sink->ProgressCount() > progressBefore + 1; }));
  EXPECT_EQ(sink->Events().size(), 1u);  // STARTED only: still running
  EXPECT_EQ(JobState(), 2);

  // A user abort is reported as STOPPED and ends the progress posts, but the engine keeps the job:
  // its state stays 2, and Stop still finds a job to end.
  toy().Notify(EC_USERABORT);
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_STOPPED); }));
  EXPECT_EQ(sink->Events().back().param, 0);
  EXPECT_EQ(JobState(), 2);  // until Stop or Release
  const size_t progressAfter = sink->ProgressCount();
  PumpFor(400);
  EXPECT_EQ(sink->ProgressCount(), progressAfter);

  EXPECT_EQ(engine->Stop(), S_OK);
  EXPECT_EQ(JobState(), 0);
}

TEST_F(ConversionJob, PauseHoldsProgressAndACompletionUntilResume) {
  StartJob();
  EXPECT_EQ(engine->Pause(), S_OK);
  EXPECT_EQ(engine->Pause(), S_FALSE);
  EXPECT_EQ(JobState(), 1);
  // Progress is counted only once PAUSED is heard. A post queued ahead of that event would
  // otherwise be taken for one made during the pause.
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_PAUSED); }));
  const size_t progress = sink->ProgressCount();
  // A completion while paused is neither lost nor reported before Resume.
  toy().Notify(EC_COMPLETE, S_OK);
  PumpFor(500);
  EXPECT_EQ(sink->ProgressCount(), progress);
  EXPECT_FALSE(sink->HasEvent(CONV_EV_COMPLETED));
  EXPECT_EQ(JobState(), 1);

  EXPECT_EQ(engine->Resume(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_COMPLETED); }));
  const std::vector<Heard> events = sink->Events();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events[events.size() - 2].code, CONV_EV_RESUMED);
  // The completion held back by the pause comes out in its usual order: RESUMED, then progress
  // 100000, then COMPLETED as the last thing heard.
  EXPECT_EQ(sink->heard.rbegin()[1].code, kDone);
  EXPECT_EQ(JobState(), 0);
}

TEST_F(ConversionJob, ResumeRestartsProgress) {
  StartJob();
  ASSERT_EQ(engine->Pause(), S_OK);
  EXPECT_EQ(engine->Resume(), S_OK);
  EXPECT_EQ(engine->Resume(), S_FALSE);
  // Counting after RESUMED leaves out posts from before the pause, so the next one must come from
  // the resumed loop.
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_RESUMED); }));
  const size_t progress = sink->ProgressCount();
  EXPECT_TRUE(PumpUntil([&] { return sink->ProgressCount() > progress; }));
  EXPECT_EQ(JobState(), 2);
}

TEST_F(ConversionJob, StopInTheMiddleReportsStoppedAndLeavesNoWorker) {
  const size_t threads = engine_testing::ThreadCount();
  const ConverterJobId job = StartJob();
  EXPECT_GT(engine_testing::ThreadCount(), threads);
  // An id that is not the current job's is refused and changes nothing, which the successful Stop
  // on the next line depends on.
  EXPECT_EQ(engine->Stop(reinterpret_cast<ConverterJobId>(0x10)), E_INVALIDARG);
  EXPECT_EQ(engine->Stop(job), S_OK);
  // The job is gone as soon as Stop returns, although its STOPPED event is still queued and is
  // heard only in the pump below.
  EXPECT_EQ(JobState(), 0);
  EXPECT_EQ(engine->Stop(), CONV_E_NO_JOB);
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_STOPPED); }));
  EXPECT_EQ(sink->Events().back().param, S_OK);
  EXPECT_EQ(sink->Events().back().job, job);
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000));
}

// Calls that a handler makes from inside a message sent to the engine's
// thread while that thread waits for the worker: the program's job manager
// sends to its dialog thread, which is the engine's.
struct NestedCalls {
  ITesvaneEngine* engine = nullptr;
  // Set on the engine's thread and polled by the toy's setup on another one, hence atomic. The
  // results below start as failures, so a procedure that never ran cannot pass for one that
  // succeeded.
  std::atomic<bool> entered{false};
  HRESULT progress = E_FAIL;
  LONG progressValue = -1;
  HRESULT stop = E_FAIL;
  LONG stateAfterStop = -1;

  // A window procedure is a plain function and gets no pointer to the test, so it finds its data
  // through this one instance.
  static NestedCalls& Instance() {
    static NestedCalls calls;
    return calls;
  }
  static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message != WM_APP + 1) return DefWindowProcW(window, message, wParam, lParam);
    NestedCalls& calls = Instance();
    // Set before the engine is called, because the graph's setup waits for it. If it came last,
    // Stop could be waiting for a worker that is itself held in setup until the flag appears.
    calls.entered = true;
    calls.progress = calls.engine->GetProgress(&calls.progressValue);
    calls.stop = calls.engine->Stop();
    LONG ignored = 0;
    calls.stateAfterStop = calls.engine->GetProgress(&ignored) == CONV_E_NO_JOB ? 0 : 2;
    return 0;
  }
};

// A hang here would stall the whole run: after a while the process ends
// with a message instead.
class HangWatch {
 public:
  explicit HangWatch(const char* what)
      : m_thread([this, what] {
          std::unique_lock<std::mutex> lock(m_lock);
          // The predicate covers a wake-up without cause and a finish that came before the wait
          // began. The result is false only when 30 seconds pass with m_finished still unset.
          if (!m_done.wait_for(lock, std::chrono::seconds(30), [this] { return m_finished; })) {
            std::fprintf(stderr, "hung: %s\n", what);
            // A hung thread can be neither joined nor unwound, so the process leaves at once,
            // without running destructors or exit handlers that might block as well.
            std::_Exit(1);
          }
        }) {}
  ~HangWatch() {
    {
      // Setting the flag under the lock keeps it from falling between the watcher's test and its
      // sleep, where the notification would be lost. The join then keeps the members alive until
      // the thread has left them.
      std::lock_guard<std::mutex> lock(m_lock);
      m_finished = true;
    }
    m_done.notify_all();
    m_thread.join();
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_done;
  bool m_finished = false;
  // Declared last so that it is built last: the thread uses the lock, the condition and the flag
  // from its first moment.
  std::thread m_thread;
};

TEST_F(ConversionJob, AHandlerSentToDuringStartCanAskProgressAndStop) {
  NestedCalls& calls = NestedCalls::Instance();
  calls.engine = engine;
  calls.entered = false;
  WNDCLASSW wc{};
  wc.lpfnWndProc = &NestedCalls::Procedure;
  wc.lpszClassName = u"NestedCallsTest";
  ASSERT_NE(RegisterClassW(&wc), 0);
  // A message-only window, made on the test's thread, which is also the engine's. Messages sent to
  // it are therefore handled on that thread, even while it waits inside Start.
  HWND window = CreateWindowExW(0, wc.lpszClassName, nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  std::thread sender;
  // Setup holds the worker until the sent message has reached the procedure, so the nested calls
  // surely fall inside Start. After 5 seconds it goes on regardless, and a message that never got
  // through shows up as a failed check or in the watch.
  toy().duringSetup = [&] {
    // While the engine's thread waits in Start, another thread sends to it.
    sender = std::thread([window] { SendMessageW(window, WM_APP + 1, 0, 0); });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!calls.entered.load() && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  };
  {
    HangWatch watch("engine calls from a message sent during Start");
    ConverterJobId job = nullptr;
    EXPECT_EQ(engine->Start(&job), S_OK);
    // Joined inside the watch's scope, because SendMessageW returns only after the procedure has
    // run and could hang just as Start could.
    sender.join();
  }
  EXPECT_TRUE(calls.entered.load());
  EXPECT_EQ(calls.progress, S_OK);
  EXPECT_EQ(calls.progressValue, 0);
  EXPECT_EQ(calls.stop, S_OK);
  EXPECT_EQ(calls.stateAfterStop, 0);
  // Start has answered S_OK although the nested Stop ended the job before it returned, so a caller
  // can hold the id of a job that is already gone.
  EXPECT_EQ(JobState(), 0);
  EXPECT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_STOPPED); }));
  // The window goes before its class, since a class that still has windows cannot be unregistered.
  DestroyWindow(window);
  UnregisterClassW(wc.lpszClassName, nullptr);
}

TEST_F(ConversionJob, AStaleCompletionTearsDownNoLaterJob) {
  const ConverterJobId first = StartJob();
  PumpFor(100);
  // The completion is queued for the engine's thread but not yet handled
  // when the caller stops the job and starts the next one.
  toy().Notify(EC_COMPLETE, S_OK);
  MSG msg;
  // Peeking without removing dispatches no posted message.
  const auto queued = [&] {
    return PeekMessageW(&msg, nullptr, tesvane::WM_PUBLISH_EVENT, tesvane::WM_PUBLISH_EVENT, PM_NOREMOVE) != FALSE;
  };
  // Waits up to 5 seconds with Sleep and not with a pump, which would deliver the completion
  // before the second job exists.
  for (int i = 0; i < 500 && !queued(); ++i) Sleep(10);
  ASSERT_TRUE(queued());
  EXPECT_EQ(engine->Stop(), S_OK);
  ConverterJobId second = nullptr;
  ASSERT_EQ(engine->Start(&second), S_OK);

  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_COMPLETED); }));
  // A fourth event shows that messages behind the stale completion were handled too, before the
  // second job is checked. The completion is still delivered, under the first job's id.
  ASSERT_TRUE(PumpUntil([&] { return sink->Events().size() >= 4; }));
  EXPECT_EQ(JobState(), 2);  // the second job still runs
  for (const Heard& h : sink->Events()) {
    if (h.code == CONV_EV_COMPLETED) {
      EXPECT_EQ(h.job, first);
    }
  }
  EXPECT_EQ(engine->Stop(second), S_OK);
}

TEST_F(ConversionJob, FailedSetupLeavesNoJobAndNoEvent) {
  // The toy stands for a source that cannot open its input.
  toy().result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  const size_t threads = engine_testing::ThreadCount();
  // Starts as a value other than null, so that the check below proves that a failed Start clears
  // the id.
  ConverterJobId job = reinterpret_cast<ConverterJobId>(0x10);
  EXPECT_EQ(engine->Start(&job), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(JobState(), 0);
  EXPECT_EQ(engine->Prepare(TRUE), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(JobState(), 0);
  PumpFor(100);
  EXPECT_TRUE(sink->heard.empty());
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000));
}

TEST_F(ConversionJob, TheEnginesOwnGraphFailsOnAMissingOrBrokenInput) {
  // Without the hook the engine builds its own graph, which really opens the file.
  DirectShowConverter::SetGraphSetupForTesting(nullptr);
  // Not a movie at all.
  EXPECT_TRUE(FAILED(engine->Start(nullptr)));
  EXPECT_EQ(JobState(), 0);
  // Gone since it was set.
  ASSERT_EQ(::unlink(folder.Native("clip.mp4").c_str()), 0);
  EXPECT_TRUE(FAILED(engine->Start(nullptr)));
  EXPECT_TRUE(FAILED(engine->Prepare(FALSE)));
  EXPECT_EQ(JobState(), 0);
  PumpFor(100);
  EXPECT_TRUE(sink->heard.empty());
}

// The graph manager's class, replaced for a while by one that cannot be
// created.
class NoFilterGraph {
 public:
  NoFilterGraph() {
    // The real factory has to be fetched before the class is unregistered, for afterwards it could
    // not be looked up.
    EXPECT_EQ(CoGetClassObject(CLSID_FilterGraph, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&s_factory)),
              S_OK);
    EXPECT_EQ(ComUnregisterClass(CLSID_FilterGraph), S_OK);
    EXPECT_EQ(ComRegisterClass(CLSID_FilterGraph, &Refuse, u"Filter Graph"), S_OK);
  }
  ~NoFilterGraph() {
    EXPECT_EQ(ComUnregisterClass(CLSID_FilterGraph), S_OK);
    // The class comes back as a forwarder to the saved factory, not as its first registration.
    // Later tests in the same process create their graph managers through it, so the factory must
    // stay alive.
    EXPECT_EQ(ComRegisterClass(CLSID_FilterGraph, &CreateReal, u"Filter Graph"), S_OK);
  }

 private:
  static HRESULT Refuse(IUnknown*, REFIID, void** ppv) {
    *ppv = nullptr;
    return E_OUTOFMEMORY;
  }
  static HRESULT CreateReal(IUnknown* outer, REFIID riid, void** ppv) {
    return s_factory->CreateInstance(outer, riid, ppv);
  }
  static inline IClassFactory* s_factory = nullptr;  // kept for the rest of the run
};

TEST_F(ConversionJob, AWorkerWithoutGraphGivesEHandleAndDeadCommandsFail) {
  NoFilterGraph noGraph;
  const size_t threads = engine_testing::ThreadCount();
  // The caller sees E_HANDLE from a worker that has no graph, not the E_OUTOFMEMORY that the class
  // itself returned.
  EXPECT_EQ(engine->Start(nullptr), E_HANDLE);
  EXPECT_EQ(engine->Prepare(FALSE), E_HANDLE);
  EXPECT_EQ(JobState(), 0);
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000));

  // A command to a worker that is gone is a failure, never a 0 answer.
  tesvane::CallbackPublisher publisher(nullptr);
  // The publisher is declared first and so destroyed last, which keeps the job's pointer to it
  // valid to the end. WaitReady comes before the command, so that the worker has already failed
  // when the command is sent.
  DirectShowConverter job(nullptr, &publisher, 1);
  EXPECT_FALSE(job.WaitReady());
  EXPECT_EQ(job.SendCommand(tesvane::WM_JOB_GETPROGRESS), static_cast<HRESULT>(0x80070578u));
}

TEST_F(ConversionJob, CallsFromAnotherThreadAreRefused) {
  const ConverterJobId job = StartJob();
  const auto elsewhere = [](auto call) {
    HRESULT hr = S_OK;
    // The thread is joined before hr is read, so the calls in the list run one after another and
    // none overlaps the next.
    std::thread([&] { hr = call(); }).join();
    return hr;
  };
  LONG progress = 0;
  for (HRESULT hr : {
           elsewhere([&] { return engine->Stop(); }),
           elsewhere([&] { return engine->Pause(job); }),
           elsewhere([&] { return engine->Resume(); }),
           elsewhere([&] { return engine->GetProgress(&progress); }),
           elsewhere([&] { return engine->GetProgress(job, &progress); }),
           elsewhere([&] { return engine->Start(nullptr, 0, -1); }),
           elsewhere([&] { return engine->Unadvise(sink); }),
           elsewhere([&] { return engine->UnadviseOfProgress(sink); }),
           elsewhere([&] { return engine->AdviseOfProgress(sink); }),
       }) {
    EXPECT_EQ(hr, CONV_E_WRONG_THREAD);
  }
  EXPECT_EQ(elsewhere([&] { return engine->DiscardPrepared(); }), CONV_E_BUSY);  // any thread, but running
  EXPECT_EQ(JobState(), 2);
  EXPECT_EQ(engine->Stop(), S_OK);
}

class CountingConfigurator final : public ComObject<CountingConfigurator, IDraskellFilterConfigurator> {
 public:
  STDMETHODIMP Configure(IBaseFilter* filter) override {
    thread = GetCurrentThreadId();
    FILTER_INFO info{};
    if (filter != nullptr && SUCCEEDED(filter->QueryFilterInfo(&info))) {
      name = info.achName;
      // QueryFilterInfo hands out a counted reference to the graph. If it were kept, the graph
      // could not go away with its job.
      if (info.pGraph != nullptr) info.pGraph->Release();
    }
    // An unusual success code, so the test can see that ConfigureFilter passes on the
    // configurator's own answer and not a plain S_OK.
    return S_FALSE;
  }
  DWORD thread = 0;
  std::u16string name;
};

TEST_F(ConversionJob, PreparedJobIsConfiguredStartedAndKeepsItsOutputName) {
  ASSERT_EQ(engine->Prepare(FALSE), S_OK);
  EXPECT_EQ(JobState(), 3);
  EXPECT_EQ(engine->Prepare(FALSE), S_FALSE);

  IDraskellInternals* internals = nullptr;
  ASSERT_EQ(engine->QueryInterface(IID_IDraskellInternals, reinterpret_cast<void**>(&internals)), S_OK);
  CComPtr<CountingConfigurator> configurator = CountingConfigurator::Make();
  EXPECT_EQ(internals->ConfigureFilter(u"Avi Muxer", configurator), S_FALSE);
  EXPECT_EQ(configurator->name, u"Avi Muxer");
  EXPECT_NE(configurator->thread, 0u);
  EXPECT_NE(configurator->thread, GetCurrentThreadId());  // on the worker
  EXPECT_EQ(internals->ConfigureFilter(u"No Such Filter", configurator), VFW_E_NOT_FOUND);
  // One reference is the test's own pointer and the other is this AddRef; a third would mean that
  // the job had kept the configurator.
  EXPECT_EQ(configurator->AddRef(), 2u);  // the job holds it no longer
  configurator->Release();

  LPWSTR prepared = nullptr;
  ASSERT_EQ(engine->GetOutputFilePath(&prepared), S_OK);
  // The name is taken meanwhile: a second composition would choose another.
  std::ofstream(win32::PathToNative(prepared)) << "taken";
  ConverterJobId job = nullptr;
  ASSERT_EQ(engine->Start(&job), S_OK);
  EXPECT_EQ(toy().setups, 1);  // built once, by Prepare
  EXPECT_EQ(JobState(), 2);
  EXPECT_EQ(internals->ConfigureFilter(u"Avi Muxer", configurator), CONV_E_BUSY);
  LPWSTR started = nullptr;
  ASSERT_EQ(engine->GetOutputFilePath(job, &started), S_OK);
  EXPECT_EQ(std::u16string(started), std::u16string(prepared));
  CoTaskMemFree(started);
  CoTaskMemFree(prepared);
  EXPECT_EQ(engine->Stop(), S_OK);
  internals->Release();
}

TEST_F(ConversionJob, DiscardPreparedFromAnotherThread) {
  ASSERT_EQ(engine->Prepare(TRUE), S_OK);
  EXPECT_EQ(JobState(), 4);
  HRESULT hr = E_FAIL;
  std::thread([&] { hr = engine->DiscardPrepared(); }).join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(JobState(), 0);
  EXPECT_EQ(engine->DiscardPrepared(), S_FALSE);
}

// A plug-in that runs the graph itself and reports what the test sets.
class ToyPlugin final : public ComObject<ToyPlugin, IDraskellPluginControl> {
 public:
  // The plug-in keeps the graph it gets in Run, since Stop is given none and has to stop that same
  // graph.
  STDMETHODIMP SetupEngine(IUnknown*) override { return S_OK; }
  STDMETHODIMP Run(IGraphBuilder* graph, LPCWSTR inputPath, LPCWSTR, LONGLONG start, LONGLONG end) override {
    ++runs;
    path = inputPath;
    range = {start, end};
    m_graph = graph;
    CComQIPtr<IMediaControl> control(graph);
    return control->Run();
  }
  STDMETHODIMP Stop() override {
    ++stops;
    CComQIPtr<IMediaControl> control(m_graph);
    return control->Stop();
  }
  STDMETHODIMP GetProgress(INT* value) override {
    *value = progress;
    return S_OK;
  }
  STDMETHODIMP GetStatus(HRESULT* value, INT* param) override {
    *value = status;
    *param = 77;
    return S_OK;
  }

  // The test changes these while the worker may be reading them, so they are atomic. The path and
  // range need no such care: Run writes them, and the test reads them after Start has returned.
  std::atomic<int> runs{0};
  std::atomic<int> stops{0};
  std::atomic<INT> progress{0};
  std::atomic<HRESULT> status{S_OK};
  std::u16string path;
  std::pair<LONGLONG, LONGLONG> range;

 private:
  CComPtr<IGraphBuilder> m_graph;
};

TEST_F(ConversionJob, APluginWithControlRunsStopsAndReportsTheJob) {
  CComPtr<ToyPlugin> plugin = ToyPlugin::Make();
  toy().plugin = static_cast<IDraskellPlugin*>(plugin.p);
  ConverterJobId job = nullptr;
  ASSERT_EQ(engine->Start(&job, 3'000'000, 9'000'000), S_OK);
  EXPECT_EQ(plugin->runs, 1);
  EXPECT_EQ(plugin->path, folder.Wide("clip.mp4"));
  EXPECT_EQ(plugin->range, (std::pair<LONGLONG, LONGLONG>(3'000'000, 9'000'000)));
  plugin->progress = 12345;
  // The plug-in's value comes back as it is, with no scaling by position or duration.
  EXPECT_EQ(Progress(), 12345);

  // A failing status reaches the sinks as an unknown code; the job stays.
  plugin->status = E_FAIL;
  ASSERT_TRUE(PumpUntil([&] { return sink->HasEvent(CONV_EV_UNKNOWN); }));
  // The plug-in reports 77 along with its status, but the event carries 0: that parameter is not
  // passed on.
  EXPECT_EQ(sink->Events().back().param, 0);
  EXPECT_EQ(JobState(), 2);
  const size_t progress = sink->ProgressCount();
  PumpFor(400);
  EXPECT_EQ(sink->ProgressCount(), progress);

  EXPECT_EQ(engine->Stop(), S_OK);
  EXPECT_EQ(plugin->stops, 1);
}

TEST_F(ConversionJob, PluginControlAndSourceMode) {
  CComPtr<ToyPlugin> plugin = ToyPlugin::Make();
  toy().plugin = static_cast<IDraskellPlugin*>(plugin.p);
  // Mode 1 needs a plug-in that takes it; this one does not.
  ASSERT_EQ(engine->SetSourceMode(1), S_OK);
  // The refusal comes before the plug-in's Run is called, as its count of 0 shows, and no job is
  // left behind.
  EXPECT_EQ(engine->Start(nullptr), E_FAIL);
  EXPECT_EQ(JobState(), 0);
  EXPECT_EQ(plugin->runs, 0);

  // With the plug-in's control switched off the graph runs by itself.
  ASSERT_EQ(engine->SetSourceMode(0), S_OK);
  ASSERT_EQ(engine->SetUsePluginControl(VARIANT_FALSE), S_OK);
  StartJob();
  plugin->progress = 12345;
  EXPECT_EQ(Progress(), 0);  // the muxer's position, not the plug-in's answer
  EXPECT_EQ(plugin->runs, 0);
  EXPECT_EQ(engine->Stop(), S_OK);
  EXPECT_EQ(plugin->stops, 0);
}

TEST_F(ConversionJob, ReleasingTheEngineEndsItsJobWithEventsQueued) {
  const size_t threads = engine_testing::ThreadCount();
  ASSERT_EQ(engine->Start(nullptr), S_OK);
  toy().Notify(EC_COMPLETE, S_OK);
  Sleep(100);  // the worker posts; nobody pumps
  EXPECT_EQ(engine->Release(), 0u);
  engine = nullptr;
  EXPECT_TRUE(sink->heard.empty());
  // The recorder's own pointer and this AddRef make 2, so neither Advise nor AdviseOfProgress
  // still holds a reference.
  EXPECT_EQ(sink->AddRef(), 2u);  // both registrations released
  sink->Release();
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000));
}

TEST_F(ConversionJob, ManyStartStopCyclesLeaveNoThreadsOrDescriptors) {
  // One cycle first, for whatever the layers make once.
  StartJob();
  ASSERT_EQ(engine->Stop(), S_OK);
  PumpFor(50);
  const size_t threads = engine_testing::ThreadCount();
  const size_t descriptors = engine_testing::DescriptorCount();
  for (int i = 0; i < 50; ++i) {
    // Nothing is pumped inside the loop, so the events of all 50 cycles pile up and are handled
    // together in the pump after it.
    ASSERT_EQ(engine->Start(nullptr), S_OK);
    ASSERT_EQ(engine->Stop(), S_OK);
  }
  PumpFor(50);
  EXPECT_TRUE(PumpUntil([&] { return engine_testing::ThreadCount() <= threads; }, 2000))
      << engine_testing::ThreadCount() << " threads, " << threads << " before";
  EXPECT_LE(engine_testing::DescriptorCount(), descriptors);
}

}  // namespace
