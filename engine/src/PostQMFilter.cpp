/*
 * Passes video samples through in place and counts them, starting again from zero with each
 * streaming run and logging the count on destruction when the log is open.
 */
#include "PostQMFilter.h"

#include "LibraryState.h"
#include "WideText.h"

#include <new>

namespace tesvane {

CPostQMInputPin::CPostQMInputPin(CPostQMFilter* filter, HRESULT* phr)
    : CTransInPlaceInputPin(u"Post QM input pin", filter, phr, u"Input") {}

HRESULT CPostQMFilter::Create(IBaseFilter** out) {
  return CUnknown::CreateInstance<CPostQMFilter>(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

CPostQMFilter::CPostQMFilter(LPUNKNOWN outer, HRESULT* phr)
    : CTransInPlaceFilter(nullptr, outer, CLSID_PostQMFilter, phr, true) {}

CPostQMFilter::~CPostQMFilter() {
  if (IsLogOpen()) LogText(FormatText(u"Post QM : input %d frames", m_frames));
}

CBasePin* CPostQMFilter::GetPin(int n) {
  // The custom pin has to exist before the base GetPin runs, because the base creates an ordinary
  // input pin when m_pInput is still null.
  if (m_pInput == nullptr) {
    HRESULT hr = S_OK;
    m_pInput = new (std::nothrow) CPostQMInputPin(this, &hr);
  }
  return CTransInPlaceFilter::GetPin(n);
}

HRESULT CPostQMFilter::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  return mtIn->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT CPostQMFilter::StartStreaming() {
  m_frames = 0;
  return CTransInPlaceFilter::StartStreaming();
}

HRESULT CPostQMFilter::Transform(IMediaSample* pSample) {
  ++m_frames;
  if (IsFrameLogEnabled()) {
    REFERENCE_TIME start = 0, stop = 0;
    const HRESULT hr = pSample->GetTime(&start, &stop);
    if (FAILED(hr)) {
      TESVANE_LOG_FAILURE(hr);
    } else {
      LogText(FormatText(u"Post [%d] %I64d, %I64d", m_frames, start, stop));
    }
  }
  // S_OK sends the sample downstream even when its times could not be read; S_FALSE would make the
  // base class drop it.
  return S_OK;
}

}  // namespace tesvane
