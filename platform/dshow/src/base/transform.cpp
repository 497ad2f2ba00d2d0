/*
 * Connects one input pin and one output pin through a filter that turns an incoming sample into an
 * outgoing one. The pins forward connection, type and streaming calls to the filter, which passes
 * data, end of stream, flushes and segments on to the output pin. m_csReceive keeps samples and
 * end of stream in order, while m_csFilter guards state changes and flushes. Where both are
 * needed, m_csFilter is taken first. The input has to be connected before the output, because
 * output types are checked against the input's current type.
 */
#include <dshow/base/transform.h>
#include <dshow/events.h>

// --- CTransformInputPin -----------------------------------------------------

CTransformInputPin::CTransformInputPin(const WCHAR* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                       LPCWSTR pName)
    : CBaseInputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

// The filter can veto first; the base class check runs only if it doesn't fail. CompleteConnect
// and the output pin follow the same order.
HRESULT CTransformInputPin::CheckConnect(IPin* pPin) {
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_INPUT, pPin);
  return FAILED(hr) ? hr : CBaseInputPin::CheckConnect(pPin);
}

HRESULT CTransformInputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_INPUT);
  return CBaseInputPin::BreakConnect();
}

HRESULT CTransformInputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_INPUT, pReceivePin);
  return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformInputPin::CheckMediaType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  return m_pTransformFilter->CheckInputType(mtIn);
}

// The base class takes the type first, so the filter hears only of a type that the pin has
// accepted.
HRESULT CTransformInputPin::SetMediaType(const CMediaType* mt) {
  const HRESULT hr = CBaseInputPin::SetMediaType(mt);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_INPUT, mt);
}

STDMETHODIMP CTransformInputPin::Receive(IMediaSample* pSample) {
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  HRESULT hr = CBaseInputPin::Receive(pSample);
  // Anything but S_OK, S_FALSE included, goes straight back upstream and the sample is not
  // transformed.
  if (hr != S_OK) return hr;
  return m_pTransformFilter->Receive(pSample);
}

STDMETHODIMP CTransformInputPin::EndOfStream() {
  // Sharing the lock with Receive keeps the end of stream from overtaking a sample that is still
  // being transformed.
  CAutoLock lock(&m_pTransformFilter->m_csReceive);
  const HRESULT hr = CheckStreaming();
  // S_FALSE from CheckStreaming drops the end of stream, yet the caller is told it succeeded.
  if (hr != S_OK) return hr == S_FALSE ? S_OK : hr;
  return m_pTransformFilter->EndOfStream();
}

STDMETHODIMP CTransformInputPin::BeginFlush() {
  // Takes the filter lock and not m_csReceive: a Receive blocked downstream holds that one, and
  // this flush is what gets it moving again.
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // The input pin enters the flush before downstream does. EndFlush goes the other way round, so
  // that downstream has left the flush before this pin takes samples again.
  const HRESULT hr = CBaseInputPin::BeginFlush();
  return FAILED(hr) ? hr : m_pTransformFilter->BeginFlush();
}

STDMETHODIMP CTransformInputPin::EndFlush() {
  CAutoLock lock(&m_pTransformFilter->m_csFilter);
  if (!IsConnected() || !m_pTransformFilter->m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  const HRESULT hr = m_pTransformFilter->EndFlush();
  return FAILED(hr) ? hr : CBaseInputPin::EndFlush();
}

STDMETHODIMP CTransformInputPin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  CBasePin::NewSegment(tStart, tStop, dRate);
  return m_pTransformFilter->NewSegment(tStart, tStop, dRate);
}

// --- CTransformOutputPin ----------------------------------------------------

CTransformOutputPin::CTransformOutputPin(const WCHAR* pObjectName, CTransformFilter* pTransformFilter, HRESULT* phr,
                                         LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pTransformFilter, &pTransformFilter->m_csFilter, phr, pName),
      m_pTransformFilter(pTransformFilter) {}

CTransformOutputPin::~CTransformOutputPin() {
  if (m_pPosition != nullptr) delete m_pPosition;
}

