// The filter, pin, allocator and sample interfaces.
#pragma once

#include <com/unknown.h>
#include <dshow/errors.h>
#include <dshow/mediatype.h>

// Declares how filters, pins, allocators and samples talk to one another while media flows. A
// filter exposes pins; an output pin connects to an input pin with an agreed media type, and the
// two then settle on an allocator through IMemInputPin. While streaming, the upstream side takes a
// sample from the allocator, fills it and hands it to Receive; the last Release returns it to the
// pool. End of stream, flushes and segments travel the same way through IPin. State changes come
// from the graph through IMediaFilter.
struct IFilterGraph;
struct IEnumPins;
struct IEnumMediaTypes;
struct IPin;
struct IBaseFilter;

// The limit includes the terminating zero, so 127 characters fit. A longer name must be cut before
// it is copied into PIN_INFO.
constexpr int MAX_PIN_NAME = 128;
constexpr int MAX_FILTER_NAME = 128;

typedef enum _PinDirection { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 } PIN_DIRECTION;
typedef enum _FilterState { State_Stopped = 0, State_Paused = 1, State_Running = 2 } FILTER_STATE;

typedef struct _PinInfo {
  // Whoever calls QueryPinInfo must release this pointer, even if just the name was wanted;
  // otherwise the filter is kept alive.
  IBaseFilter* pFilter;  // AddRef'd
  PIN_DIRECTION dir;
  WCHAR achName[MAX_PIN_NAME];
} PIN_INFO;

typedef struct _FilterInfo {
  WCHAR achName[MAX_FILTER_NAME];
  IFilterGraph* pGraph;  // AddRef'd, NULL outside a graph
} FILTER_INFO;

// Passed both as a request and as the actual result. cbPrefix is extra room in front of the
// cbBuffer bytes, not part of them.
typedef struct _AllocatorProperties {
  LONG cBuffers;
  LONG cbBuffer;
  LONG cbAlign;
  LONG cbPrefix;
} ALLOCATOR_PROPERTIES;

// IMemAllocator::GetBuffer flags.
constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
// Flags combine: a request that must not block and is not for a sync point passes 2 | 4 = 6.
constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
constexpr DWORD AM_GBF_NOWAIT = 4;

// --- Persistence base -------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IPersist, 0x0000010C, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46);
struct IPersist : IUnknown {
  STDMETHOD(GetClassID)(CLSID* pClassID) = 0;

 protected:
  ~IPersist() = default;
};
RAVELIN_COM_INTERFACE(IPersist, IUnknown, IID_IPersist);

// --- Clock (the graph runs without one; declared for SetSyncSource) ---------

typedef LONG_PTR HEVENT;
typedef LONG_PTR HSEMAPHORE;

