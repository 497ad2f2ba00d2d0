// The "Audio Encoder" with no format chosen: PCM passes through unchanged,
// the output type being the input type.
#include <com/classtable.h>
#include <dshow/dshow.h>

#include <cstring>

namespace dshow {

namespace {

class CAudioEncoderFilter final : public CTransInPlaceFilter {
 public:
  CAudioEncoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
      : CTransInPlaceFilter(u"Audio Encoder", pUnk, CLSID_ACMWrapper, phr, false) {}

  HRESULT CheckInputType(const CMediaType* mtIn) override {
    if (*mtIn->Type() != MEDIATYPE_Audio || *mtIn->Subtype() != MEDIASUBTYPE_PCM) return VFW_E_TYPE_NOT_ACCEPTED;
    // 16 bytes are enough because a PCM type may carry the shorter PCMWAVEFORMAT, which has no
    // cbSize; copying just those into a zeroed struct leaves cbSize at 0 and reads nothing past
    // the block.
    if (*mtIn->FormatType() != FORMAT_WaveFormatEx || mtIn->FormatLength() < 16) return VFW_E_TYPE_NOT_ACCEPTED;
    WAVEFORMATEX wave{};
    std::memcpy(&wave, mtIn->Format(), 16);
    // The tag in the block is checked as well, since the subtype alone does not vouch for it.
    if (wave.wFormatTag != WAVE_FORMAT_PCM || wave.nChannels == 0 || wave.nBlockAlign == 0) {
      return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
  }

  // S_OK passes the sample on as it is; S_FALSE would drop it.
  HRESULT Transform(IMediaSample* pSample) override {
    (void)pSample;
    return S_OK;
  }
};

const ComClassRegistration s_audioEncoder(CLSID_ACMWrapper, CUnknown::CreateInstance<CAudioEncoderFilter>,
                                          u"Audio Encoder");

}  // namespace

}  // namespace dshow
