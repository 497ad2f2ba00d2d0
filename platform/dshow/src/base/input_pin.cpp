/*
 * Receives samples for a filter and holds the allocator agreed on for the connection. GetAllocator
 * offers one of its own until NotifyAllocator sets another, and BreakConnect gives it up. Receive
 * and EndOfStream first ask CheckStreaming, whose answer depends on the connection, the filter
 * state and the flags that BeginFlush, EndFlush and Inactive change.
 */
#include <dshow/base/allocator.h>
#include <dshow/base/pin.h>

CBaseInputPin::CBaseInputPin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr,
                             LPCWSTR pName)
    : CBasePin(pObjectName, pFilter, pLock, phr, pName, PINDIR_INPUT) {}

CBaseInputPin::~CBaseInputPin() {
  if (m_pAllocator != nullptr) m_pAllocator->Release();
}

STDMETHODIMP CBaseInputPin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemInputPin) return GetInterface(static_cast<IMemInputPin*>(this), ppv);
  return CBasePin::NonDelegatingQueryInterface(riid, ppv);
}

STDMETHODIMP CBaseInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_pAllocator == nullptr) {
    HRESULT hr = S_OK;
    auto* allocator = new (std::nothrow) CMemAllocator(nullptr, &hr);
    if (allocator == nullptr) return E_OUTOFMEMORY;
    // This query stores the pin's own reference in m_pAllocator; the AddRef further down is the
    // caller's.
    hr = allocator->NonDelegatingQueryInterface(IID_IMemAllocator, reinterpret_cast<void**>(&m_pAllocator));
    if (FAILED(hr)) return hr;
  }
  *ppAllocator = m_pAllocator;
  m_pAllocator->AddRef();
  return S_OK;
}

STDMETHODIMP CBaseInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  if (pAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  // Referenced before the old one is released, because both may be the same allocator, as when the
  // peer chose the one from GetAllocator.
  pAllocator->AddRef();
  if (m_pAllocator != nullptr) m_pAllocator->Release();
  m_pAllocator = pAllocator;
  m_bReadOnly = bReadOnly;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) { return E_NOTIMPL; }

HRESULT CBaseInputPin::CheckStreaming() {
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  // Samples during a flush are turned away with S_FALSE, a success code, so the sender sees a
  // refusal rather than an error. This comes before the state test and so wins over it on a
  // stopped filter.
  if (m_bFlushing) return S_FALSE;
  if (IsStopped()) return VFW_E_WRONG_STATE;
  if (m_bRunTimeError) return VFW_E_RUNTIME_ERROR;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::Receive(IMediaSample* pSample) {
  if (pSample == nullptr) return E_POINTER;
  return CheckStreaming();
}

STDMETHODIMP CBaseInputPin::ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) {
  if (pSamples == nullptr || nSamplesProcessed == nullptr) return E_POINTER;
  *nSamplesProcessed = 0;
  HRESULT hr = S_OK;
  while (nSamples-- > 0) {
    hr = Receive(pSamples[*nSamplesProcessed]);
    // S_FALSE ends the batch too. If the second of three samples gets it, *nSamplesProcessed is 1
    // and the result is S_FALSE.
    if (hr != S_OK) break;
    ++*nSamplesProcessed;
  }
  return hr;
}

// S_OK here means that Receive may block.
STDMETHODIMP CBaseInputPin::ReceiveCanBlock() { return S_OK; }

STDMETHODIMP CBaseInputPin::BeginFlush() {
  m_bFlushing = true;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndFlush() {
  m_bFlushing = false;
  // A flush also ends a run-time error, so samples are accepted again afterwards.
  m_bRunTimeError = false;
  return S_OK;
}

STDMETHODIMP CBaseInputPin::EndOfStream() {
  const HRESULT hr = CheckStreaming();
  // An end of stream that arrives during a flush is dropped and reported as success.
  return hr == S_FALSE ? S_OK : hr;
}

HRESULT CBaseInputPin::BreakConnect() {
  if (m_pAllocator != nullptr) {
    // Decommitting before the release wakes any thread waiting in GetBuffer, even if others still
    // hold the allocator.
    m_pAllocator->Decommit();
    m_pAllocator->Release();
    m_pAllocator = nullptr;
  }
  return S_OK;
}

HRESULT CBaseInputPin::Inactive() {
  m_bRunTimeError = false;
  m_bFlushing = false;
  // Unlike BreakConnect, this keeps the allocator, since the connection outlives a stop. It has to
  // be committed again before it lends buffers.
  return m_pAllocator != nullptr ? m_pAllocator->Decommit() : S_OK;
}
