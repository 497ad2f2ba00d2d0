/*
 * Answers seeking requests on behalf of a filter by handing them to whatever its pin is connected
 * to. Each method expands PASS_UPSTREAM, which looks up the peer's IMediaSeeking through
 * GetPeerSeeking, makes the same call on it, releases it and returns its result. No interface is
 * cached, so a pin that is reconnected is followed to its new peer on the next call.
 */
#include <dshow/base/pospassthru.h>

#include <com/ptr.h>

CPosPassThru::CPosPassThru(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr, IPin* pPin)
    : CUnknown(pName, pUnk), m_pPin(pPin) {
  // Construction still completes with a null pin; GetPeerSeeking then answers E_NOTIMPL to each
  // request.
  if (pPin == nullptr && phr != nullptr) *phr = E_POINTER;
}

STDMETHODIMP CPosPassThru::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// On success the caller owns one reference in *ppMS; on failure it is null. VFW_E_NOT_CONNECTED
// means there is no peer, E_NOTIMPL that there is no pin or that the peer offers no seeking.
HRESULT CPosPassThru::GetPeerSeeking(IMediaSeeking** ppMS) {
  *ppMS = nullptr;
  if (m_pPin == nullptr) return E_NOTIMPL;
  CComPtr<IPin> peer;
  if (FAILED(m_pPin->ConnectedTo(&peer)) || !peer) return VFW_E_NOT_CONNECTED;
  if (FAILED(peer->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(ppMS)))) {
    *ppMS = nullptr;
    return E_NOTIMPL;
  }
  return S_OK;
}

// Declares locals and ends in a return, so it has to be the whole body of a method. The result is
// saved in hr before Release because the upstream object may not outlive that reference. The last
// line has no semicolon; the place of use supplies it.
#define PASS_UPSTREAM(call)               \
  IMediaSeeking* upstream = nullptr;      \
  HRESULT hr = GetPeerSeeking(&upstream); \
  if (FAILED(hr)) return hr;              \
  hr = upstream->call;                    \
  upstream->Release();                    \
  return hr

// Arguments are forwarded unchecked, here and in the methods below, so how a null pointer is
// treated is up to the upstream object.
STDMETHODIMP CPosPassThru::GetCapabilities(DWORD* pCapabilities) { PASS_UPSTREAM(GetCapabilities(pCapabilities)); }
STDMETHODIMP CPosPassThru::CheckCapabilities(DWORD* pCapabilities) { PASS_UPSTREAM(CheckCapabilities(pCapabilities)); }
STDMETHODIMP CPosPassThru::IsFormatSupported(const GUID* pFormat) { PASS_UPSTREAM(IsFormatSupported(pFormat)); }
STDMETHODIMP CPosPassThru::QueryPreferredFormat(GUID* pFormat) { PASS_UPSTREAM(QueryPreferredFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetTimeFormat(GUID* pFormat) { PASS_UPSTREAM(GetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::IsUsingTimeFormat(const GUID* pFormat) { PASS_UPSTREAM(IsUsingTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::SetTimeFormat(const GUID* pFormat) { PASS_UPSTREAM(SetTimeFormat(pFormat)); }
STDMETHODIMP CPosPassThru::GetDuration(LONGLONG* pDuration) { PASS_UPSTREAM(GetDuration(pDuration)); }
STDMETHODIMP CPosPassThru::GetStopPosition(LONGLONG* pStop) { PASS_UPSTREAM(GetStopPosition(pStop)); }
STDMETHODIMP CPosPassThru::GetCurrentPosition(LONGLONG* pCurrent) { PASS_UPSTREAM(GetCurrentPosition(pCurrent)); }
STDMETHODIMP CPosPassThru::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                             const GUID* pSourceFormat) {
  PASS_UPSTREAM(ConvertTimeFormat(pTarget, pTargetFormat, Source, pSourceFormat));
}
STDMETHODIMP CPosPassThru::SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) {
  // The caller's own pointers go through, so positions that the upstream object writes back reach
  // the caller directly.
  PASS_UPSTREAM(SetPositions(pCurrent, dwCurrentFlags, pStop, dwStopFlags));
}
STDMETHODIMP CPosPassThru::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  PASS_UPSTREAM(GetPositions(pCurrent, pStop));
}
STDMETHODIMP CPosPassThru::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  PASS_UPSTREAM(GetAvailable(pEarliest, pLatest));
}
STDMETHODIMP CPosPassThru::SetRate(double dRate) { PASS_UPSTREAM(SetRate(dRate)); }
STDMETHODIMP CPosPassThru::GetRate(double* pdRate) { PASS_UPSTREAM(GetRate(pdRate)); }
STDMETHODIMP CPosPassThru::GetPreroll(LONGLONG* pllPreroll) { PASS_UPSTREAM(GetPreroll(pllPreroll)); }
