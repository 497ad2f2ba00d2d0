/*
 * Runs one conversion on a worker thread that owns a message-only window and a filter graph. An
 * engine call stores its arguments in members and sends a window message; the handler runs on the
 * worker, and its HRESULT comes back as the message's result. Between messages the same loop takes
 * graph events and time-outs, and turns them into events and progress for the publisher. m_running
 * gates those reports: a successful run or resume sets it, and an end, pause, stop or teardown
 * clears it, so a second end event from the graph goes unreported.
 */
#include "DirectShowConverter.h"

#include "GraphBuilder.h"
#include "GraphNames.h"
#include "LibraryState.h"
#include "TesvaneEngineModule.h"

#include <com/apartment.h>
#include <dshow/events.h>
#include <dshow/guids.h>
#include <win32/error.h>
#include <win32/sync.h>
#include <win32/thread.h>

#include <algorithm>
#include <stdexcept>

namespace tesvane {

namespace {

constexpr DWORD kWindowStyle = 0x56000000;  // child, visible, clip siblings, clip children
constexpr DWORD kLoopWait = 50;             // ms
// Four quiet waits of 50 ms give progress about every 200 ms; waits ended by a message or graph
// event do not count.
constexpr int kTimeoutsPerProgress = 4;
// A Windows Media status of an error abort that is only logged.
constexpr HRESULT kIgnoredAbort = static_cast<HRESULT>(0xC00D002Bu);
// The Windows Media writer status reported as a write error.
constexpr HRESULT kWriterError = static_cast<HRESULT>(0xC00D0018u);

// Atomic because it is set on one thread and read by the workers in BuildGraph.
std::atomic<DirectShowConverter::GraphSetupFunction> s_graphSetup{nullptr};

// Clamps in 64 bits before narrowing, so a large value cannot wrap: 250000 gives 100000 and -5
// gives 0.
LONG ClampProgress(int64_t value) { return static_cast<LONG>(std::clamp<int64_t>(value, 0, kProgressDone)); }

LRESULT AsResult(HRESULT hr) { return static_cast<LRESULT>(hr); }

}  // namespace

void DirectShowConverter::SetGraphSetupForTesting(GraphSetupFunction setup) { s_graphSetup.store(setup); }

DirectShowConverter::DirectShowConverter(TesvaneEngineModule* engine, CallbackPublisher* publisher, uint64_t serial)
    : m_engine(engine), m_publisher(publisher), m_serial(serial) {
  // Made before the thread, which sets it. Manual reset keeps it signalled, so each later
  // WaitReady passes at once.
  m_ready.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (m_ready == nullptr) throw std::runtime_error("no ready event for the job");
  // The worker may use the job before this constructor returns. The other members are initialised
  // by now, and the worker does not touch m_thread, which is set only afterwards.
  const uintptr_t thread = _beginthreadex(nullptr, 0, &DirectShowConverter::ThreadEntry, this, 0, nullptr);
  if (thread == 0) throw std::runtime_error("no worker thread for the job");
  m_thread.Attach(reinterpret_cast<HANDLE>(thread));
}

DirectShowConverter::~DirectShowConverter() {
  // Set before the wake-up message, so that the woken loop finds it. Without a window yet, the
  // flag alone ends RunLoop before its first wait.
  m_stop.store(true);
  // Wakes the worker's wait at once rather than at its next time-out.
  if (HWND window = m_window.load(); window != nullptr) PostMessageW(window, WM_NULL, 0, 0);
  // The worker uses the members until its last line, so they may be destroyed only after this
  // wait.
  WaitForSingleObject(m_thread, INFINITE);
  m_configurator.Release();
}

// --- Engine side -------------------------------------------------------------

HRESULT DirectShowConverter::SendCommand(UINT message) {
  // A result of 0 means either S_OK or a failed send, and only the last error tells them apart, so
  // an older error must not linger. A destroyed window gives 0 with error 1400, which becomes
  // 0x80070578.
  SetLastError(0);
  const LRESULT result = SendMessageW(m_window.load(), message, 0, 0);
  HRESULT hr = static_cast<HRESULT>(static_cast<uint32_t>(result));
  const DWORD error = GetLastError();
  if (hr == 0 && error != 0) hr = HRESULT_FROM_WIN32(error);
  return hr;
}

// The event is set on both outcomes of the worker's start: with the window in place, or after it
// has been taken down. The window test tells which.
bool DirectShowConverter::WaitReady() {
  WaitForSingleObject(m_ready, INFINITE);
  return ::IsWindow(m_window.load()) != FALSE;
}

HRESULT DirectShowConverter::CheckReadyAndCompose(ConversionSettings* settings, ConversionInput* input,
                                                  const std::vector<ExtraVideoFilter>* extraFilters, bool compose) {
  if (!WaitReady()) return E_HANDLE;
  if (compose && !settings->ComposeOutputPath(*input)) return E_ACCESSDENIED;
  // Only the pointers are kept, so the records must outlive the worker's use of them. They are
  // stored before the caller sends the command whose handler reads them.
  m_settings = settings;
  m_input = input;
  m_extraFilters = extraFilters;
  return S_OK;
}

HRESULT DirectShowConverter::Prepare(ConversionSettings* settings, ConversionInput* input,
                                     const std::vector<ExtraVideoFilter>* extraFilters, bool leaveOpen) {
  HRESULT hr = CheckReadyAndCompose(settings, input, extraFilters, true);
  if (FAILED(hr)) return hr;
  // OnSetup reads this member, so it is set before the message goes out.
  m_leaveOpen = leaveOpen;
  hr = SendCommand(WM_JOB_SETUP);
  if (FAILED(hr)) return hr;
  // From here on Start composes no path and RunGraph does not build the graph again.
  m_prepared = true;
  SetState(leaveOpen ? kPreparedOpen : kCreated);
  return hr;
}

HRESULT DirectShowConverter::Start(ConversionSettings* settings, ConversionInput* input,
                                   const std::vector<ExtraVideoFilter>* extraFilters) {
  // A prepared graph already holds its output name: composing again could
  // pick another free name than the one the file writer was given.
  HRESULT hr = CheckReadyAndCompose(settings, input, extraFilters, !m_prepared);
  if (FAILED(hr)) return hr;
  // Returns once the graph has been started; the end of the conversion arrives later as a
  // publisher event.
  hr = SendCommand(WM_JOB_RUN);
  if (SUCCEEDED(hr)) SetState(kRunning);
  return hr;
}

HRESULT DirectShowConverter::Teardown() { return SendCommand(WM_JOB_TEARDOWN); }

// The messages carry no parameters, so the arguments travel in members, which stay valid because
// the send blocks. They are cleared afterwards, since the name belongs to the caller. Calls must
// not overlap, and the worker must already be ready, as nothing here waits for it.
HRESULT DirectShowConverter::ConfigureNamedFilter(LPCWSTR filterName, IDraskellFilterConfigurator* configurator) {
  m_configureName = filterName;
  m_configurator = configurator;
  const HRESULT hr = SendCommand(WM_JOB_CONFIGUREFILTER);
  m_configurator.Release();
  m_configureName = nullptr;
  return hr;
}

// --- Worker ------------------------------------------------------------------

unsigned __stdcall DirectShowConverter::ThreadEntry(void* job) {
  static_cast<DirectShowConverter*>(job)->ThreadProc();
  return 0;
}

void DirectShowConverter::ThreadProc() {
  const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  bool looped = false;
  // Created on this thread because a window's messages are handled by the thread that made it.
  if (Create(HWND_MESSAGE, CWindow::rcDefault, u"DkDirectShowConverter", kWindowStyle) != nullptr) {
    // Stored before m_ready is set, so a caller released by WaitReady finds the handle, and the
    // graph behind it.
    m_window.store(m_hWnd);
    OAEVENT graphEvent = 0;
    if (SUCCEEDED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                   reinterpret_cast<void**>(&m_graph))) &&
        SUCCEEDED(m_graph.QueryInterface(&m_events)) && SUCCEEDED(m_events->GetEventHandle(&graphEvent))) {
      looped = true;
      SetEvent(m_ready);
      RunLoop(reinterpret_cast<HANDLE>(graphEvent));
    }
  }
  // A job deleted without a teardown (a failed start, a failed stop) may
  // still be running: its streaming threads end before the graph goes.
  if (CComQIPtr<IMediaControl> control(m_graph); control) control->Stop();
  // The worker's graph pointers are released here, while the apartment they were created in still
  // exists.
  m_plugin.Release();
  m_builder.reset();
  m_events.Release();
  m_graph.Release();
  m_window.store(nullptr);
  if (m_hWnd != nullptr) {
    DestroyWindow();
    // As for the publisher's class: its procedure is this library's code.
    UnregisterClassW(GetWndClassInfo().name, nullptr);
  }
  if (SUCCEEDED(com)) CoUninitialize();
  // Last: a WaitReady still waiting finds no window.
  if (!looped) SetEvent(m_ready);
}

