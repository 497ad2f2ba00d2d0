/*
 * Manages the graph's list of filters: adding them under unique names, removing, finding and
 * enumerating them, and taking the graph apart at the end. AddFilter and RemoveFilter hold
 * m_graphLock throughout and take m_listLock only around the list itself, so a filter can call
 * back while it joins or stops. Code that walks the filters works on the referenced copy from
 * Filters(). The class is registered under CLSID_FilterGraph, and its interfaces are handed out by
 * NonDelegatingQueryInterface.
 */
#include "filter_graph.h"

#include <com/classtable.h>
#include <win32/handle.h>
#include <win32/sync.h>

#include <algorithm>
#include <cstdio>

namespace dshow {
namespace {

// A snapshot of the graph's filters.
class CEnumFilters final : public IEnumFilters {
 public:
  // The references in the copied list keep each filter alive during the enumeration, even if the
  // graph removes it meanwhile. Filters added later don't appear.
  explicit CEnumFilters(std::vector<CComPtr<IBaseFilter>> filters) : m_filters(std::move(filters)) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IEnumFilters) {
      *ppv = static_cast<IEnumFilters*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++m_cRef; }
  STDMETHODIMP_(ULONG) Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }
  STDMETHODIMP Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) override {
    if (ppFilter == nullptr) return E_POINTER;
    // Without pcFetched the caller could not tell how many slots were filled, so only requests for
    // a single filter may leave it out.
    if (pcFetched == nullptr && cFilters != 1) return E_INVALIDARG;
    ULONG fetched = 0;
    while (fetched < cFilters && m_position < m_filters.size()) {
      static_cast<void>(m_filters[m_position++].CopyTo(&ppFilter[fetched++]));  // into a slot: cannot fail
    }
    if (pcFetched != nullptr) *pcFetched = fetched;
    // Asking for three with two left fills two slots and returns S_FALSE.
    return fetched == cFilters ? S_OK : S_FALSE;
  }
  STDMETHODIMP Skip(ULONG cFilters) override {
    const size_t left = m_filters.size() - m_position;
    // Clamped to the end: skipping five with three left moves three and returns S_FALSE.
    m_position += std::min<size_t>(left, cFilters);
    return cFilters <= left ? S_OK : S_FALSE;
  }
  STDMETHODIMP Reset() override {
    m_position = 0;
    return S_OK;
  }
  STDMETHODIMP Clone(IEnumFilters** ppEnum) override {
    if (ppEnum == nullptr) return E_POINTER;
    auto* copy = new (std::nothrow) CEnumFilters(m_filters);
    if (copy == nullptr) return E_OUTOFMEMORY;
    copy->m_position = m_position;
    *ppEnum = copy;
    return S_OK;
  }

 private:
  // Starts at 1, so whoever creates the enumerator owns that reference and passes it on without an
  // AddRef.
  std::atomic<ULONG> m_cRef{1};
  std::vector<CComPtr<IBaseFilter>> m_filters;
  size_t m_position = 0;
};

const ComClassRegistration s_filterGraphClass(CLSID_FilterGraph, CUnknown::CreateInstance<CFilterGraph>,
                                              u"Filter Graph");

}  // namespace

CFilterGraph::CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(u"Filter graph", pUnk) {
  // A manual-reset event, not signalled at first: it stays set until it is reset explicitly,
  // however many waits it satisfies.
  m_eventHandle.Attach(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (m_eventHandle == nullptr && phr != nullptr) *phr = E_OUTOFMEMORY;
}

// The order matters: filters stop before their pins are disconnected, and leave the graph only
// once no connection is left. The local copy holds them until the end, after the list has been
// cleared.
CFilterGraph::~CFilterGraph() {
  static_cast<void>(StopLocked());  // a filter that fails to stop goes all the same
  const std::vector<CComPtr<IBaseFilter>> filters = Filters();
  // Connections hold their peers: break them all, or the filters keep each other alive.
  for (IBaseFilter* filter : filters) {
    CComPtr<IEnumPins> pins;
    if (FAILED(filter->EnumPins(&pins))) continue;
    // Calling Disconnect on one side is enough here, because the peer's filter is visited by the
    // same loop. Releasing the pin in the loop step empties the pointer before Next writes into it
    // again.
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) pin->Disconnect();
  }
  for (IBaseFilter* filter : filters) filter->JoinFilterGraph(nullptr, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_filters.clear();
  }
  if (m_clock != nullptr) m_clock->Release();
}

// Each cast picks the base whose vtable matches the interface asked for. With several bases these
// addresses differ, so returning plain this would hand out the wrong one.
STDMETHODIMP CFilterGraph::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IGraphBuilder) return GetInterface(static_cast<IGraphBuilder*>(this), ppv);
  if (riid == IID_IFilterGraph) return GetInterface(static_cast<IFilterGraph*>(this), ppv);
  if (riid == IID_IMediaControl) return GetInterface(static_cast<IMediaControl*>(this), ppv);
  if (riid == IID_IMediaEventEx) return GetInterface(static_cast<IMediaEventEx*>(this), ppv);
  if (riid == IID_IMediaEvent) return GetInterface(static_cast<IMediaEvent*>(this), ppv);
  if (riid == IID_IMediaEventSink) return GetInterface(static_cast<IMediaEventSink*>(this), ppv);
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFilterGraph::GetClassID(CLSID* pClassID) {
  if (pClassID == nullptr) return E_POINTER;
  *pClassID = CLSID_FilterGraph;
  return S_OK;
}

