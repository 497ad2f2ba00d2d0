/*
 * Connects pins, directly or through intermediate filters, and builds playback chains from a file
 * name. Each path ends in ConnectDirect, which checks directions and graph membership before the
 * pins negotiate. When a direct attempt fails, the search tries filters already in the graph and
 * then registered ones by falling merit, recursing from the new filter's outputs and undoing each
 * attempt that leads nowhere. The public entry points hold m_graphLock across the search and take
 * it again in nested calls, so that lock must be recursive.
 */
#include "filter_graph.h"

#include <com/classtable.h>

#include <algorithm>

namespace dshow {
namespace {

// How deep intelligent connect goes through intermediate filters.
constexpr int kMaxDepth = 5;

CComPtr<IBaseFilter> OwnerOf(IPin* pin) {
  PIN_INFO info{};
  CComPtr<IBaseFilter> owner;
  // QueryPinInfo hands back pFilter with a reference already added, so Attach takes it over
  // instead of adding another. The result is null when the query fails.
  if (SUCCEEDED(pin->QueryPinInfo(&info))) owner.Attach(info.pFilter);
  return owner;
}

bool IsConnected(IPin* pin) {
  CComPtr<IPin> peer;
  return SUCCEEDED(pin->ConnectedTo(&peer)) && peer;
}

// The pins are gathered before the caller touches them, so connecting one during the caller's loop
// cannot disturb an open enumerator.
std::vector<CComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION wanted, bool unconnectedOnly) {
  std::vector<CComPtr<IPin>> result;
  CComPtr<IEnumPins> pins;
  if (FAILED(filter->EnumPins(&pins))) return result;
  // Releasing in the loop's step, which continue also reaches, leaves pin empty before Next stores
  // the next pointer in it.
  for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) {
    PIN_DIRECTION dir;
    if (FAILED(pin->QueryDirection(&dir)) || dir != wanted) continue;
    if (unconnectedOnly && IsConnected(pin)) continue;
    result.push_back(pin);
  }
  return result;
}

// Whether candidate feeds filter (directly or further up); bounded walk.
bool IsUpstreamOf(IBaseFilter* candidate, IBaseFilter* filter, int depth = 0) {
  if (depth > 32) return true;  // treat an absurd chain as a loop
  for (IPin* in : PinsOf(filter, PINDIR_INPUT, false)) {
    CComPtr<IPin> peer;
    if (FAILED(in->ConnectedTo(&peer)) || !peer) continue;
    CComPtr<IBaseFilter> above = OwnerOf(peer);
    if (!above) continue;
    // For A -> B -> C, asking whether A is upstream of C first finds B above C, then recurses on B
    // and finds A.
    if (above.p == candidate || IsUpstreamOf(candidate, above, depth + 1)) return true;
  }
  return false;
}

// An empty result can mean a failed enumeration as well as a pin that offers nothing; MayAccept
// treats both as "could be anything". The cap of 64 ends the loop even if the enumerator never
// does.
std::vector<RegisteredType> EnumeratedTypes(IPin* pin) {
  std::vector<RegisteredType> types;
  CComPtr<IEnumMediaTypes> en;
  if (FAILED(pin->EnumMediaTypes(&en)) || !en) return types;
  AM_MEDIA_TYPE* mt = nullptr;
  ULONG fetched = 0;
  while (types.size() < 64 && en->Next(1, &mt, &fetched) == S_OK && mt != nullptr) {
    types.push_back(RegisteredType{mt->majortype, mt->subtype});
    // The caller owns each block Next returns. The two GUIDs are copied out first, so it can be
    // freed here.
    DeleteMediaType(mt);
    mt = nullptr;
  }
  return types;
}

// Whether the registered filter has an input that may take one of the types
// (any input when the output offers no types: only negotiation can tell).
bool MayAccept(const RegisteredFilter& filter, const std::vector<RegisteredType>& offered) {
  for (const RegisteredPin& pin : filter.pins) {
    if (pin.direction != PINDIR_INPUT) continue;
    if (offered.empty()) return true;
    for (const RegisteredType& type : offered) {
      if (RegisteredPinMatches(pin, type.majortype, type.subtype)) return true;
    }
  }
  return false;
}

