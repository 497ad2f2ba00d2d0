/*
 * Compresses raw video frames to Motion JPEG in a DirectShow transform filter, with a pool of
 * threads doing the encoding. Receive queues each frame in the pool and its times in m_pending,
 * then DeliverReady pairs finished JPEGs with the oldest times and sends them downstream. That
 * pairing depends on the pool returning frames in the order they were submitted, so RestartPool
 * and StopStreaming clear the pool and the queue together. The same input check serves connection,
 * buffer sizing and start, and the quality set through the output pin is read when the pool
 * starts.
 */
#include "mjpeg_encoder.h"

#include <com/classtable.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

namespace dshow {

namespace {

const ComClassRegistration s_mjpegEncoder(CLSID_MJPGEnc, CUnknown::CreateInstance<CMjpegEncoderFilter>,
                                          u"MJPG Encoder");

constexpr DWORD kMjpegFourcc = MAKEFOURCC('M', 'J', 'P', 'G');
// Frames in the pool before Receive waits for the oldest to come back.
constexpr size_t kQueuedPerThread = 2;

// The encoder's frame format for an input type, checked by a real encoder.
[[nodiscard]] HRESULT InputFormat(const CMediaType& mt, MjpegFrameFormat* format, size_t* frameBytes, size_t* maxJpeg) {
  if (*mt.Type() != MEDIATYPE_Video || *mt.FormatType() != FORMAT_VideoInfo) return VFW_E_TYPE_NOT_ACCEPTED;
  if (mt.FormatLength() < sizeof(VIDEOINFOHEADER) || mt.Format() == nullptr) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER& bmi = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format())->bmiHeader;
  const GUID& sub = *mt.Subtype();
  // The subtype and the bitmap header must name the same format; RGB24 with a 32-bit header is
  // refused.
  const bool matches =
      (sub == MEDIASUBTYPE_RGB24 && bmi.biCompression == BI_RGB && bmi.biBitCount == 24) ||
      (sub == MEDIASUBTYPE_RGB32 && bmi.biCompression == BI_RGB && bmi.biBitCount == 32) ||
      (sub == MEDIASUBTYPE_YUY2 && bmi.biCompression == MAKEFOURCC('Y', 'U', 'Y', '2') && bmi.biBitCount == 16) ||
      (sub == MEDIASUBTYPE_IYUV && bmi.biCompression == MAKEFOURCC('I', 'Y', 'U', 'V') && bmi.biBitCount == 12);
  if (!matches) return VFW_E_TYPE_NOT_ACCEPTED;
  MjpegFrameFormat f;
  if (FAILED(MjpegFrameFormatFromBitmap(bmi, &f))) return VFW_E_TYPE_NOT_ACCEPTED;
  // Trying the format on an encoder refuses at connection what would otherwise fail at start, and
  // yields the frame size and the largest JPEG.
  MjpegFrameEncoder probe;
  if (FAILED(probe.SetFormat(f))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (format != nullptr) *format = f;
  if (frameBytes != nullptr) *frameBytes = probe.FrameBytes();
  if (maxJpeg != nullptr) *maxJpeg = probe.MaxJpegBytes();
  return S_OK;
}

// Copies a text into a caller's buffer of *bytes bytes (NUL included, cut to
// fit) and reports the bytes used; the size alone when there is no buffer.
void CopyInfoText(const WCHAR* text, LPWSTR buffer, int* bytes) {
  if (bytes == nullptr) return;
  size_t length = 0;
  while (text[length] != 0) ++length;
  const size_t needed = (length + 1) * sizeof(WCHAR);
  if (buffer == nullptr) {
    *bytes = static_cast<int>(needed);
    return;
  }
  // No room for even the NUL; going on would make the count below wrap, as 0 / 2 - 1 is a huge
  // number in size_t.
  if (*bytes < static_cast<int>(sizeof(WCHAR))) {
    *bytes = 0;
    return;
  }
  // With 6 bytes for a 4-character text, 6 / 2 - 1 = 2 characters are copied, then the NUL, and 6
  // is reported.
  const size_t fits = std::min(length, static_cast<size_t>(*bytes) / sizeof(WCHAR) - 1);
  std::memcpy(buffer, text, fits * sizeof(WCHAR));
  buffer[fits] = 0;
  *bytes = static_cast<int>((fits + 1) * sizeof(WCHAR));
}

}  // namespace

// --- Output pin ---------------------------------------------------------------

CMjpegEncoderOutputPin::CMjpegEncoderOutputPin(CMjpegEncoderFilter* pFilter, HRESULT* phr)
    : CTransformOutputPin(u"MJPG Encoder output", pFilter, phr, u"Output"), m_pEncoder(pFilter) {}

STDMETHODIMP CMjpegEncoderOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IAMVideoCompression) return GetInterface(static_cast<IAMVideoCompression*>(this), ppv);
  return CTransformOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CMjpegEncoderOutputPin::put_Quality(double Quality) { return m_pEncoder->SetQuality(Quality); }

