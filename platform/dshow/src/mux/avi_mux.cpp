/*
 * Joins MJPEG video and PCM audio inputs into one AVI file, whose bytes go to the downstream pin
 * at explicit offsets instead of as media samples. Pause creates the byte sink and the writer and
 * fixes the list of inputs for the run; the first sample or end of stream on an input then
 * declares the streams and begins the file. When every input of the run has ended, the file is
 * finished and end of stream goes downstream. The filter lock guards pins and settings and
 * m_muxMutex guards the run; code that needs both takes the filter lock first.
 */
#include "avi_mux.h"

#include <com/classtable.h>
#include <dshow/base/enums.h>
#include <win32/unicode.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace dshow {

namespace {

const ComClassRegistration s_aviMux(CLSID_AviDest, CUnknown::CreateInstance<CAviMuxFilter>, u"Avi Muxer");

constexpr DWORD kMjpegFourcc = MAKEFOURCC('M', 'J', 'P', 'G');

// The subtype and the header's biCompression must both say MJPG, and the format length is checked
// before the cast. A negative height passes, since BeginFile takes its magnitude; zero does not.
bool IsMjpegVideo(const CMediaType& mt) {
  if (*mt.Type() != MEDIATYPE_Video || *mt.Subtype() != MEDIASUBTYPE_MJPG) return false;
  if (*mt.FormatType() != FORMAT_VideoInfo || mt.FormatLength() < sizeof(VIDEOINFOHEADER)) return false;
  const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
  return vih->bmiHeader.biCompression == kMjpegFourcc && vih->bmiHeader.biWidth > 0 && vih->bmiHeader.biHeight != 0;
}

// PCM as a WAVEFORMATEX, or the short PCMWAVEFORMAT some sources give.
bool PcmAudio(const CMediaType& mt, WAVEFORMATEX* wave) {
  if (*mt.Type() != MEDIATYPE_Audio || *mt.Subtype() != MEDIASUBTYPE_PCM) return false;
  if (*mt.FormatType() != FORMAT_WaveFormatEx || mt.FormatLength() < 16) return false;
  WAVEFORMATEX w{};
  // A 16-byte format leaves cbSize at the zero set above, and a longer one is cut at the size of
  // WAVEFORMATEX. Extra bytes are not carried along, hence cbSize is cleared afterwards.
  std::memcpy(&w, mt.Format(), std::min<size_t>(mt.FormatLength(), sizeof(w)));
  w.cbSize = 0;
  if (w.wFormatTag != WAVE_FORMAT_PCM || w.nChannels == 0 || w.nBlockAlign == 0 || w.nSamplesPerSec == 0) return false;
  if (wave != nullptr) *wave = w;
  return true;
}

// Positions 6 and 7 are the two zeros of the template: n = 7 gives "Input 07" and n = 12 gives
// "Input 12". From 100 on the names would repeat, which kMaxInputs prevents.
std::u16string InputPinName(size_t n) {
  std::u16string name = u"Input 00";
  name[6] = static_cast<char16_t>(u'0' + (n / 10) % 10);
  name[7] = static_cast<char16_t>(u'0' + n % 10);
  return name;
}

constexpr size_t kMaxInputs = 99;  // AVI stream numbers have two digits

}  // namespace

// Hands the writer's bytes to the file writer's pin, and remembers whether a
// failure came from there (the file writer reports those itself).
class CAviMuxFilter::PinSink final : public AviByteSink {
 public:
  explicit PinSink(IPositionedWrite* target) : m_target(target) {}

  // WriteAt takes its length as a ULONG, so larger blocks go out in pieces of at most 1 GiB: 2.5
  // GiB becomes 1, 1 and 0.5 GiB, with the offset moving along. A failure stops at once and leaves
  // the earlier pieces written. A missing target does not set m_failed, so Fail still reports that
  // case.
  HRESULT Write(ULONGLONG offset, const void* data, size_t size) override {
    if (m_target == nullptr) return VFW_E_NOT_CONNECTED;
    const auto* bytes = static_cast<const BYTE*>(data);
    while (size > 0) {
      const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
      const HRESULT hr = m_target->WriteAt(offset, bytes, chunk);
      if (FAILED(hr)) {
        m_failed = true;
        return hr;
      }
      offset += chunk;
      bytes += chunk;
      size -= chunk;
    }
    return S_OK;
  }
  bool Failed() const { return m_failed; }