// The result includes the dot: "dir/Clip.AVI" gives ".avi", while "a.b/clip" gives an empty string
// because its last dot lies before the slash. Only ASCII letters are lowered, and Lists compares
// exactly, so a registered extension has to be lower case with its dot to match.
std::u16string LowerExtension(const std::u16string& path) {
  const size_t slash = path.find_last_of(u'/');
  const size_t dot = path.find_last_of(u'.');
  if (dot == std::u16string::npos || (slash != std::u16string::npos && dot < slash)) return u"";
  std::u16string ext = path.substr(dot);
  for (char16_t& c : ext) {
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
  }
  return ext;
}

bool Lists(const std::vector<std::u16string>& list, const std::u16string& value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

STDMETHODIMP CFilterGraph::ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  PIN_DIRECTION outDir, inDir;
  if (FAILED(ppinOut->QueryDirection(&outDir)) || FAILED(ppinIn->QueryDirection(&inDir))) return E_FAIL;
  if (outDir != PINDIR_OUTPUT || inDir != PINDIR_INPUT) return VFW_E_INVALID_DIRECTION;
  CAutoLock graph(&m_graphLock);
  CComPtr<IBaseFilter> upstream = OwnerOf(ppinOut);
  CComPtr<IBaseFilter> downstream = OwnerOf(ppinIn);
  if (!Contains(upstream) || !Contains(downstream)) return VFW_E_NOT_IN_GRAPH;
  // This catches a filter wired to itself. Longer loops are screened out with IsUpstreamOf where
  // the searches pick an existing filter.
  if (upstream.p == downstream.p) return VFW_E_CIRCULAR_GRAPH;
  return ppinOut->Connect(ppinIn, pmt);
}

STDMETHODIMP CFilterGraph::Disconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  return ppin->Disconnect();  // this side only, as callers expect
}