void DirectShowConverter::RunLoop(HANDLE graphEvent) {
  while (!m_stop.load()) {
    const DWORD woke = MsgWaitForMultipleObjects(1, &graphEvent, FALSE, kLoopWait, QS_ALLINPUT);
    // With one handle in the wait, index 1 means message input. The queue is drained, because
    // messages already seen do not wake the wait again. Sent commands are handled inside
    // PeekMessageW itself; only posted messages come out of it.
    if (woke == WAIT_OBJECT_0 + 1) {
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    } else if (woke == WAIT_TIMEOUT) {
      OnTimeout();
    } else if (woke == WAIT_OBJECT_0) {
      LONG code = 0;
      LONG_PTR param1 = 0;
      LONG_PTR param2 = 0;
      // A time-out of 0 keeps the worker from blocking when the queue is already empty; there is
      // then nothing to free.
      if (FAILED(m_events->GetEvent(&code, &param1, &param2, 0))) continue;
      HandleGraphEvent(code, param1, param2);
      // Handlers must read what the parameters point to before this call. An end held over a pause
      // keeps only the status value.
      m_events->FreeEventParams(code, param1, param2);
    } else {
      // A failed wait must not turn into a busy loop.
      Sleep(kLoopWait);
    }
  }
}

// Id() is the job's address, which a later job may receive again; the serial goes along with
// events but not with progress.
void DirectShowConverter::Post(LONG code, LONG param) { m_publisher->PostEvent(code, param, Id(), m_serial); }

