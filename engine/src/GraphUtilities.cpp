/*
 * Helpers that look up, connect and take apart filters and pins in a DirectShow graph, and that
 * record its chains by name so they can be rebuilt later. RecordFilterLines walks the graph from
 * its end filters up to its sources and keeps one video and one audio chain; RestoreFilterLines
 * later goes through those links and reconnects those that differ. Since links hold names and not
 * pointers, restoring works only while the filters are still in the graph under the same names.
 * Lookups may return S_FALSE with a NULL result, so callers must test the pointer as well as the
 * HRESULT.
 */
#include "GraphUtilities.h"

#include "GraphDump.h"
#include "LibraryState.h"
#include "WideText.h"

#include <functional>

namespace tesvane {

namespace {

constexpr DWORD kAnyClassContext = 0x17;
// Conversion graphs are short; a deeper walk means a cycle.
constexpr size_t kMaxLineLength = 64;

// GUID_NULL on either side is a wildcard, so a pin that leaves its subtype open still fits a
// template that names one.
bool SubtypesAgree(const GUID& a, const GUID& b) { return a == GUID_NULL || b == GUID_NULL || a == b; }

// The major type has no wildcard here; FindPin deals with a GUID_NULL major type before it gets
// this far.
bool Matches(const AM_MEDIA_TYPE& type, const PinTemplate& kind) {
  return type.majortype == kind.majortype && SubtypesAgree(type.subtype, kind.subtype);
}

// The filter that owns pin (AddRef'd), or NULL.
CComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  CComPtr<IBaseFilter> owner;
  PIN_INFO info{};
  // QueryPinInfo hands out pFilter with a reference already added. Attach takes that reference
  // over, where an assignment would add a second one and leak the filter.
  if (pin != nullptr && SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

std::u16string PinName(IPin* pin) {
  PIN_INFO info{};
  if (pin == nullptr || FAILED(pin->QueryPinInfo(&info))) return {};
  // Only the name is wanted, but the reference that came with the info must still be given up.
  if (info.pFilter != nullptr) info.pFilter->Release();
  return std::u16string(info.achName);
}

// Interface pointers to one COM object may differ in value, so identity is decided by comparing
// what each side returns for IUnknown.
bool IsSameObject(IUnknown* a, IUnknown* b) {
  CComPtr<IUnknown> left(a);
  return left.IsEqualObject(b);
}

// The first type the pin enumerates matching kind: S_OK when found.
bool EnumeratesKind(IPin* pin, const PinTemplate& kind) {
  CComPtr<IEnumMediaTypes> types;
  if (FAILED(pin->EnumMediaTypes(&types)) || !types) return false;
  AM_MEDIA_TYPE* type = nullptr;
  while (types->Next(1, &type, nullptr) == S_OK) {
    const bool match = Matches(*type, kind);
    // Each type is allocated by the enumerator and owned here, so it is freed before the result is
    // acted on, match or not.
    DeleteMediaType(type);
    if (match) return true;
  }
  return false;
}

// Takes the first type the output offers, even if the connection settled on a later one. GUID_NULL
// means that neither the enumeration nor the connection gave a type.
GUID LinkMajorType(IPin* out) {
  CComPtr<IEnumMediaTypes> types;
  if (SUCCEEDED(out->EnumMediaTypes(&types)) && types) {
    AM_MEDIA_TYPE* type = nullptr;
    if (types->Next(1, &type, nullptr) == S_OK) {
      const GUID major = type->majortype;
      DeleteMediaType(type);
      return major;
    }
  }
  // A pin that enumerates nothing: the kind of its connection.
  AM_MEDIA_TYPE connection{};
  if (SUCCEEDED(out->ConnectionMediaType(&connection))) {
    const GUID major = connection.majortype;
    // The structure itself is on the stack, so only its contents are freed; DeleteMediaType would
    // free the structure too.
    FreeMediaType(connection);
    return major;
  }
  return GUID_NULL;
}

// Collects the filters up front, so callers can work on the list without holding an enumerator
// open. A failed enumeration looks the same as an empty graph.
std::vector<CComPtr<IBaseFilter>> FiltersOf(IFilterGraph* graph) {
  std::vector<CComPtr<IBaseFilter>> filters;
  CComPtr<IEnumFilters> list;
  if (FAILED(graph->EnumFilters(&list)) || !list) return filters;
  // Releasing after each round empties the pointer before Next writes to it again; the vector
  // holds its own reference.
  for (CComPtr<IBaseFilter> filter; list->Next(1, &filter, nullptr) == S_OK; filter.Release())
    filters.push_back(filter);
  return filters;
}

// A snapshot like FiltersOf. RemoveFilterFromGraph disconnects pins while looping over it, which
// could put a live enumerator out of step.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter) {
  std::vector<CComPtr<IPin>> pins;
  CComPtr<IEnumPins> list;
  if (FAILED(filter->EnumPins(&list)) || !list) return pins;
  for (CComPtr<IPin> pin; list->Next(1, &pin, nullptr) == S_OK; pin.Release()) pins.push_back(pin);
  return pins;
}

bool HasConnectedPin(IBaseFilter* filter, PIN_DIRECTION direction) {
  for (const CComPtr<IPin>& pin : PinsOf(filter)) {
    PIN_DIRECTION dir{};
    CComPtr<IPin> peer;
    if (SUCCEEDED(pin->QueryDirection(&dir)) && dir == direction && SUCCEEDED(pin->ConnectedTo(&peer)) && peer) {
      return true;
    }
  }
  return false;
}

}  // namespace

// The new filter is handed out only after it has joined the graph. If AddFilter fails, the local
// pointer releases it and *out stays NULL.
HRESULT AddFilterByClsid(IFilterGraph* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** out) {
  if (graph == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  CComPtr<IBaseFilter> filter;
  HRESULT hr = CoCreateInstance(clsid, nullptr, kAnyClassContext, IID_IBaseFilter, reinterpret_cast<void**>(&filter));
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  hr = graph->AddFilter(filter, name);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  *out = filter.Detach();
  return S_OK;
}

// Tests the pins in enumeration order: connection state, then direction, then kind, then peer. The
// caller receives a reference to the pin.
HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const PinTemplate& kind, bool unconnectedOnly,
                IBaseFilter* excludedPeer, IPin** out) {
  if (out == nullptr) return E_INVALIDARG;
  *out = nullptr;
  if (filter == nullptr) return E_POINTER;
  CComPtr<IEnumPins> pins;
  HRESULT hr = filter->EnumPins(&pins);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    CComPtr<IPin> peer;
    const HRESULT connected = pin->ConnectedTo(&peer);
    // Only VFW_E_NOT_CONNECTED counts as free; a pin that fails with another error is skipped as
    // well.
    if (unconnectedOnly && connected != VFW_E_NOT_CONNECTED) continue;
    PIN_DIRECTION dir{};
    if (FAILED(pin->QueryDirection(&dir)) || dir != direction) continue;
    // Without a major type the first pin that passed so far wins, and excludedPeer is not looked
    // at.
    if (kind.majortype == GUID_NULL) {
      *out = pin.Detach();
      return S_OK;
    }
    // A connected input is first judged by the media type agreed on its connection, so it can
    // match even if it enumerates no types. This shortcut needs excludedPeer; without it, the
    // input must enumerate a matching type below.
    if (direction == PINDIR_INPUT && peer) {
      AM_MEDIA_TYPE type{};
      if (SUCCEEDED(peer->ConnectionMediaType(&type))) {
        const bool match = Matches(type, kind);
        FreeMediaType(type);
        if (match && excludedPeer != nullptr) {
          CComPtr<IBaseFilter> owner = OwnerOf(peer);
          if (owner && !IsSameObject(owner, excludedPeer)) {
            *out = pin.Detach();
            return S_OK;
          }
        }
      }
    }
    if (!EnumeratesKind(pin, kind)) continue;
    if (excludedPeer == nullptr) {
      *out = pin.Detach();
      return S_OK;
    }
    // With excludedPeer set, a free pin never qualifies, even if its type matches.
    if (peer) {
      CComPtr<IBaseFilter> owner = OwnerOf(peer);
      if (owner && !IsSameObject(owner, excludedPeer)) {
        *out = pin.Detach();
        return S_OK;
      }
    }
  }
  return S_FALSE;
}

