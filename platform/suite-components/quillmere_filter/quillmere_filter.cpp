/*
 * Converts picture size and frame rate on a worker thread between the input and output pins.
 * Receive, NewSegment and EndOfStream put items into one short queue, so pictures, segments and
 * the end keep their order; Work takes them out, Process feeds the converter, and DeliverPicture
 * copies each result into a downstream buffer. m_queueMutex guards the queue and the quit, flush,
 * busy and error flags. StartStreaming configures the converter before it starts the worker, and a
 * flush waits for the worker to be idle before configuring again.
 */
#include "quillmere_filter.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace {

constexpr int32_t kMaxRate = 240;  // frames per second

// Used for both directions: it checks input types and also parses the output type in
// CheckTransform. format may be null when only the verdict is wanted.
bool InputFrameFormat(const CMediaType& mt, quillmere::FrameFormat* format) {
  if (*mt.Type() != MEDIATYPE_Video || *mt.FormatType() != FORMAT_VideoInfo) return false;
  // The block must be long enough and present before it is read as a VIDEOINFOHEADER.
  if (mt.FormatLength() < sizeof(VIDEOINFOHEADER) || mt.Format() == nullptr) return false;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  quillmere::FrameFormat f;
  const GUID& sub = *mt.Subtype();
  // Subtype, compression and bit count must all agree, since the layout chosen here decides how
  // many bytes are read per row.
  if (sub == MEDIASUBTYPE_RGB24 && bmi.biCompression == BI_RGB && bmi.biBitCount == 24) {
    f.layout = dshow::VideoLayout::RGB24;
  } else if (sub == MEDIASUBTYPE_RGB32 && bmi.biCompression == BI_RGB && bmi.biBitCount == 32) {
    f.layout = dshow::VideoLayout::RGB32;
  } else if (sub == MEDIASUBTYPE_YUY2 && bmi.biCompression == MAKEFOURCC('Y', 'U', 'Y', '2') && bmi.biBitCount == 16) {
    f.layout = dshow::VideoLayout::YUY2;
  } else if (sub == MEDIASUBTYPE_IYUV && bmi.biCompression == dshow::LayoutCompression(dshow::VideoLayout::IYUV) &&
             bmi.biBitCount == 12 && bmi.biHeight > 0) {
    f.layout = dshow::VideoLayout::IYUV;
  } else {
    return false;
  }
  // INT32_MIN has no positive counterpart, so negating it below would overflow.
  if (bmi.biHeight == INT32_MIN) return false;
  f.width = bmi.biWidth;
  f.height = bmi.biHeight < 0 ? -bmi.biHeight : bmi.biHeight;
  // The sign of the height gives the row order for RGB alone; a negative height on YUY2 is taken
  // as its magnitude.
  f.topDown = !dshow::IsYuvLayout(f.layout) && bmi.biHeight < 0;
  if (!quillmere::IsValidFormat(f)) return false;
  if (format != nullptr) *format = f;
  return true;
}

}  // namespace

CQuillmereFilter::CQuillmereFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter(u"Quillmere", pUnk, CLSID_Quillmere) {
  (void)phr;
}

STDMETHODIMP CQuillmereFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IQuillmereSettings) return GetInterface(static_cast<IQuillmereSettings*>(this), ppv);
  if (riid == IID_IQuillmereFrameRate) return GetInterface(static_cast<IQuillmereFrameRate*>(this), ppv);
  return CTransformFilter::NonDelegatingQueryInterface(riid, ppv);
}

// --- Settings -----------------------------------------------------------------

