/*
 * Negotiates, holds and ends the link between two pins. Connect runs on the starting pin: it
 * gathers candidate types and passes each one to AttemptConnection, which calls the peer's
 * ReceiveConnection to set up the other end. Both ends follow the same order, CheckConnect,
 * CheckMediaType, SetMediaType and CompleteConnect, and undo it through BreakConnect. m_Connected
 * is a counted reference to the peer and m_mt the agreed type; connecting and disconnecting change
 * them under m_pLock while the filter is stopped.
 */
#include <dshow/base/enums.h>
#include <dshow/base/pin.h>

#include <com/ptr.h>
#include <com/taskmem.h>

#include <algorithm>
#include <cstring>

CBasePin::CBasePin(const WCHAR* pObjectName, CBaseFilter* pFilter, CCritSec* pLock, HRESULT* phr, LPCWSTR pName,
                   PIN_DIRECTION dir)
    : CUnknown(pObjectName, nullptr),
      m_name(pName != nullptr ? pName : u""),
      m_dir(dir),
      m_pLock(pLock),
      m_pFilter(pFilter) {
  (void)phr;
}

CBasePin::~CBasePin() {
  if (m_Connected != nullptr) m_Connected->Release();
}

STDMETHODIMP CBasePin::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IPin) return GetInterface(static_cast<IPin*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// A pin answers its own queries but lives as long as its filter.
ULONG CBasePin::NonDelegatingAddRef() { return m_pFilter->AddRef(); }
// Mirrors the AddRef above: releasing a pin reference releases the filter, so the count is not the
// pin's own.
ULONG CBasePin::NonDelegatingRelease() { return m_pFilter->Release(); }

STDMETHODIMP CBasePin::Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) {
  if (pReceivePin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  CMediaType templ;
  if (pmt != nullptr) templ = *pmt;
  // A null template means no constraint, which is different from a template whose fields are
  // GUID_NULL only in that no matching is done at all.
  return AgreeMediaType(pReceivePin, pmt != nullptr ? &templ : nullptr);
}

HRESULT CBasePin::AgreeMediaType(IPin* pReceivePin, const CMediaType* pmt) {
  // A full type gets a single attempt and its error goes straight back; neither pin's list is
  // consulted.
  if (pmt != nullptr && !pmt->IsPartiallySpecified()) return AttemptConnection(pReceivePin, pmt);

  HRESULT firstError = VFW_E_NO_ACCEPTABLE_TYPES;
  // The receiving pin's preferences first, then ours.
  for (int pass = 0; pass < 2; ++pass) {
    CComPtr<IEnumMediaTypes> types;
    const HRESULT hr = pass == 0 ? pReceivePin->EnumMediaTypes(&types) : EnumMediaTypes(&types);
    if (FAILED(hr) || !types) continue;
    const HRESULT tried = TryMediaTypes(pReceivePin, pmt, types);
    if (SUCCEEDED(tried)) return S_OK;
    // Keeps the first specific error, since it tells more than the general one. If the peer's list
    // ends in VFW_E_TYPE_NOT_ACCEPTED and ours in VFW_E_NO_TRANSPORT, the caller gets the former.
    if (tried != VFW_E_NO_ACCEPTABLE_TYPES && firstError == VFW_E_NO_ACCEPTABLE_TYPES) firstError = tried;
  }
  return firstError;
}

// Returns VFW_E_NO_ACCEPTABLE_TYPES if no candidate was tried or none gave a more specific error;
// otherwise the first such error.
HRESULT CBasePin::TryMediaTypes(IPin* pReceivePin, const CMediaType* pmt, IEnumMediaTypes* pEnum) {
  HRESULT firstError = VFW_E_NO_ACCEPTABLE_TYPES;
  for (;;) {
    AM_MEDIA_TYPE* candidate = nullptr;
    ULONG fetched = 0;
    if (pEnum->Next(1, &candidate, &fetched) != S_OK || fetched != 1 || candidate == nullptr) break;
    CMediaType type(*candidate);
    // The enumerator hands over ownership of each type, and the deep copy above makes the original
    // disposable before any continue or return.
    DeleteMediaType(candidate);
    if (pmt != nullptr && !type.MatchesPartial(pmt)) continue;
    const HRESULT hr = AttemptConnection(pReceivePin, &type);
    if (SUCCEEDED(hr)) return S_OK;
    if (firstError == VFW_E_NO_ACCEPTABLE_TYPES) firstError = hr;
  }
  return firstError;
}

// Leaves the pin unconnected on every failure, so TryMediaTypes can go on with the next type.
HRESULT CBasePin::AttemptConnection(IPin* pReceivePin, const CMediaType* pmt) {
  HRESULT hr = CheckConnect(pReceivePin);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  hr = CheckMediaType(pmt);
  // S_FALSE is a refusal too. It is turned into an error code because callers test with SUCCEEDED
  // and would take it for a connection.
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Set before the peer is called, so the pin already counts as connected while ReceiveConnection
  // and CompleteConnect run.
  m_Connected = pReceivePin;
  m_Connected->AddRef();
  hr = SetMediaType(pmt);
  if (SUCCEEDED(hr)) hr = pReceivePin->ReceiveConnection(static_cast<IPin*>(this), pmt);
  if (SUCCEEDED(hr)) {
    hr = CompleteConnect(pReceivePin);
    // The peer has already accepted at this point, so it must be told to drop its end; after a
    // failed ReceiveConnection there is nothing to undo there.
    if (FAILED(hr)) pReceivePin->Disconnect();
  }
  if (FAILED(hr)) {
    // BreakConnect runs while m_Connected is still set, so an override can still reach the peer.
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
    return hr;
  }
  return S_OK;
}

// The accepting half of AttemptConnection. It makes no call to the peer's Disconnect on failure:
// the error returned makes the connecting pin clean up its own side.
STDMETHODIMP CBasePin::ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) {
  if (pConnector == nullptr || pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected != nullptr) return VFW_E_ALREADY_CONNECTED;
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  HRESULT hr = CheckConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    return hr;
  }
  CMediaType type(*pmt);
  hr = CheckMediaType(&type);
  if (hr != S_OK) {
    BreakConnect();
    return FAILED(hr) ? hr : VFW_E_TYPE_NOT_ACCEPTED;
  }
  m_Connected = pConnector;
  m_Connected->AddRef();
  hr = SetMediaType(&type);
  if (SUCCEEDED(hr)) hr = CompleteConnect(pConnector);
  if (FAILED(hr)) {
    BreakConnect();
    m_Connected->Release();
    m_Connected = nullptr;
    m_mt.InitMediaType();
  }
  return hr;
}

