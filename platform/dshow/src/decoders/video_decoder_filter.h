// The video decoder: one MovieStream video input, one output of
// uncompressed pictures at the stream's size. Offered types, in order: YUY2
// (only for an even width), RGB24, RGB32, each as FORMAT_VideoInfo2 (picture
// aspect and interlacing of the stream) and then as FORMAT_VideoInfo. Sample
// times are segment-relative, as the decode core gives them; every picture
// is a sync point. Seeking passes upstream.
#pragma once

#include "decoders/video_decoder.h"
#include "packet_decoder_filter.h"

namespace dshow {

class CVideoDecoderFilter final : public CPacketDecoderFilterOf<ffsource::VideoDecoder> {
 public:
  CVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);

  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT StartStreaming() override;

 private:
  HRESULT DeliverDecoded() override;
};

}  // namespace dshow
