// The audio decoder: one MovieStream audio input, one output of 16-bit PCM
// (FORMAT_WaveFormatEx) as the decode core delivers it: a continuous
// timeline with segment-relative times, gaps filled with silence, and the
// segment filled to its stop position. Seeking passes upstream.
#pragma once

#include <dshow/base/transform.h>

#include <memory>

#include "../../ffsource/audio_decoder.h"
#include "stream_format.h"

namespace moviesrc {

class AudioDecoderFilter final : public CTransformFilter {
 public:
  AudioDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~AudioDecoderFilter() override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  HRESULT DeliverAudio();  // S_FALSE once the segment is full
  HRESULT EndSegment();

  StreamDescription m_stream;
  bool m_haveStream = false;
  std::unique_ptr<ffsource::AudioDecoder> m_decoder;
  REFERENCE_TIME m_segmentStart = 0;
  bool m_segmentOver = false;
  bool m_discontinuity = true;
};

}  // namespace moviesrc