RAVELIN_DEFINE_GUID(IID_IReferenceClock, 0x56A86897, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IReferenceClock : IUnknown {
  STDMETHOD(GetTime)(REFERENCE_TIME* pTime) = 0;
  // One notification, due at baseTime + streamTime. The cookie identifies the request to Unadvise.
  STDMETHOD(AdviseTime)
  (REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent, DWORD_PTR* pdwAdviseCookie) = 0;
  // Repeats until Unadvise, so it takes a semaphore, which counts the periods that passed while
  // the waiter was busy; an event would merge them.
  STDMETHOD(AdvisePeriodic)
  (REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore, DWORD_PTR* pdwAdviseCookie) = 0;
  STDMETHOD(Unadvise)(DWORD_PTR dwAdviseCookie) = 0;

 protected:
  ~IReferenceClock() = default;
};
RAVELIN_COM_INTERFACE(IReferenceClock, IUnknown, IID_IReferenceClock);

// --- Filters ----------------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IMediaFilter, 0x56A86899, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaFilter : IPersist {
  STDMETHOD(Stop)() = 0;
  STDMETHOD(Pause)() = 0;
  // tStart is the clock time at which stream time is zero. With tStart 50000000, a sample stamped
  // 5000000 is due at 55000000 on the clock.
  STDMETHOD(Run)(REFERENCE_TIME tStart) = 0;
  // A state change can still be under way when Pause returns, for instance in a renderer waiting
  // for its first sample. The time-out bounds the wait for it.
  STDMETHOD(GetState)(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
  // NULL is a valid argument and means running without a clock.
  STDMETHOD(SetSyncSource)(IReferenceClock* pClock) = 0;
  STDMETHOD(GetSyncSource)(IReferenceClock** pClock) = 0;

 protected:
  ~IMediaFilter() = default;
};
RAVELIN_COM_INTERFACE(IMediaFilter, IPersist, IID_IMediaFilter);

RAVELIN_DEFINE_GUID(IID_IBaseFilter, 0x56A86895, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IBaseFilter : IMediaFilter {
  STDMETHOD(EnumPins)(IEnumPins** ppEnum) = 0;
  STDMETHOD(FindPin)(LPCWSTR Id, IPin** ppPin) = 0;
  STDMETHOD(QueryFilterInfo)(FILTER_INFO* pInfo) = 0;
  // The filter stores pGraph without AddRef: the graph already holds the filter, and a reference
  // back would form a cycle that keeps both alive. A NULL pGraph tells the filter that it has
  // left, so it must drop the stored pointer.
  STDMETHOD(JoinFilterGraph)(IFilterGraph* pGraph, LPCWSTR pName) = 0;
  STDMETHOD(QueryVendorInfo)(LPWSTR* pVendorInfo) = 0;

 protected:
  ~IBaseFilter() = default;
};
RAVELIN_COM_INTERFACE(IBaseFilter, IMediaFilter, IID_IBaseFilter);

// GetMiscFlags bits.
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_RENDERER = 0x1;
constexpr ULONG AM_FILTER_MISC_FLAGS_IS_SOURCE = 0x2;

RAVELIN_DEFINE_GUID(IID_IAMFilterMiscFlags, 0x2DD74950, 0xA890, 0x11D1, 0xAB, 0xE8, 0x00, 0xA0, 0xC9, 0x05, 0xF3, 0x75);
struct IAMFilterMiscFlags : IUnknown {
  STDMETHOD_(ULONG, GetMiscFlags)() = 0;

 protected:
  ~IAMFilterMiscFlags() = default;
};
RAVELIN_COM_INTERFACE(IAMFilterMiscFlags, IUnknown, IID_IAMFilterMiscFlags);

// --- Pins -------------------------------------------------------------------

RAVELIN_DEFINE_GUID(IID_IPin, 0x56A86891, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IPin : IUnknown {
  // Called on the pin that starts the connection, normally the output. That pin offers types to
  // the other through ReceiveConnection, which applications should not call themselves. pmt may be
  // NULL or partly filled in.
  STDMETHOD(Connect)(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(ReceiveConnection)(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
  // Affects this pin alone; the peer needs its own call.
  STDMETHOD(Disconnect)() = 0;
  STDMETHOD(ConnectedTo)(IPin** pPin) = 0;
  STDMETHOD(ConnectionMediaType)(AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(QueryPinInfo)(PIN_INFO* pInfo) = 0;
  STDMETHOD(QueryDirection)(PIN_DIRECTION* pPinDir) = 0;
  STDMETHOD(QueryId)(LPWSTR* Id) = 0;
  // S_FALSE means the type is refused. It is a success code, so compare with S_OK instead of using
  // SUCCEEDED().
  STDMETHOD(QueryAccept)(const AM_MEDIA_TYPE* pmt) = 0;
  STDMETHOD(EnumMediaTypes)(IEnumMediaTypes** ppEnum) = 0;
  STDMETHOD(QueryInternalConnections)(IPin** apPin, ULONG* nPin) = 0;
  STDMETHOD(EndOfStream)() = 0;
  // Begin and end come in pairs. BeginFlush makes the pin refuse data and frees blocked threads,
  // from outside the streaming thread; EndFlush lets data in again. Without the second call the
  // pin keeps rejecting samples.
  STDMETHOD(BeginFlush)() = 0;
  STDMETHOD(EndFlush)() = 0;
  STDMETHOD(NewSegment)(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;

 protected:
  ~IPin() = default;
};
RAVELIN_COM_INTERFACE(IPin, IUnknown, IID_IPin);

RAVELIN_DEFINE_GUID(IID_IEnumPins, 0x56A86892, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IEnumPins : IUnknown {
  // S_FALSE means fewer pins than asked for: with 2 left and cPins 3, *pcFetched is 2. The caller
  // releases the pins it got.
  STDMETHOD(Next)(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cPins) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumPins** ppEnum) = 0;

 protected:
  ~IEnumPins() = default;
};
RAVELIN_COM_INTERFACE(IEnumPins, IUnknown, IID_IEnumPins);

RAVELIN_DEFINE_GUID(IID_IEnumMediaTypes, 0x89C31040, 0x846B, 0x11CE, 0x97, 0xD3, 0x00, 0xAA, 0x00, 0x55, 0x59, 0x5A);
struct IEnumMediaTypes : IUnknown {
  // Each type is task memory for DeleteMediaType.
  STDMETHOD(Next)(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cMediaTypes) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumMediaTypes** ppEnum) = 0;

 protected:
  ~IEnumMediaTypes() = default;
};
RAVELIN_COM_INTERFACE(IEnumMediaTypes, IUnknown, IID_IEnumMediaTypes);

RAVELIN_DEFINE_GUID(IID_IEnumFilters, 0x56A86893, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IEnumFilters : IUnknown {
  STDMETHOD(Next)(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
  STDMETHOD(Skip)(ULONG cFilters) = 0;
  STDMETHOD(Reset)() = 0;
  STDMETHOD(Clone)(IEnumFilters** ppEnum) = 0;

 protected:
  ~IEnumFilters() = default;
};
RAVELIN_COM_INTERFACE(IEnumFilters, IUnknown, IID_IEnumFilters);

// --- Samples and allocators -------------------------------------------------

struct IMemAllocator;

RAVELIN_DEFINE_GUID(IID_IMediaSample, 0x56A8689A, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMediaSample : IUnknown {
  STDMETHOD(GetPointer)(BYTE** ppBuffer) = 0;
  // The capacity of the buffer, while GetActualDataLength gives the valid bytes: a 4096-byte
  // buffer may carry 1000. Both return a plain LONG, not an HRESULT.
  STDMETHOD_(LONG, GetSize)() = 0;
  // VFW_S_NO_STOP_TIME with *pTimeEnd = start + 1 when only the start is set;
  // VFW_E_SAMPLE_TIME_NOT_SET when no time is set.
  STDMETHOD(GetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // NULL start clears both times; NULL end sets the start alone.
  STDMETHOD(SetTime)(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
  // The answer is S_OK or S_FALSE, both success codes, so compare with S_OK. IsPreroll and
  // IsDiscontinuity work the same way.
  STDMETHOD(IsSyncPoint)() = 0;
  STDMETHOD(SetSyncPoint)(BOOL bIsSyncPoint) = 0;
  STDMETHOD(IsPreroll)() = 0;
  STDMETHOD(SetPreroll)(BOOL bIsPreroll) = 0;
  STDMETHOD_(LONG, GetActualDataLength)() = 0;
  STDMETHOD(SetActualDataLength)(LONG length) = 0;
  // S_FALSE and *ppMediaType NULL when the type did not change.
  STDMETHOD(GetMediaType)(AM_MEDIA_TYPE** ppMediaType) = 0;
  STDMETHOD(SetMediaType)(AM_MEDIA_TYPE* pMediaType) = 0;
  STDMETHOD(IsDiscontinuity)() = 0;
  STDMETHOD(SetDiscontinuity)(BOOL bDiscontinuity) = 0;
  // Media times are stream positions such as frame numbers, independent of the presentation times
  // of GetTime.
  STDMETHOD(GetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
  STDMETHOD(SetMediaTime)(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;

 protected:
  ~IMediaSample() = default;
};
RAVELIN_COM_INTERFACE(IMediaSample, IUnknown, IID_IMediaSample);

RAVELIN_DEFINE_GUID(IID_IMemAllocator, 0x56A8689C, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemAllocator : IUnknown {
  // pActual may differ from pRequest, so size later work by pActual. Settle this before Commit,
  // since the buffers are allocated from these values.
  STDMETHOD(SetProperties)(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
  STDMETHOD(GetProperties)(ALLOCATOR_PROPERTIES* pProps) = 0;
  STDMETHOD(Commit)() = 0;
  // Wakes every GetBuffer waiter (VFW_E_NOT_COMMITTED); memory goes once all samples are back.
  STDMETHOD(Decommit)() = 0;
  // Blocks while the buffers are all in use, unless AM_GBF_NOWAIT is set. The sample comes back
  // with a reference.
  STDMETHOD(GetBuffer)
  (IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime, DWORD dwFlags) = 0;
  // For the sample's own final Release; users of a sample call Release instead.
  STDMETHOD(ReleaseBuffer)(IMediaSample* pBuffer) = 0;

 protected:
  ~IMemAllocator() = default;
};
RAVELIN_COM_INTERFACE(IMemAllocator, IUnknown, IID_IMemAllocator);

RAVELIN_DEFINE_GUID(IID_IMemInputPin, 0x56A8689D, 0x0AD4, 0x11CE, 0xB0, 0x3A, 0x00, 0x20, 0xAF, 0x0B, 0xA7, 0x70);
struct IMemInputPin : IUnknown {
  STDMETHOD(GetAllocator)(IMemAllocator** ppAllocator) = 0;
  // Tells the input pin which allocator was chosen. With bReadOnly TRUE it must not change the
  // samples in place, because others may still read them.
  STDMETHOD(NotifyAllocator)(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
  STDMETHOD(GetAllocatorRequirements)(ALLOCATOR_PROPERTIES* pProps) = 0;
  // A receiver that keeps the sample after returning must AddRef it. S_FALSE asks the sender to
  // stop, though it counts as success.
  STDMETHOD(Receive)(IMediaSample* pSample) = 0;
  // *nSamplesProcessed tells how many were taken before a failure or a stop.
  STDMETHOD(ReceiveMultiple)(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
  STDMETHOD(ReceiveCanBlock)() = 0;

 protected:
  ~IMemInputPin() = default;
};
RAVELIN_COM_INTERFACE(IMemInputPin, IUnknown, IID_IMemInputPin);