// Both pins are found before anything is connected, so a missing one leaves the graph as it was.
HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* downstream, IBaseFilter* upstream, const PinTemplate& kind,
                       bool direct) {
  if (graph == nullptr || downstream == nullptr || upstream == nullptr) return E_POINTER;
  CComPtr<IPin> out;
  CComPtr<IPin> in;
  HRESULT hr = FindPin(upstream, PINDIR_OUTPUT, kind, true, nullptr, &out);
  if (FAILED(hr)) return hr;
  hr = FindPin(downstream, PINDIR_INPUT, kind, true, nullptr, &in);
  if (FAILED(hr)) return hr;
  if (!out || !in) {
    TESVANE_LOG_FAILURE(VFW_E_NOT_FOUND);
    return VFW_E_NOT_FOUND;
  }
  // ConnectDirect joins just these two pins, while Connect may insert further filters between
  // them.
  hr = direct ? graph->ConnectDirect(out, in, nullptr) : graph->Connect(out, in);
  if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
  return hr;
}

// The three results are set together at the very end, so a caller sees either all of them or three
// NULLs, and owns one reference to each.
HRESULT FindWriterInputUpstream(const GUID& majortype, IBaseFilter* writer, IPin** writerInput, IPin** upstreamPin,
                                IBaseFilter** upstreamFilter) {
  if (writerInput == nullptr || upstreamPin == nullptr || upstreamFilter == nullptr) return E_POINTER;
  *writerInput = nullptr;
  *upstreamPin = nullptr;
  *upstreamFilter = nullptr;
  CComPtr<IPin> input;
  HRESULT hr = FindPin(writer, PINDIR_INPUT, PinTemplate{majortype, GUID_NULL}, false, nullptr, &input);
  if (FAILED(hr)) return hr;
  if (!input) {
    // An input need not enumerate the wanted major type, so the second search takes the writer's
    // first input of whatever kind.
    hr = FindPin(writer, PINDIR_INPUT, kAnyPin, false, nullptr, &input);
    if (FAILED(hr)) return hr;
  }
  if (!input) return S_FALSE;
  CComPtr<IPin> upstream;
  if (FAILED(input->ConnectedTo(&upstream)) || !upstream) return S_FALSE;
  PIN_INFO info{};
  hr = upstream->QueryPinInfo(&info);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  // The reference that QueryPinInfo added is not released here; it passes to the caller through
  // upstreamFilter.
  if (info.pFilter == nullptr) return E_FAIL;
  *upstreamFilter = info.pFilter;
  *writerInput = input.Detach();
  *upstreamPin = upstream.Detach();
  return S_OK;
}

