// The start, end and maximum duration of a conversion. The muxer cannot be
// positioned, so for the moment of the seek the decoded streams are routed
// to null renderers instead of the encoders.
#include "GraphBuilder.h"

#include "GraphDump.h"
#include "GraphNames.h"
#include "LibraryState.h"

#include <algorithm>

namespace tesvane {

namespace {

// Logs the result and hands it back, so a failing path can report and return in one expression.
HRESULT Fail(HRESULT hr, int line) {
  TheLibraryState().LogFailure(hr, __FILE__, line);
  return hr;
}

// One branch taken off its encoder: the encoder's input and the decoded
// output that fed it.
struct Detour {
  CComPtr<IPin> entry;
  CComPtr<IPin> upstream;
  CComPtr<IBaseFilter> renderer;
};

// Finds the encoder's input by filter name, notes which output feeds it, then breaks that
// connection. The order matters: once disconnected, the pin can no longer tell its peer, and
// RouteBack needs both pins.
HRESULT TakeOff(IGraphBuilder* graph, const char16_t* filterName, Detour* detour) {
  CComPtr<IBaseFilter> filter;
  HRESULT hr = graph->FindFilterByName(filterName, &filter);
  if (FAILED(hr)) return Fail(hr, __LINE__);
  hr = FindPin(filter, PINDIR_INPUT, kAnyPin, false, nullptr, &detour->entry);
  if (FAILED(hr)) return hr;
  // FindPin answers S_FALSE with a NULL pin when nothing fits, which FAILED does not catch.
  if (!detour->entry) return Fail(VFW_E_NOT_FOUND, __LINE__);
  hr = detour->entry->ConnectedTo(&detour->upstream);
  if (FAILED(hr)) return Fail(hr, __LINE__);
  return DisconnectBothSides(graph, detour->entry);
}

// Expects detour->upstream to be free already, as TakeOff leaves it.
HRESULT RouteToRenderer(IGraphBuilder* graph, const char16_t* name, Detour* detour) {
  HRESULT hr = AddFilterByClsid(graph, CLSID_NullRenderer, name, &detour->renderer);
  if (FAILED(hr)) return hr;
  CComPtr<IPin> input;
  hr = FindPin(detour->renderer, PINDIR_INPUT, kAnyPin, true, nullptr, &input);
  if (FAILED(hr)) return hr;
  if (!input) return Fail(VFW_E_NOT_FOUND, __LINE__);
  hr = graph->Connect(detour->upstream, input);
  return FAILED(hr) ? Fail(hr, __LINE__) : S_OK;
}

// Removing the renderer also disconnects it, which frees upstream for the connection back to the
// encoder.
HRESULT RouteBack(IGraphBuilder* graph, Detour* detour) {
  HRESULT hr = RemoveFilterFromGraph(graph, detour->renderer);
  if (FAILED(hr)) return hr;
  hr = graph->Connect(detour->upstream, detour->entry);
  return FAILED(hr) ? Fail(hr, __LINE__) : S_OK;
}

}  // namespace

HRESULT GraphBuilder::ApplyPositions() {
  // A negative end means the end of the input, and an end past the duration counts the same. If
  // the start is also zero and no maximum applies (zero or less), the graph is left untouched.
  const bool toTheEnd = m_input.end < 0 || m_input.end >= m_input.duration;
  if (m_input.start == 0 && toTheEnd && m_settings.maxDuration <= 0) return S_OK;
  if (m_input.start > m_input.duration) return Fail(E_FAIL, __LINE__);
  return SetDurations();
}

HRESULT GraphBuilder::SetDurations() {
  DumpGraph(m_graph, u"setDurations");
  const LONGLONG start = m_input.start;
  // With start 20, end -1, duration 100 and maxDuration 30, stop begins as 100 and is then cut to
  // 50, so effectiveDuration becomes 30.
  LONGLONG stop = m_input.end >= 0 ? m_input.end : m_input.duration;
  stop = std::min(stop, m_input.duration);
  if (m_settings.maxDuration > 0 && start + m_settings.maxDuration < stop) stop = start + m_settings.maxDuration;

  // TakeOff asks each encoder input for its peer and fails on a free pin, so the recorded chains
  // must be connected first.
  HRESULT hr = RestoreFilterLines(m_graph, m_videoLine, m_audioLine);
  if (FAILED(hr)) return hr;

  // Video enters at Mjpg Support, or at the encoder when the frame conversion was bypassed.
  CComPtr<IBaseFilter> probe;
  const bool withAudio = SUCCEEDED(m_graph->FindFilterByName(kAudioEncoderName, &probe));
  // The pointer is emptied before its address is passed out again; otherwise the first reference
  // would be overwritten and lost.
  probe.Release();
  const char16_t* videoEntry =
      SUCCEEDED(m_graph->FindFilterByName(kMjpgSupportName, &probe)) ? kMjpgSupportName : kMjpegEncoderName;
  Detour audio, video;
  if (withAudio && FAILED(hr = TakeOff(m_graph, kAudioEncoderName, &audio))) return hr;
  if (FAILED(hr = TakeOff(m_graph, videoEntry, &video))) return hr;
  if (withAudio && FAILED(hr = RouteToRenderer(m_graph, kAudioNullRendererName, &audio))) return hr;
  if (FAILED(hr = RouteToRenderer(m_graph, kVideoNullRendererName, &video))) return hr;

  m_input.effectiveDuration = stop - start;
  CComQIPtr<IMediaSeeking> seeking(m_graph.p);
  if (!seeking) return Fail(E_NOINTERFACE, __LINE__);
  // SetPositions may write back through both pointers, so it gets copies.
  LONGLONG current = start, end = stop;
  hr = seeking->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &end, AM_SEEKING_AbsolutePositioning);
  if (FAILED(hr)) return Fail(hr, __LINE__);

  if (withAudio && FAILED(hr = RouteBack(m_graph, &audio))) return hr;
  if (FAILED(hr = RouteBack(m_graph, &video))) return hr;
  DumpGraph(m_graph, u"after Correct");
  return S_OK;
}

}  // namespace tesvane
