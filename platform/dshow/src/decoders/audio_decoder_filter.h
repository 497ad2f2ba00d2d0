// The audio decoder: one MovieStream audio input, one output of 16-bit PCM
// (FORMAT_WaveFormatEx) as the decode core delivers it: a continuous
// timeline with segment-relative times, gaps filled with silence, and the
// segment filled to its stop position. Seeking passes upstream.
#pragma once

#include <memory>

#include "decoders/audio_decoder.h"
#include "packet_decoder_filter.h"

namespace dshow {

class CAudioDecoderFilter final : public CPacketDecoderFilter {
 public:
  CAudioDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAudioDecoderFilter() override;

  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

 private:
  bool HaveDecoder() const override { return m_decoder != nullptr; }
  void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) override { m_decoder->BeginSegment(start, stop); }
  HRESULT SendPacket(const ffsource::Packet* packet) override { return m_decoder->SendPacket(packet); }
  HRESULT DeliverDecoded() override;

  std::unique_ptr<ffsource::AudioDecoder> m_decoder;
};

}  // namespace dshow
