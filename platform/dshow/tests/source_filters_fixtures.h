// Graph helpers for the source-side filter tests: a recording sink, waiting
// for the graph's end through its event handle, and filter lookups.
#pragma once

#include <dshow/dshow.h>
#include <dshow/source_filters.h>
#include <win32/sync.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace srctest {

// A sink that keeps the times and sizes of what it receives. It takes the
// major type it is made for, uncompressed video or PCM audio only.
class RecordingSink final : public CBaseRenderer {
 public:
  RecordingSink(const GUID& majortype, const CLSID& clsid)
      : CBaseRenderer(clsid, u"Recording sink", nullptr, &m_hr), m_majortype(majortype) {}

  HRESULT CheckMediaType(const CMediaType* pmt) override {
    if (*pmt->Type() != m_majortype) return VFW_E_TYPE_NOT_ACCEPTED;
    if (m_majortype == MEDIATYPE_Audio) return *pmt->Subtype() == MEDIASUBTYPE_PCM ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
    const GUID& s = *pmt->Subtype();
    return s == MEDIASUBTYPE_YUY2 || s == MEDIASUBTYPE_RGB24 || s == MEDIASUBTYPE_RGB32 ? S_OK
                                                                                        : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DoRenderSample(IMediaSample* sample) override {
    REFERENCE_TIME start = -1, stop = -1;
    sample->GetTime(&start, &stop);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_starts.push_back(start);
    m_stops.push_back(stop);
    m_bytes += sample->GetActualDataLength();
    return S_OK;
  }

  std::vector<REFERENCE_TIME> Starts() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_starts;
  }
  std::vector<REFERENCE_TIME> Stops() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stops;
  }
  int64_t Bytes() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
  }
  REFERENCE_TIME SegmentStart() { return m_pInputPin->CurrentStartTime(); }
  IPin* Input() { return m_pInputPin; }

 private:
  HRESULT m_hr = S_OK;
  GUID m_majortype;
  std::mutex m_mutex;
  std::vector<REFERENCE_TIME> m_starts, m_stops;
  int64_t m_bytes = 0;
};

// Made with one reference, for CComPtr::Attach.
inline RecordingSink* MakeSink(const GUID& majortype) {
  // Distinct class identifiers keep the two sinks apart in the graph.
  static constexpr GUID kVideoSink = {0x51C0A001, 0x7E57, 0x4E57, {0x80, 0, 0, 0, 0, 0, 0, 1}};
  static constexpr GUID kAudioSink = {0x51C0A001, 0x7E57, 0x4E57, {0x80, 0, 0, 0, 0, 0, 0, 2}};
  auto* sink = new RecordingSink(majortype, majortype == MEDIATYPE_Video ? kVideoSink : kAudioSink);
  sink->AddRef();
  return sink;
}

struct Graph {
  CComPtr<IGraphBuilder> builder;
  CComQIPtr<IMediaControl> control;
  CComQIPtr<IMediaEventEx> events;
  CComQIPtr<IMediaSeeking> seeking;

  bool Create() {
    if (FAILED(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                                reinterpret_cast<void**>(&builder)))) {
      return false;
    }
    control = builder.p;
    events = builder.p;
    seeking = builder.p;
    return control && events && seeking;
  }
  ~Graph() {
    if (control) control->Stop();
  }

  // Waits on the event handle for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT;
  // 0 when none came within the time.
  LONG WaitForEnd(int seconds = 60) {
    OAEVENT raw = 0;
    if (FAILED(events->GetEventHandle(&raw))) return 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < until) {
      if (WaitForSingleObject(reinterpret_cast<HANDLE>(raw), 1000) != WAIT_OBJECT_0) continue;
      LONG code = 0;
      LONG_PTR p1 = 0, p2 = 0;
      while (events->GetEvent(&code, &p1, &p2, 0) == S_OK) {
        events->FreeEventParams(code, p1, p2);
        if (code == EC_COMPLETE || code == EC_ERRORABORT || code == EC_USERABORT) {
          lastParam = p1;
          return code;
        }
      }
    }
    return 0;
  }
  LONG_PTR lastParam = 0;

  std::vector<CComPtr<IBaseFilter>> Filters() {
    std::vector<CComPtr<IBaseFilter>> all;
    CComPtr<IEnumFilters> e;
    if (FAILED(builder->EnumFilters(&e))) return all;
    IBaseFilter* f = nullptr;
    while (e->Next(1, &f, nullptr) == S_OK) {
      CComPtr<IBaseFilter> held;
      held.Attach(f);
      all.push_back(held);
    }
    return all;
  }
  CComPtr<IBaseFilter> FindByClass(const CLSID& clsid) {
    for (CComPtr<IBaseFilter>& f : Filters()) {
      CLSID c{};
      if (SUCCEEDED(f->GetClassID(&c)) && c == clsid) return f;
    }
    return {};
  }
};

inline std::vector<CComPtr<IPin>> Pins(IBaseFilter* filter, PIN_DIRECTION dir) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> e;
  if (!filter || FAILED(filter->EnumPins(&e))) return pins;
  IPin* p = nullptr;
  while (e->Next(1, &p, nullptr) == S_OK) {
    CComPtr<IPin> held;
    held.Attach(p);
    PIN_DIRECTION d;
    if (SUCCEEDED(held->QueryDirection(&d)) && d == dir) pins.push_back(held);
  }
  return pins;
}

// The filter at the other end of the pin's connection, or null.
inline CComPtr<IBaseFilter> Downstream(IPin* pin) {
  CComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return {};
  PIN_INFO info{};
  if (FAILED(peer->QueryPinInfo(&info))) return {};
  CComPtr<IBaseFilter> filter;
  filter.Attach(info.pFilter);
  return filter;
}

inline CLSID ClassOf(IBaseFilter* filter) {
  CLSID c{};
  if (filter) filter->GetClassID(&c);
  return c;
}

}  // namespace srctest
