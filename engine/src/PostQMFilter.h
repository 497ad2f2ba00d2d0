// "Post QM Filter": sits after the frame converter, passes every sample on
// unchanged and counts them (with per-frame times in the log when asked).
#pragma once

#include <dshow/dshow.h>

RAVELIN_DEFINE_GUID(CLSID_PostQMFilter, 0x8A569A00, 0xC34F, 0x45C7, 0x9E, 0xAB, 0x4B, 0xBC, 0x79, 0x92, 0xA8, 0x48);

namespace tesvane {

class CPostQMFilter;

// Its input never blocks in Receive.
class CPostQMInputPin final : public CTransInPlaceInputPin {
 public:
  CPostQMInputPin(CPostQMFilter* filter, HRESULT* phr);
  STDMETHODIMP ReceiveCanBlock() override { return S_FALSE; }
};

class CPostQMFilter final : public CTransInPlaceFilter {
 public:
  [[nodiscard]] static HRESULT Create(IBaseFilter** out);

  CPostQMFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CPostQMFilter() override;

  CBasePin* GetPin(int n) override;
  [[nodiscard]] HRESULT CheckInputType(const CMediaType* mtIn) override;
  [[nodiscard]] HRESULT StartStreaming() override;
  [[nodiscard]] HRESULT Transform(IMediaSample* pSample) override;

  int32_t FramesSeen() const { return m_frames; }

 private:
  int32_t m_frames = 0;
};

}  // namespace tesvane
