/*
 * Turns a movie file into a DirectShow source with up to one video and one audio pin, which
 * deliver compressed packets. Load probes and opens the file, creates the shared PacketReader and
 * adds the pins; Pause or a seek then restarts the reader at the start position for the connected
 * pins. Each pin's worker thread pulls its own stream's packets from that reader and attaches them
 * to samples without copying. Start and stop positions belong to the filter, so a seek through
 * either pin moves both. m_cStateLock guards loading and state changes, m_positionMutex just the
 * two positions.
 */
#include "file_splitter.h"

#include <com/classtable.h>
#include <com/taskmem.h>
#include <dshow/events.h>
#include <dshow/filter_registry.h>
#include <dshow/guids.h>
#include <dshow/source_filters.h>
#include <win32/unicode.h>

#include <climits>
#include <cstring>

#include "decoders/ff_common.h"
#include "content_probe.h"
#include "packet_allocator.h"
#include "stream_format.h"

namespace dshow {

namespace {

// Stands in for the stop position when the file's duration is unknown.
constexpr REFERENCE_TIME kOpenEnd = LLONG_MAX;
constexpr LONG kPacketSamples = 16;
constexpr DWORD kSeekingCaps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                               AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// The copy includes the terminating zero. The caller owns it and frees it with CoTaskMemFree.
HRESULT CopyToTaskMemory(const std::u16string& text, LPOLESTR* out) {
  const size_t bytes = (text.size() + 1) * sizeof(char16_t);
  auto* copy = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
  if (!copy) return E_OUTOFMEMORY;
  std::memcpy(copy, text.c_str(), bytes);
  *out = copy;
  return S_OK;
}

}  // namespace

// --- CSplitterOutputPin ---------------------------------------------------------

CSplitterOutputPin::CSplitterOutputPin(CFileSplitterFilter* filter, HRESULT* phr, LPCWSTR name, int streamIndex,
                                       const CMediaType& type)
    : CSourceStream(u"Splitter output", phr, filter, name),
      m_splitter(filter),
      m_streamIndex(streamIndex),
      m_type(type) {}

STDMETHODIMP CSplitterOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CSourceStream::NonDelegatingQueryInterface(riid, ppv);
}

// Each pin offers exactly one type, the one Load made from the stream's parameters.
HRESULT CSplitterOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(m_type);
}

// The samples hold the packets themselves, so the allocator is always ours.
HRESULT CSplitterOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  // An allocator passed in is given up, since FillBuffer works only with samples from
  // CPacketAllocator.
  if (*ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  ALLOCATOR_PROPERTIES props{};
  HRESULT hr = InitAllocator(ppAlloc);
  if (SUCCEEDED(hr)) hr = DecideBufferSize(*ppAlloc, &props);
  // TRUE announces the samples as read-only to the receiving pin.
  if (SUCCEEDED(hr)) hr = pPin->NotifyAllocator(*ppAlloc, TRUE);
  // On failure the caller gets a null pointer and no reference to release.
  if (FAILED(hr) && *ppAlloc != nullptr) {
    (*ppAlloc)->Release();
    *ppAlloc = nullptr;
  }
  return hr;
}

HRESULT CSplitterOutputPin::InitAllocator(IMemAllocator** ppAlloc) {
  HRESULT hr = S_OK;
  auto* allocator = new (std::nothrow) CPacketAllocator(nullptr, &hr);
  if (allocator == nullptr) return E_OUTOFMEMORY;
  // A new object has no reference yet; this query adds the first one, which the caller owns.
  return allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(ppAlloc));
}

HRESULT CSplitterOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) {
  // Sixteen samples with a nominal size of one byte: the payload is the attached packet, so only
  // the count matters, as it bounds how many packets can be under way at once.
  ALLOCATOR_PROPERTIES wanted{kPacketSamples, 1, 1, 0};
  ALLOCATOR_PROPERTIES actual{};
  (void)pRequest;
  return pAlloc->SetProperties(&wanted, &actual);
}

// Keeps its own copy of the segment start. Sample times are measured from it, so they stay
// consistent even if the filter's positions change while this thread runs.
HRESULT CSplitterOutputPin::OnThreadStartPlay() {
  REFERENCE_TIME start = 0, stop = 0;
  m_splitter->Positions(&start, &stop);
  m_segmentStart = start;
  m_first = true;
  m_lastStart = 0;
  DeliverNewSegment(start, stop, 1.0);
  return S_OK;
}

