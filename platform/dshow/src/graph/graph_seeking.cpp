#include "filter_graph.h"

#include <algorithm>

namespace dshow {
namespace {

bool HasConnectedPin(IBaseFilter* filter, PIN_DIRECTION wanted) {
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return false;
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == wanted && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      return true;
    }
  }
  return false;
}

}  // namespace

// Takes each filter's lock on its own, never two at once, so a progress query
// from any thread cannot close a cycle. A filter asking from inside its own
// Pause holds its lock meanwhile; that nests against a connection's
// upstream-then-downstream locking, but both run under the graph lock.
std::vector<CComPtr<IMediaSeeking>> CFilterGraph::SinkSeekers() const {
  std::vector<CComPtr<IMediaSeeking>> seekers;
  for (IBaseFilter* filter : Filters()) {
    if (!HasConnectedPin(filter, PINDIR_INPUT) || HasConnectedPin(filter, PINDIR_OUTPUT)) continue;
    CComQIPtr<IMediaSeeking> seeking(filter);
    if (seeking) seekers.push_back(seeking);
  }
  return seekers;
}

STDMETHODIMP CFilterGraph::GetCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD all = ~DWORD{0};
  bool any = false;
  for (IMediaSeeking* seeking : SinkSeekers()) {
    DWORD caps = 0;
    if (SUCCEEDED(seeking->GetCapabilities(&caps))) {
      all &= caps;
      any = true;
    }
  }
  *pCapabilities = any ? all : 0;
  return any ? S_OK : E_NOTIMPL;
}

// The graph works in media time only (100 ns units).
STDMETHODIMP CFilterGraph::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  if (m_state != State_Stopped) return VFW_E_WRONG_STATE;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

namespace {

// Asks every sink for one time and keeps the one pick prefers; the first
// failure when no sink answered.
template <class Ask, class Pick>
HRESULT AskSinks(const std::vector<CComPtr<IMediaSeeking>>& sinks, LONGLONG* out, Ask ask, Pick pick) {
  HRESULT result = E_NOTIMPL;
  LONGLONG kept = 0;
  for (IMediaSeeking* seeking : sinks) {
    LONGLONG value = 0;
    const HRESULT hr = ask(seeking, &value);
    if (SUCCEEDED(hr)) {
      kept = SUCCEEDED(result) ? pick(kept, value) : value;
      result = S_OK;
    } else if (result == E_NOTIMPL) {
      result = hr;
    }
  }
  *out = SUCCEEDED(result) ? kept : 0;
  return result;
}

LONGLONG Longer(LONGLONG a, LONGLONG b) { return std::max(a, b); }
LONGLONG Earlier(LONGLONG a, LONGLONG b) { return std::min(a, b); }

}  // namespace

STDMETHODIMP CFilterGraph::GetDuration(LONGLONG* pDuration) {
  if (pDuration == nullptr) return E_POINTER;
  return AskSinks(
      SinkSeekers(), pDuration, [](IMediaSeeking* s, LONGLONG* v) { return s->GetDuration(v); }, Longer);
}

STDMETHODIMP CFilterGraph::GetStopPosition(LONGLONG* pStop) {
  if (pStop == nullptr) return E_POINTER;
  return AskSinks(
      SinkSeekers(), pStop, [](IMediaSeeking* s, LONGLONG* v) { return s->GetStopPosition(v); }, Longer);
}

// The slowest sink's position: everything before it has been handled.
STDMETHODIMP CFilterGraph::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  return AskSinks(
      SinkSeekers(), pCurrent, [](IMediaSeeking* s, LONGLONG* v) { return s->GetCurrentPosition(v); }, Earlier);
}

// Every sink that takes the positions gets them; success when one did.
STDMETHODIMP CFilterGraph::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  const bool setCurrent = (dwCurrentFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  const bool setStop = (dwStopFlags & AM_SEEKING_PositioningBitsMask) != AM_SEEKING_NoPositioning;
  if ((setCurrent && pCurrent == nullptr) || (setStop && pStop == nullptr)) return E_POINTER;
  HRESULT result = E_NOTIMPL;
  for (IMediaSeeking* seeking : SinkSeekers()) {
    // Each sink gets its own copy: AM_SEEKING_ReturnTime writes back.
    LONGLONG current = pCurrent != nullptr ? *pCurrent : 0;
    LONGLONG stop = pStop != nullptr ? *pStop : 0;
    const HRESULT hr = seeking->SetPositions(pCurrent != nullptr ? &current : nullptr, dwCurrentFlags,
                                             pStop != nullptr ? &stop : nullptr, dwStopFlags);
    if (SUCCEEDED(hr)) {
      if (FAILED(result)) {
        if (pCurrent != nullptr && (dwCurrentFlags & AM_SEEKING_ReturnTime) != 0) *pCurrent = current;
        if (pStop != nullptr && (dwStopFlags & AM_SEEKING_ReturnTime) != 0) *pStop = stop;
      }
      result = S_OK;
    } else if (result == E_NOTIMPL) {
      result = hr;
    }
  }
  return result;
}

}  // namespace dshow