// Ends this side alone; the peer has to be disconnected by its own call. S_FALSE reports that
// there was no connection.
STDMETHODIMP CBasePin::Disconnect() {
  CAutoLock lock(m_pLock);
  if (!IsStopped()) return VFW_E_NOT_STOPPED;
  if (m_Connected == nullptr) return S_FALSE;
  BreakConnect();
  IPin* peer = m_Connected;
  m_Connected = nullptr;
  m_mt.InitMediaType();
  // The peer is released last, when this pin already reads as unconnected, in case the release
  // runs further code.
  peer->Release();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectedTo(IPin** pPin) {
  if (pPin == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  *pPin = m_Connected;
  if (m_Connected == nullptr) return VFW_E_NOT_CONNECTED;
  m_Connected->AddRef();
  return S_OK;
}

STDMETHODIMP CBasePin::ConnectionMediaType(AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  if (m_Connected == nullptr) {
    *pmt = AM_MEDIA_TYPE{};
    return VFW_E_NOT_CONNECTED;
  }
  // The caller receives a deep copy and must release its format block and pUnk.
  return CopyMediaType(pmt, &m_mt);
}

STDMETHODIMP CBasePin::QueryPinInfo(PIN_INFO* pInfo) {
  if (pInfo == nullptr) return E_POINTER;
  pInfo->pFilter = m_pFilter;
  // The caller owns this filter reference and has to release it.
  m_pFilter->AddRef();
  pInfo->dir = m_dir;
  // Longer names are cut to leave one place for the terminating zero.
  const size_t n = std::min<size_t>(m_name.size(), MAX_PIN_NAME - 1);
  std::memcpy(pInfo->achName, m_name.data(), n * sizeof(WCHAR));
  pInfo->achName[n] = 0;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryDirection(PIN_DIRECTION* pPinDir) {
  if (pPinDir == nullptr) return E_POINTER;
  *pPinDir = m_dir;
  return S_OK;
}

STDMETHODIMP CBasePin::QueryId(LPWSTR* Id) {
  if (Id == nullptr) return E_POINTER;
  // Counts the terminator: a two-character name needs (2 + 1) * 2 = 6 bytes. The caller frees the
  // string with CoTaskMemFree.
  const size_t bytes = (m_name.size() + 1) * sizeof(WCHAR);
  *Id = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (*Id == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*Id, m_name.c_str(), bytes);
  return S_OK;
}

STDMETHODIMP CBasePin::QueryAccept(const AM_MEDIA_TYPE* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CMediaType type(*pmt);
  const HRESULT hr = CheckMediaType(&type);
  // Errors from CheckMediaType are folded into S_FALSE, so a yes or no is all the caller gets.
  return hr == S_OK ? S_OK : S_FALSE;
}

STDMETHODIMP CBasePin::EnumMediaTypes(IEnumMediaTypes** ppEnum) {
  if (ppEnum == nullptr) return E_POINTER;
  *ppEnum = new (std::nothrow) CEnumMediaTypes(this);
  return *ppEnum != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CBasePin::QueryInternalConnections(IPin** apPin, ULONG* nPin) { return E_NOTIMPL; }

STDMETHODIMP CBasePin::EndOfStream() { return S_OK; }

STDMETHODIMP CBasePin::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  m_tStart = tStart;
  m_tStop = tStop;
  m_dRate = dRate;
  return S_OK;
}

HRESULT CBasePin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // VFW_S_NO_MORE_ITEMS is a success code, so callers must compare with S_OK to know whether a
  // type was supplied.
  return iPosition < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

HRESULT CBasePin::SetMediaType(const CMediaType* pmt) { return m_mt.Set(*pmt); }
HRESULT CBasePin::CheckConnect(IPin* pPin) {
  // Two pins of the same direction cannot connect. Overrides call this first and then add their
  // own demands.
  PIN_DIRECTION dir;
  if (FAILED(pPin->QueryDirection(&dir))) return E_FAIL;
  return dir == m_dir ? VFW_E_INVALID_DIRECTION : S_OK;
}
// Overrides must cope with a half-made connection, since this also runs after CheckConnect or
// CheckMediaType has refused.
HRESULT CBasePin::BreakConnect() { return S_OK; }
HRESULT CBasePin::CompleteConnect(IPin* pReceivePin) { return S_OK; }
HRESULT CBasePin::Active() { return S_OK; }
HRESULT CBasePin::Inactive() { return S_OK; }
HRESULT CBasePin::Run(REFERENCE_TIME tStart) { return S_OK; }