STDMETHODIMP CQuillmereFilter::SetOutputSize(int32_t width, int32_t height) {
  // The input's layout may not be known yet, so the size is tried as RGB24, which has no even-side
  // rule. OutputFormat checks it again with the real layout.
  quillmere::FrameFormat probe;
  probe.layout = dshow::VideoLayout::RGB24;
  probe.width = width;
  probe.height = height;
  // Zero is refused too, so a size once set cannot be cleared to follow the input again.
  if (!quillmere::IsValidFormat(probe)) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  // The size is part of the connected media type and must not change under it.
  if (m_pOutput != nullptr && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  m_width = width;
  m_height = height;
  return S_OK;
}

STDMETHODIMP CQuillmereFilter::SetOutputPixelAspect(int32_t x, int32_t y) {
  if (x <= 0 || y <= 0) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_pixelX = x;
  m_pixelY = y;
  return S_OK;
}

STDMETHODIMP CQuillmereFilter::SetScaleMode(int32_t mode) {
  CAutoLock lock(&m_csFilter);
  m_scaleMode = mode;  // the picture is always stretched to the box the engine computed
  return S_OK;
}

STDMETHODIMP CQuillmereFilter::SetSourceAspect(int32_t x, int32_t y, int32_t flags) {
  (void)flags;
  // Zero is accepted here, unlike in SetOutputPixelAspect.
  if (x < 0 || y < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_aspectX = x;
  m_aspectY = y;
  return S_OK;
}

STDMETHODIMP CQuillmereFilter::SetFilterQuality(int32_t quality) {
  if (quality < 0 || quality > 3) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  m_quality = quality;
  return S_OK;
}

STDMETHODIMP CQuillmereFilter::SetOutputFrameRate(int32_t numerator, int32_t denominator) {
  if (numerator <= 0 || denominator <= 0) return E_INVALIDARG;
  // The division drops the fraction, so 240/1 is refused while 239999/1000 passes as 239.
  if (numerator / denominator >= kMaxRate) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  // The rate is written into the output type's AvgTimePerFrame, so it is fixed once connected.
  if (m_pOutput != nullptr && m_pOutput->IsConnected()) return VFW_E_ALREADY_CONNECTED;
  m_rateNumerator = numerator;
  m_rateDenominator = denominator;
  return S_OK;
}

// An unknown rate is not an error: the result is 0/0 with S_OK when the input is unconnected or
// its type gives no usable frame time.
STDMETHODIMP CQuillmereFilter::GetInputFrameRate(int32_t* numerator, int32_t* denominator) {
  if (numerator == nullptr || denominator == nullptr) return E_POINTER;
  *numerator = 0;
  *denominator = 0;
  CAutoLock lock(&m_csFilter);
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return S_OK;
  const CMediaType& mt = m_pInput->CurrentMediaType();
  if (mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return S_OK;
  const REFERENCE_TIME frame = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->AvgTimePerFrame;
  // The upper limit keeps the denominator within int32_t.
  if (frame <= 0 || frame > INT32_MAX) return S_OK;
  // A frame time of 400000 reduces to 25/1, while 333333 shares no factor with 10^7 and gives
  // 10000000/333333.
  const int64_t g = std::gcd(int64_t{kUnitsPerSecond}, frame);
  *numerator = static_cast<int32_t>(kUnitsPerSecond / g);
  *denominator = static_cast<int32_t>(frame / g);
  return S_OK;
}

// --- Types --------------------------------------------------------------------

HRESULT CQuillmereFilter::CheckInputType(const CMediaType* mtIn) {
  return InputFrameFormat(*mtIn, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Derives the output from the connected input and the settings: the input's layout, the set size
// or else the input's, and bottom-up rows.
bool CQuillmereFilter::OutputFormat(quillmere::FrameFormat* format) {
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return false;
  quillmere::FrameFormat in;
  if (!InputFrameFormat(m_pInput->CurrentMediaType(), &in)) return false;
  quillmere::FrameFormat out;
  out.layout = in.layout;
  out.width = m_width > 0 ? m_width : in.width;
  out.height = m_height > 0 ? m_height : in.height;
  out.topDown = false;
  // A width of 641 passes SetOutputSize but fails here when the input is YUY2.
  if (!quillmere::IsValidFormat(out)) return false;
  *format = out;
  return true;
}

HRESULT CQuillmereFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  quillmere::FrameFormat out;
  // Checked before the position, so without a connected input every position from 0 up gives
  // E_UNEXPECTED instead of the end of the list.
  if (!OutputFormat(&out)) return E_UNEXPECTED;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& in = m_pInput->CurrentMediaType();
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetSubtype(in.Subtype());
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  pMediaType->SetTemporalCompression(FALSE);
  const size_t bytes = quillmere::FrameBytes(out);
  pMediaType->SetSampleSize(static_cast<ULONG>(bytes));
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (vih == nullptr) return E_OUTOFMEMORY;
  const BITMAPINFOHEADER& inBmi = reinterpret_cast<const VIDEOINFOHEADER*>(in.Format())->bmiHeader;
  vih->rcSource = {0, 0, out.width, out.height};
  vih->rcTarget = {0, 0, out.width, out.height};
  // Whole units only: 30/1 gives 333333. The converter works from the exact fraction, so this
  // rounding does not reach the sample times.
  vih->AvgTimePerFrame = kUnitsPerSecond * m_rateDenominator / m_rateNumerator;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = out.width;
  // The positive height marks RGB rows as bottom-up, matching topDown = false in OutputFormat.
  vih->bmiHeader.biHeight = out.height;
  vih->bmiHeader.biPlanes = 1;
  // Depth and compression are copied from the input so that InputFrameFormat recognises this type
  // when CheckTransform parses it.
  vih->bmiHeader.biBitCount = inBmi.biBitCount;
  vih->bmiHeader.biCompression = inBmi.biCompression;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(bytes);
  return S_OK;
}

HRESULT CQuillmereFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  quillmere::FrameFormat in, out, wanted;
  if (!InputFrameFormat(*mtIn, &in) || !InputFrameFormat(*mtOut, &out)) return VFW_E_TYPE_NOT_ACCEPTED;
  // Only the type we offer: our size, the input's layout, bottom-up rows.
  CAutoLock lock(&m_csFilter);
  wanted.width = m_width > 0 ? m_width : in.width;
  wanted.height = m_height > 0 ? m_height : in.height;
  if (out.layout != in.layout || out.width != wanted.width || out.height != wanted.height || out.topDown) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CQuillmereFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  quillmere::FrameFormat out;
  if (!OutputFormat(&out)) return E_UNEXPECTED;
  const size_t bytes = quillmere::FrameBytes(out);
  // Buffer sizes are LONG, so a larger frame would not survive the casts below.
  if (bytes > 0x7FFFFFFF) return E_OUTOFMEMORY;
  // Requests already larger than ours are kept.
  pprop->cBuffers = std::max<LONG>(pprop->cBuffers, 3);
  pprop->cbBuffer = std::max<LONG>(pprop->cbBuffer, static_cast<LONG>(bytes));
  pprop->cbAlign = std::max<LONG>(pprop->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant something other than what was asked, so the actual values decide.
  return actual.cbBuffer >= static_cast<LONG>(bytes) && actual.cBuffers >= 1 ? S_OK : E_FAIL;
}

// --- Streaming ----------------------------------------------------------------

HRESULT CQuillmereFilter::Configure() {
  quillmere::FrameFormat in, out;
  if (!InputFrameFormat(m_pInput->CurrentMediaType(), &in) || !OutputFormat(&out)) return VFW_E_NOT_CONNECTED;
  const HRESULT hr =
      m_converter.Configure(in, out, static_cast<uint32_t>(m_rateNumerator), static_cast<uint32_t>(m_rateDenominator));
  if (FAILED(hr)) return hr;
  // The converter's own Configure starts a segment of unknown length, so the known one is applied
  // again. After a flush this keeps the length until a new segment arrives.
  m_converter.BeginSegment(m_segmentLength);
  // -1 means no picture has come yet, so one without a time starts at 0.
  m_lastStart = -1;
  m_firstOutput = true;
  return S_OK;
}

HRESULT CQuillmereFilter::StartStreaming() {
  CAutoLock lock(&m_csReceive);
  m_segmentLength = 0;
  const HRESULT hr = Configure();
  if (FAILED(hr)) return hr;
  {
    // Reset before the thread starts: an m_quit left from the last stop would make Work return at
    // once.
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_quit = false;
    m_flushing = false;
    m_streamError = S_OK;
    m_deliverFailed = false;
  }
  // std::thread throws when no thread can be started; the caller gets an HRESULT instead.
  try {
    m_worker = std::thread([this] { Work(); });
  } catch (...) {
    return E_OUTOFMEMORY;
  }
  m_running = true;
  return S_OK;
}

HRESULT CQuillmereFilter::StopStreaming() {
  m_running = false;
  {
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_quit = true;
    // Wakes the worker as well as an Enqueue call waiting for room.
    m_queueChanged.notify_all();
  }
  // Joined without the mutex, which Work must take again to see m_quit. The check allows a stop
  // with no worker running.
  if (m_worker.joinable()) m_worker.join();
  std::lock_guard<std::mutex> queue(m_queueMutex);
  // Work leaves on m_quit even with items queued, so their sample references are released here.
  DropQueue();
  return S_OK;
}

// Call with m_queueMutex held. It gives back the reference Enqueue took on each sample and wakes
// callers waiting for room.
void CQuillmereFilter::DropQueue() {
  for (Item& item : m_queue) {
    if (item.sample != nullptr) item.sample->Release();
  }
  m_queue.clear();
  m_queueChanged.notify_all();
}

// Blocks while the queue is full, which holds the upstream thread to the worker's pace. A stream
// error is returned before anything else, then a stop, then S_FALSE for a flush.
HRESULT CQuillmereFilter::Enqueue(Item item) {
  // Two pictures ahead keep both threads busy; more would hold the
  // decoder's buffers for nothing.
  constexpr size_t kDepth = 2;
  std::unique_lock<std::mutex> queue(m_queueMutex);
  m_queueChanged.wait(queue, [&] { return m_queue.size() < kDepth || m_quit || m_flushing || FAILED(m_streamError); });
  if (FAILED(m_streamError)) return m_streamError;
  if (m_quit) return VFW_E_WRONG_STATE;
  if (m_flushing) return S_FALSE;
  if (item.sample != nullptr) item.sample->AddRef();
  m_queue.push_back(item);
  m_queueChanged.notify_all();
  return S_OK;
}

void CQuillmereFilter::Work() {
  std::unique_lock<std::mutex> queue(m_queueMutex);
  for (;;) {
    m_queueChanged.wait(queue, [&] { return !m_queue.empty() || m_quit; });
    if (m_quit) return;
    Item item = m_queue.front();
    m_queue.pop_front();
    // Set under the same lock as the removal, so EndFlush cannot take an empty queue for an idle
    // worker while an item is still in hand.
    m_busy = true;
    m_queueChanged.notify_all();
    // After an error or during a flush, items are taken out and released without being converted.
    const bool drop = m_flushing || FAILED(m_streamError);
    // Process runs unlocked because it can take long and because it and DeliverPicture lock this
    // non-recursive mutex themselves.
    queue.unlock();
    if (!drop) Process(item);
    if (item.sample != nullptr) item.sample->Release();
    queue.lock();
    m_busy = false;
    m_queueChanged.notify_all();
  }
}

void CQuillmereFilter::Process(Item& item) {
  HRESULT hr = S_OK;
  const auto deliver = [this](REFERENCE_TIME s, REFERENCE_TIME e, const BYTE* picture, size_t size) {
    return DeliverPicture(s, e, picture, size);
  };
  if (item.kind == Item::Segment) {
    // An open-ended segment leaves the length unknown: the last frame shows once.
    const bool known = item.stop > item.start && item.stop < (INT64_MAX / 4);
    // From 0 to 20000000 is 2 s, which is 60 output frames at 30 fps.
    m_segmentLength = known ? item.stop - item.start : 0;
    m_converter.BeginSegment(m_segmentLength);
    m_lastStart = -1;
    hr = m_pOutput->DeliverNewSegment(item.start, item.stop, item.rate);
    return;
  }
  if (item.kind == Item::End) {
    // The last picture fills the grid to the segment's end.
    hr = m_converter.EndOfStream(deliver);
    // The end goes downstream only after the filling frames were delivered.
    if (SUCCEEDED(hr)) {
      m_pOutput->DeliverEndOfStream();
      return;
    }
  } else {
    BYTE* data = nullptr;
    hr = item.sample->GetPointer(&data);
    const LONG length = item.sample->GetActualDataLength();
    REFERENCE_TIME start = 0, stop = 0;
    // Only the start is used. At 30/1 a picture without a time that follows one at 0 gets 333333.
    if (FAILED(item.sample->GetTime(&start, &stop))) {
      // No time: the slot after the previous frame.
      start = m_lastStart < 0 ? 0 : m_lastStart + kUnitsPerSecond * m_rateDenominator / m_rateNumerator;
    }
    m_lastStart = start;
    // A negative length becomes 0, which the converter refuses as too small for a picture.
    if (SUCCEEDED(hr)) hr = m_converter.Receive(data, length < 0 ? 0 : static_cast<size_t>(length), start, deliver);
    if (SUCCEEDED(hr)) return;
  }
  std::lock_guard<std::mutex> queue(m_queueMutex);
  // Failures during a flush or stop are expected and not recorded, and the first error is kept
  // over later ones.
  if (m_flushing || m_quit || FAILED(m_streamError)) return;
  m_streamError = hr;
  // Downstream reports its own failures; ours go to the graph.
  if (!m_deliverFailed) NotifyEvent(EC_ERRORABORT, hr, 0);
  // An Enqueue waiting for room wakes up and returns the error upstream.
  m_queueChanged.notify_all();
}

HRESULT CQuillmereFilter::DeliverPicture(REFERENCE_TIME start, REFERENCE_TIME stop, const BYTE* picture, size_t size) {
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, &start, &stop, 0);
  if (SUCCEEDED(hr)) {
    BYTE* buffer = nullptr;
    hr = out->GetPointer(&buffer);
    if (SUCCEEDED(hr) && static_cast<size_t>(out->GetSize()) < size) hr = VFW_E_BUFFER_OVERFLOW;
    if (SUCCEEDED(hr)) {
      // Copied because the converter keeps its picture, to repeat it or to scale the next one into
      // it.
      std::memcpy(buffer, picture, size);
      out->SetActualDataLength(static_cast<LONG>(size));
      out->SetTime(&start, &stop);
      out->SetSyncPoint(TRUE);
      out->SetPreroll(FALSE);
      out->SetDiscontinuity(m_firstOutput ? TRUE : FALSE);
      m_firstOutput = false;
      hr = m_pOutput->Deliver(out);
      if (hr != S_OK) {
        std::lock_guard<std::mutex> queue(m_queueMutex);
        m_deliverFailed = true;
        // S_FALSE is a success code, so without this change the converter would go on delivering
        // the rest of the run.
        if (hr == S_FALSE) hr = VFW_E_SAMPLE_REJECTED;  // downstream wants no more
      }
    }
    out->Release();
  } else {
    std::lock_guard<std::mutex> queue(m_queueMutex);
    m_deliverFailed = true;  // stopping: the allocator went away
  }
  return hr;
}

// Returns as soon as the sample is queued, so a conversion error reaches upstream through a later
// call.
HRESULT CQuillmereFilter::Receive(IMediaSample* pSample) {
  Item item;
  item.kind = Item::Picture;
  item.sample = pSample;
  return Enqueue(item);
}

HRESULT CQuillmereFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // Without a worker nothing would take the item from the queue, so the base class handles the
  // call directly.
  if (!m_running) return CTransformFilter::NewSegment(tStart, tStop, dRate);
  Item item;
  item.kind = Item::Segment;
  item.start = tStart;
  item.stop = tStop;
  item.rate = dRate;
  const HRESULT hr = Enqueue(item);
  // S_FALSE, meaning the item was dropped by a flush, is reported as success.
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CQuillmereFilter::EndOfStream() {
  if (!m_running) return CTransformFilter::EndOfStream();
  Item item;
  item.kind = Item::End;
  const HRESULT hr = Enqueue(item);
  return FAILED(hr) ? hr : S_OK;
}

HRESULT CQuillmereFilter::BeginFlush() {
  {
    std::lock_guard<std::mutex> queue(m_queueMutex);
    // Set before the queue is emptied, so a caller woken by DropQueue sees the flush and does not
    // queue its item. The mutex is released before the base class passes the flush on, as the
    // worker may need it to get out of a delivery.
    m_flushing = true;
    DropQueue();
  }
  return CTransformFilter::BeginFlush();
}

HRESULT CQuillmereFilter::EndFlush() {
  {
    std::unique_lock<std::mutex> queue(m_queueMutex);
    // The worker may still be inside the converter that Configure sets up again below. m_flushing
    // stays set during the wait, so nothing new is queued.
    m_queueChanged.wait(queue, [&] { return !m_busy || m_quit; });
    m_flushing = false;
    m_streamError = S_OK;
    m_deliverFailed = false;
  }
  {
    CAutoLock lock(&m_csReceive);
    // A converter that cannot be set up again fails the stream, as a failed
    // picture does, rather than taking pictures it cannot convert.
    const HRESULT hr = m_pInput->IsConnected() && m_pOutput->IsConnected() ? Configure() : S_OK;
    if (FAILED(hr)) {
      std::lock_guard<std::mutex> queue(m_queueMutex);
      m_streamError = hr;
      NotifyEvent(EC_ERRORABORT, hr, 0);
    }
  }
  // Passed on last, when the queue state and the converter are ready for new data.
  return CTransformFilter::EndFlush();
}