 private:
  CComPtr<IPositionedWrite> m_target;
  bool m_failed = false;
};

// --- Input pins ---------------------------------------------------------------

CAviMuxInputPin::CAviMuxInputPin(CAviMuxFilter* pFilter, HRESULT* phr, LPCWSTR pName)
    : CBaseInputPin(u"Avi Muxer input", pFilter, &pFilter->m_csFilter, phr, pName), m_pMux(pFilter) {}

// BeginFile repeats these two tests to choose the kind of stream, so a type accepted here also
// needs a branch there.
HRESULT CAviMuxInputPin::CheckMediaType(const CMediaType* pmt) {
  return IsMjpegVideo(*pmt) || PcmAudio(*pmt, nullptr) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviMuxInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = CBaseInputPin::CompleteConnect(pReceivePin);
  // Only a connection the base class has accepted gets an order number and may cause a new free
  // input to be added.
  if (SUCCEEDED(hr)) m_pMux->InputConnected(this);
  return hr;
}

HRESULT CAviMuxInputPin::BreakConnect() {
  // ConnectedInputs skips unconnected pins, so this zero takes no part in its sort. A pin
  // connected again gets a new number and moves behind the others.
  m_connectOrder = 0;
  return CBaseInputPin::BreakConnect();
}

STDMETHODIMP CAviMuxInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE, as given while flushing, is handed back too, so such a sample never reaches the
  // writer.
  if (hr != S_OK) return hr;
  return m_pMux->ReceiveFrom(this, pSample);
}

STDMETHODIMP CAviMuxInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  // BeginFile reads the segment's start time under this mutex, possibly on another input's
  // streaming thread.
  std::lock_guard<std::mutex> mux(m_pMux->m_muxMutex);
  return CBaseInputPin::NewSegment(tStart, tStop, dRate);
}

STDMETHODIMP CAviMuxInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // During a flush the end of stream is dropped and reported as success; the input does not count
  // as ended.
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  return m_pMux->EndOfStreamFrom(this);
}

// --- Output pin ---------------------------------------------------------------

CAviMuxOutputPin::CAviMuxOutputPin(CAviMuxFilter* pFilter, HRESULT* phr)
    : CBaseOutputPin(u"Avi Muxer output", pFilter, &pFilter->m_csFilter, phr, u"AVI Out"), m_pMux(pFilter) {}

CAviMuxOutputPin::~CAviMuxOutputPin() {
  // Covers a target taken in CheckConnect and not given back by BreakConnect, which clears the
  // pointer after its own release.
  if (m_pTarget != nullptr) m_pTarget->Release();
}

STDMETHODIMP CAviMuxOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return m_pMux->QueryInterface(riid, ppv);
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CAviMuxOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (*pmt->Type() != MEDIATYPE_Stream) return VFW_E_TYPE_NOT_ACCEPTED;
  // GUID_NULL stands for a subtype left open by the peer.
  return *pmt->Subtype() == MEDIASUBTYPE_Avi || *pmt->Subtype() == GUID_NULL ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CAviMuxOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&MEDIATYPE_Stream);
  pMediaType->SetSubtype(&MEDIASUBTYPE_Avi);
  pMediaType->SetFormatType(&FORMAT_None);
  pMediaType->SetVariableSize();
  return S_OK;
}

HRESULT CAviMuxOutputPin::CheckConnect(IPin* pPin) {
  HRESULT hr = CBaseOutputPin::CheckConnect(pPin);
  if (FAILED(hr)) return hr;
  // The file is written at offsets: the peer must take positioned writes.
  IPositionedWrite* target = nullptr;
  hr = pPin->QueryInterface(IID_IPositionedWrite, reinterpret_cast<void**>(&target));
  if (FAILED(hr) || target == nullptr) {
    // The base class has already taken the peer's transport interface in its own CheckConnect;
    // this gives it back before refusing.
    CBaseOutputPin::BreakConnect();
    return VFW_E_NO_TRANSPORT;
  }
  // The reference from QueryInterface is kept until BreakConnect or the destructor. One left from
  // an earlier attempt is released first.
  if (m_pTarget != nullptr) m_pTarget->Release();
  m_pTarget = target;
  return S_OK;
}

HRESULT CAviMuxOutputPin::CompleteConnect(IPin* pReceivePin) { return CBaseOutputPin::CompleteConnect(pReceivePin); }

