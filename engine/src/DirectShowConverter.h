// One conversion job: a filter graph driven by a worker thread of its own.
//
// The engine talks to the job only through commands sent to a message-only
// window that the worker owns; SendCommand blocks until the worker has
// handled them. The worker builds and runs the graph, watches its events and
// posts events and progress to the callback publisher. It never sends to the
// engine's thread, so there is no lock cycle.
//
// The engine creates and commands the job on its creating thread (a prepared
// job may be discarded on any thread) and shares it with every call that is
// commanding it; the last holder deletes it. Deleting joins the worker: it
// leaves its loop within one wait.
#pragma once

#include "CallbackPublisher.h"
#include "ConversionInput.h"
#include "ConversionSettings.h"
#include "ExtraVideoFilter.h"

#include <tesvane/DraskellPlugin.h>
#include <tesvane/TesvaneEngine.h>

#include <com/ptr.h>
#include <dshow/graph_interfaces.h>
#include <win32/chandle.h>
#include <win32ui/window_impl.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

namespace tesvane {

class GraphBuilder;
class TesvaneEngineModule;

// The job's commands (wParam and lParam 0; the result is an HRESULT).
inline constexpr UINT WM_JOB_SETUP = 0x8200;
inline constexpr UINT WM_JOB_RUN = 0x8201;
inline constexpr UINT WM_JOB_STOP = 0x8202;
inline constexpr UINT WM_JOB_PAUSE = 0x8203;
inline constexpr UINT WM_JOB_RESUME = 0x8204;
inline constexpr UINT WM_JOB_TEARDOWN = 0x8205;
inline constexpr UINT WM_JOB_GETPROGRESS = 0x8206;  // the result is the progress 0 .. 100000
inline constexpr UINT WM_JOB_CONFIGUREFILTER = 0x8207;

inline constexpr LONG kProgressDone = 100000;

class DirectShowConverter final : public CWindowImpl<DirectShowConverter> {
 public:
  DECLARE_WND_CLASS(u"DkDirectShowConverterClass")

  // The job's own states (the engine maps them to its JobState).
  // kBusy: a set-up or configuration is on its way (the engine counts it as
  // running).
  enum OwnState : int { kCreated = 0, kPaused = 1, kRunning = 2, kPreparedOpen = 3, kBusy = 4 };

  // Starts the worker and returns without waiting for it. Throws when the
  // thread or its ready event cannot be made. engine may be NULL (then no
  // plug-in DLL is offered to the graph).
  DirectShowConverter(TesvaneEngineModule* engine, CallbackPublisher* publisher, uint64_t serial);
  // Stops the worker and waits for it to end.
  ~DirectShowConverter() override;

  DirectShowConverter(const DirectShowConverter&) = delete;
  DirectShowConverter& operator=(const DirectShowConverter&) = delete;

  ConverterJobId Id() const { return reinterpret_cast<ConverterJobId>(const_cast<DirectShowConverter*>(this)); }
  uint64_t Serial() const { return m_serial; }
  int State() const { return m_state.load(); }
  void SetState(int state) { m_state.store(state); }

  // Engine side. Prepare and Start return E_HANDLE when the worker has no
  // window or graph, E_ACCESSDENIED when no output path can be composed, or
  // the command's result; on failure the caller deletes the job.
  [[nodiscard]] HRESULT Prepare(ConversionSettings* settings, ConversionInput* input,
                                const std::vector<ExtraVideoFilter>* extraFilters, bool leaveOpen);
  [[nodiscard]] HRESULT Start(ConversionSettings* settings, ConversionInput* input,
                              const std::vector<ExtraVideoFilter>* extraFilters);
  // WM_JOB_TEARDOWN; the command's result. The caller then lets the job go.
  [[nodiscard]] HRESULT Teardown();
  [[nodiscard]] HRESULT ConfigureNamedFilter(LPCWSTR filterName, IDraskellFilterConfigurator* configurator);
  // Sends the command and returns its result; a send that failed (the
  // worker's window is gone) gives HRESULT_FROM_WIN32 of its error.
  [[nodiscard]] HRESULT SendCommand(UINT message);
  // Waits for the worker to be ready; true when its window exists.
  bool WaitReady();