HRESULT DisconnectBothSides(IFilterGraph* graph, IPin* pin) {
  if (graph == nullptr || pin == nullptr) return E_POINTER;
  CComPtr<IPin> peer;
  if (FAILED(pin->ConnectedTo(&peer)) || !peer) return S_OK;
  // The graph's Disconnect breaks only the pin it is given, hence two calls. The peer is fetched
  // beforehand because pin forgets it once disconnected.
  HRESULT hr = graph->Disconnect(peer);
  if (SUCCEEDED(hr)) hr = graph->Disconnect(pin);
  if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
  return hr;
}

HRESULT RemoveFilterFromGraph(IFilterGraph* graph, IBaseFilter* filter) {
  if (graph == nullptr || filter == nullptr) return E_POINTER;
  FILTER_INFO info{};
  HRESULT hr = filter->QueryFilterInfo(&info);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  if (info.pGraph == nullptr) return S_OK;
  // QueryFilterInfo adds a reference to the graph. Only whether there is a graph matters here, so
  // it is dropped at once.
  info.pGraph->Release();
  // The first pin that cannot be disconnected ends the removal: the filter stays in the graph, and
  // pins handled before it stay disconnected.
  for (const CComPtr<IPin>& pin : PinsOf(filter)) {
    hr = DisconnectBothSides(graph, pin);
    if (FAILED(hr)) return hr;
  }
  hr = graph->RemoveFilter(filter);
  if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
  return hr;
}