HRESULT CAviMuxOutputPin::BreakConnect() {
  if (m_pTarget != nullptr) {
    m_pTarget->Release();
    m_pTarget = nullptr;
  }
  return CBaseOutputPin::BreakConnect();
}

HRESULT CAviMuxOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  // No samples travel this way; the allocator exists for the protocol only.
  pProp->cBuffers = std::max<LONG>(pProp->cBuffers, 1);
  // Larger requests of the peer stay as they are; a request of all zeros becomes one buffer of 16
  // bytes with alignment 1.
  pProp->cbBuffer = std::max<LONG>(pProp->cbBuffer, 16);
  pProp->cbAlign = std::max<LONG>(pProp->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(pProp, &actual);
}

// --- Filter -------------------------------------------------------------------

CAviMuxFilter::CAviMuxFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"Avi Muxer", pUnk, &m_csFilter, CLSID_AviDest) {
  // The filter owns its pins through plain pointers and deletes them in its destructor. A failed
  // allocation is reported through phr.
  m_pOutput = new (std::nothrow) CAviMuxOutputPin(this, phr);
  auto* first = new (std::nothrow) CAviMuxInputPin(this, phr, InputPinName(1).c_str());
  if (first != nullptr) m_inputs.push_back(first);
  if ((m_pOutput == nullptr || first == nullptr) && phr != nullptr) *phr = E_OUTOFMEMORY;
}

CAviMuxFilter::~CAviMuxFilter() {
  delete m_pOutput;
  for (CAviMuxInputPin* pin : m_inputs) delete pin;
}

STDMETHODIMP CAviMuxFilter::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  if (riid == IID_IConfigInterleaving) return GetInterface(static_cast<IConfigInterleaving*>(this), ppv);
  if (riid == IID_IConfigAviMux) return GetInterface(static_cast<IConfigAviMux*>(this), ppv);
  if (riid == IID_IPersistMediaPropertyBag) return GetInterface(static_cast<IPersistMediaPropertyBag*>(this), ppv);
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

int CAviMuxFilter::GetPinCount() {
  CAutoLock lock(&m_csFilter);
  return 1 + static_cast<int>(m_inputs.size());
}

CBasePin* CAviMuxFilter::GetPin(int n) {
  CAutoLock lock(&m_csFilter);
  if (n == 0) return m_pOutput;
  // Index 0 is the output, so input n sits at n - 1: with three inputs, 3 gives m_inputs[2] and 4
  // gives null.
  if (n < 0 || static_cast<size_t>(n) > m_inputs.size()) return nullptr;
  return m_inputs[static_cast<size_t>(n - 1)];
}

void CAviMuxFilter::InputConnected(CAviMuxInputPin* pin) {
  CAutoLock lock(&m_csFilter);
  pin->m_connectOrder = m_nextConnectOrder++;
  // Keeps one unconnected input on offer until kMaxInputs is reached. Inputs are not removed on
  // disconnection, so a pin freed earlier serves as the spare and no new one is made. If the new
  // pin cannot be allocated, the connection just made still stands.
  const bool freeLeft =
      std::any_of(m_inputs.begin(), m_inputs.end(), [](CAviMuxInputPin* p) { return !p->IsConnected(); });
  if (freeLeft || m_inputs.size() >= kMaxInputs) return;
  HRESULT hr = S_OK;
  auto* next = new (std::nothrow) CAviMuxInputPin(this, &hr, InputPinName(m_inputs.size() + 1).c_str());
  if (next == nullptr) return;
  try {
    m_inputs.push_back(next);
  } catch (...) {
    delete next;
  }
}

std::vector<CAviMuxInputPin*> CAviMuxFilter::ConnectedInputs() {
  CAutoLock lock(&m_csFilter);
  std::vector<CAviMuxInputPin*> connected;
  for (CAviMuxInputPin* pin : m_inputs) {
    if (pin->IsConnected()) connected.push_back(pin);
  }
  // Streams are numbered by order of connection, not by pin position: if Input 01 is disconnected
  // and connected again after Input 02, Input 02 becomes the first stream.
  std::sort(connected.begin(), connected.end(),
            [](const CAviMuxInputPin* a, const CAviMuxInputPin* b) { return a->m_connectOrder < b->m_connectOrder; });
  return connected;
}

