/*
 * Specialises the transform filter for work done inside the sample's own buffer, so that a sample
 * can pass through without a copy. To get there both sides try to share one allocator: the input
 * pin offers upstream the one used downstream, and the output pin offers downstream the one chosen
 * upstream. If that fails, or the filter changes data that it may only read, Receive transforms a
 * copy instead. Input and output carry the same media type, so a type is checked against both
 * neighbours.
 */
#include <dshow/base/transinplace.h>
#include <dshow/events.h>

#include <com/ptr.h>

#include <algorithm>
#include <cstring>

// --- CTransInPlaceInputPin --------------------------------------------------

CTransInPlaceInputPin::CTransInPlaceInputPin(const WCHAR* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                             LPCWSTR pName)
    : CTransformInputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

STDMETHODIMP CTransInPlaceInputPin::GetAllocator(IMemAllocator** ppAllocator) {
  if (ppAllocator == nullptr) return E_POINTER;
  CAutoLock lock(m_pLock);
  CTransformOutputPin* output = m_pTIPFilter->m_pOutput;
  // With the output connected first in line, its allocator is proposed upstream so that both sides
  // use the same buffers. The caller receives its own reference.
  if (output != nullptr && output->IsConnected() && output->Allocator() != nullptr) {
    *ppAllocator = output->Allocator();
    (*ppAllocator)->AddRef();
    return S_OK;
  }
  return CTransformInputPin::GetAllocator(ppAllocator);
}

STDMETHODIMP CTransInPlaceInputPin::NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) {
  return CTransformInputPin::NotifyAllocator(pAllocator, bReadOnly);
}

// Samples are delivered downstream from within Receive, so whether this pin can block depends on
// the next one. With no next pin, or one without IMemInputPin, the answer is S_FALSE.
STDMETHODIMP CTransInPlaceInputPin::ReceiveCanBlock() {
  CTransformOutputPin* output = m_pTIPFilter->m_pOutput;
  if (output == nullptr || !output->IsConnected()) return S_FALSE;
  CComQIPtr<IMemInputPin> downstream(output->GetConnected());
  return downstream ? downstream->ReceiveCanBlock() : S_FALSE;
}

HRESULT CTransInPlaceInputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  HRESULT hr = m_pTIPFilter->CheckInputType(pmt);
  if (hr != S_OK) return hr;
  CTransformOutputPin* output = m_pTIPFilter->m_pOutput;
  if (output != nullptr && output->IsConnected()) {
    // The type would flow on unchanged, so a connected downstream pin must take it too. Its
    // S_FALSE is turned into an error code, as S_FALSE would pass a FAILED test.
    return output->GetConnected()->QueryAccept(pmt) == S_OK ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

// --- CTransInPlaceOutputPin -------------------------------------------------

CTransInPlaceOutputPin::CTransInPlaceOutputPin(const WCHAR* pObjectName, CTransInPlaceFilter* pFilter, HRESULT* phr,
                                               LPCWSTR pName)
    : CTransformOutputPin(pObjectName, pFilter, phr, pName), m_pTIPFilter(pFilter) {}

// Tries the input pin's allocator first and falls back to the usual negotiation if there is none
// or downstream refuses it.
HRESULT CTransInPlaceOutputPin::DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) {
  if (pPin == nullptr || ppAlloc == nullptr) return E_POINTER;
  CTransformInputPin* input = m_pTIPFilter->m_pInput;
  IMemAllocator* shared = input != nullptr ? input->Allocator() : nullptr;
  if (shared != nullptr) {
    // Downstream is told read-only when the input is read-only and the filter leaves data alone.
    // If the filter modifies data, Receive sends a writable copy, so the flag is FALSE.
    const BOOL readOnly = input->IsReadOnly() && !m_pTIPFilter->ModifiesData();
    if (SUCCEEDED(pPin->NotifyAllocator(shared, readOnly))) {
      // The reference that *ppAlloc held is given up, and a new one is taken on the shared
      // allocator for the caller.
      if (*ppAlloc != nullptr) (*ppAlloc)->Release();
      *ppAlloc = shared;
      shared->AddRef();
      return S_OK;
    }
  }
  return CTransformOutputPin::DecideAllocator(pPin, ppAlloc);
}

