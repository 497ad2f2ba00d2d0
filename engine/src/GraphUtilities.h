// Routines on a conversion graph shared by the graph construction, the
// plug-in helper and the positioning: adding filters, finding pins by
// direction and media type, connecting, removing, and the recorded
// source-to-sink chains ("filter lines"). Every failing platform call writes
// a failure line to the engine log. All run on the job's worker thread.
#pragma once

#include <dshow/dshow.h>

#include <string>
#include <vector>

namespace tesvane {

// A pin's kind: GUID_NULL matches anything.
struct PinTemplate {
  GUID majortype = GUID_NULL;
  GUID subtype = GUID_NULL;
};
inline constexpr PinTemplate kAnyPin{};
inline constexpr PinTemplate kVideoPin{MEDIATYPE_Video, GUID_NULL};
inline constexpr PinTemplate kAudioPin{MEDIATYPE_Audio, GUID_NULL};

// A registered class (class context 0x17) added to the graph under name.
[[nodiscard]] HRESULT AddFilterByClsid(IFilterGraph* graph, REFCLSID clsid, LPCWSTR name, IBaseFilter** out);

// The first pin of filter in direction whose kind matches the template:
// S_OK, S_FALSE (none, *out NULL) or an error. unconnectedOnly skips
// connected pins; with excludedPeer a pin counts only when it is connected
// to another filter than that one.
[[nodiscard]] HRESULT FindPin(IBaseFilter* filter, PIN_DIRECTION direction, const PinTemplate& kind,
                              bool unconnectedOnly, IBaseFilter* excludedPeer, IPin** out);

// Connects the first free output of upstream that matches kind to the first
// free input of downstream that matches it, directly or through intelligent
// connect. A side without such a pin gives VFW_E_NOT_FOUND.
[[nodiscard]] HRESULT ConnectFilters(IGraphBuilder* graph, IBaseFilter* downstream, IBaseFilter* upstream,
                                     const PinTemplate& kind, bool direct);

// The writer's input of the major type (else any input), the output pin it
// is connected to and that pin's filter: S_OK with all three, S_FALSE with
// none when there is no such input or it is not connected.
[[nodiscard]] HRESULT FindWriterInputUpstream(const GUID& majortype, IBaseFilter* writer, IPin** writerInput,
                                              IPin** upstreamPin, IBaseFilter** upstreamFilter);

// Disconnects both sides of every connection of filter, then removes it. A
// filter in no graph: S_OK at once.
[[nodiscard]] HRESULT RemoveFilterFromGraph(IFilterGraph* graph, IBaseFilter* filter);

// Breaks the connection of pin on both sides (nothing for a free pin).
[[nodiscard]] HRESULT DisconnectBothSides(IFilterGraph* graph, IPin* pin);

// The first filter (graph order) of the class: S_OK, or S_FALSE and NULL.
[[nodiscard]] HRESULT FindFilterByClsid(IFilterGraph* graph, REFCLSID clsid, IBaseFilter** out);

// The pin by id, else by its exact name; E_FAIL when there is none.
[[nodiscard]] HRESULT FindPinByName(IBaseFilter* filter, LPCWSTR name, IPin** out);

// The filter's name in its graph (empty when it has none).
std::u16string FilterName(IBaseFilter* filter);

// One connection of a chain, by names, with the kind of its media.
struct FilterLink {
  std::u16string upstreamFilter;
  std::u16string upstreamPin;
  std::u16string downstreamFilter;
  std::u16string downstreamPin;
  GUID majortype = GUID_NULL;
};

// One chain from a filter without connected inputs to a filter without
// connected outputs.
struct FilterLine {
  std::u16string firstFilter;
  std::vector<FilterLink> links;
  bool RunsThrough(const std::u16string& filter) const;
};

// Every chain of the graph, grouped by end filter in graph order.
std::vector<FilterLine> BuildFilterLines(IFilterGraph* graph);

// The chains through the graph's video and audio sinks. No video sink:
// E_FAIL. An input without audio leaves *audio empty.
[[nodiscard]] HRESULT RecordFilterLines(IFilterGraph* graph, FilterLine* video, FilterLine* audio);

// Re-establishes every link of the lines that is not in place.
[[nodiscard]] HRESULT RestoreFilterLines(IGraphBuilder* graph, const FilterLine& video, const FilterLine& audio);

}  // namespace tesvane