STDMETHODIMP CAviMuxFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  // Only leaving Stopped starts a new file; pausing a running graph keeps the writer and its
  // progress.
  if (m_State == State_Stopped) {
    std::lock_guard<std::mutex> mux(m_muxMutex);
    // The writer holds a reference to the sink, so it has to go first, here and in Stop.
    m_writer.reset();
    m_sink.reset();
    m_begun = false;
    m_finished = false;
    m_failure = S_OK;
    m_segmentStart = 0;
    m_lastPosition = 0;
    for (CAviMuxInputPin* pin : m_inputs) pin->m_bEnded = false;
    // Connections stay as they are until Stop: the run's streams, taken here
    // so that streaming never needs the filter lock.
    m_runInputs = ConnectedInputs();
    // Returning before the base class's Pause leaves the filter in Stopped.
    if (m_pOutput->Target() == nullptr) return VFW_E_NOT_CONNECTED;
    AviWriterSettings settings;
    // Every mode but INTERLEAVE_FULL is written without interleaving, although get_Mode still
    // returns the mode that was set.
    settings.interleaving = m_mode == INTERLEAVE_FULL ? AviInterleaving::Full : AviInterleaving::None;
    settings.interleave = m_interleave;
    settings.preroll = m_preroll;
    try {
      m_sink = std::make_unique<PinSink>(m_pOutput->Target());
      m_writer = std::make_unique<AviWriter>(*m_sink, settings);
    } catch (...) {
      m_sink.reset();
      return E_OUTOFMEMORY;
    }
  }
  // Samples can arrive as soon as the base class activates the pins, so the run must be ready by
  // now, and the mutex they need has been released.
  return CBaseFilter::Pause();
}

STDMETHODIMP CAviMuxFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  // The base class stops the pins before the mutex is taken; taking it then waits for a write
  // still in progress, so the writer is not destroyed under it.
  const HRESULT hr = CBaseFilter::Stop();
  // An unfinished file stays as it is: the run was cancelled.
  std::lock_guard<std::mutex> mux(m_muxMutex);
  // Must precede the reset, as the position comes from the writer. GetCurrentPosition answers with
  // this value once the writer is gone.
  m_lastPosition = WrittenPosition();
  m_writer.reset();
  m_sink.reset();
  return hr;
}

// Needs m_muxMutex held. The first failure is kept and signalled to the graph, unless the sink saw
// it come from the file writer; later ones are only returned to their caller.
HRESULT CAviMuxFilter::Fail(HRESULT hr) {
  if (SUCCEEDED(m_failure)) {
    m_failure = hr;
    if (m_sink == nullptr || !m_sink->Failed()) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  return hr;
}

HRESULT CAviMuxFilter::BeginFile() {
  // Once begun, this returns the run's first failure, so one failed write on one input also stops
  // the others. The flag is set before anything can fail, so a failed start is not tried again.
  if (m_begun) return m_failure;
  m_begun = true;
  if (m_writer == nullptr) return Fail(VFW_E_WRONG_STATE);
  bool first = true;
  for (CAviMuxInputPin* pin : m_runInputs) {
    const CMediaType& mt = pin->CurrentMediaType();
    // The first connected input gives the start time for the whole file; it is read now rather
    // than in Pause so that a segment announced before the first data counts.
    if (first) m_segmentStart = pin->CurrentStartTime();
    first = false;
    HRESULT hr;
    WAVEFORMATEX wave{};
    if (IsMjpegVideo(mt)) {
      const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.Format());
      AviVideoFormat video;
      video.width = vih->bmiHeader.biWidth;
      // A top-down height such as -480 is passed on as 480.
      video.height = vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
      video.frameRate = AviFrameRateFromAvgTimePerFrame(vih->AvgTimePerFrame);
      if (video.frameRate.rate == 0) video.frameRate = {30, 1};  // no rate given: the frame's own
      hr = m_writer->AddVideoStream(video, &pin->m_stream);
    } else if (PcmAudio(mt, &wave)) {
      AviAudioFormat audio;
      audio.wave = wave;
      hr = m_writer->AddAudioStream(audio, &pin->m_stream);
    } else {
      hr = VFW_E_TYPE_NOT_ACCEPTED;
    }
    if (FAILED(hr)) return Fail(hr);
  }
  // Read without the filter lock, which relies on InitNew and Load changing m_info only while the
  // filter is stopped.
  for (const InfoEntry& entry : m_info) {
    const HRESULT hr = m_writer->SetInfo(entry.tag, entry.text);
    if (FAILED(hr)) return Fail(hr);
  }
  const HRESULT hr = m_writer->Begin();
  return FAILED(hr) ? Fail(hr) : S_OK;
}