STDMETHODIMP CTransformOutputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) {
    // Held over the test and the creation, so that two callers asking at once share one object.
    CAutoLock lock(m_pLock);
    if (m_pPosition == nullptr) {
      HRESULT hr = S_OK;
      // Counted on the filter, like the pin; deleted with the pin.
      m_pPosition = new (std::nothrow)
          CPosPassThru(u"Pass-through seeking", GetOwner(), &hr, static_cast<IPin*>(m_pTransformFilter->GetPin(0)));
      if (m_pPosition == nullptr) return E_OUTOFMEMORY;
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseOutputPin::NonDelegatingQueryInterface(riid, ppv);
}

HRESULT CTransformOutputPin::CheckConnect(IPin* pPin) {
  // Without an input type there is nothing to check an output type against, so the output pin
  // can't be connected first.
  if (m_pTransformFilter->m_pInput == nullptr || !m_pTransformFilter->m_pInput->IsConnected()) return E_UNEXPECTED;
  const HRESULT hr = m_pTransformFilter->CheckConnect(PINDIR_OUTPUT, pPin);
  return FAILED(hr) ? hr : CBaseOutputPin::CheckConnect(pPin);
}

HRESULT CTransformOutputPin::BreakConnect() {
  m_pTransformFilter->BreakConnect(PINDIR_OUTPUT);
  return CBaseOutputPin::BreakConnect();
}

HRESULT CTransformOutputPin::CompleteConnect(IPin* pReceivePin) {
  const HRESULT hr = m_pTransformFilter->CompleteConnect(PINDIR_OUTPUT, pReceivePin);
  return FAILED(hr) ? hr : CBaseOutputPin::CompleteConnect(pReceivePin);
}

HRESULT CTransformOutputPin::CheckMediaType(const CMediaType* mtOut) {
  if (mtOut == nullptr) return E_POINTER;
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  return m_pTransformFilter->CheckTransform(&input->CurrentMediaType(), mtOut);
}

HRESULT CTransformOutputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBaseOutputPin::SetMediaType(pmt);
  return FAILED(hr) ? hr : m_pTransformFilter->SetMediaType(PINDIR_OUTPUT, pmt);
}

HRESULT CTransformOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  CTransformInputPin* input = m_pTransformFilter->m_pInput;
  // With no input connected the list of types is empty: index 0 gives VFW_S_NO_MORE_ITEMS, while
  // -1 is still an invalid argument.
  if (input == nullptr || !input->IsConnected()) return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
  return m_pTransformFilter->GetMediaType(iPosition, pMediaType);
}

HRESULT CTransformOutputPin::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) {
  return m_pTransformFilter->DecideBufferSize(pAlloc, pProp);
}

// --- CTransformFilter -------------------------------------------------------

CTransformFilter::CTransformFilter(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid)
    : CBaseFilter(pName, pUnk, &m_csFilter, clsid) {}

CTransformFilter::~CTransformFilter() {
  delete m_pInput;
  delete m_pOutput;
}

// A call with whatever index creates both pins if they don't exist yet, which is why Stop and
// Pause call GetPin(0) before they use m_pInput and m_pOutput. The filter owns the pins and
// deletes them in its destructor.
CBasePin* CTransformFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (m_pInput == nullptr)
    m_pInput = new (std::nothrow) CTransformInputPin(u"Transform input pin", this, &hr, u"XForm In");
  if (m_pOutput == nullptr) {
    m_pOutput = new (std::nothrow) CTransformOutputPin(u"Transform output pin", this, &hr, u"XForm Out");
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

// A derived filter that relies on Receive below has to override this: the error returned here
// would abort the graph on the first sample.
HRESULT CTransformFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) { return E_UNEXPECTED; }
// These hooks succeed without doing anything, so a derived filter overrides just the ones it
// needs.
HRESULT CTransformFilter::StartStreaming() { return S_OK; }
HRESULT CTransformFilter::StopStreaming() { return S_OK; }
HRESULT CTransformFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) { return S_OK; }
HRESULT CTransformFilter::CheckConnect(PIN_DIRECTION dir, IPin* pPin) { return S_OK; }
HRESULT CTransformFilter::BreakConnect(PIN_DIRECTION dir) { return S_OK; }
HRESULT CTransformFilter::CompleteConnect(PIN_DIRECTION direction, IPin* pReceivePin) { return S_OK; }

STDMETHODIMP CTransformFilter::Stop() {
  CAutoLock lock(&m_csFilter);
  if (m_State == State_Stopped) return S_OK;
  GetPin(0);
  m_State = State_Stopped;
  // Decommitting both allocators releases a Receive waiting for a buffer, so
  // the wait for the receive lock below ends.
  if (m_pInput->IsConnected()) m_pInput->Inactive();
  if (m_pOutput->IsConnected()) m_pOutput->Inactive();
  // Taken only after the pins are inactive; taken earlier, it could wait for a Receive that
  // nothing would release. With it held, no Transform is under way when StopStreaming runs.
  CAutoLock receiving(&m_csReceive);
  // Called even if Pause skipped StartStreaming because a pin was unconnected, so an override must
  // not rely on the two being paired.
  const HRESULT hr = StopStreaming();
  m_bEOSDelivered = false;
  return hr;
}

