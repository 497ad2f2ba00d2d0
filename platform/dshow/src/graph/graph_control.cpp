/*
 * Drives the filters of the graph through stopped, paused and running, and hands them a shared
 * reference clock. State changes walk the filters from the renderers up to the sources, under
 * m_graphLock; a failure while pausing or running stops the whole graph again. Leaving the stopped
 * state also records which renderers must finish, in fields guarded by m_eventMutex that the event
 * code uses to merge their completions.
 */
#include "filter_graph.h"

#include <algorithm>
#include <map>

namespace dshow {
namespace {

// The filters connected to the outputs of filter.
std::vector<IBaseFilter*> DownstreamOf(IBaseFilter* filter) {
  std::vector<IBaseFilter*> downstream;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return downstream;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (FAILED(pin->QueryDirection(&dir)) || dir != PINDIR_OUTPUT) continue;
    if (FAILED(pin->ConnectedTo(&peer)) || !peer) continue;
    PIN_INFO info{};
    if (FAILED(peer->QueryPinInfo(&info))) continue;
    if (info.pFilter != nullptr) {
      downstream.push_back(info.pFilter);  // identity only
      // QueryPinInfo added this reference. The pointers in the result own nothing and serve only
      // for comparison.
      info.pFilter->Release();
    }
  }
  return downstream;
}

// Renderers report themselves through IAMFilterMiscFlags; a filter with
// inputs and no output pins at all is a sink too. Either counts only with a
// connected input.
bool IsRendererWithConnectedInput(IBaseFilter* filter) {
  bool connectedInput = false, hasOutput = false;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return false;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir))) continue;
    if (dir == PINDIR_OUTPUT) {
      hasOutput = true;
      continue;
    }
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) connectedInput = true;
  }
  if (!connectedInput) return false;
  CComQIPtr<IAMFilterMiscFlags> flags(filter);
  return !hasOutput || (flags && (flags->GetMiscFlags() & AM_FILTER_MISC_FLAGS_IS_RENDERER) != 0);
}

}  // namespace

std::vector<CComPtr<IBaseFilter>> CFilterGraph::DownstreamFirst() const {
  const std::vector<CComPtr<IBaseFilter>> filters = Filters();
  std::map<IBaseFilter*, std::vector<IBaseFilter*>> downstream;
  for (IBaseFilter* filter : filters) downstream[filter] = DownstreamOf(filter);

  std::vector<CComPtr<IBaseFilter>> ordered;
  std::vector<bool> placed(filters.size(), false);
  auto isPlaced = [&](IBaseFilter* f) {
    for (size_t i = 0; i < filters.size(); ++i) {
      if (filters[i].p == f) return static_cast<bool>(placed[i]);
    }
    return true;  // not in this graph: does not hold anything up
  };
  // Each pass places the filters whose downstream neighbours are all placed. With source, decoder
  // and renderer inserted in that order, the first pass places the renderer, the second the
  // decoder and the third the source; a fourth finds nothing to do and ends the loop.
  for (bool progress = true; progress;) {
    progress = false;
    for (size_t i = 0; i < filters.size(); ++i) {
      if (placed[i]) continue;
      const auto& below = downstream[filters[i].p];
      if (std::all_of(below.begin(), below.end(), isPlaced)) {
        placed[i] = true;
        ordered.push_back(filters[i]);
        progress = true;
      }
    }
  }
  // A cycle (which connections cannot normally make): the rest in insertion order.
  for (size_t i = 0; i < filters.size(); ++i) {
    if (!placed[i]) ordered.push_back(filters[i]);
  }
  return ordered;
}

void CFilterGraph::StartCompletionCount() {
  std::set<IBaseFilter*> renderers;
  // The filters are queried before m_eventMutex is taken, so no call into a filter runs while
  // holding the mutex that Notify needs.
  for (IBaseFilter* filter : Filters()) {
    if (IsRendererWithConnectedInput(filter)) renderers.insert(filter);
  }
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_pendingRenderers = std::move(renderers);
  m_countingCompletion = true;
  m_completeStatus = S_OK;
}

