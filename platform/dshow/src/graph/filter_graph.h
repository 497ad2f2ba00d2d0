// The filter graph manager (CLSID_FilterGraph).
//
// Filters are kept in the order they were added (EnumFilters, the search for
// free inputs). State changes go to the filters downstream first, so a
// renderer has stopped taking samples before its upstream filters stop, and
// a streaming thread blocked in a downstream call is released before its own
// filter joins it. The graph calls filters without holding its filter-list
// lock, so filters may call back into the graph (seeking, events) from
// inside a state change or from their streaming threads.
#pragma once

#include <dshow/dshow.h>
#include <win32/chandle.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace dshow {

class CFilterGraph final : public CUnknown,
                           public IGraphBuilder,
                           public IMediaControl,
                           public IMediaEventEx,
                           public IMediaEventSink,
                           public CMediaTimeSeeking,
                           public IMediaFilter {
 public:
  CFilterGraph(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFilterGraph() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFilterGraph
  STDMETHODIMP AddFilter(IBaseFilter* pFilter, LPCWSTR pName) override;
  STDMETHODIMP RemoveFilter(IBaseFilter* pFilter) override;
  STDMETHODIMP EnumFilters(IEnumFilters** ppEnum) override;
  STDMETHODIMP FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) override;
  STDMETHODIMP ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP Reconnect(IPin* ppin) override;
  STDMETHODIMP Disconnect(IPin* ppin) override;
  STDMETHODIMP SetDefaultSyncSource() override;
  // IGraphBuilder
  STDMETHODIMP Connect(IPin* ppinOut, IPin* ppinIn) override;
  STDMETHODIMP Render(IPin* ppinOut) override;
  STDMETHODIMP RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) override;
  STDMETHODIMP AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) override;
  STDMETHODIMP SetLogFile(DWORD_PTR hFile) override { return S_OK; }
  STDMETHODIMP Abort() override { return S_OK; }
  STDMETHODIMP ShouldOperationContinue() override { return S_OK; }

  // IMediaControl (Stop and Pause also serve IMediaFilter)
  STDMETHODIMP Run() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP GetState(LONG msTimeout, OAFilterState* pfs) override;
  STDMETHODIMP StopWhenReady() override { return Stop(); }

  // IMediaFilter
  STDMETHODIMP GetClassID(CLSID* pClassID) override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;
  STDMETHODIMP GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) override;
  // NULL: no clock; the filters run as fast as they can.
  STDMETHODIMP SetSyncSource(IReferenceClock* pClock) override;
  STDMETHODIMP GetSyncSource(IReferenceClock** pClock) override;

  // IMediaEvent / IMediaEventEx
  STDMETHODIMP GetEventHandle(OAEVENT* hEvent) override;
  STDMETHODIMP GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) override;
  STDMETHODIMP WaitForCompletion(LONG msTimeout, LONG* pEvCode) override;
  STDMETHODIMP CancelDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP RestoreDefaultHandling(LONG lEvCode) override;
  STDMETHODIMP FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) override;
  STDMETHODIMP SetNotifyFlags(LONG lNoNotifyFlags) override;
  STDMETHODIMP GetNotifyFlags(LONG* lplNoNotifyFlags) override;

  // IMediaEventSink
  STDMETHODIMP Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) override;

  // IMediaSeeking: passed to the sinks (filters with connected inputs and no
  // connected outputs), which pass it upstream.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP SetTimeFormat(const GUID* pFormat) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;

 private:
  struct Entry {
    CComPtr<IBaseFilter> filter;
    std::u16string name;
  };
  struct Event {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // Filters, in the order they were added (a copy; references held).
  std::vector<CComPtr<IBaseFilter>> Filters() const;
  bool Contains(IBaseFilter* filter) const;
  // The filters in the order state changes reach them: downstream first.
  std::vector<CComPtr<IBaseFilter>> DownstreamFirst() const;
  std::vector<CComPtr<IMediaSeeking>> SinkSeekers() const;
  std::u16string UniqueName(const std::u16string& wanted, bool* renamed) const;

  [[nodiscard]] HRESULT PauseLocked();
  [[nodiscard]] HRESULT StopLocked();
  void StartCompletionCount();

  // Intelligent connect: connects out so that it reaches target (or, with no
  // target, a renderer). Filters it added and could not use are removed again.
  [[nodiscard]] HRESULT ConnectOutput(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain);
  [[nodiscard]] HRESULT ConnectThroughExisting(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain);
  [[nodiscard]] HRESULT ConnectThroughRegistered(IPin* out, IPin* target, int depth, std::vector<CLSID>& chain);
  [[nodiscard]] HRESULT LoadSource(LPCWSTR file, LPCWSTR name, IBaseFilter** ppFilter);
  void DisconnectBothSides(IPin* pin);

  void QueueEvent(LONG code, LONG_PTR param1, LONG_PTR param2);

  // Held by every call that changes the graph or its state; recursive.
  CCritSec m_graphLock;
  // Guards m_filters only; never held while a filter is called.
  mutable std::recursive_mutex m_listLock;
  std::vector<Entry> m_filters;
  std::atomic<FILTER_STATE> m_state{State_Stopped};
  IReferenceClock* m_clock = nullptr;

  // Events.
  mutable std::mutex m_eventMutex;
  std::condition_variable m_eventArrived;
  std::deque<Event> m_events;
  CHandle m_eventHandle;
  LONG m_notifyFlags = 0;
  bool m_completeDefault = true;
  std::set<IBaseFilter*> m_pendingRenderers;  // identities only
  bool m_countingCompletion = false;
  HRESULT m_completeStatus = S_OK;
};

}  // namespace dshow