HRESULT CTransInPlaceOutputPin::CheckMediaType(const CMediaType* pmt) {
  if (pmt == nullptr) return E_POINTER;
  CTransformInputPin* input = m_pTIPFilter->m_pInput;
  if (input == nullptr || !input->IsConnected()) return E_INVALIDARG;
  return *pmt == input->CurrentMediaType() ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceOutputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  CTransformInputPin* input = m_pTIPFilter->m_pInput;
  // Exactly one type is offered, the input's current one at index 0.
  if (input == nullptr || !input->IsConnected() || iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  return pMediaType->Set(input->CurrentMediaType());
}

// --- CTransInPlaceFilter ----------------------------------------------------

CTransInPlaceFilter::CTransInPlaceFilter(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr,
                                         bool bModifiesData)
    : CTransformFilter(pName, pUnk, clsid), m_bModifiesData(bModifiesData) {
  (void)phr;
}

// Same creation on demand as in the base class, but with the in-place pins, on whose allocator and
// type rules this filter depends.
CBasePin* CTransInPlaceFilter::GetPin(int n) {
  HRESULT hr = S_OK;
  if (m_pInput == nullptr)
    m_pInput = new (std::nothrow) CTransInPlaceInputPin(u"TransInPlace input pin", this, &hr, u"Input");
  if (m_pOutput == nullptr) {
    m_pOutput = new (std::nothrow) CTransInPlaceOutputPin(u"TransInPlace output pin", this, &hr, u"Output");
  }
  if (n == 0) return m_pInput;
  if (n == 1) return m_pOutput;
  return nullptr;
}

HRESULT CTransInPlaceFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  return *mtIn == *mtOut ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CTransInPlaceFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  // This ends at the output pin because the in-place pin answers by itself. A plain
  // CTransformOutputPin would call back into the filter, and the two would recurse without end.
  return m_pOutput != nullptr ? m_pOutput->GetMediaType(iPosition, pMediaType) : E_UNEXPECTED;
}

HRESULT CTransInPlaceFilter::DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProperties) {
  ALLOCATOR_PROPERTIES wanted = *pProperties;
  IMemAllocator* inputAllocator = m_pInput != nullptr ? m_pInput->Allocator() : nullptr;
  if (inputAllocator != nullptr) {
    ALLOCATOR_PROPERTIES upstream{};
    if (SUCCEEDED(inputAllocator->GetProperties(&upstream))) {
      // Takes the larger value of each property, so the buffers suit both sides: 1 buffer of 4096
      // bytes wanted here and 4 of 1024 upstream give 4 of 4096.
      wanted.cBuffers = std::max(wanted.cBuffers, upstream.cBuffers);
      wanted.cbBuffer = std::max(wanted.cbBuffer, upstream.cbBuffer);
      wanted.cbAlign = std::max(wanted.cbAlign, upstream.cbAlign);
    }
  }
  if (wanted.cBuffers < 1) wanted.cBuffers = 1;
  // If neither side named a size, the media type's sample size is used, with 1 byte as the least.
  if (wanted.cbBuffer < 1)
    wanted.cbBuffer = static_cast<LONG>(std::max<ULONG>(1, m_pInput->CurrentMediaType().GetSampleSize()));
  if (wanted.cbAlign < 1) wanted.cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return pAlloc->SetProperties(&wanted, &actual);
}

bool CTransInPlaceFilter::UsingDifferentAllocators() const { return m_pInput->Allocator() != m_pOutput->Allocator(); }

// Returns a new sample with the source's data, times, flags and attached type, or null if no
// buffer could be had. The caller must release it.
IMediaSample* CTransInPlaceFilter::Copy(IMediaSample* pSource) {
  IMediaSample* out = nullptr;
  if (FAILED(InitializeOutputSample(pSource, &out))) return nullptr;
  BYTE* from = nullptr;
  BYTE* to = nullptr;
  pSource->GetPointer(&from);
  out->GetPointer(&to);
  // Limited to what the destination can hold: 6000 bytes going into a buffer of 4096 copy 4096,
  // and that is also the length set.
  const LONG length = std::min(pSource->GetActualDataLength(), out->GetSize());
  if (length > 0 && from != nullptr && to != nullptr) std::memcpy(to, from, static_cast<size_t>(length));
  out->SetActualDataLength(std::max<LONG>(length, 0));
  AM_MEDIA_TYPE* type = nullptr;
  // S_OK means that the sample carries a type of its own. GetMediaType allocates it for the
  // caller, so it is freed once it has been set on the copy.
  if (pSource->GetMediaType(&type) == S_OK) {
    out->SetMediaType(type);
    DeleteMediaType(type);
  }
  return out;
}

HRESULT CTransInPlaceFilter::Receive(IMediaSample* pSample) {
  if (m_pOutput == nullptr || !m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  // Two reasons to copy: downstream expects buffers from another allocator, or the filter would
  // write into a read-only buffer. A read-only input alone is no reason if the filter just looks
  // at the data.
  const bool copy = UsingDifferentAllocators() || (m_bModifiesData && m_pInput->IsReadOnly());
  IMediaSample* sample = pSample;
  if (copy) {
    sample = Copy(pSample);
    if (sample == nullptr) return E_UNEXPECTED;
  }
  HRESULT hr = Transform(sample);
  if (hr == S_OK) {
    hr = m_pOutput->Deliver(sample);
  } else if (hr == S_FALSE) {
    m_bSampleSkipped = true;
    hr = S_OK;
  } else if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  // Only the copy belongs to this method; the incoming sample stays the caller's to release.
  if (copy) sample->Release();
  return hr;
}