HRESULT CFilterGraph::PauseLocked() {
  if (m_state == State_Paused) return S_OK;
  // Only a start from stopped resets the count; pausing a running graph keeps the record of
  // renderers that have already finished. It comes before the first Pause because Notify drops an
  // EC_COMPLETE that arrives while nothing is being counted.
  if (m_state == State_Stopped) StartCompletionCount();
  // Downstream filters go first, so each one is ready before the filter above it starts to
  // deliver.
  for (IBaseFilter* filter : DownstreamFirst()) {
    const HRESULT hr = filter->Pause();
    if (FAILED(hr)) {
      static_cast<void>(StopLocked());  // the rollback; the first failure is the answer
      return hr;
    }
  }
  m_state = State_Paused;
  return S_OK;
}

HRESULT CFilterGraph::StopLocked() {
  HRESULT result = S_OK;
  // A failing filter does not end the loop: the others are still stopped, the graph counts as
  // stopped, and the first error is returned.
  for (IBaseFilter* filter : DownstreamFirst()) {
    const HRESULT hr = filter->Stop();
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  m_state = State_Stopped;
  // m_state is set before the mutex is taken and the waiters are notified, so a thread woken in
  // WaitForCompletion finds the stopped state. Clearing the count makes Notify drop late
  // completions from this run.
  std::lock_guard<std::mutex> lock(m_eventMutex);
  m_countingCompletion = false;
  m_pendingRenderers.clear();
  m_eventArrived.notify_all();  // WaitForCompletion sees the stop
  return result;
}

STDMETHODIMP CFilterGraph::Run() { return Run(0); }

STDMETHODIMP CFilterGraph::Run(REFERENCE_TIME tStart) {
  CAutoLock graph(&m_graphLock);
  if (m_state == State_Running) return S_OK;
  // Running goes through paused, so each filter has had Pause before its Run. If the graph is
  // already paused, this returns at once.
  HRESULT hr = PauseLocked();
  if (FAILED(hr)) return hr;
  for (IBaseFilter* filter : DownstreamFirst()) {
    hr = filter->Run(tStart);
    if (FAILED(hr)) {
      static_cast<void>(StopLocked());  // the rollback; the first failure is the answer
      return hr;
    }
  }
  m_state = State_Running;
  return S_OK;
}

STDMETHODIMP CFilterGraph::Pause() {
  CAutoLock graph(&m_graphLock);
  return PauseLocked();
}

STDMETHODIMP CFilterGraph::Stop() {
  CAutoLock graph(&m_graphLock);
  return StopLocked();
}

STDMETHODIMP CFilterGraph::GetState(LONG msTimeout, OAFilterState* pfs) {
  if (pfs == nullptr) return E_POINTER;
  *pfs = m_state;
  return S_OK;
}

STDMETHODIMP CFilterGraph::GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = m_state;
  return S_OK;
}

STDMETHODIMP CFilterGraph::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock graph(&m_graphLock);
  // AddRef comes before Release, so that setting the current clock again cannot drop its last
  // reference in between.
  if (pClock != nullptr) pClock->AddRef();
  if (m_clock != nullptr) m_clock->Release();
  m_clock = pClock;
  HRESULT result = S_OK;
  // All filters are told even if one refuses, and the graph keeps the new clock either way; the
  // first error is returned.
  for (IBaseFilter* filter : Filters()) {
    const HRESULT hr = filter->SetSyncSource(pClock);
    if (FAILED(hr) && SUCCEEDED(result)) result = hr;
  }
  return result;
}

STDMETHODIMP CFilterGraph::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  *pClock = m_clock;
  // The caller receives its own reference and must release it. Without a clock it gets null and
  // S_OK.
  if (m_clock != nullptr) m_clock->AddRef();
  return S_OK;
}

}  // namespace dshow
