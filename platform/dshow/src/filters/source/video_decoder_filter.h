// The video decoder: one MovieStream video input, one output of
// uncompressed pictures at the stream's size. Offered types, in order: YUY2
// (only for an even width), RGB24, RGB32, each as FORMAT_VideoInfo2 (picture
// aspect and interlacing of the stream) and then as FORMAT_VideoInfo. Sample
// times are segment-relative, as the decode core gives them; every picture
// is a sync point. Seeking passes upstream.
#pragma once

#include <dshow/base/transform.h>

#include <memory>

#include "../../ffsource/video_decoder.h"
#include "stream_format.h"

namespace moviesrc {

class VideoDecoderFilter final : public CTransformFilter {
 public:
  VideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~VideoDecoderFilter() override;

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
  // Delivers every picture the decoder has ready. S_FALSE once the segment is over.
  HRESULT DeliverPictures();
  HRESULT EndSegment();

  StreamDescription m_stream;
  bool m_haveStream = false;
  std::unique_ptr<ffsource::VideoDecoder> m_decoder;
  REFERENCE_TIME m_segmentStart = 0;
  bool m_segmentOver = false;
  bool m_discontinuity = true;
};

}  // namespace moviesrc