CComPtr<IDraskellPluginControl> DirectShowConverter::PluginControl() const {
  CComPtr<IDraskellPluginControl> control;
  // The control is optional: without it, control stays empty.
  if (m_plugin && m_settings != nullptr && m_settings->usePluginControl)
    static_cast<void>(m_plugin.QueryInterface(&control));
  return control;
}

void DirectShowConverter::OnTimeout() {
  if (!m_running) return;
  // Counts 4 down to 0, so the fourth time-out posts and starts the count again.
  if (--m_countdown <= 0) {
    m_publisher->PostProgress(GetProgress(), Id());
    m_countdown = kTimeoutsPerProgress;
  }
  if (CComPtr<IDraskellPluginControl> control = PluginControl()) {
    HRESULT status = S_OK;
    INT param = 0;
    // The plug-in is polled at each time-out. Its failure status is itself the event code, and it
    // ends the reporting for this run.
    if (SUCCEEDED(control->GetStatus(&status, &param)) && FAILED(status)) {
      Post(status, param);
      m_running = false;
    }
  }
}

void DirectShowConverter::HandleGraphEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  switch (code) {
    case EC_COMPLETE: HandleEnd(code, param1); break;
    case EC_USERABORT:
      LogText(u"user abort.");
      HandleEnd(code, param1);
      break;
    case EC_ERRORABORT:
      LogText(u"error abort.");
      TESVANE_LOG_FAILURE(static_cast<HRESULT>(param1));
      if (static_cast<HRESULT>(param1) == kIgnoredAbort) break;
      HandleEnd(code, param1);
      break;
    case EC_GRAPH_CHANGED:
      if (IsLogOpen()) DumpGraph(u"EC_GRAPH_CHANGED");
      break;
    case EC_WMT_EVENT:
      // param1 0 is an error status, the first field of the record at param2.
      if (m_running && param1 == 0) {
        const HRESULT status = param2 != 0 ? *reinterpret_cast<const int32_t*>(param2) : E_FAIL;
        Post(status == kWriterError ? CONV_EV_WRITE_ERROR : CONV_EV_ERROR, status);
        m_running = false;
      }
      break;
    default: break;
  }
}

