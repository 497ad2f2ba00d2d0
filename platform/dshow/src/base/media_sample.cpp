/*
 * Wraps one buffer with its times, flags and optional media type while it travels between pins.
 * The last Release does not destroy a sample that has an allocator but hands it to ReleaseBuffer,
 * which calls ResetProperties and puts it back on the free list. Times are stored beside validity
 * flags, and the getters test these before using a value.
 */
#include <dshow/base/allocator.h>

// The buffer is borrowed and not freed by the destructor. The data length starts as the full
// buffer size.
CMediaSample::CMediaSample(const WCHAR* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer, LONG length)
    : m_pAllocator(pAllocator), m_pBuffer(pBuffer), m_cbBuffer(length), m_lActual(length) {
  (void)pName;
  (void)phr;
}

CMediaSample::~CMediaSample() { DeleteMediaType(m_pMediaType); }

STDMETHODIMP CMediaSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IMediaSample) {
    *ppv = static_cast<IMediaSample*>(this);
    AddRef();
    return S_OK;
  }
  *ppv = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) CMediaSample::AddRef() { return static_cast<ULONG>(++m_cRef); }

STDMETHODIMP_(ULONG) CMediaSample::Release() {
  // Kept in a local because ReleaseBuffer may delete this sample, when it is the last one home to
  // a decommitted pool. No member may be read after that call.
  const LONG left = --m_cRef;
  if (left == 0) {
    if (m_pAllocator != nullptr) {
      m_pAllocator->ReleaseBuffer(this);
    } else {
      delete this;
    }
  }
  return static_cast<ULONG>(left);
}

// Clears what the last user set, so that old times, flags or a format change do not reach the next
// one. The time values themselves stay, hidden by their cleared flags.
void CMediaSample::ResetProperties() {
  m_bStartValid = m_bStopValid = m_bMediaTimeValid = false;
  m_bSyncPoint = m_bPreroll = m_bDiscontinuity = false;
  m_lActual = m_cbBuffer;
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
}

// Points the sample at other memory without freeing the old buffer, which the sample does not own.
HRESULT CMediaSample::SetPointer(BYTE* ptr, LONG cBytes) {
  if (cBytes < 0) return VFW_E_BUFFER_OVERFLOW;
  m_pBuffer = ptr;
  m_cbBuffer = cBytes;
  m_lActual = cBytes;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetPointer(BYTE** ppBuffer) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = m_pBuffer;
  return S_OK;
}

STDMETHODIMP_(LONG) CMediaSample::GetSize() { return m_cbBuffer; }

STDMETHODIMP CMediaSample::GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!m_bStartValid) return VFW_E_SAMPLE_TIME_NOT_SET;
  *pTimeStart = m_Start;
  // A missing stop time is made up as one unit after the start: 400000 gives 400001.
  // VFW_S_NO_STOP_TIME is a success code, so callers that care must compare for it.
  if (!m_bStopValid) {
    *pTimeEnd = m_Start + 1;
    return VFW_S_NO_STOP_TIME;
  }
  *pTimeEnd = m_End;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) {
  if (pTimeStart == nullptr) {
    // A stop time without a start is refused; two NULLs clear both times. A start alone is
    // accepted and makes any earlier stop time invalid.
    if (pTimeEnd != nullptr) return E_POINTER;
    m_bStartValid = m_bStopValid = false;
    return S_OK;
  }
  m_Start = *pTimeStart;
  m_bStartValid = true;
  m_bStopValid = pTimeEnd != nullptr;
  if (pTimeEnd != nullptr) m_End = *pTimeEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::IsSyncPoint() { return m_bSyncPoint ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetSyncPoint(BOOL bIsSyncPoint) {
  // Any nonzero BOOL counts as true.
  m_bSyncPoint = bIsSyncPoint != FALSE;
  return S_OK;
}
STDMETHODIMP CMediaSample::IsPreroll() { return m_bPreroll ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetPreroll(BOOL bIsPreroll) {
  m_bPreroll = bIsPreroll != FALSE;
  return S_OK;
}
STDMETHODIMP_(LONG) CMediaSample::GetActualDataLength() { return m_lActual; }
STDMETHODIMP CMediaSample::SetActualDataLength(LONG length) {
  // Zero is allowed for an empty sample; the length can never exceed the buffer.
  if (length < 0 || length > m_cbBuffer) return VFW_E_BUFFER_OVERFLOW;
  m_lActual = length;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaType(AM_MEDIA_TYPE** ppMediaType) {
  if (ppMediaType == nullptr) return E_POINTER;
  // S_FALSE with a NULL type tells the caller that this sample carries no type of its own.
  if (m_pMediaType == nullptr) {
    *ppMediaType = nullptr;
    return S_FALSE;
  }
  *ppMediaType = CreateMediaType(m_pMediaType);
  return *ppMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::SetMediaType(AM_MEDIA_TYPE* pMediaType) {
  // The old type goes before the new one is copied, so pMediaType must not be the stored record
  // itself. If the copy fails, the sample is left without a type.
  DeleteMediaType(m_pMediaType);
  m_pMediaType = nullptr;
  if (pMediaType == nullptr) return S_OK;
  m_pMediaType = CreateMediaType(pMediaType);
  return m_pMediaType != nullptr ? S_OK : E_OUTOFMEMORY;
}

STDMETHODIMP CMediaSample::IsDiscontinuity() { return m_bDiscontinuity ? S_OK : S_FALSE; }
STDMETHODIMP CMediaSample::SetDiscontinuity(BOOL bDiscontinuity) {
  m_bDiscontinuity = bDiscontinuity != FALSE;
  return S_OK;
}

STDMETHODIMP CMediaSample::GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  if (pTimeStart == nullptr || pTimeEnd == nullptr) return E_POINTER;
  if (!m_bMediaTimeValid) return VFW_E_MEDIA_TIME_NOT_SET;
  *pTimeStart = m_MediaStart;
  *pTimeEnd = m_MediaEnd;
  return S_OK;
}

STDMETHODIMP CMediaSample::SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) {
  // A NULL start clears the media times whatever pTimeEnd is. Otherwise both ends are needed,
  // unlike in SetTime, because one flag covers the pair.
  if (pTimeStart == nullptr) {
    m_bMediaTimeValid = false;
    return S_OK;
  }
  if (pTimeEnd == nullptr) return E_POINTER;
  m_MediaStart = *pTimeStart;
  m_MediaEnd = *pTimeEnd;
  m_bMediaTimeValid = true;
  return S_OK;
}
