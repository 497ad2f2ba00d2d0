/*
 * Receives samples on a single input pin and renders them in step with the filter's state. The pin
 * forwards data, end of stream, flushes and type negotiation to the renderer. m_InterfaceLock
 * serialises state changes, m_flowMutex with m_flowChanged guards the end-of-stream and flush
 * flags and wakes a waiting Receive, and m_RendererLock is held while a sample is drawn. Stop
 * takes the interface lock first and the other two one after the other; the streaming calls never
 * hold the flow mutex and the renderer lock together.
 */
#include <dshow/base/renderer.h>
#include <dshow/events.h>

// --- CRendererInputPin ------------------------------------------------------

CRendererInputPin::CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName)
    : CBaseInputPin(u"Renderer input pin", pRenderer, pRenderer->pStateLock(), phr, pPinName), m_pRenderer(pRenderer) {}

STDMETHODIMP CRendererInputPin::Receive(IMediaSample* pSample) {
  const HRESULT hr = CBaseInputPin::Receive(pSample);
  // S_FALSE from the base must stop here as well, so the test is against S_OK and not FAILED.
  if (hr != S_OK) return hr;
  return m_pRenderer->Receive(pSample);
}

STDMETHODIMP CRendererInputPin::EndOfStream() {
  const HRESULT hr = CBaseInputPin::EndOfStream();
  if (hr != S_OK) return hr;
  return m_pRenderer->EndOfStream();
}

STDMETHODIMP CRendererInputPin::BeginFlush() {
  CBaseInputPin::BeginFlush();
  // The renderer's call is what frees a Receive held by a pause; that thread then returns S_FALSE
  // upstream.
  return m_pRenderer->BeginFlush();
}

STDMETHODIMP CRendererInputPin::EndFlush() {
  // Reverse order of BeginFlush: the renderer's flags are reset before the base pin ends its own
  // flush.
  const HRESULT hr = m_pRenderer->EndFlush();
  CBaseInputPin::EndFlush();
  return hr;
}

HRESULT CRendererInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  return m_pRenderer->CheckMediaType(pmt);
}

HRESULT CRendererInputPin::SetMediaType(const CMediaType* pmt) {
  const HRESULT hr = CBaseInputPin::SetMediaType(pmt);
  // The base stores the type first, so the renderer is told only of a type that the pin has kept.
  return FAILED(hr) ? hr : m_pRenderer->SetMediaType(pmt);
}

HRESULT CRendererInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return m_pRenderer->GetMediaType(iPosition, pMediaType);
}

HRESULT CRendererInputPin::BreakConnect() {
  m_pRenderer->BreakConnect();
  return CBaseInputPin::BreakConnect();
}

HRESULT CRendererInputPin::CompleteConnect(IPin* pReceivePin) {
  // The renderer can veto the connection before the base pin completes it.
  const HRESULT hr = m_pRenderer->CompleteConnect(pReceivePin);
  return FAILED(hr) ? hr : CBaseInputPin::CompleteConnect(pReceivePin);
}

// --- CBaseRenderer ----------------------------------------------------------

CBaseRenderer::CBaseRenderer(REFCLSID RenderClass, const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_InterfaceLock, RenderClass) {
  (void)phr;
}

CBaseRenderer::~CBaseRenderer() {
  // The seeking helper was given a pointer to the input pin, so it goes before the pin.
  delete m_pPosition;
  delete m_pInputPin;
}

STDMETHODIMP CBaseRenderer::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IAMFilterMiscFlags) return GetInterface(static_cast<IAMFilterMiscFlags*>(this), ppv);
  if (riid == IID_IMediaSeeking) {
    CAutoLock lock(&m_InterfaceLock);
    // Created on the first request and kept for the filter's life. GetPin takes the same lock
    // again, so m_InterfaceLock must be recursive.
    if (m_pPosition == nullptr) {
      HRESULT hr = S_OK;
      m_pPosition = new (std::nothrow) CPosPassThru(u"Renderer seeking", GetOwner(), &hr, GetPin(0));
      if (m_pPosition == nullptr) return E_OUTOFMEMORY;
    }
    return m_pPosition->NonDelegatingQueryInterface(riid, ppv);
  }
  return CBaseFilter::NonDelegatingQueryInterface(riid, ppv);
}

CBasePin* CBaseRenderer::GetPin(int n) {
  CAutoLock lock(&m_InterfaceLock);
  // The pin is made on the first call whatever n is; any index but 0 then yields null.
  if (m_pInputPin == nullptr) {
    HRESULT hr = S_OK;
    m_pInputPin = new (std::nothrow) CRendererInputPin(this, &hr, InputPinName());
  }
  return n == 0 ? m_pInputPin : nullptr;
}

HRESULT CBaseRenderer::GetMediaType(int iPosition, CMediaType* pMediaType) {
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}
HRESULT CBaseRenderer::SetMediaType(const CMediaType* pmt) { return S_OK; }
HRESULT CBaseRenderer::BreakConnect() { return S_OK; }
HRESULT CBaseRenderer::CompleteConnect(IPin* pReceivePin) { return S_OK; }