HRESULT CSplitterOutputPin::OnThreadDestroy() {
  m_splitter->Reader()->Close(m_streamIndex);
  return S_OK;
}

HRESULT CSplitterOutputPin::Inactive() {
  // Comes before the base call, which waits for the worker thread to end; that thread may be
  // waiting for a packet inside the reader.
  m_splitter->Reader()->Release();
  return CSourceStream::Inactive();
}

HRESULT CSplitterOutputPin::FillBuffer(IMediaSample* pSample) {
  PacketReader* reader = m_splitter->Reader();
  ffsource::Packet packet;
  HRESULT hr = reader->Next(m_streamIndex, &packet);
  // S_FALSE tells the base class that the stream has ended.
  if (hr == ffsource::kEndOfStream) return S_FALSE;
  if (FAILED(hr)) return hr;
  const AVPacket* raw = packet.Raw();
  auto params = reader->File().Parameters(m_streamIndex);
  // Everything needed from the packet is read before Attach, because the move leaves raw unusable.
  const bool key = packet.IsKeyFrame();
  const int64_t pts = raw->pts != AV_NOPTS_VALUE ? raw->pts : raw->dts;
  const int64_t duration = raw->duration;
  // The cast holds only because DecideAllocator insists on our own allocator.
  auto* sample = static_cast<CPacketSample*>(static_cast<CMediaSample*>(pSample));
  hr = sample->Attach(std::move(packet));
  if (FAILED(hr)) return hr;
  if (pts != AV_NOPTS_VALUE && params) {
    // Times are relative to the segment start and may be negative: with a segment at 50,000,000
    // and a key frame at 48,000,000 the sample starts at -2,000,000, so it is preroll. A packet
    // without any time stamp goes out without a time.
    REFERENCE_TIME start = ffsource::ToMediaTime(pts, *params) - m_segmentStart;
    if (duration > 0) {
      REFERENCE_TIME stop = start + av_rescale_q(duration, ffsource::TimeBase(*params), ffsource::kRefTimeBase);
      pSample->SetTime(&start, &stop);
    } else {
      pSample->SetTime(&start, nullptr);
    }
    m_lastStart = start;
  }
  pSample->SetSyncPoint(key);
  // Marks the first sample after each thread start, where the data does not continue what went
  // before.
  pSample->SetDiscontinuity(m_first);
  m_first = false;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetCapabilities(DWORD* pCapabilities) {
  if (!pCapabilities) return E_POINTER;
  *pCapabilities = kSeekingCaps;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetDuration(LONGLONG* pDuration) {
  if (!pDuration) return E_POINTER;
  *pDuration = m_splitter->Duration();
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::GetStopPosition(LONGLONG* pStop) {
  if (!pStop) return E_POINTER;
  REFERENCE_TIME start = 0;
  m_splitter->Positions(&start, pStop);
  return S_OK;
}

// While the thread runs, the position is the filter's start plus the last time-stamped sample's
// offset: a start of 30 s and an offset of 2 s give 32 s. Otherwise it is the start alone.
STDMETHODIMP CSplitterOutputPin::GetCurrentPosition(LONGLONG* pCurrent) {
  if (!pCurrent) return E_POINTER;
  REFERENCE_TIME start = 0, stop = 0;
  m_splitter->Positions(&start, &stop);
  *pCurrent = ThreadRunning() ? start + m_lastStart : start;
  return S_OK;
}

STDMETHODIMP CSplitterOutputPin::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop,
                                              DWORD dwStopFlags) {
  // Worked out here because m_lastStart belongs to the pin; the filter needs the result for
  // relative moves.
  LONGLONG current = 0;
  GetCurrentPosition(&current);
  return m_splitter->SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags, current);
}

// --- CFileSplitterFilter -----------------------------------------------------------

CFileSplitterFilter::CFileSplitterFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CSource(u"Movie file splitter", pUnk, CLSID_MovieFileSplitter, phr) {}

// Deleting a pin also takes it off m_paStreams, which is what ends the loop.
CFileSplitterFilter::~CFileSplitterFilter() {
  // The pins' threads use the reader: they end before it goes.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

STDMETHODIMP CFileSplitterFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), ppv);
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  return CSource::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CFileSplitterFilter::Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) {
  (void)pmt;
  if (pszFileName == nullptr) return E_POINTER;
  CAutoLock lock(&m_cStateLock);
  // A filter loads one file in its lifetime. Until m_reader is set below, a failure leaves the
  // filter unloaded and Load can be called again.
  if (m_reader) return E_UNEXPECTED;
  const std::u16string path(pszFileName);
  MovieContainer container = MovieContainer::Unknown;
  HRESULT hr = ProbeMovieFile(path, &container);
  if (FAILED(hr)) return hr;
  std::unique_ptr<ffsource::Demuxer> demuxer;
  hr = ffsource::Demuxer::Open(path, &demuxer);
  if (FAILED(hr)) return hr;

  // These references stay valid after the demuxer is moved into the reader, since only the pointer
  // changes hands and the Demuxer stays where it is. Just the first stream of each kind gets a
  // pin.
  const auto& videos = demuxer->VideoStreams();
  const auto& audios = demuxer->AudioStreams();
  CMediaType videoType, audioType;
  if (!videos.empty()) {
    hr = MakeStreamType(*demuxer->Parameters(videos.front().streamIndex), &videos.front(), &videoType);
    if (FAILED(hr)) return hr;
  }
  if (!audios.empty()) {
    hr = MakeStreamType(*demuxer->Parameters(audios.front().streamIndex), nullptr, &audioType);
    if (FAILED(hr)) return hr;
  }
  const REFERENCE_TIME duration = demuxer->Duration();
  m_reader = std::make_unique<PacketReader>(std::move(demuxer));
  {
    std::lock_guard<std::mutex> positions(m_positionMutex);
    m_start = 0;
    m_stop = duration > 0 ? duration : kOpenEnd;
  }
  m_path = path;
  hr = S_OK;
  // Each pin adds itself to the filter.
  if (!videos.empty() && !new (std::nothrow)
                             CSplitterOutputPin(this, &hr, u"Video", videos.front().streamIndex, videoType)) {
    return E_OUTOFMEMORY;
  }
  if (!audios.empty() && !new (std::nothrow)
                             CSplitterOutputPin(this, &hr, u"Audio", audios.front().streamIndex, audioType)) {
    return E_OUTOFMEMORY;
  }
  return hr;
}