// Needs m_muxMutex held. Adds the written length to the segment's start: a segment from 50,000,000
// (5 s) with 2 s written gives 70,000,000. Before the file has begun the result is 0.
REFERENCE_TIME CAviMuxFilter::WrittenPosition() const {
  return m_writer != nullptr && m_begun ? m_segmentStart + m_writer->CurrentPosition() : 0;
}

HRESULT CAviMuxFilter::ReceiveFrom(CAviMuxInputPin* pin, IMediaSample* sample) {
  BYTE* data = nullptr;
  HRESULT hr = sample->GetPointer(&data);
  if (FAILED(hr)) return hr;
  const LONG length = sample->GetActualDataLength();
  if (length < 0) return E_UNEXPECTED;

  std::lock_guard<std::mutex> mux(m_muxMutex);
  // Whichever input delivers first begins the file for all of them. Only the sample's bytes and
  // length go to the writer, not its time stamps.
  hr = BeginFile();
  if (FAILED(hr)) return hr;
  if (pin->m_bEnded || m_finished) return VFW_E_SAMPLE_REJECTED_EOS;
  if (*pin->CurrentMediaType().Type() == MEDIATYPE_Video) {
    if (length == 0) return S_OK;  // nothing to show
    hr = m_writer->WriteVideoFrame(pin->m_stream, data, static_cast<size_t>(length), true);
  } else {
    hr = m_writer->WriteAudio(pin->m_stream, data, static_cast<size_t>(length));
  }
  return FAILED(hr) ? Fail(hr) : S_OK;
}

HRESULT CAviMuxFilter::EndOfStreamFrom(CAviMuxInputPin* pin) {
  // Carries the decision out of the locked block, so that the downstream call runs without
  // m_muxMutex and cannot hold up a position query or another input.
  bool deliver = false;
  {
    std::lock_guard<std::mutex> mux(m_muxMutex);
    // An input may end without having sent a sample, so the file may have to be begun here.
    HRESULT hr = BeginFile();
    if (FAILED(hr)) return hr;
    // A repeated end of stream is accepted and has no effect.
    if (pin->m_bEnded || m_finished) return S_OK;
    pin->m_bEnded = true;
    hr = m_writer->EndOfStream(pin->m_stream);
    if (FAILED(hr)) return Fail(hr);
    // With three inputs, the first two to end return here and the third finishes the file.
    if (!std::all_of(m_runInputs.begin(), m_runInputs.end(), [](const CAviMuxInputPin* p) { return p->m_bEnded; })) {
      return S_OK;
    }
    // Set before Finish, so that even if it fails it is not run twice.
    m_finished = true;
    hr = m_writer->Finish();
    if (FAILED(hr)) return Fail(hr);
    deliver = true;
  }
  // The file is complete; the writer makes it durable and completes.
  return deliver ? m_pOutput->DeliverEndOfStream() : S_OK;
}

// --- IConfigInterleaving, IConfigAviMux -----------------------------------------