STDMETHODIMP CMjpegEncoderOutputPin::get_Quality(double* pQuality) {
  if (pQuality == nullptr) return E_POINTER;
  *pQuality = m_pEncoder->Quality();
  return S_OK;
}

STDMETHODIMP CMjpegEncoderOutputPin::GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription,
                                             int* pcbDescription, LONG* pDefaultKeyFrameRate,
                                             LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                                             LONG* pCapabilities) {
  // Each argument is optional and a null one is skipped; a null text with a length pointer asks
  // for the needed size.
  const MjpegEncoderInfo& info = GetMjpegEncoderInfo();
  CopyInfoText(info.version, pszVersion, pcbVersion);
  CopyInfoText(info.description, pszDescription, pcbDescription);
  if (pDefaultKeyFrameRate != nullptr) *pDefaultKeyFrameRate = info.defaultKeyFrameRate;
  if (pDefaultPFramesPerKey != nullptr) *pDefaultPFramesPerKey = info.defaultPFramesPerKey;
  if (pDefaultQuality != nullptr) *pDefaultQuality = info.defaultQuality;
  if (pCapabilities != nullptr) *pCapabilities = info.capabilities;
  return S_OK;
}

// Every frame is a key frame and there is no data-rate control: nothing else to set.
STDMETHODIMP CMjpegEncoderOutputPin::put_KeyFrameRate(LONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::get_KeyFrameRate(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::put_PFramesPerKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::get_PFramesPerKeyFrame(LONG*) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::put_WindowSize(ULONGLONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::get_WindowSize(ULONGLONG*) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::OverrideKeyFrame(LONG) { return E_NOTIMPL; }
STDMETHODIMP CMjpegEncoderOutputPin::OverrideFrameSize(LONG, LONG) { return E_NOTIMPL; }

// --- Filter -------------------------------------------------------------------

CMjpegEncoderFilter::CMjpegEncoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CTransformFilter(u"MJPG Encoder", pUnk, CLSID_MJPGEnc), m_quality(GetMjpegEncoderInfo().defaultQuality) {
  (void)phr;
  // hardware_concurrency may return 0 when the count is unknown, so at least one thread is used;
  // 16 is the upper limit.
  m_threads = std::clamp(std::thread::hardware_concurrency(), 1u, 16u);
}

CMjpegEncoderFilter::~CMjpegEncoderFilter() { m_pool.Stop(); }

CBasePin* CMjpegEncoderFilter::GetPin(int n) {
  {
    CAutoLock lock(&m_csFilter);
    // The pin is made on first request, before the base class looks for it, so that the base finds
    // this one and does not create its plain output pin. The lock keeps two callers from each
    // making one.
    if (m_pOutput == nullptr) {
      HRESULT hr = S_OK;
      m_pOutput = new (std::nothrow) CMjpegEncoderOutputPin(this, &hr);
    }
  }
  return CTransformFilter::GetPin(n);
}

HRESULT CMjpegEncoderFilter::SetQuality(double quality) {
  // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
  if (!(quality >= 0.0 && quality <= 1.0)) return E_INVALIDARG;
  // RestartPool reads this, so a change while running takes effect at the next start or flush.
  m_quality = quality;
  return S_OK;
}

HRESULT CMjpegEncoderFilter::CheckInputType(const CMediaType* mtIn) {
  return InputFormat(*mtIn, nullptr, nullptr, nullptr);
}

HRESULT CMjpegEncoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (FAILED(InputFormat(*mtIn, nullptr, nullptr, nullptr))) return VFW_E_TYPE_NOT_ACCEPTED;
  if (*mtOut->Type() != MEDIATYPE_Video || *mtOut->Subtype() != MEDIASUBTYPE_MJPG ||
      *mtOut->FormatType() != FORMAT_VideoInfo || mtOut->FormatLength() < sizeof(VIDEOINFOHEADER)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  const BITMAPINFOHEADER& in = reinterpret_cast<const VIDEOINFOHEADER*>(mtIn->Format())->bmiHeader;
  const BITMAPINFOHEADER& out = reinterpret_cast<const VIDEOINFOHEADER*>(mtOut->Format())->bmiHeader;
  // Heights are compared without their sign: a top-down input of -480 rows matches an output of
  // 480.
  if (out.biCompression != kMjpegFourcc || out.biWidth != in.biWidth ||
      std::abs(out.biHeight) != std::abs(in.biHeight)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CMjpegEncoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  const CMediaType& in = m_pInput->CurrentMediaType();
  size_t maxJpeg = 0;
  if (FAILED(InputFormat(in, nullptr, nullptr, &maxJpeg))) return E_UNEXPECTED;
  const auto* vihIn = reinterpret_cast<const VIDEOINFOHEADER*>(in.Format());
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Video);
  pMediaType->SetSubtype(&MEDIASUBTYPE_MJPG);
  pMediaType->SetFormatType(&FORMAT_VideoInfo);
  pMediaType->SetTemporalCompression(FALSE);
  pMediaType->SetVariableSize();
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  if (vih == nullptr) return E_OUTOFMEMORY;
  *vih = *vihIn;
  // The copied bit rate is the raw input's and does not hold for the JPEG output.
  vih->dwBitRate = 0;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biHeight = std::abs(vihIn->bmiHeader.biHeight);
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biCompression = kMjpegFourcc;
  vih->bmiHeader.biSizeImage = static_cast<DWORD>(std::min<size_t>(maxJpeg, 0xFFFFFFFFu));
  vih->bmiHeader.biClrUsed = 0;
  vih->bmiHeader.biClrImportant = 0;
  return S_OK;
}

HRESULT CMjpegEncoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  size_t maxJpeg = 0;
  if (FAILED(InputFormat(m_pInput->CurrentMediaType(), nullptr, nullptr, &maxJpeg))) return E_UNEXPECTED;
  if (maxJpeg > 0x7FFFFFFF) return E_OUTOFMEMORY;
  pprop->cBuffers = std::max<LONG>(pprop->cBuffers, 4);
  pprop->cbBuffer = std::max<LONG>(pprop->cbBuffer, static_cast<LONG>(maxJpeg));
  pprop->cbAlign = std::max<LONG>(pprop->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
  if (FAILED(hr)) return hr;
  // SetProperties can succeed with other values than asked for; a buffer below the largest JPEG
  // could make DeliverFrame fail in mid-stream.
  if (actual.cBuffers < 1 || actual.cbBuffer < static_cast<LONG>(maxJpeg)) return E_FAIL;
  return S_OK;
}

HRESULT CMjpegEncoderFilter::RestartPool() {
  // Both must go: times left in m_pending without their frames would shift onto the new pool's
  // output.
  m_pool.Stop();
  m_pending.clear();
  return m_pool.Start(m_format, m_quality, m_threads);
}

HRESULT CMjpegEncoderFilter::StartStreaming() {
  CAutoLock lock(&m_csReceive);
  const HRESULT hr = InputFormat(m_pInput->CurrentMediaType(), &m_format, &m_frameBytes, &m_maxJpegBytes);
  if (FAILED(hr)) return hr;
  m_streaming = SUCCEEDED(RestartPool());
  return m_streaming ? S_OK : E_FAIL;
}

HRESULT CMjpegEncoderFilter::StopStreaming() {
  CAutoLock lock(&m_csReceive);
  m_pool.Stop();
  m_pending.clear();
  m_streaming = false;
  return S_OK;
}

HRESULT CMjpegEncoderFilter::Receive(IMediaSample* pSample) {
  if (!m_streaming) return VFW_E_WRONG_STATE;
  BYTE* data = nullptr;
  HRESULT hr = pSample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = pSample->GetActualDataLength();
  // More data than a frame is accepted, and only the first m_frameBytes are encoded.
  if (length < 0 || static_cast<size_t>(length) < m_frameBytes) {
    NotifyEvent(EC_ERRORABORT, E_INVALIDARG, 0);
    return E_INVALIDARG;  // a short frame: the upstream type is not what it sends
  }
  FrameTimes times;
  times.timeResult = pSample->GetTime(&times.start, &times.stop);
  times.preroll = pSample->IsPreroll() == S_OK;
  times.discontinuity = pSample->IsDiscontinuity() == S_OK;
  // Queued before Submit and taken back if it fails, so m_pending holds one entry for each frame
  // in the pool.
  m_pending.push_back(times);
  hr = m_pool.Submit(data, m_frameBytes);
  if (FAILED(hr)) {
    m_pending.pop_back();
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  // First sends whatever is finished without waiting, then waits for the oldest while too many are
  // in flight. With 4 threads the limit is 8, so a ninth frame waits for one to leave.
  hr = DeliverReady(false);
  while (SUCCEEDED(hr) && m_pool.InFlight() > kQueuedPerThread * m_threads) hr = DeliverReady(true);
  return hr;
}

// With wait, blocks for one frame and delivers it; without, delivers finished frames until none is
// ready.
HRESULT CMjpegEncoderFilter::DeliverReady(bool wait) {
  for (;;) {
    HRESULT hr = wait ? m_pool.Next(&m_jpeg) : m_pool.TryNext(&m_jpeg);
    if (hr == S_FALSE) return S_OK;
    // The times are removed even for a frame that failed to encode, so the later ones stay in
    // step.
    const FrameTimes times = m_pending.front();
    m_pending.pop_front();
    if (FAILED(hr)) {
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    hr = DeliverFrame(times, m_jpeg);
    if (FAILED(hr) || wait) return hr;
  }
}

HRESULT CMjpegEncoderFilter::DeliverFrame(const FrameTimes& times, const std::vector<BYTE>& jpeg) {
  IMediaSample* out = nullptr;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* buffer = nullptr;
  hr = out->GetPointer(&buffer);
  if (SUCCEEDED(hr) && jpeg.size() > static_cast<size_t>(out->GetSize())) hr = VFW_E_BUFFER_OVERFLOW;
  if (SUCCEEDED(hr)) {
    std::memcpy(buffer, jpeg.data(), jpeg.size());
    out->SetActualDataLength(static_cast<LONG>(jpeg.size()));
    REFERENCE_TIME start = times.start, stop = times.stop;
    // The result of the input's GetTime is carried over: start and stop, a start alone, or no time
    // at all.
    if (times.timeResult == S_OK) {
      out->SetTime(&start, &stop);
    } else if (times.timeResult == VFW_S_NO_STOP_TIME) {
      out->SetTime(&start, nullptr);
    } else {
      out->SetTime(nullptr, nullptr);
    }
    // Every JPEG decodes on its own, so each is a sync point.
    out->SetSyncPoint(TRUE);
    out->SetPreroll(times.preroll ? TRUE : FALSE);
    out->SetDiscontinuity(times.discontinuity ? TRUE : FALSE);
    hr = m_pOutput->Deliver(out);
  } else {
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  out->Release();
  return hr;
}

HRESULT CMjpegEncoderFilter::EndOfStream() {
  {
    // The lock ends with this block, so it is not held while the base class passes the end of
    // stream on.
    CAutoLock lock(&m_csReceive);
    // Frames still in the pool go out before the end.
    while (m_streaming && m_pool.InFlight() > 0) {
      // A failure ends the draining, yet the end of stream is still passed on below.
      if (FAILED(DeliverReady(true))) break;
    }
  }
  return CTransformFilter::EndOfStream();
}

HRESULT CMjpegEncoderFilter::EndFlush() {
  {
    // Frames encoded before the flush are dropped.
    CAutoLock lock(&m_csReceive);
    // A pool that fails to restart clears m_streaming, and Receive then answers VFW_E_WRONG_STATE.
    if (m_streaming) m_streaming = SUCCEEDED(RestartPool());
  }
  return CTransformFilter::EndFlush();
}

}  // namespace dshow
