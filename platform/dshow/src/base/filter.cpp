/*
 * Carries a filter through its stopped, paused and running states and holds its links to the graph
 * and the clock. State changes take m_pLock and pass to the connected pins through Active, Run and
 * Inactive; a run from the stopped state goes through Pause first. The clock is held by reference,
 * while the graph and its event sink are borrowed pointers that JoinFilterGraph sets and clears.
 * NotifyEvent sends events to that sink.
 */
#include <dshow/base/enums.h>
#include <dshow/base/filter.h>
#include <dshow/base/pin.h>
#include <dshow/events.h>

#include <com/taskmem.h>
#include <win32/wcrt.h>

#include <algorithm>
#include <cstring>

// The lock stays the property of whoever passes it in; the destructor releases only the clock.
CBaseFilter::CBaseFilter(const WCHAR* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid)
    : CUnknown(pName, pUnk), m_clsid(clsid), m_pLock(pLock) {}

CBaseFilter::~CBaseFilter() {
  if (m_pClock != nullptr) m_pClock->Release();
}

STDMETHODIMP CBaseFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IBaseFilter) return GetInterface(static_cast<IBaseFilter*>(this), ppv);
  if (riid == IID_IMediaFilter) return GetInterface(static_cast<IMediaFilter*>(this), ppv);
  if (riid == IID_IPersist) return GetInterface(static_cast<IPersist*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseFilter::GetClassID(CLSID* pClsID) {
  if (pClsID == nullptr) return E_POINTER;
  *pClsID = m_clsid;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Stop() {
  CAutoLock lock(m_pLock);
  HRESULT hr = S_OK;
  if (m_State != State_Stopped) {
    // The state goes first, so that samples arriving meanwhile are refused.
    m_State = State_Stopped;
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        // A failing pin does not end the loop, so the remaining pins are still stopped. The first
        // failure is the one returned.
        const HRESULT pinResult = pin->Inactive();
        if (FAILED(pinResult) && SUCCEEDED(hr)) hr = pinResult;
      }
    }
  }
  return hr;
}

STDMETHODIMP CBaseFilter::Pause() {
  CAutoLock lock(m_pLock);
  // Pins are activated only when coming from the stopped state. From running, only the state
  // changes, as the pins are already active.
  if (m_State == State_Stopped) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Active();
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Paused;
  return S_OK;
}

STDMETHODIMP CBaseFilter::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(m_pLock);
  m_tStart = tStart;
  if (m_State == State_Stopped) {
    // Pause takes m_pLock again on the same thread, so the lock has to be recursive.
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // A second Run while running stores the new start time but does not call the pins again.
  if (m_State != State_Running) {
    for (int i = 0, n = GetPinCount(); i < n; ++i) {
      CBasePin* pin = GetPin(i);
      if (pin != nullptr && pin->IsConnected()) {
        const HRESULT hr = pin->Run(tStart);
        if (FAILED(hr)) return hr;
      }
    }
  }
  m_State = State_Running;
  return S_OK;
}

// Reports the current state at once: dwMSecs is not waited on and m_pLock is not taken.
STDMETHODIMP CBaseFilter::GetState(DWORD dwMSecs, FILTER_STATE* State) {
  if (State == nullptr) return E_POINTER;
  *State = m_State;
  return S_OK;
}

STDMETHODIMP CBaseFilter::SetSyncSource(IReferenceClock* pClock) {
  CAutoLock lock(m_pLock);
  // The new clock gets its reference before the old one is released, so setting the same clock
  // again cannot destroy it in between.
  if (pClock != nullptr) pClock->AddRef();
  if (m_pClock != nullptr) m_pClock->Release();
  m_pClock = pClock;
  return S_OK;
}

STDMETHODIMP CBaseFilter::GetSyncSource(IReferenceClock** pClock) {
  if (pClock == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pClock = m_pClock;
  // The caller gets a reference of its own to release. Having no clock is no error: the result is
  // NULL with S_OK.
  if (m_pClock != nullptr) m_pClock->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseFilter::EnumPins(IEnumPins** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumPins(this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBaseFilter::FindPin(LPCWSTR Id, IPin** ppPin) {
  if (ppPin == nullptr) return E_POINTER;
  *ppPin = nullptr;
  if (Id == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  for (int i = 0, n = GetPinCount(); i < n; ++i) {
    CBasePin* pin = GetPin(i);
    // The pin's name serves as its identifier and must match exactly, including case.
    if (pin != nullptr && wcscmp(pin->Name(), Id) == 0) {
      *ppPin = pin;
      pin->AddRef();
      return S_OK;
    }
  }
  return VFW_E_NOT_FOUND;
}

STDMETHODIMP CBaseFilter::QueryFilterInfo(FILTER_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  // Longer names are cut to leave room for the terminating zero; the copy length is in characters
  // and is turned into bytes below.
  const size_t n = std::min<size_t>(m_name.size(), MAX_FILTER_NAME - 1);
  std::memcpy(pInfo->achName, m_name.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  pInfo->pGraph = m_pGraph;
  // The caller must release pGraph when it is not NULL.
  if (m_pGraph != nullptr) m_pGraph->AddRef();
  return S_OK;
}

// A NULL pGraph means the filter is leaving: graph, sink and name are all cleared, and NotifyEvent
// then answers E_NOTIMPL.
STDMETHODIMP CBaseFilter::JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) {
  CAutoLock lock(m_pLock);
  m_pGraph = pGraph;
  m_pSink = nullptr;
  if (pGraph != nullptr) {
    // Kept without a reference: the graph holds the filter, not the other way round.
    if (SUCCEEDED(pGraph->QueryInterface(IID_IMediaEventSink, reinterpret_cast<void**>(&m_pSink)))) {
      m_pSink->Release();
    } else {
      m_pSink = nullptr;
    }
    m_name = pName != nullptr ? pName : u"";
  } else {
    m_name.clear();
  }
  return S_OK;
}

STDMETHODIMP CBaseFilter::QueryVendorInfo(LPWSTR* pVendorInfo) {
  if (pVendorInfo != nullptr) *pVendorInfo = nullptr;
  return E_NOTIMPL;
}

HRESULT CBaseFilter::NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) {
  // Read once, so that the test and the call below use the same pointer.
  IMediaEventSink* sink = m_pSink;
  if (sink == nullptr) return E_NOTIMPL;
  // A completion event sent without a sender gets this filter's IBaseFilter pointer, so the
  // receiver can tell which filter has finished. A nonzero second parameter is passed on
  // unchanged.
  if (EventCode == EC_COMPLETE && EventParam2 == 0) {
    EventParam2 = reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(this));
  }
  return sink->Notify(EventCode, EventParam1, EventParam2);
}