bool CBaseRenderer::IsEndOfStream() const {
  // The method is const but locking changes the mutex, hence the cast.
  auto* self = const_cast<CBaseRenderer*>(this);
  std::lock_guard<std::mutex> lock(self->m_flowMutex);
  return m_bEOS;
}

STDMETHODIMP CBaseRenderer::Stop() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Stopped) return S_OK;
  {
    // State and flags change together under the flow mutex, so a Receive waiting out a pause wakes
    // to State_Stopped and returns VFW_E_WRONG_STATE. The scope ends before the pin and renderer
    // lock are touched.
    std::lock_guard<std::mutex> flow(m_flowMutex);
    m_State = State_Stopped;
    m_bEOS = false;
    m_bCompleteSent = false;
    m_flowChanged.notify_all();
  }
  if (m_pInputPin != nullptr && m_pInputPin->IsConnected()) m_pInputPin->Inactive();
  // Wait for a sample being rendered right now.
  CAutoLock rendering(&m_RendererLock);
  return OnStopStreaming();
}

STDMETHODIMP CBaseRenderer::Pause() {
  CAutoLock lock(&m_InterfaceLock);
  if (m_State == State_Paused) return S_OK;
  // Streaming starts only when leaving Stopped. Pausing from Running keeps the flags, so a stream
  // that has already reported completion does not report it again on the next Run.
  const bool starting = m_State == State_Stopped;
  if (starting) {
    const HRESULT hr = OnStartStreaming();
    // The filter stays stopped if the derived class cannot start.
    if (FAILED(hr)) return hr;
    std::lock_guard<std::mutex> flow(m_flowMutex);
    m_bEOS = false;
    m_bCompleteSent = false;
  }
  const HRESULT hr = CBaseFilter::Pause();
  std::lock_guard<std::mutex> flow(m_flowMutex);
  m_flowChanged.notify_all();
  return hr;
}

STDMETHODIMP CBaseRenderer::Run(REFERENCE_TIME tStart) {
  CAutoLock lock(&m_InterfaceLock);
  const HRESULT hr = CBaseFilter::Run(tStart);
  if (FAILED(hr)) return hr;
  std::lock_guard<std::mutex> flow(m_flowMutex);
  m_flowChanged.notify_all();
  // End of stream may have arrived during the pause, when completion could not be sent; it is sent
  // now.
  SendCompleteIfDue();
  return S_OK;
}

// The caller must hold m_flowMutex. m_bCompleteSent limits EC_COMPLETE to one per stream until
// Stop, a start or EndFlush resets it.
void CBaseRenderer::SendCompleteIfDue() {
  if (m_bEOS && !m_bCompleteSent && m_State == State_Running) {
    m_bCompleteSent = true;
    NotifyEvent(EC_COMPLETE, S_OK, 0);
  }
}

HRESULT CBaseRenderer::Receive(IMediaSample* pSample) {
  {
    // Paused: hold the sample until the graph runs again, stops or flushes.
    std::unique_lock<std::mutex> flow(m_flowMutex);
    m_flowChanged.wait(flow, [this] { return m_State != State_Paused || m_bFlushing; });
    // Flushing is tested first, so a sample caught by a flush is dropped quietly whatever the
    // state.
    if (m_bFlushing) return S_FALSE;
    if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
    if (m_bEOS) return VFW_E_SAMPLE_REJECTED_EOS;
  }
  CAutoLock rendering(&m_RendererLock);
  // Stop can slip in between releasing the flow mutex and getting this lock, so the state is
  // tested again before drawing.
  if (m_State == State_Stopped) return VFW_E_WRONG_STATE;
  const HRESULT hr = DoRenderSample(pSample);
  if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  return hr;
}

HRESULT CBaseRenderer::EndOfStream() {
  {
    // Waits for a sample still being drawn, so OnEndOfStream runs after it.
    CAutoLock rendering(&m_RendererLock);
    const HRESULT hr = OnEndOfStream();
    if (FAILED(hr)) NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  std::lock_guard<std::mutex> flow(m_flowMutex);
  // An end of stream that arrives while stopped or flushing is discarded, not remembered for the
  // next run.
  if (m_State == State_Stopped || m_bFlushing) return S_OK;
  m_bEOS = true;
  SendCompleteIfDue();
  return S_OK;
}

HRESULT CBaseRenderer::BeginFlush() {
  std::lock_guard<std::mutex> flow(m_flowMutex);
  m_bFlushing = true;
  m_flowChanged.notify_all();
  return S_OK;
}

// Clearing the flags lets new data in and allows a second EC_COMPLETE, as after a seek. No wake-up
// is needed: ending a flush cannot satisfy the wait in Receive.
HRESULT CBaseRenderer::EndFlush() {
  std::lock_guard<std::mutex> flow(m_flowMutex);
  m_bFlushing = false;
  m_bEOS = false;
  m_bCompleteSent = false;
  return S_OK;
}
