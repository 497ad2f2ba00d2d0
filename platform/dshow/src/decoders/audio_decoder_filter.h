// The audio decoder: one MovieStream audio input, one output of 16-bit PCM
// (FORMAT_WaveFormatEx) as the decode core delivers it: a continuous
// timeline with segment-relative times, gaps filled with silence, and the
// segment filled to its stop position. Seeking passes upstream.
#pragma once

#include "decoders/audio_decoder.h"
#include "packet_decoder_filter.h"

namespace dshow {

class CAudioDecoderFilter final : public CPacketDecoderFilterOf<ffsource::AudioDecoder> {
 public:
  CAudioDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT StartStreaming() override;

 private:
  HRESULT DeliverDecoded() override;
};

}  // namespace dshow
