/*
 * Supplies the parts of seeking that are the same for any source working purely in media time at
 * normal speed. Format queries accept that one format, the rate is fixed at 1.0 and preroll is
 * zero. The combined queries are built from the object's own GetCapabilities, GetDuration,
 * GetCurrentPosition and GetStopPosition.
 */
#include <dshow/base/seeking.h>

#include <dshow/guids.h>

namespace {

// A null format stands for the one in use, which here is always media time.
bool IsMediaTime(const GUID* format) { return format == nullptr || *format == TIME_FORMAT_MEDIA_TIME; }

}  // namespace

STDMETHODIMP CMediaTimeSeeking::CheckCapabilities(DWORD* pCapabilities) {
  if (pCapabilities == nullptr) return E_POINTER;
  DWORD have = 0;
  const HRESULT hr = GetCapabilities(&have);
  if (FAILED(hr)) return hr;
  // Saved before masking to tell full from partial support. Asking 0x7 with 0x5 available leaves
  // 0x5 and gives S_FALSE; with 0x8 available it leaves 0 and gives E_FAIL. Asking for 0 gives
  // S_OK.
  const DWORD asked = *pCapabilities;
  *pCapabilities &= have;
  if (*pCapabilities == asked) return S_OK;
  return *pCapabilities != 0 ? S_FALSE : E_FAIL;
}

STDMETHODIMP CMediaTimeSeeking::IsFormatSupported(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : S_FALSE;
}

STDMETHODIMP CMediaTimeSeeking::QueryPreferredFormat(GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  *pFormat = TIME_FORMAT_MEDIA_TIME;
  return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetTimeFormat(GUID* pFormat) { return QueryPreferredFormat(pFormat); }

STDMETHODIMP CMediaTimeSeeking::IsUsingTimeFormat(const GUID* pFormat) { return IsFormatSupported(pFormat); }

STDMETHODIMP CMediaTimeSeeking::SetTimeFormat(const GUID* pFormat) {
  if (pFormat == nullptr) return E_POINTER;
  return *pFormat == TIME_FORMAT_MEDIA_TIME ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CMediaTimeSeeking::ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                                  const GUID* pSourceFormat) {
  if (pTarget == nullptr) return E_POINTER;
  // Both sides are media time once this passes, so the value is copied unchanged.
  if (!IsMediaTime(pTargetFormat) || !IsMediaTime(pSourceFormat)) return E_INVALIDARG;
  *pTarget = Source;
  return S_OK;
}

// An exact comparison: even 1.01 is refused.
STDMETHODIMP CMediaTimeSeeking::SetRate(double dRate) { return dRate == 1.0 ? S_OK : E_NOTIMPL; }

STDMETHODIMP CMediaTimeSeeking::GetRate(double* pdRate) {
  if (pdRate == nullptr) return E_POINTER;
  *pdRate = 1.0;
  return S_OK;
}

STDMETHODIMP CMediaTimeSeeking::GetPreroll(LONGLONG* pllPreroll) {
  if (pllPreroll == nullptr) return E_POINTER;
  *pllPreroll = 0;
  return S_OK;
}

// Either pointer may be null to skip that value. A failure on the current position leaves *pStop
// unwritten.
STDMETHODIMP CMediaTimeSeeking::GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) {
  HRESULT hr = S_OK;
  if (pCurrent != nullptr) hr = GetCurrentPosition(pCurrent);
  if (SUCCEEDED(hr) && pStop != nullptr) hr = GetStopPosition(pStop);
  return hr;
}

// The whole range from 0 to the duration counts as available.
STDMETHODIMP CMediaTimeSeeking::GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) {
  if (pEarliest != nullptr) *pEarliest = 0;
  return pLatest != nullptr ? GetDuration(pLatest) : S_OK;
}