STDMETHODIMP CFilterGraph::Reconnect(IPin* ppin) {
  if (ppin == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  CComPtr<IPin> peer;
  if (FAILED(ppin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  PIN_DIRECTION dir;
  ppin->QueryDirection(&dir);
  // The caller may pass either end of the connection, so the pair is sorted into output and input
  // for ConnectDirect.
  CComPtr<IPin> out = dir == PINDIR_OUTPUT ? CComPtr<IPin>(ppin) : peer;
  CComPtr<IPin> in = dir == PINDIR_OUTPUT ? peer : CComPtr<IPin>(ppin);
  CMediaType type;
  // The type has to be read before the pins disconnect, since it belongs to the connection.
  // Passing it on asks for the same format again.
  out->ConnectionMediaType(&type);
  out->Disconnect();
  in->Disconnect();
  return ConnectDirect(out, in, &type);
}

STDMETHODIMP CFilterGraph::Connect(IPin* ppinOut, IPin* ppinIn) {
  if (ppinOut == nullptr || ppinIn == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  HRESULT hr = ConnectDirect(ppinOut, ppinIn, nullptr);
  // With these results an intermediate filter could not help: the arguments or state are wrong, or
  // the input is already taken.
  if (SUCCEEDED(hr) || hr == E_POINTER || hr == VFW_E_INVALID_DIRECTION || hr == VFW_E_NOT_IN_GRAPH ||
      hr == VFW_E_ALREADY_CONNECTED || hr == VFW_E_NOT_STOPPED || IsConnected(ppinIn)) {
    return hr;
  }
  // chain holds the CLSIDs on the path being built. Starting it with the upstream filter's own
  // class keeps the search from inserting a second instance of that class behind it.
  std::vector<CLSID> chain;
  CLSID own{};
  if (CComPtr<IBaseFilter> upstream = OwnerOf(ppinOut); upstream && SUCCEEDED(upstream->GetClassID(&own))) {
    chain.push_back(own);
  }
  const HRESULT through = ConnectThroughExisting(ppinOut, ppinIn, 0, chain);
  if (SUCCEEDED(through)) return S_OK;
  if (SUCCEEDED(ConnectThroughRegistered(ppinOut, ppinIn, 0, chain))) return S_OK;
  // When the searches fail too, the caller gets the reason the direct attempt failed, not the
  // search's generic code.
  return hr;
}

STDMETHODIMP CFilterGraph::Render(IPin* ppinOut) {
  if (ppinOut == nullptr) return E_POINTER;
  PIN_DIRECTION dir;
  if (FAILED(ppinOut->QueryDirection(&dir))) return E_FAIL;
  if (dir != PINDIR_OUTPUT) return VFW_E_INVALID_DIRECTION;
  if (IsConnected(ppinOut)) return VFW_E_ALREADY_CONNECTED;
  CAutoLock graph(&m_graphLock);
  if (!Contains(OwnerOf(ppinOut))) return VFW_E_NOT_IN_GRAPH;
  std::vector<CLSID> chain;
  CLSID own{};
  if (SUCCEEDED(OwnerOf(ppinOut)->GetClassID(&own))) chain.push_back(own);
  return SUCCEEDED(ConnectOutput(ppinOut, nullptr, 0, chain)) ? S_OK : VFW_E_CANNOT_RENDER;
}

// Makes one step of the search from out. With a target it must reach that pin; with a null target
// any input that completes the chain will do. ConnectThroughRegistered calls back here with depth
// + 1 for the outputs of each filter it inserts.
HRESULT CFilterGraph::ConnectOutput(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain) {
  if (target != nullptr) {
    if (SUCCEEDED(ConnectDirect(out, target, nullptr))) return S_OK;
  } else {
    // Rendering: a free input of a filter already in the graph first.
    CComPtr<IBaseFilter> self = OwnerOf(out);
    for (IBaseFilter* filter : Filters()) {
      // Feeding a filter that already lies upstream of this one would close a loop.
      if (filter == self.p || IsUpstreamOf(filter, self)) continue;
      for (IPin* in : PinsOf(filter, PINDIR_INPUT, true)) {
        if (SUCCEEDED(ConnectDirect(out, in, nullptr))) return S_OK;
      }
    }
  }
  // The limit comes after the direct attempts, so at depth 5 a pin may still connect but nothing
  // more is inserted. Insertions happen at depths 0 to 4, which allows five registered filters in
  // a row.
  if (depth >= kMaxDepth) return VFW_E_CANNOT_CONNECT;
  if (target != nullptr && SUCCEEDED(ConnectThroughExisting(out, target, depth, chain))) return S_OK;
  return ConnectThroughRegistered(out, target, depth, chain);
}

// Tries to bridge out and target with exactly one filter already in the graph, and does not
// recurse.
HRESULT CFilterGraph::ConnectThroughExisting(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain) {
  CComPtr<IBaseFilter> self = OwnerOf(out);
  CComPtr<IBaseFilter> goal = OwnerOf(target);
  for (IBaseFilter* filter : Filters()) {
    if (filter == self.p || filter == goal.p || IsUpstreamOf(filter, self)) continue;
    const std::vector<CComPtr<IPin>> outputs = PinsOf(filter, PINDIR_OUTPUT, true);
    if (outputs.empty()) continue;
    for (IPin* in : PinsOf(filter, PINDIR_INPUT, true)) {
      if (FAILED(ConnectDirect(out, in, nullptr))) continue;
      // The outputs are listed again because a filter may create or change them once its input is
      // connected.
      for (IPin* next : PinsOf(filter, PINDIR_OUTPUT, true)) {
        if (SUCCEEDED(ConnectDirect(next, target, nullptr))) return S_OK;
      }
      // Frees out again, so that the next input or filter can be tried.
      DisconnectBothSides(in);
    }
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::ConnectThroughRegistered(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain) {
  const std::vector<RegisteredType> offered = EnumeratedTypes(out);
  for (const RegisteredFilter& candidate : RegisteredFilters()) {
    // Candidates arrive highest merit first, so the first one that works is the preferred one.
    // Those at or below MERIT_DO_NOT_USE are not picked automatically.
    if (candidate.merit <= MERIT_DO_NOT_USE) continue;
    // Without this, two converters that accept each other's output could be stacked in turn until
    // the depth limit.
    if (std::find(chain.begin(), chain.end(), candidate.clsid) != chain.end()) continue;
    if (!MayAccept(candidate, offered)) continue;

    CComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(candidate.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        !filter) {
      continue;
    }
    // The filter has to join the graph before any connection, because ConnectDirect rejects pins
    // whose owner is not in it.
    if (FAILED(AddFilter(filter, candidate.name.c_str()))) continue;
    bool used = false;
    for (IPin* in : PinsOf(filter, PINDIR_INPUT, true)) {
      if (FAILED(ConnectDirect(out, in, nullptr))) continue;
      // Pushed for the recursion below and popped whatever its outcome, so chain describes just
      // the current path when the next input or candidate is tried.
      chain.push_back(candidate.clsid);
      const std::vector<CComPtr<IPin>> outputs = PinsOf(filter, PINDIR_OUTPUT, true);
      if (target != nullptr) {
        for (IPin* next : outputs) {
          if (SUCCEEDED(ConnectOutput(next, target, depth + 1, chain))) {
            used = true;
            break;
          }
        }
      } else {
        // A renderer ends the chain; an intermediate must render at least one output.
        used = outputs.empty();
        // There is no break here, unlike the targeted case: each output gets its chance, so a
        // splitter can have both its audio and its video rendered.
        for (IPin* next : outputs) {
          if (SUCCEEDED(ConnectOutput(next, nullptr, depth + 1, chain))) used = true;
        }
      }
      chain.pop_back();
      if (used) break;
      DisconnectBothSides(in);
    }
    if (used) return S_OK;
    // No input of this candidate led anywhere, so it must not stay behind in the graph.
    RemoveFilter(filter);
  }
  return VFW_E_CANNOT_CONNECT;
}

HRESULT CFilterGraph::LoadSource(LPCWSTR file, LPCWSTR name, IBaseFilter** ppFilter) {
  *ppFilter = nullptr;
  const std::u16string path(file);
  const std::u16string ext = LowerExtension(path);
  std::vector<RegisteredFilter> sources;
  // Filters that list the exact extension come first, then those that list "*", each group by
  // merit. A filter listing both ".avi" and "*" is taken for "clip.avi" in the first pass and
  // skipped in the second, so it is not tried twice.
  for (const RegisteredFilter& f : RegisteredFilters()) {
    if (!ext.empty() && Lists(f.extensions, ext)) sources.push_back(f);
  }
  for (const RegisteredFilter& f : RegisteredFilters()) {
    if (Lists(f.extensions, u"*") && !(!ext.empty() && Lists(f.extensions, ext))) sources.push_back(f);
  }
  if (sources.empty()) return VFW_E_UNKNOWN_FILE_TYPE;

  std::u16string filterName = name != nullptr ? name : u"";
  if (filterName.empty()) {
    const size_t slash = path.find_last_of(u'/');
    filterName = slash == std::u16string::npos ? path : path.substr(slash + 1);
    if (filterName.empty()) filterName = u"Source";
  }
  // This stands if no candidate gets as far as AddFilter; after that the latest failure replaces
  // it.
  HRESULT last = VFW_E_CANNOT_LOAD_SOURCE_FILTER;
  for (const RegisteredFilter& source : sources) {
    CComPtr<IBaseFilter> filter;
    if (FAILED(CoCreateInstance(source.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                reinterpret_cast<void**>(&filter))) ||
        !filter) {
      continue;
    }
    CComQIPtr<IFileSourceFilter> loader(filter);
    // A filter that cannot be given a file name is dropped before it joins the graph, so there is
    // nothing to remove.
    if (!loader) continue;
    HRESULT hr = AddFilter(filter, filterName.c_str());
    if (FAILED(hr)) {
      last = hr;
      continue;
    }
    hr = loader->Load(file, nullptr);
    if (SUCCEEDED(hr)) {
      *ppFilter = filter.Detach();
      return S_OK;
    }
    last = hr;
    // Clears the failed source away before the next candidate is added under the same name.
    RemoveFilter(filter);
  }
  return last;
}

STDMETHODIMP CFilterGraph::AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) {
  if (lpcwstrFileName == nullptr || ppFilter == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  return LoadSource(lpcwstrFileName, lpcwstrFilterName, ppFilter);
}

STDMETHODIMP CFilterGraph::RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) {
  if (lpcwstrFile == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  CComPtr<IBaseFilter> source;
  const HRESULT hr = LoadSource(lpcwstrFile, nullptr, &source);
  if (FAILED(hr)) return hr;
  size_t total = 0, rendered = 0;
  for (IPin* out : PinsOf(source, PINDIR_OUTPUT, true)) {
    ++total;
    if (SUCCEEDED(Render(out))) ++rendered;
  }
  // A source with no free outputs also ends here, as does one whose outputs all failed. With one
  // of two outputs rendered the source stays and the result is VFW_S_PARTIAL_RENDER.
  if (rendered == 0) {
    RemoveFilter(source);
    return VFW_E_CANNOT_RENDER;
  }
  return rendered == total ? S_OK : VFW_S_PARTIAL_RENDER;
}

}  // namespace dshow