STDMETHODIMP CAviMuxFilter::put_Mode(InterleavingMode mode) {
  // Relies on these two being the lowest and highest values of the enumeration.
  if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_mode = mode;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::get_Mode(InterleavingMode* pMode) {
  if (pMode == nullptr) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  *pMode = m_mode;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) {
  // Both values are checked before either is stored, so a bad one changes nothing. A null pointer
  // leaves its setting as it was.
  if ((prtInterleave != nullptr && *prtInterleave < 0) || (prtPreroll != nullptr && *prtPreroll < 0)) {
    return E_INVALIDARG;
  }
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (prtInterleave != nullptr) m_interleave = *prtInterleave;
  if (prtPreroll != nullptr) m_preroll = *prtPreroll;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) {
  CAutoLock lock(&m_csFilter);
  if (prtInterleave != nullptr) *prtInterleave = m_interleave;
  if (prtPreroll != nullptr) *prtPreroll = m_preroll;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::SetMasterStream(LONG iStream) {
  // Accepts -1 to 98. The value is kept for GetMasterStream; Pause does not pass it to the writer.
  if (iStream < -1 || iStream >= static_cast<LONG>(kMaxInputs)) return E_INVALIDARG;
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_masterStream = iStream;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::GetMasterStream(LONG* pStream) {
  if (pStream == nullptr) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  *pStream = m_masterStream;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::SetOutputCompatibilityIndex(BOOL fOldIndex) {
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_oldIndex = fOldIndex ? TRUE : FALSE;  // the writer always adds idx1
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::GetOutputCompatibilityIndex(BOOL* pfOldIndex) {
  if (pfOldIndex == nullptr) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  *pfOldIndex = m_oldIndex;
  return S_OK;
}

// --- IPersistMediaPropertyBag ---------------------------------------------------

STDMETHODIMP CAviMuxFilter::InitNew() {
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  m_info.clear();
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::Load(IMediaPropertyBag* pPropBag, IErrorLog* pErrorLog) {
  (void)pErrorLog;
  if (pPropBag == nullptr) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  // Reading into a copy that starts with the present entries keeps m_info unchanged if the bag
  // fails halfway.
  std::vector<InfoEntry> entries = m_info;
  const HRESULT hr = ReadInfoEntries(pPropBag, &entries);
  if (FAILED(hr)) return hr;
  m_info = std::move(entries);
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::Save(IMediaPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) {
  (void)fClearDirty;
  (void)fSaveAllProperties;
  if (pPropBag == nullptr) return E_POINTER;
  CAutoLock lock(&m_csFilter);
  for (const InfoEntry& entry : m_info) {
    CComBSTR text(win32::Utf8ToUtf16(entry.text).c_str());
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // The VARIANT only borrows the string, which text frees at the end of each pass; calling
    // VariantClear on it would free it twice.
    value.bstrVal = text.m_str;
    const HRESULT hr = pPropBag->Write(PropertyNameFromInfoTag(entry.tag).c_str(), &value);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

// --- IMediaSeeking ------------------------------------------------------------

STDMETHODIMP CAviMuxFilter::GetCapabilities(DWORD* pCapabilities) {
  // Reports the three queries answered below and no seeking ability, in line with SetPositions.
  if (pCapabilities == nullptr) return E_POINTER;
  *pCapabilities = AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanGetDuration | AM_SEEKING_CanGetStopPos;
  return S_OK;
}

HRESULT CAviMuxFilter::UpstreamTime(bool duration, LONGLONG* value) {
  if (value == nullptr) return E_POINTER;
  HRESULT result = E_NOTIMPL;
  LONGLONG longest = 0;
  // The list is a copy, so the upstream filters are called without the filter lock held by this
  // method.
  for (CAviMuxInputPin* pin : ConnectedInputs()) {
    CComQIPtr<IMediaSeeking> seeking(pin->GetConnected());
    if (!seeking) continue;
    LONGLONG t = 0;
    const HRESULT hr = duration ? seeking->GetDuration(&t) : seeking->GetStopPosition(&t);
    if (FAILED(hr)) {
      // An error counts only while no input has answered. With no input offering IMediaSeeking the
      // result stays E_NOTIMPL, and on failure *value is not written.
      if (FAILED(result)) result = hr;
      continue;
    }
    // The first answer is taken as it is and later ones only raise it: 10 s of video and 12 s of
    // audio give 12 s.
    longest = SUCCEEDED(result) ? std::max(longest, t) : t;
    result = S_OK;
  }
  if (SUCCEEDED(result)) *value = longest;
  return result;
}

STDMETHODIMP CAviMuxFilter::GetDuration(LONGLONG* pDuration) { return UpstreamTime(true, pDuration); }

STDMETHODIMP CAviMuxFilter::GetStopPosition(LONGLONG* pStop) { return UpstreamTime(false, pStop); }

STDMETHODIMP CAviMuxFilter::GetCurrentPosition(LONGLONG* pCurrent) {
  if (pCurrent == nullptr) return E_POINTER;
  // Takes only the run's mutex, so a query need not wait for a state change that holds the filter
  // lock alone.
  std::lock_guard<std::mutex> mux(m_muxMutex);
  *pCurrent = m_writer != nullptr ? WrittenPosition() : m_lastPosition;
  return S_OK;
}

STDMETHODIMP CAviMuxFilter::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // Positions belong to the source; the graph positions it by another route.
  (void)pCurrent;
  (void)dwCurrentFlags;
  (void)pStop;
  (void)dwStopFlags;
  return E_NOTIMPL;
}

STDMETHODIMP CAviMuxFilter::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  // What is available ends at the position written so far. Either pointer may be null.
  if (pLatest != nullptr) return GetCurrentPosition(pLatest);
  return S_OK;
}

}  // namespace dshow
