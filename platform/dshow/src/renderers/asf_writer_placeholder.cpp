/*
 * Offers one video and one audio input that can be connected but not streamed into. Each pin is
 * built with a major type, which decides both what it enumerates and which check it applies to a
 * proposed type. The filter owns the two pins and shares its lock with them.
 */
#include "asf_writer_placeholder.h"

#include <com/classtable.h>
#include <dshow/guids.h>

#include "renderers.h"

namespace dshow {

CAsfWriterInputPin::CAsfWriterInputPin(CAsfWriterPlaceholderFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
                               const GUID& majortype)
    : CBaseInputPin(u"WM ASF Writer input", filter, lock, phr, name), m_majortype(majortype) {}

HRESULT CAsfWriterInputPin::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  if (m_majortype == MEDIATYPE_Video) return IsUncompressedVideo(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  // The length check makes sure the format block can hold a whole WAVEFORMATEX.
  const bool pcm = *pmt->Type() == MEDIATYPE_Audio && *pmt->Subtype() == MEDIASUBTYPE_PCM &&
                   *pmt->FormatType() == FORMAT_WaveFormatEx && pmt->FormatLength() >= sizeof(WAVEFORMATEX);
  return pcm ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The single type offered has no subtype or format, so it would not pass CheckMediaType itself; a
// connection needs a complete type from the other side.
HRESULT CAsfWriterInputPin::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  pMediaType->InitMediaType();
  pMediaType->SetType(&m_majortype);
  return S_OK;
}

CAsfWriterPlaceholderFilter::CAsfWriterPlaceholderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseFilter(u"WM ASF Writer", pUnk, &m_lock, CLSID_WMAsfWriter) {
  HRESULT hr = S_OK;
  m_video = std::make_unique<CAsfWriterInputPin>(this, &m_lock, &hr, u"Video Input 01", MEDIATYPE_Video);
  m_audio = std::make_unique<CAsfWriterInputPin>(this, &m_lock, &hr, u"Audio Input 01", MEDIATYPE_Audio);
  // Both pins report into the same result, and an earlier error in phr is not overwritten with
  // success.
  if (phr && FAILED(hr)) *phr = hr;
}

CAsfWriterPlaceholderFilter::~CAsfWriterPlaceholderFilter() = default;

CBasePin* CAsfWriterPlaceholderFilter::GetPin(int n) {
  if (n == 0) return m_video.get();
  if (n == 1) return m_audio.get();
  return nullptr;
}

// Refusing both Pause and Run keeps the filter from starting.
STDMETHODIMP CAsfWriterPlaceholderFilter::Pause() { return E_NOTIMPL; }
STDMETHODIMP CAsfWriterPlaceholderFilter::Run(REFERENCE_TIME) { return E_NOTIMPL; }

namespace {

const ComClassRegistration s_class(CLSID_WMAsfWriter, CUnknown::CreateInstance<CAsfWriterPlaceholderFilter>,
                                   u"WM ASF Writer");

}  // namespace

}  // namespace dshow
