#include "CallbackPublisher.h"

#include <algorithm>
#include <new>

namespace tesvane {

namespace {

constexpr DWORD kWindowStyle = 0x56000000;  // child, visible, clip siblings, clip children

template <class Sink>
HRESULT AddSink(std::vector<CComPtr<Sink>>& sinks, Sink* sink) {
  if (sink == nullptr) return E_INVALIDARG;
  if (std::find(sinks.begin(), sinks.end(), sink) != sinks.end()) return S_FALSE;
  try {
    sinks.emplace_back(sink);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}

template <class Sink>
HRESULT RemoveSink(std::vector<CComPtr<Sink>>& sinks, Sink* sink) {
  auto it = std::find(sinks.begin(), sinks.end(), sink);
  if (sink == nullptr || it == sinks.end()) return E_INVALIDARG;
  sinks.erase(it);
  return S_OK;
}

}  // namespace

bool EndsJob(LONG code) {
  const auto value = static_cast<uint32_t>(code);
  return value == static_cast<uint32_t>(CONV_EV_COMPLETED) ||
         (value >= static_cast<uint32_t>(CONV_EV_ERROR) && value <= static_cast<uint32_t>(CONV_EV_ERROR5));
}

bool IsKnownEventCode(LONG code) {
  switch (code) {
    case CONV_EV_STARTED:
    case CONV_EV_PAUSED:
    case CONV_EV_RESUMED:
    case CONV_EV_STOPPED:
    case CONV_EV_INFO1:
    case CONV_EV_INFO2:
    case CONV_EV_UNKNOWN: return true;
    default: return EndsJob(code);
  }
}

CallbackPublisher::CallbackPublisher(PublishedJobOwner* owner) : m_owner(owner) {
  m_window = Create(HWND_MESSAGE, CWindow::rcDefault, u"DkCallbackPublisher", kWindowStyle);
}

CallbackPublisher::~CallbackPublisher() {
  if (m_window != nullptr) {
    // The layer drops what is queued for a destroyed window; the records
    // those events own are freed here first.
    MSG msg;
    while (PeekMessageW(&msg, m_window, WM_PUBLISH_EVENT, WM_PUBLISH_EVENT, PM_REMOVE)) {
      delete reinterpret_cast<PublishedEvent*>(msg.wParam);
    }
    DestroyWindow();
    // The class's procedure is this library's code, and the library may be
    // unloaded before the next engine registers the class again. Another
    // engine's window keeps it registered (the call then fails).
    UnregisterClassW(GetWndClassInfo().name, nullptr);
  }
  // The references held for the sinks still registered go with the lists.
  m_eventSinks.clear();
  m_progressSinks.clear();
}

HRESULT CallbackPublisher::AddEventSink(IDraskellEvents* sink) { return AddSink(m_eventSinks, sink); }
HRESULT CallbackPublisher::RemoveEventSink(IDraskellEvents* sink) { return RemoveSink(m_eventSinks, sink); }
HRESULT CallbackPublisher::AddProgressSink(IDraskellProgress* sink) { return AddSink(m_progressSinks, sink); }
HRESULT CallbackPublisher::RemoveProgressSink(IDraskellProgress* sink) { return RemoveSink(m_progressSinks, sink); }

void CallbackPublisher::PostEvent(LONG code, LONG param, ConverterJobId job, uint64_t serial) {
  auto* event = new (std::nothrow) PublishedEvent{code, param, serial};
  if (event == nullptr) return;
  if (!PostMessageW(m_window, WM_PUBLISH_EVENT, reinterpret_cast<WPARAM>(event), reinterpret_cast<LPARAM>(job))) {
    delete event;
  }
}

void CallbackPublisher::PostProgress(LONG progress, ConverterJobId job) {
  PostMessageW(m_window, WM_PUBLISH_PROGRESS, static_cast<WPARAM>(progress), reinterpret_cast<LPARAM>(job));
}

LRESULT CallbackPublisher::OnEventMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  auto* event = reinterpret_cast<PublishedEvent*>(wParam);
  if (event == nullptr) return 0;
  LONG code = event->code;
  LONG param = event->param;
  const uint64_t serial = event->serial;
  delete event;

  if (EndsJob(code)) {
    try {
      if (m_owner != nullptr) m_owner->TeardownFinishedJob(serial);
    } catch (...) {
      // The sinks hear of the end all the same.
    }
  } else if (!IsKnownEventCode(code)) {
    code = CONV_EV_UNKNOWN;
    param = 0;
  }
  NotifyEventSinks(reinterpret_cast<ConverterJobId>(lParam), code, param);
  return 0;
}

LRESULT CallbackPublisher::OnProgressMessage(UINT, WPARAM wParam, LPARAM lParam, BOOL&) {
  // A sink may register or unregister sinks from inside its call: the walk
  // is over a copy that holds its own references.
  const std::vector<CComPtr<IDraskellProgress>> sinks = m_progressSinks;
  for (const CComPtr<IDraskellProgress>& sink : sinks) {
    sink->OnProgress(reinterpret_cast<ConverterJobId>(lParam), static_cast<LONG>(wParam));
  }
  return 0;
}

void CallbackPublisher::NotifyEventSinks(ConverterJobId job, LONG code, LONG param) {
  const std::vector<CComPtr<IDraskellEvents>> sinks = m_eventSinks;
  for (const CComPtr<IDraskellEvents>& sink : sinks) {
    CComPtr<IDraskellEvents2> extended;
    if (SUCCEEDED(sink.QueryInterface(&extended)) && extended) {
      extended->OnEventHappenedEx(job, code, param);
    } else {
      sink->OnEventHappened(job, code);
    }
  }
}

}  // namespace tesvane