STDMETHODIMP CTransformFilter::Pause() {
  CAutoLock lock(&m_csFilter);
  GetPin(0);
  if (m_State == State_Paused) return S_OK;
  // Streaming starts only on the way up from stopped. Going from running to paused skips this
  // block and keeps the flags and the streaming state.
  if (m_State == State_Stopped) {
    m_bEOSDelivered = false;
    m_bSampleSkipped = false;
    if (!m_pInput->IsConnected()) {
      // Nothing will come in: tell downstream at once.
      if (m_pOutput->IsConnected()) {
        m_pOutput->DeliverEndOfStream();
        m_bEOSDelivered = true;
      }
    } else if (m_pOutput->IsConnected()) {
      const HRESULT hr = StartStreaming();
      // Returns before the base class is called, so a filter that can't start streaming doesn't
      // become paused.
      if (FAILED(hr)) return hr;
    }
  }
  return CBaseFilter::Pause();
}

// Gets an output buffer and copies the times and flags of the input sample to it, but not its
// data. On success the caller owns one reference to *ppOutSample; on failure it is null.
HRESULT CTransformFilter::InitializeOutputSample(IMediaSample* pSample, IMediaSample** ppOutSample) {
  *ppOutSample = nullptr;
  IMediaSample* out = nullptr;
  const DWORD flags = pSample->IsSyncPoint() == S_OK ? 0 : AM_GBF_NOTASYNCPOINT;
  HRESULT hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, flags);
  if (FAILED(hr)) return hr;
  REFERENCE_TIME start = 0, stop = 0;
  hr = pSample->GetTime(&start, &stop);
  // Three cases: start and stop are both known, only the start is known, or there is no time at
  // all, in which case none is set on the output.
  if (hr == S_OK) {
    out->SetTime(&start, &stop);
  } else if (hr == VFW_S_NO_STOP_TIME) {
    out->SetTime(&start, nullptr);
  }
  LONGLONG mediaStart = 0, mediaStop = 0;
  if (pSample->GetMediaTime(&mediaStart, &mediaStop) == S_OK) out->SetMediaTime(&mediaStart, &mediaStop);
  out->SetSyncPoint(pSample->IsSyncPoint() == S_OK);
  out->SetPreroll(pSample->IsPreroll() == S_OK);
  // A skip is reported once. If sample 5 was dropped, sample 6 is marked discontinuous and 7 is
  // not, unless 6 is dropped as well and Receive sets the flag again.
  out->SetDiscontinuity(pSample->IsDiscontinuity() == S_OK || m_bSampleSkipped);
  m_bSampleSkipped = false;
  *ppOutSample = out;
  return S_OK;
}

// Runs under m_csReceive, taken by the input pin. The result goes back upstream: a code from
// Deliver is passed on unchanged, so a downstream S_FALSE reaches the sender.
HRESULT CTransformFilter::Receive(IMediaSample* pSample) {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  IMediaSample* out = nullptr;
  HRESULT hr = InitializeOutputSample(pSample, &out);
  if (FAILED(hr)) return hr;
  hr = Transform(pSample, out);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(out);
  } else if (hr == S_FALSE) {
    // Dropped on purpose; the next delivered sample is marked discontinuous.
    m_bSampleSkipped = true;
    // S_FALSE would tell the sender to stop sending, so a deliberate drop is returned as success.
    hr = S_OK;
  } else if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  out->Release();
  return hr;
}

HRESULT CTransformFilter::EndOfStream() {
  // With nobody downstream there is no one to tell, and that counts as success.
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  m_bEOSDelivered = true;
  return m_pOutput->DeliverEndOfStream();
}

// m_pOutput is used without a test here and in EndFlush, as the input pin checks both connections
// before it calls them.
HRESULT CTransformFilter::BeginFlush() { return m_pOutput->DeliverBeginFlush(); }

HRESULT CTransformFilter::EndFlush() {
  // Data may follow a flush, so an end of stream delivered before it no longer counts.
  m_bEOSDelivered = false;
  return m_pOutput->DeliverEndFlush();
}

HRESULT CTransformFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return S_OK;
  return m_pOutput->DeliverNewSegment(tStart, tStop, dRate);
}