  // Worker side, for the graph construction.
  IGraphBuilder* Graph() const { return m_graph; }
  ConversionInput& Input() { return *m_input; }
  ConversionSettings& Settings() { return *m_settings; }
  CComPtr<IDraskellPlugin>& Plugin() { return m_plugin; }
  TesvaneEngineModule* Engine() const { return m_engine; }

  // Builds the job's graph (WM_JOB_SETUP, and the first step of WM_JOB_RUN
  // for a job that was not prepared).
  [[nodiscard]] HRESULT SetupGraph(bool leaveOpen);
  // For a job prepared with the encoder chain left open: connects the kept
  // upstream pin to the encoder, finishes the encoder chain and drops both.
  [[nodiscard]] HRESULT ConnectOpenChain();
  // Writes the graph's filters and connections to the engine log.
  void DumpGraph(const char16_t* title);

  // Tests build their graphs with this in place of SetupGraph (NULL: the
  // engine's own construction).
  using GraphSetupFunction = HRESULT (*)(DirectShowConverter& job, bool leaveOpen);
  static void SetGraphSetupForTesting(GraphSetupFunction setup);

  BEGIN_MSG_MAP(DirectShowConverter)
  MESSAGE_HANDLER(WM_JOB_SETUP, OnSetup)
  MESSAGE_HANDLER(WM_JOB_RUN, OnRun)
  MESSAGE_HANDLER(WM_JOB_STOP, OnStop)
  MESSAGE_HANDLER(WM_JOB_PAUSE, OnPause)
  MESSAGE_HANDLER(WM_JOB_RESUME, OnResume)
  MESSAGE_HANDLER(WM_JOB_TEARDOWN, OnTeardown)
  MESSAGE_HANDLER(WM_JOB_GETPROGRESS, OnGetProgress)
  MESSAGE_HANDLER(WM_JOB_CONFIGUREFILTER, OnConfigureFilter)
  END_MSG_MAP()

 private:
  static unsigned __stdcall ThreadEntry(void* job);
  void ThreadProc();
  void RunLoop(HANDLE graphEvent);
  void OnTimeout();
  void HandleGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  // Completion, failure and user abort: what they report, once running.
  void HandleEnd(LONG code, LONG_PTR param1);
  [[nodiscard]] HRESULT RunGraph();
  [[nodiscard]] HRESULT BuildGraph(bool leaveOpen);
  LONG GetProgress();
  CComPtr<IDraskellPluginControl> PluginControl() const;
  void Post(LONG code, LONG param);
  [[nodiscard]] HRESULT CheckReadyAndCompose(ConversionSettings* settings, ConversionInput* input,
                                             const std::vector<ExtraVideoFilter>* extraFilters, bool compose);

  LRESULT OnSetup(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnRun(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnStop(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnPause(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnResume(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnTeardown(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnGetProgress(UINT, WPARAM, LPARAM, BOOL&);
  LRESULT OnConfigureFilter(UINT, WPARAM, LPARAM, BOOL&);

  TesvaneEngineModule* const m_engine;
  CallbackPublisher* const m_publisher;
  const uint64_t m_serial;
  CHandle m_thread;
  CHandle m_ready;                      // manual reset
  std::atomic<HWND> m_window{nullptr};  // the worker's window while it exists
  std::atomic<int> m_state{kCreated};
  std::atomic<bool> m_stop{false};  // set only by the destructor

  // Links to the engine's records, stored by Prepare and Start.
  ConversionSettings* m_settings = nullptr;
  ConversionInput* m_input = nullptr;
  const std::vector<ExtraVideoFilter>* m_extraFilters = nullptr;
  bool m_leaveOpen = false;
  bool m_prepared = false;  // the graph was built by Prepare

  // The worker's own.
  CComPtr<IGraphBuilder> m_graph;
  CComPtr<IMediaEventEx> m_events;
  CComPtr<IDraskellPlugin> m_plugin;
  std::unique_ptr<GraphBuilder> m_builder;  // also keeps a chain left open
  bool m_running = false;
  bool m_paused = false;
  // A completion, failure or user abort that came while paused, reported
  // at Resume.
  bool m_endPending = false;
  LONG m_pendingCode = 0;
  LONG_PTR m_pendingParam = 0;
  int m_countdown = 4;

  // WM_JOB_CONFIGUREFILTER's arguments.
  LPCWSTR m_configureName = nullptr;
  CComPtr<IDraskellFilterConfigurator> m_configurator;
};

}  // namespace tesvane