HRESULT FindFilterByClsid(IFilterGraph* graph, REFCLSID clsid, IBaseFilter** out) {
  if (graph == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  for (const CComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    CLSID id{};
    if (SUCCEEDED(filter->GetClassID(&id)) && id == clsid) return filter.CopyTo(out);
  }
  return S_FALSE;
}

HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, IPin** out) {
  if (filter == nullptr || name == nullptr || out == nullptr) return E_POINTER;
  *out = nullptr;
  // The filter's own FindPin looks up pin ids, which may differ from the names recorded in a
  // FilterLink; the loop below compares those names.
  if (SUCCEEDED(filter->FindPin(name, out)) && *out != nullptr) return S_OK;
  for (const CComPtr<IPin>& pin : PinsOf(filter)) {
    if (PinName(pin) == name) return pin.CopyTo(out);
  }
  return E_FAIL;
}

std::u16string FilterName(IBaseFilter* filter) {
  FILTER_INFO info{};
  if (filter == nullptr || FAILED(filter->QueryFilterInfo(&info))) return {};
  if (info.pGraph != nullptr) info.pGraph->Release();
  return std::u16string(info.achName);
}

// The first filter has no link leading into it, so it is compared separately; each other filter of
// the chain is the downstream end of some link.
bool FilterLine::RunsThrough(const std::u16string& filter) const {
  if (firstFilter == filter) return true;
  for (const FilterLink& link : links) {
    if (link.downstreamFilter == filter) return true;
  }
  return false;
}

// Each filter without a connected output starts a depth-first walk upstream, and each connected
// input on the way opens a branch. If a source S feeds V and A, and both feed a multiplexer M, the
// result is two lines, S-V-M and S-A-M. A filter with no connections at all gives a line with a
// name and no links.
std::vector<FilterLine> BuildFilterLines(IFilterGraph* graph) {
  std::vector<FilterLine> lines;
  if (graph == nullptr) return lines;
  // Walks upstream from filter; path holds the links from filter down to the end.
  std::function<void(IBaseFilter*, std::vector<FilterLink>&)> walk = [&](IBaseFilter* filter,
                                                                         std::vector<FilterLink>& path) {
    bool anyInput = false;
    // At 64 links the walk stops looking for inputs, so anyInput stays false and the path so far
    // is stored as a line.
    if (path.size() < kMaxLineLength) {
      for (const CComPtr<IPin>& in : PinsOf(filter)) {
        PIN_DIRECTION dir{};
        CComPtr<IPin> out;
        if (FAILED(in->QueryDirection(&dir)) || dir != PINDIR_INPUT || FAILED(in->ConnectedTo(&out)) || !out) continue;
        CComPtr<IBaseFilter> upstream = OwnerOf(out);
        if (!upstream) continue;
        anyInput = true;
        path.push_back(
            FilterLink{FilterName(upstream), PinName(out), FilterName(filter), PinName(in), LinkMajorType(out)});
        walk(upstream, path);
        // The path is shared by all branches, so each link is taken off again before the next
        // input is tried.
        path.pop_back();
      }
    }
    if (!anyInput) {
      FilterLine line;
      line.firstFilter = FilterName(filter);
      // Links were pushed from the end filter upwards; reading them backwards stores them source
      // first.
      line.links.assign(path.rbegin(), path.rend());
      lines.push_back(std::move(line));
    }
  };
  for (const CComPtr<IBaseFilter>& filter : FiltersOf(graph)) {
    if (HasConnectedPin(filter, PINDIR_OUTPUT)) continue;
    std::vector<FilterLink> path;
    walk(filter, path);
  }
  return lines;
}

