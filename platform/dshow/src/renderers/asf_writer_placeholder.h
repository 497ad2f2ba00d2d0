// "WM ASF Writer": a sink with one uncompressed video and one uncompressed
// audio input, there only so that rendering a source connects its decoded
// streams to something the caller can look at and take apart. Each input
// enumerates a type of its own kind (major type only), so that searching
// pins by enumerated type finds them. It never writes: it refuses to leave
// Stopped.
#pragma once

#include <dshow/base/filter.h>
#include <dshow/base/pin.h>

#include <memory>

namespace dshow {

class CAsfWriterPlaceholderFilter;

class CAsfWriterInputPin final : public CBaseInputPin {
 public:
  CAsfWriterInputPin(CAsfWriterPlaceholderFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name, const GUID& majortype);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;

 private:
  GUID m_majortype;
};

class CAsfWriterPlaceholderFilter final : public CBaseFilter {
 public:
  CAsfWriterPlaceholderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAsfWriterPlaceholderFilter() override;

  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

 private:
  CCritSec m_lock;
  std::unique_ptr<CAsfWriterInputPin> m_video;
  std::unique_ptr<CAsfWriterInputPin> m_audio;
};

}  // namespace dshow