STDMETHODIMP CFileSplitterFilter::GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) {
  if (ppszFileName == nullptr) return E_POINTER;
  *ppszFileName = nullptr;
  CAutoLock lock(&m_cStateLock);
  if (!m_reader) return E_FAIL;
  const HRESULT hr = CopyToTaskMemory(m_path, ppszFileName);
  if (FAILED(hr)) return hr;
  // The type describes the file as a plain byte stream, with no format block for the caller to
  // free.
  if (pmt) {
    std::memset(pmt, 0, sizeof *pmt);
    pmt->majortype = MEDIATYPE_Stream;
    pmt->formattype = FORMAT_None;
  }
  return S_OK;
}

REFERENCE_TIME CFileSplitterFilter::Duration() const { return m_reader ? m_reader->File().Duration() : 0; }

void CFileSplitterFilter::Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop) {
  std::lock_guard<std::mutex> lock(m_positionMutex);
  *start = m_start;
  *stop = m_stop;
}

// Unconnected pins are passed as -1 so that nobody has to take packets of their streams. The
// caller must have checked m_reader.
HRESULT CFileSplitterFilter::RestartReader(REFERENCE_TIME start) {
  int video = -1, audio = -1;
  for (CSourceStream* stream : m_paStreams) {
    auto* pin = static_cast<CSplitterOutputPin*>(stream);
    if (!pin->IsConnected()) continue;
    if (*pin->CurrentMediaType().Type() == MEDIATYPE_Video) {
      video = pin->StreamIndex();
    } else {
      audio = pin->StreamIndex();
    }
  }
  return m_reader->Restart(start, video, audio);
}

STDMETHODIMP CFileSplitterFilter::Pause() {
  CAutoLock lock(&m_cStateLock);
  // Only the step from stopped positions the reader; pausing a running graph keeps its place. It
  // must happen before the base call, which starts the threads that read from it.
  if (m_State == State_Stopped && m_reader) {
    REFERENCE_TIME start = 0, stop = 0;
    Positions(&start, &stop);
    const HRESULT hr = RestartReader(start);
    if (FAILED(hr)) return hr;
  }
  return CSource::Pause();
}