std::vector<CComPtr<IBaseFilter>> CFilterGraph::Filters() const {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  std::vector<CComPtr<IBaseFilter>> filters;
  filters.reserve(m_filters.size());
  for (const Entry& entry : m_filters) filters.push_back(entry.filter);
  return filters;
}

bool CFilterGraph::Contains(IBaseFilter* filter) const {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.p == filter; });
}

// Cuts the name to the limit and, if it is taken, appends the first free number: a second "Source"
// becomes "Source 0001". *renamed reports only such a numbering, not a cut.
std::u16string CFilterGraph::UniqueName(const std::u16string& wanted, bool* renamed) const {
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  auto taken = [&](const std::u16string& name) {
    return std::any_of(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.name == name; });
  };
  // Room for a " 0001" suffix within the name limit.
  std::u16string base = wanted.substr(0, MAX_FILTER_NAME - 1);
  *renamed = false;
  if (!taken(base)) return base;
  *renamed = true;
  // Six less than the limit leaves room for the five characters of the suffix and the terminating
  // null.
  base = base.substr(0, MAX_FILTER_NAME - 6);
  for (int i = 1;; ++i) {
    char digits[8];
    // The remainder keeps the number at four digits, so the suffix always fits both the buffer and
    // the room cut for it.
    std::snprintf(digits, sizeof digits, " %04d", i % 10000);
    std::u16string candidate = base;
    for (const char* d = digits; *d != 0; ++d) candidate.push_back(static_cast<char16_t>(*d));
    if (!taken(candidate)) return candidate;
  }
}

// A changed name is reported as VFW_S_DUPLICATE_NAME, which is a success code, so callers have to
// test with SUCCEEDED rather than compare with S_OK.
STDMETHODIMP CFilterGraph::AddFilter(IBaseFilter* pFilter, LPCWSTR pName) {
  if (pFilter == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  if (Contains(pFilter)) return E_INVALIDARG;
  std::u16string wanted = pName != nullptr ? pName : u"";
  if (wanted.empty()) {
    CLSID clsid{};
    // Without a given name the registered name of the filter's class is used, and "Filter" if
    // there is none.
    if (FAILED(pFilter->GetClassID(&clsid)) || !ComGetClassName(clsid, &wanted) || wanted.empty()) wanted = u"Filter";
  }
  bool renamed = false;
  const std::u16string name = UniqueName(wanted, &renamed);
  // The filter joins before it enters the list, so one that refuses leaves no entry behind.
  const HRESULT hr = pFilter->JoinFilterGraph(static_cast<IFilterGraph*>(this), name.c_str());
  if (FAILED(hr)) return hr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_filters.push_back(Entry{CComPtr<IBaseFilter>(pFilter), name});
  }
  // A filter joining a running graph joins in its state.
  if (m_state != State_Stopped) {
    // The clock comes first, so that it is known before streaming starts, and Pause comes before
    // Run because a filter passes through the paused state on its way to running.
    pFilter->SetSyncSource(m_clock);
    pFilter->Pause();
    if (m_state == State_Running) pFilter->Run(0);
  }
  return renamed ? VFW_S_DUPLICATE_NAME : S_OK;
}

// IPin::Disconnect breaks only its own side, so the peer is told as well. It has to be fetched
// first, as the pin forgets it on disconnecting.
void CFilterGraph::DisconnectBothSides(IPin* pin) {
  CComPtr<IPin> peer;
  if (SUCCEEDED(pin->ConnectedTo(&peer)) && peer) peer->Disconnect();
  pin->Disconnect();
}

STDMETHODIMP CFilterGraph::RemoveFilter(IBaseFilter* pFilter) {
  if (pFilter == nullptr) return E_POINTER;
  CAutoLock graph(&m_graphLock);
  if (!Contains(pFilter)) return VFW_E_NOT_FOUND;
  // The list may hold the last reference, and the pointer is still used after the entry is erased.
  CComPtr<IBaseFilter> keep(pFilter);
  // Pins generally refuse to disconnect while their filter is active, so it stops first.
  pFilter->Stop();
  CComPtr<IEnumPins> pins;
  if (SUCCEEDED(pFilter->EnumPins(&pins))) {
    for (CComPtr<IPin> pin; pins->Next(1, &pin, nullptr) == S_OK; pin.Release()) DisconnectBothSides(pin);
  }
  pFilter->JoinFilterGraph(nullptr, nullptr);
  {
    std::lock_guard<std::recursive_mutex> lock(m_listLock);
    m_filters.erase(
        std::remove_if(m_filters.begin(), m_filters.end(), [&](const Entry& e) { return e.filter.p == pFilter; }),
        m_filters.end());
  }
  {
    std::lock_guard<std::mutex> lock(m_eventMutex);
    // The set holds bare pointers without references, so an entry left here would outlive its
    // filter.
    m_pendingRenderers.erase(pFilter);
  }
  return S_OK;
}

STDMETHODIMP CFilterGraph::EnumFilters(IEnumFilters** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumFilters(Filters());
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CFilterGraph::FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) {
  if (ppFilter == nullptr) return E_POINTER;
  *ppFilter = nullptr;
  if (pName == nullptr) return E_POINTER;
  // The lock stays held until CopyTo has added the caller's reference, so the entry can't be
  // removed in between. Names match exactly, including case.
  std::lock_guard<std::recursive_mutex> lock(m_listLock);
  for (const Entry& entry : m_filters) {
    if (entry.name == pName) return entry.filter.CopyTo(ppFilter);
  }
  return VFW_E_NOT_FOUND;
}

// No clock is created by default: passing null leaves the filters to run unsynchronised.
STDMETHODIMP CFilterGraph::SetDefaultSyncSource() { return SetSyncSource(nullptr); }

}  // namespace dshow
