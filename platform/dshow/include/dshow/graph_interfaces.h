// The graph manager's interfaces (building, control, events, seeking) and
// the file source and sink interfaces of filters.
#pragma once

#include <dshow/interfaces.h>

// Declares the contracts between an application, the graph manager and the filters in the graph.
// The application adds filters and connects pins through the builder, or has RenderFile do both,
// then changes the graph's state through IMediaControl. Filters report through IMediaEventSink,
// and the application takes the reports off a queue through IMediaEvent. IMediaSeeking positions
// are numbers in the current time format, so the format must be settled before they are read or
// set. The file interfaces give a source or sink its path, normally before its pins are connected.
RAVELIN_DEFINE_GUID(IID_IFilterGraph, 0x56A8689F, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IFilterGraph : IUnknown {
  // The graph keeps its own reference and informs the filter through IBaseFilter::JoinFilterGraph,
  // so the caller may release its pointer after success.
  STDMETHOD(AddFilter)(IBaseFilter* pFilter, LPCWSTR pName) = 0;
  STDMETHOD(RemoveFilter)(IBaseFilter* pFilter) = 0;
  STDMETHOD(EnumFilters)(IEnumFilters** ppEnum) = 0;
  // *ppFilter comes with a reference that the caller must release.
  STDMETHOD(FindFilterByName)(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
  // Joins exactly these two pins and puts nothing between them. A NULL pmt leaves the pins to
  // agree on a type.
  STDMETHOD(ConnectDirect)(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(Reconnect)(IPin* ppin) = 0;
  // Breaks one side of a connection. Call it for both pins, or the peer still believes it is
  // connected.
  STDMETHOD(Disconnect)(IPin* ppin) = 0;
  STDMETHOD(SetDefaultSyncSource)() = 0;

 protected:
  ~IFilterGraph() = default;
};
RAVELIN_COM_INTERFACE(IFilterGraph, IUnknown, IID_IFilterGraph);

RAVELIN_DEFINE_GUID(IID_IGraphBuilder, 0x56A868A9, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IGraphBuilder : IFilterGraph {
  // Unlike ConnectDirect, this may add registered filters between the pins when they do not agree
  // directly, so the graph can hold more filters afterwards.
  STDMETHOD(Connect)(IPin* ppinOut, IPin* ppinIn) = 0;
  STDMETHOD(Render)(IPin* ppinOut) = 0;
  STDMETHOD(RenderFile)(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
  STDMETHOD(AddSourceFilter)(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
  STDMETHOD(SetLogFile)(DWORD_PTR hFile) = 0;
  // Meant for another thread while Connect, Render or RenderFile is still at work. The building
  // code sees the request through ShouldOperationContinue, which answers S_FALSE once an abort was
  // asked for; that is a success code, so SUCCEEDED() misses it.
  STDMETHOD(Abort)() = 0;
  STDMETHOD(ShouldOperationContinue)() = 0;

 protected:
  ~IGraphBuilder() = default;
};
RAVELIN_COM_INTERFACE(IGraphBuilder, IFilterGraph, IID_IGraphBuilder);

typedef LONG OAFilterState;  // a FILTER_STATE value
// As wide as a pointer, so a handle survives the cast on 64-bit platforms.
typedef LONG_PTR OAEVENT;

RAVELIN_DEFINE_GUID(IID_IMediaControl, 0x56A868B1, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaControl : IUnknown {
  STDMETHOD(Run)() = 0;
  STDMETHOD(Pause)() = 0;
  STDMETHOD(Stop)() = 0;
  // Run and Pause may return before the filters have finished the change; GetState waits up to
  // msTimeout milliseconds for it.
  STDMETHOD(GetState)(LONG msTimeout, OAFilterState* pfs) = 0;
  // Goes through the paused state first, so that data queued in the graph gets through (a new
  // still frame after a seek, for example) before the stop.
  STDMETHOD(StopWhenReady)() = 0;

 protected:
  ~IMediaControl() = default;
};
RAVELIN_COM_INTERFACE(IMediaControl, IUnknown, IID_IMediaControl);

RAVELIN_DEFINE_GUID(IID_IMediaEvent, 0x56A868B6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEvent : IUnknown {
  // A manual-reset event handle, signalled while events are queued. Owned by the graph.
  STDMETHOD(GetEventHandle)(OAEVENT* hEvent) = 0;
  // Waits up to msTimeout ms (INFINITE: -1); E_ABORT when no event came.
  STDMETHOD(GetEvent)(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
  // Waits for EC_COMPLETE, EC_ERRORABORT or EC_USERABORT (taken off the queue);
  // E_ABORT on time-out, and VFW_E_WRONG_STATE when the graph is stopped.
  STDMETHOD(WaitForCompletion)(LONG msTimeout, LONG* pEvCode) = 0;
  // For some codes the graph acts itself instead of passing the event on. Cancelling lets the raw
  // event reach the application: EC_COMPLETE then arrives per renderer, not once for the whole
  // graph.
  STDMETHOD(CancelDefaultHandling)(LONG lEvCode) = 0;
  STDMETHOD(RestoreDefaultHandling)(LONG lEvCode) = 0;
  // Call it after GetEvent with the same code and parameters, once they are no longer used. A
  // parameter may own memory or a reference, which would otherwise leak.
  STDMETHOD(FreeEventParams)(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;

 protected:
  ~IMediaEvent() = default;
};
RAVELIN_COM_INTERFACE(IMediaEvent, IUnknown, IID_IMediaEvent);

RAVELIN_DEFINE_GUID(IID_IMediaEventEx, 0x56A868C0, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEventEx : IMediaEvent {
  STDMETHOD(SetNotifyFlags)(LONG lNoNotifyFlags) = 0;
  STDMETHOD(GetNotifyFlags)(LONG* lplNoNotifyFlags) = 0;

 protected:
  ~IMediaEventEx() = default;
};
RAVELIN_COM_INTERFACE(IMediaEventEx, IMediaEvent, IID_IMediaEventEx);

RAVELIN_DEFINE_GUID(IID_IMediaEventSink, 0x56A868A2, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaEventSink : IUnknown {
  // Safe from any thread, streaming threads included.
  STDMETHOD(Notify)(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;

 protected:
  ~IMediaEventSink() = default;
};
RAVELIN_COM_INTERFACE(IMediaEventSink, IUnknown, IID_IMediaEventSink);

// IMediaSeeking capabilities.
constexpr DWORD AM_SEEKING_CanSeekAbsolute = 0x1;
// Capability bits combine: absolute seeking plus a known duration is 0x1 | 0x20 = 0x21. They share
// a prefix and some values with the SetPositions flags below, so the compiler will not notice a
// mix-up: 0x10 is CanGetStopPos here and Segment there.
constexpr DWORD AM_SEEKING_CanSeekForwards = 0x2;
constexpr DWORD AM_SEEKING_CanSeekBackwards = 0x4;
constexpr DWORD AM_SEEKING_CanGetCurrentPos = 0x8;
constexpr DWORD AM_SEEKING_CanGetStopPos = 0x10;
constexpr DWORD AM_SEEKING_CanGetDuration = 0x20;
constexpr DWORD AM_SEEKING_CanPlayBackwards = 0x40;
constexpr DWORD AM_SEEKING_CanDoSegments = 0x80;
constexpr DWORD AM_SEEKING_Source = 0x100;

// IMediaSeeking::SetPositions flags.
constexpr DWORD AM_SEEKING_NoPositioning = 0x0;
constexpr DWORD AM_SEEKING_AbsolutePositioning = 0x1;
constexpr DWORD AM_SEEKING_RelativePositioning = 0x2;
constexpr DWORD AM_SEEKING_IncrementalPositioning = 0x3;
// The low two bits are one field, not two flags: 0x3 means incremental, not absolute plus
// relative. Mask before comparing: 0x5 & 0x3 = 0x1 is absolute, with SeekToKeyFrame (0x4) on top.
constexpr DWORD AM_SEEKING_PositioningBitsMask = 0x3;
constexpr DWORD AM_SEEKING_SeekToKeyFrame = 0x4;
constexpr DWORD AM_SEEKING_ReturnTime = 0x8;
constexpr DWORD AM_SEEKING_Segment = 0x10;
constexpr DWORD AM_SEEKING_NoFlush = 0x20;

RAVELIN_DEFINE_GUID(IID_IMediaSeeking, 0x36B73880, 0xC2C8, 0x11CF, 0x8B, 0x46, 0x00, 0x80, 0x5F, 0x6C, 0xEF, 0x60);
struct IMediaSeeking : IUnknown {
  STDMETHOD(GetCapabilities)(DWORD* pCapabilities) = 0;
  // In and out: pass the wanted bits, get back those that are present. S_FALSE means just some of
  // them are.
  STDMETHOD(CheckCapabilities)(DWORD* pCapabilities) = 0;
  STDMETHOD(IsFormatSupported)(const GUID* pFormat) = 0;
  STDMETHOD(QueryPreferredFormat)(GUID* pFormat) = 0;
  STDMETHOD(GetTimeFormat)(GUID* pFormat) = 0;
  STDMETHOD(IsUsingTimeFormat)(const GUID* pFormat) = 0;
  STDMETHOD(SetTimeFormat)(const GUID* pFormat) = 0;
  STDMETHOD(GetDuration)(LONGLONG* pDuration) = 0;
  STDMETHOD(GetStopPosition)(LONGLONG* pStop) = 0;
  STDMETHOD(GetCurrentPosition)(LONGLONG* pCurrent) = 0;
  STDMETHOD(ConvertTimeFormat)
  (LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source, const GUID* pSourceFormat) = 0;
  // Each position has its own flags. An incremental stop counts from the new start: start 30000000
  // with an incremental stop of 20000000 ends at 50000000. The pointers are not const because
  // AM_SEEKING_ReturnTime writes the resulting times back.
  STDMETHOD(SetPositions)(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
  STDMETHOD(GetPositions)(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
  STDMETHOD(GetAvailable)(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
  STDMETHOD(SetRate)(double dRate) = 0;
  STDMETHOD(GetRate)(double* pdRate) = 0;
  STDMETHOD(GetPreroll)(LONGLONG* pllPreroll) = 0;

 protected:
  ~IMediaSeeking() = default;
};
RAVELIN_COM_INTERFACE(IMediaSeeking, IUnknown, IID_IMediaSeeking);

RAVELIN_DEFINE_GUID(IID_IFileSourceFilter, 0x56A868A6, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IFileSourceFilter : IUnknown {
  STDMETHOD(Load)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // *ppszFileName is task memory; pmt (may be NULL) receives a copy of the type.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSourceFilter() = default;
};
RAVELIN_COM_INTERFACE(IFileSourceFilter, IUnknown, IID_IFileSourceFilter);

RAVELIN_DEFINE_GUID(IID_IFileSinkFilter, 0xA2104830, 0x7C70, 0x11CF, 0x8B, 0xCE, 0x00, 0xAA, 0x00, 0xA3, 0xF1, 0xA6);
struct IFileSinkFilter : IUnknown {
  STDMETHOD(SetFileName)(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) = 0;
  // As with the source filter, the caller frees the returned name with CoTaskMemFree.
  STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) = 0;

 protected:
  ~IFileSinkFilter() = default;
};
RAVELIN_COM_INTERFACE(IFileSinkFilter, IUnknown, IID_IFileSinkFilter);
