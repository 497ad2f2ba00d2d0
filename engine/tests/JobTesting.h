// What the tests of the asynchronous engine share: a message pump for the
// engine's thread, a sink that records what reaches it, and a toy graph in
// place of the engine's own construction, with a muxer whose position the
// test sets and the graph's event sink for injecting graph events.
#pragma once

#include "DirectShowConverter.h"

#include <tesvane/TesvaneEngine.h>

#include <com/object.h>
#include <dshow/dshow.h>
#include <win32ui/messages.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <dirent.h>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace engine_testing {

// Runs the calling thread's queue until done() or the time is up; true when
// done() became true.
inline bool PumpUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

// Pumps for a while, whatever arrives.
inline void PumpFor(int ms) {
  PumpUntil([] { return false; }, ms);
}

inline size_t CountEntries(const char* folder) {
  size_t count = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}
// The threads of the process. The thread sanitizer starts a thread of its
// own at the first thread the process creates; one thread made and joined
// before the first count keeps it from showing up as a thread left behind.
inline size_t ThreadCount() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  return CountEntries("/proc/self/task");
}
inline size_t DescriptorCount() { return CountEntries("/proc/self/fd"); }

// One call that reached a sink: an event (with its param) or a progress value.
struct Heard {
  bool progress;
  LONG code;  // the event code, or the progress value
  LONG param;
  ConverterJobId job;
};

// Records events (as IDraskellEvents2) and progress; onEvent runs inside
// each event call.
class Recorder final : public ComObject<Recorder, IDraskellEvents2, IDraskellProgress> {
 public:
  STDMETHODIMP OnEventHappened(ConverterJobId job, LONG code) override {
    return OnEventHappenedEx(job, code, static_cast<LONG>(0xDEADBEEF));
  }
  STDMETHODIMP OnEventHappenedEx(ConverterJobId job, LONG code, LONG param) override {
    heard.push_back({false, code, param, job});
    if (onEvent) onEvent(code);
    return S_OK;
  }
  STDMETHODIMP OnProgress(ConverterJobId job, LONG progress) override {
    heard.push_back({true, progress, 0, job});
    return S_OK;
  }

  std::vector<Heard> Events() const {
    std::vector<Heard> events;
    for (const Heard& h : heard) {
      if (!h.progress) events.push_back(h);
    }
    return events;
  }
  bool HasEvent(LONG code) const {
    for (const Heard& h : heard) {
      if (!h.progress && h.code == code) return true;
    }
    return false;
  }
  size_t ProgressCount() const {
    size_t n = 0;
    for (const Heard& h : heard) n += h.progress ? 1 : 0;
    return n;
  }

  std::vector<Heard> heard;
  std::function<void(LONG)> onEvent;
};

// A pinless filter that answers the current position the test sets.
class ToyMuxer final : public CBaseFilter, public IMediaSeeking {
 public:
  ToyMuxer() : CBaseFilter(u"Toy muxer", nullptr, &m_lock, GUID_NULL) {}

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
  }
  int GetPinCount() override { return 0; }
  CBasePin* GetPin(int) override { return nullptr; }

  STDMETHODIMP GetCurrentPosition(LONGLONG* current) override {
    *current = position.load();
    return S_OK;
  }
  STDMETHODIMP GetCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP CheckCapabilities(DWORD*) override { return E_NOTIMPL; }
  STDMETHODIMP IsFormatSupported(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP QueryPreferredFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetTimeFormat(GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP IsUsingTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetTimeFormat(const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP GetDuration(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetStopPosition(LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP ConvertTimeFormat(LONGLONG*, const GUID*, LONGLONG, const GUID*) override { return E_NOTIMPL; }
  STDMETHODIMP SetPositions(LONGLONG*, DWORD, LONGLONG*, DWORD) override { return E_NOTIMPL; }
  STDMETHODIMP GetPositions(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP GetAvailable(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }
  STDMETHODIMP SetRate(double) override { return E_NOTIMPL; }
  STDMETHODIMP GetRate(double*) override { return E_NOTIMPL; }
  STDMETHODIMP GetPreroll(LONGLONG*) override { return E_NOTIMPL; }

  static CComPtr<ToyMuxer> Make() {
    auto* made = new ToyMuxer();
    made->NonDelegatingAddRef();
    CComPtr<ToyMuxer> held;
    held.Attach(made);
    return held;
  }

  std::atomic<LONGLONG> position{0};

 private:
  CCritSec m_lock;
};

// The toy graph of the last set-up, shared between the worker that built it
// and the test.
struct ToyGraph {
  static constexpr LONGLONG kDuration = 10'000'000;  // 1 s of input

  std::mutex lock;
  CComPtr<IMediaEventSink> events;
  CComPtr<ToyMuxer> muxer;
  CComPtr<IDraskellPlugin> plugin;  // handed to the job when set
  std::atomic<int> setups{0};
  std::atomic<HRESULT> result{S_OK};
  // Runs on the worker inside every set-up, when set.
  std::function<void()> duringSetup;

  static ToyGraph& Instance() {
    static ToyGraph graph;
    return graph;
  }

  static HRESULT Setup(tesvane::DirectShowConverter& job, bool) {
    ToyGraph& toy = Instance();
    ++toy.setups;
    if (toy.duringSetup) toy.duringSetup();
    if (FAILED(toy.result.load())) return toy.result.load();
    CComPtr<ToyMuxer> muxer = ToyMuxer::Make();
    HRESULT hr = job.Graph()->AddFilter(muxer, u"Avi Muxer");
    if (FAILED(hr)) return hr;
    // Pinless filters render nothing: the test raises completion itself.
    CComQIPtr<IMediaEvent> media(job.Graph());
    media->CancelDefaultHandling(EC_COMPLETE);
    job.Input().effectiveDuration = kDuration;
    std::lock_guard<std::mutex> hold(toy.lock);
    toy.events = CComQIPtr<IMediaEventSink>(job.Graph());
    toy.muxer = muxer;
    if (toy.plugin) job.Plugin() = toy.plugin;
    return S_OK;
  }

  void Notify(LONG code, LONG_PTR param1 = 0, LONG_PTR param2 = 0) {
    CComPtr<IMediaEventSink> sink;
    {
      std::lock_guard<std::mutex> hold(lock);
      sink = events;
    }
    ASSERT_TRUE(sink) << "no toy graph built";
    sink->Notify(code, param1, param2);
  }
  void SetPosition(LONGLONG position) {
    std::lock_guard<std::mutex> hold(lock);
    if (muxer) muxer->position = position;
  }
  void Reset() {
    std::lock_guard<std::mutex> hold(lock);
    events.Release();
    muxer.Release();
    plugin.Release();
    duringSetup = nullptr;
    setups = 0;
    result = S_OK;
  }
};

}  // namespace engine_testing
