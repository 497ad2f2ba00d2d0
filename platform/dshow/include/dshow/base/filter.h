// CBaseFilter: IBaseFilter for filters whose pins derive from CBasePin.
//
// A derived filter supplies GetPinCount and GetPin. The base keeps the
// state (Stop/Pause/Run call each connected pin's Inactive/Active/Run), the
// name and graph given by JoinFilterGraph (not counted: the graph holds the
// filter), and the graph's event sink for NotifyEvent.
#pragma once

#include <dshow/base/critsec.h>
#include <dshow/base/unknown.h>
#include <dshow/graph_interfaces.h>

#include <atomic>
#include <string>

class CBasePin;

class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  // pLock guards the filter's state; it must outlive the filter.
  CBaseFilter(const WCHAR* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid);
  CBaseFilter(const WCHAR* pName, LPUNKNOWN pUnk, CCritSec* pLock, REFCLSID clsid, HRESULT* phr)
      : CBaseFilter(pName, pUnk, pLock, clsid) {
    (void)phr;
  }
  ~CBaseFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IPersist
  STDMETHODIMP GetClassID(CLSID* pClsID) override;
  // IMediaFilter
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMSecs, FILTER_STATE* State) override;
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;
  // IBaseFilter
  STDMETHODIMP EnumPins(IEnumPins** ppEnum) override;
  STDMETHODIMP FindPin(LPCWSTR Id, IPin** ppPin) override;
  STDMETHODIMP QueryFilterInfo(FILTER_INFO* pInfo) override;
  STDMETHODIMP JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) override;
  STDMETHODIMP QueryVendorInfo(LPWSTR* pVendorInfo) override;

  virtual int GetPinCount() = 0;
  // Pin n (0-based), not AddRef'd; NULL past the end.
  virtual CBasePin* GetPin(int n) = 0;

  bool IsActive() const { return m_State != State_Stopped; }
  bool IsStopped() const { return m_State == State_Stopped; }
  FILTER_STATE State() const { return m_State; }

  // Sends an event to the graph's IMediaEventSink; E_NOTIMPL outside a graph.
  // For EC_COMPLETE a zero param2 becomes this filter.
  HRESULT NotifyEvent(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2);
  // The graph the filter was added to (not AddRef'd), or NULL.
  IFilterGraph* GetFilterGraph() const { return m_pGraph; }
  const WCHAR* FilterName() const { return m_name.c_str(); }

 protected:
  std::atomic<FILTER_STATE> m_State{State_Stopped};
  IReferenceClock* m_pClock = nullptr;  // counted
  REFERENCE_TIME m_tStart = 0;
  CLSID m_clsid;
  CCritSec* m_pLock;
  std::u16string m_name;
  IFilterGraph* m_pGraph = nullptr;    // not counted
  IMediaEventSink* m_pSink = nullptr;  // not counted
};