void DirectShowConverter::HandleEnd(LONG code, LONG_PTR param1) {
  // Not running means paused or already ended. While paused the first end is kept and later ones
  // are dropped.
  if (!m_running) {
    // A pause does not swallow the end: it is reported at Resume.
    if (m_paused && !m_endPending) {
      m_endPending = true;
      m_pendingCode = code;
      m_pendingParam = param1;
    }
    return;
  }
  const auto status = static_cast<HRESULT>(param1);
  switch (code) {
    case EC_COMPLETE:
      // A completion can carry a failure status, which is reported as an error without the final
      // 100000.
      if (SUCCEEDED(status)) {
        LogText(u"complete.");
        m_publisher->PostProgress(kProgressDone, Id());
        Post(CONV_EV_COMPLETED, status);
      } else {
        LogText(u"complete abort.");
        TESVANE_LOG_FAILURE(status);
        Post(CONV_EV_ERROR, status);
      }
      break;
    case EC_USERABORT: Post(CONV_EV_STOPPED, 0); break;
    default: Post(CONV_EV_ERROR, status); break;
  }
  // Only the reporting ends here; the graph is stopped by a command or at the worker's exit.
  m_running = false;
}

HRESULT DirectShowConverter::BuildGraph(bool leaveOpen) {
  if (GraphSetupFunction setup = s_graphSetup.load(); setup != nullptr) return setup(*this, leaveOpen);
  return SetupGraph(leaveOpen);
}

LONG DirectShowConverter::GetProgress() {
  // Stays at 100000 when the duration is zero or no input is set. Otherwise the muxer's position
  // counts from the input's start: start 100000000, current 250000000 and duration 600000000 give
  // 25000. A missing or unseekable muxer leaves the position at 0.
  LONG value = kProgressDone;
  const int64_t duration = m_input != nullptr ? m_input->effectiveDuration : 0;
  if (duration > 0) {
    int64_t position = 0;
    CComPtr<IBaseFilter> muxer;
    const HRESULT hr = m_graph->FindFilterByName(kAviMuxerName, &muxer);
    if (FAILED(hr)) {
      TESVANE_LOG_FAILURE(hr);
    } else if (CComQIPtr<IMediaSeeking> seeking(muxer); seeking) {
      LONGLONG current = 0;
      if (SUCCEEDED(seeking->GetCurrentPosition(&current))) position = current - m_input->start;
    }
    // In floating point: position × 100000 overflows 64 bits for long inputs.
    value = position >= duration ? kProgressDone
                                 : ClampProgress(static_cast<int64_t>(static_cast<double>(position) * kProgressDone /
                                                                      static_cast<double>(duration)));
  }
  // The plug-in's own figure replaces the graph's; if its call fails, the graph's figure stands.
  if (CComPtr<IDraskellPluginControl> control = PluginControl()) {
    INT progress = 0;
    if (SUCCEEDED(control->GetProgress(&progress))) value = ClampProgress(progress);
  }
  return value;
}

HRESULT DirectShowConverter::RunGraph() {
  HRESULT hr = S_OK;
  // An unprepared job builds its whole graph now, one left open gets its last connection, and one
  // prepared in full is ready to run.
  if (!m_prepared) {
    hr = BuildGraph(false);
    if (FAILED(hr)) return hr;
  } else if (m_leaveOpen) {
    hr = ConnectOpenChain();
    if (FAILED(hr)) return hr;
  }
  if (const int32_t mode = m_settings->sourceMode; mode != 0) {
    CComPtr<IDraskellPluginOptions> options;
    // A non-zero source mode needs a plug-in that offers the options interface; without it the run
    // fails before it starts.
    if (!m_plugin || FAILED(m_plugin.QueryInterface(&options)) || !options) return E_FAIL;
    options->SetSourceMode(mode);
  }
  if (CComPtr<IDraskellPluginControl> control = PluginControl()) {
    hr = control->Run(m_graph, m_input->path.c_str(), m_settings->tempFolder.c_str(), m_input->start, m_input->end);
  } else {
    CComQIPtr<IMediaControl> media(m_graph);
    hr = media ? media->Run() : E_NOINTERFACE;
  }
  if (FAILED(hr)) return hr;
  // Set only after the run succeeded, so a failed start posts neither progress nor an end.
  m_running = true;
  m_paused = false;
  m_endPending = false;
  m_countdown = kTimeoutsPerProgress;
  Post(CONV_EV_STARTED, hr);
  m_publisher->PostProgress(0, Id());
  return S_OK;
}