// Each sink name is the receiver of the first link carrying that kind of media, counted from the
// source, and need not be the last filter of its line. The first line through that filter is then
// recorded. Both outputs are cleared first, so nothing from an earlier recording survives a
// failure.
HRESULT RecordFilterLines(IFilterGraph* graph, FilterLine* video, FilterLine* audio) {
  if (video == nullptr || audio == nullptr) return E_POINTER;
  *video = FilterLine();
  *audio = FilterLine();
  const std::vector<FilterLine> lines = BuildFilterLines(graph);
  std::u16string videoSink, audioSink;
  for (const FilterLine& line : lines) {
    for (const FilterLink& link : line.links) {
      if (audioSink.empty() && link.majortype == MEDIATYPE_Audio) audioSink = link.downstreamFilter;
      if (videoSink.empty() && link.majortype == MEDIATYPE_Video) videoSink = link.downstreamFilter;
    }
  }
  if (IsFrameLogEnabled()) {
    LogText(FormatText(u"Audio Sink Filter: %s", audioSink.c_str()));
    LogText(FormatText(u"Video Sink Filter: %s", videoSink.c_str()));
  }
  if (videoSink.empty()) {
    TESVANE_LOG_FAILURE(E_FAIL);
    return E_FAIL;
  }
  for (const FilterLine& line : lines) {
    // Empty links mean that no line has been chosen yet, so the first fitting line is kept.
    if (video->links.empty() && line.RunsThrough(videoSink)) *video = line;
    if (!audioSink.empty() && audio->links.empty() && line.RunsThrough(audioSink)) *audio = line;
  }
  std::vector<FilterLine> recorded{*video};
  if (!audio->links.empty()) recorded.push_back(*audio);
  LogText(u"-- filter line --\r\n" + FormatFilterLines(recorded));
  return S_OK;
}

namespace {

// Does nothing if the two named pins are already joined to each other. Otherwise it frees both
// from whatever they are connected to and connects them again.
HRESULT RestoreLink(IGraphBuilder* graph, const FilterLink& link) {
  CComPtr<IBaseFilter> upstream, downstream;
  HRESULT hr = graph->FindFilterByName(link.upstreamFilter.c_str(), &upstream);
  if (SUCCEEDED(hr)) hr = graph->FindFilterByName(link.downstreamFilter.c_str(), &downstream);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  CComPtr<IPin> out, in;
  hr = FindPinByName(upstream, link.upstreamPin.c_str(), &out);
  if (SUCCEEDED(hr)) hr = FindPinByName(downstream, link.downstreamPin.c_str(), &in);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  CComPtr<IPin> inPeer;
  if (SUCCEEDED(in->ConnectedTo(&inPeer)) && inPeer && IsSameObject(inPeer, out)) return S_OK;  // in place
  // Neither pin may stay half-connected to something else.
  if (FAILED(hr = DisconnectBothSides(graph, in)) || FAILED(hr = DisconnectBothSides(graph, out))) return hr;
  hr = graph->Connect(out, in);
  if (FAILED(hr)) TESVANE_LOG_FAILURE(hr);
  return hr;
}

}  // namespace

// Links are restored from source to sink, so a filter's input is connected before its output. A
// link that both lines share is restored with the video line and found in place for the audio
// line. The first failure stops the work, and links restored before it stay.
HRESULT RestoreFilterLines(IGraphBuilder* graph, const FilterLine& video, const FilterLine& audio) {
  if (graph == nullptr) return E_POINTER;
  for (const FilterLine* line : {&video, &audio}) {
    for (const FilterLink& link : line->links) {
      const HRESULT hr = RestoreLink(graph, link);
      if (FAILED(hr)) return hr;
    }
  }
  return S_OK;
}

}  // namespace tesvane