HRESULT CFileSplitterFilter::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags,
                                          REFERENCE_TIME current) {
  CAutoLock lock(&m_cStateLock);
  if (!m_reader) return E_UNEXPECTED;
  REFERENCE_TIME start = 0, stop = 0;
  Positions(&start, &stop);
  const DWORD startHow = dwCurrentFlags & AM_SEEKING_PositioningBitsMask;
  const DWORD stopHow = dwStopFlags & AM_SEEKING_PositioningBitsMask;
  // A null pointer is an error only where its flags ask for a position to be used.
  if ((startHow != AM_SEEKING_NoPositioning && !pCurrent) || (stopHow != AM_SEEKING_NoPositioning && !pStop)) {
    return E_POINTER;
  }
  switch (startHow) {
    case AM_SEEKING_AbsolutePositioning: start = *pCurrent; break;
    case AM_SEEKING_RelativePositioning: start = current + *pCurrent; break;
    case AM_SEEKING_IncrementalPositioning: return E_INVALIDARG;
    default: break;
  }
  switch (stopHow) {
    case AM_SEEKING_AbsolutePositioning: stop = *pStop; break;
    case AM_SEEKING_RelativePositioning: stop = current + *pStop; break;
    // Counts from the new start, so it must follow the first switch: a start of 10 s and an
    // increment of 5 s stop at 15 s.
    case AM_SEEKING_IncrementalPositioning: stop = start + *pStop; break;
    default: break;
  }
  const REFERENCE_TIME duration = Duration();
  // Clamping comes before the check: in a 60 s file a stop of 90 s becomes 60 s, and a start of 70
  // s is then refused.
  if (duration > 0 && stop > duration) stop = duration;
  if (start < 0 || stop < start) return E_INVALIDARG;
  {
    // Both values change under one lock, so Positions returns a matching pair. Worker threads can
    // read them without m_cStateLock, which is held while those threads are started and stopped.
    std::lock_guard<std::mutex> positions(m_positionMutex);
    m_start = start;
    m_stop = stop;
  }
  if ((dwCurrentFlags & AM_SEEKING_ReturnTime) && pCurrent) *pCurrent = start;
  if ((dwStopFlags & AM_SEEKING_ReturnTime) && pStop) *pStop = stop;
  // A stopped filter picks up the new start in Pause. A change of the stop position alone does not
  // interrupt the stream.
  if (startHow == AM_SEEKING_NoPositioning || m_State == State_Stopped) return S_OK;

  // While streaming: flush what is on its way, and start again at the new position.
  for (CSourceStream* stream : m_paStreams) {
    if (!stream->IsConnected()) continue;
    // The flush comes first because a worker may be blocked delivering a sample downstream;
    // Inactive can then wait for it to end. All pins stop before the shared reader is
    // repositioned.
    stream->DeliverBeginFlush();
    stream->Inactive();
  }
  const HRESULT hr = RestartReader(start);
  for (CSourceStream* stream : m_paStreams) {
    if (!stream->IsConnected()) continue;
    // The flush ends even if the restart failed, or the filters downstream would go on refusing
    // data. The threads then stay stopped and the graph gets EC_ERRORABORT.
    stream->DeliverEndFlush();
    if (SUCCEEDED(hr)) stream->Active();
  }
  if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

// --- Registration -----------------------------------------------------------

namespace {

// The CLSID here must match the one in the filter entry below: this entry says how the object is
// created, the other when it is offered.
const ComClassRegistration s_class(CLSID_MovieFileSplitter, CUnknown::CreateInstance<CFileSplitterFilter>,
                                   u"Movie file splitter");

// The content decides (Load probes it); the extensions only put it first
// for the names movies usually have, and "*" covers renamed files.
const dshow::FilterRegistration s_filter(
    {CLSID_MovieFileSplitter,
     u"Movie file splitter",
     MERIT_NORMAL,
     {{PINDIR_OUTPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_MovieStream}, {MEDIATYPE_Audio, MEDIASUBTYPE_MovieStream}}}},
     {u".avi", u".mpg", u".mpeg", u".m2p", u".vob", u".mod", u".ts", u".m2ts", u".mts", u".tod", u".mp4", u".m4v",
      u".mov", u".qt", u".3gp", u".wmv", u".asf", u"*"}});

}  // namespace

}  // namespace dshow