LRESULT DirectShowConverter::OnSetup(UINT, WPARAM, LPARAM, BOOL&) {
  // An exception must not leave the window procedure; the sender gets E_FAIL instead.
  try {
    return AsResult(BuildGraph(m_leaveOpen));
  } catch (...) {
    return AsResult(E_FAIL);
  }
}

LRESULT DirectShowConverter::OnRun(UINT, WPARAM, LPARAM, BOOL&) {
  try {
    return AsResult(RunGraph());
  } catch (...) {
    return AsResult(E_FAIL);
  }
}

LRESULT DirectShowConverter::OnStop(UINT, WPARAM, LPARAM, BOOL&) {
  HRESULT hr;
  if (CComPtr<IDraskellPluginControl> control = PluginControl()) {
    hr = control->Stop();
  } else {
    CComQIPtr<IMediaControl> media(m_graph);
    hr = media ? media->Stop() : E_NOINTERFACE;
  }
  // A successful stop also discards an end held over a pause. After a failed one the flags stay,
  // so a running job keeps reporting.
  if (SUCCEEDED(hr)) {
    m_running = false;
    m_paused = false;
    m_endPending = false;
    Post(CONV_EV_STOPPED, hr);
  }
  return AsResult(hr);
}

LRESULT DirectShowConverter::OnPause(UINT, WPARAM, LPARAM, BOOL&) {
  CComQIPtr<IMediaControl> media(m_graph);
  const HRESULT hr = media ? media->Pause() : E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    // Stops progress and plug-in polling; with m_paused set, HandleEnd keeps an end that still
    // arrives.
    m_running = false;
    m_paused = true;
    Post(CONV_EV_PAUSED, hr);
  }
  return AsResult(hr);
}

LRESULT DirectShowConverter::OnResume(UINT, WPARAM, LPARAM, BOOL&) {
  CComQIPtr<IMediaControl> media(m_graph);
  const HRESULT hr = media ? media->Run() : E_NOINTERFACE;
  if (SUCCEEDED(hr)) {
    m_running = true;
    m_paused = false;
    m_countdown = kTimeoutsPerProgress;
    Post(CONV_EV_RESUMED, hr);
    // m_running must already be true here, or HandleEnd would hold the end back again instead of
    // reporting it.
    if (m_endPending) {
      m_endPending = false;
      HandleEnd(m_pendingCode, m_pendingParam);
    }
  }
  return AsResult(hr);
}

LRESULT DirectShowConverter::OnTeardown(UINT, WPARAM, LPARAM, BOOL&) {
  CComQIPtr<IMediaControl> media(m_graph);
  const HRESULT hr = media ? media->Stop() : E_NOINTERFACE;
  // Cleared even when the stop fails, and no event is posted: the caller learns the outcome from
  // the result alone.
  m_running = false;
  return AsResult(hr);
}

// The value lies in 0 .. 100000, so a sender can tell it from a failure HRESULT, which is
// negative.
LRESULT DirectShowConverter::OnGetProgress(UINT, WPARAM, LPARAM, BOOL&) { return GetProgress(); }

LRESULT DirectShowConverter::OnConfigureFilter(UINT, WPARAM, LPARAM, BOOL&) {
  if (m_configureName == nullptr || !m_configurator) return AsResult(E_INVALIDARG);
  CComPtr<IBaseFilter> filter;
  const HRESULT hr = m_graph->FindFilterByName(m_configureName, &filter);
  if (FAILED(hr)) return AsResult(hr);
  return AsResult(m_configurator->Configure(filter));
}

}  // namespace tesvane
