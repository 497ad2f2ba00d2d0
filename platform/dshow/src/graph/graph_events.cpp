/*
 * Queues events for the application and lets it wait for them, by a Win32 event handle or by
 * blocking calls. Notify adds to the queue and GetEvent takes from its front, while
 * WaitForCompletion picks out just an event that ends playback. m_eventMutex guards the queue, the
 * flags and the completion count that starting and stopping the graph set up.
 */
#include "filter_graph.h"

#include <win32/sync.h>

#include <chrono>

namespace dshow {

void CFilterGraph::QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2) {
  // Under m_eventMutex.
  m_events.push_back(Event{code, param1, param2});
  // The handle stands for "queue not empty": it is set here and reset by whoever removes the last
  // event. The flag silences only the handle, so blocked calls still wake.
  if ((m_notifyFlags & AM_MEDIAEVENT_NONOTIFY) == 0) SetEvent(m_eventHandle);
  // GetEvent and WaitForCompletion wait on the same condition for different things, so waking a
  // single thread could pick the wrong one.
  m_eventArrived.notify_all();
}

STDMETHODIMP CFilterGraph::Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  std::lock_guard<std::mutex> lock(m_eventMutex);
  if (EventCode == EC_COMPLETE && m_completeDefault) {
    // One EC_COMPLETE for the application once every renderer with a
    // connected input has finished; others (unconnected, repeated) are dropped.
    auto* renderer = reinterpret_cast<IBaseFilter*>(EventParam2);
    if (!m_countingCompletion || m_pendingRenderers.erase(renderer) == 0) return S_OK;
    // The first failure is kept for the merged event: if one renderer reports S_OK and another an
    // error, the single EC_COMPLETE carries the error.
    if (FAILED(static_cast<HRESULT>(EventParam1)) && SUCCEEDED(m_completeStatus)) {
      m_completeStatus = static_cast<HRESULT>(EventParam1);
    }
    if (m_pendingRenderers.empty()) {
      m_countingCompletion = false;
      QueueEvent(EC_COMPLETE, m_completeStatus, 0);
    }
    return S_OK;
  }
  QueueEvent(EventCode, EventParam1, EventParam2);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEventHandle(OAEVENT* hEvent) {
  if (hEvent == nullptr) return E_POINTER;
  *hEvent = reinterpret_cast<OAEVENT>(m_eventHandle.m_h);
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) {
  if (lEventCode == nullptr || lParam1 == nullptr || lParam2 == nullptr) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_eventMutex);
  auto ready = [this] { return !m_events.empty(); };
  // A negative timeout waits without limit; zero just polls.
  if (msTimeout < 0) {
    m_eventArrived.wait(lock, ready);
  } else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), ready)) {
    *lEventCode = 0;
    *lParam1 = *lParam2 = 0;
    return E_ABORT;
  }
  const Event event = m_events.front();
  m_events.pop_front();
  if (m_events.empty()) ResetEvent(m_eventHandle);
  *lEventCode = event.code;
  *lParam1 = event.param1;
  *lParam2 = event.param2;
  return S_OK;
}

STDMETHODIMP CFilterGraph::WaitForCompletion(LONG msTimeout, LONG* pEvCode) {
  if (pEvCode == nullptr) return E_POINTER;
  *pEvCode = 0;
  std::unique_lock<std::mutex> lock(m_eventMutex);
  // Searches the whole queue, so other events ahead of the end stay there for GetEvent.
  auto findEnd = [this] {
    for (auto it = m_events.begin(); it != m_events.end(); ++it) {
      if (it->code == EC_COMPLETE || it->code == EC_ERRORABORT || it->code == EC_USERABORT) return it;
    }
    return m_events.end();
  };
  auto done = [&] { return findEnd() != m_events.end() || m_state == State_Stopped; };
  if (msTimeout < 0) {
    m_eventArrived.wait(lock, done);
  } else if (!m_eventArrived.wait_for(lock, std::chrono::milliseconds(msTimeout), done)) {
    return E_ABORT;
  }
  auto it = findEnd();
  // No end event means the wait was over because the graph is stopped. An end event still in the
  // queue takes precedence over that.
  if (it == m_events.end()) return VFW_E_WRONG_STATE;
  *pEvCode = it->code;
  m_events.erase(it);
  if (m_events.empty()) ResetEvent(m_eventHandle);
  return S_OK;
}

STDMETHODIMP CFilterGraph::CancelDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventMutex);
  // From now on Notify queues each renderer's EC_COMPLETE as it comes, without merging.
  m_completeDefault = false;
  return S_OK;
}

STDMETHODIMP CFilterGraph::RestoreDefaultHandling(LONG lEvCode) {
  if (lEvCode != EC_COMPLETE) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_completeDefault = true;
  return S_OK;
}

// No event of this layer carries allocated parameters.
STDMETHODIMP CFilterGraph::FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) { return S_OK; }

STDMETHODIMP CFilterGraph::SetNotifyFlags(LONG lNoNotifyFlags) {
  if ((lNoNotifyFlags & ~AM_MEDIAEVENT_NONOTIFY) != 0) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_notifyFlags = lNoNotifyFlags;
  // Brings the handle in line with the new flag: silenced, it must not stay signalled; enabled
  // again, it has to announce events queued in the meantime.
  if ((m_notifyFlags & AM_MEDIAEVENT_NONOTIFY) != 0) {
    ResetEvent(m_eventHandle);
  } else if (!m_events.empty()) {
    SetEvent(m_eventHandle);
  }
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetNotifyFlags(LONG* lplNoNotifyFlags) {
  if (lplNoNotifyFlags == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_eventMutex);
  *lplNoNotifyFlags = m_notifyFlags;
  return S_OK;
}

}  // namespace dshow
