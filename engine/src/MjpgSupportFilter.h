// "Mjpg Support": the first video filter after the decoder. It hands every
// decoded frame on as a fresh, self-contained uncompressed sample with a
// plain VIDEOINFOHEADER type, fresh time stamps and the sync-point flag, so
// that the frame converter and the encoder see key frames only.
#pragma once

#include <dshow/dshow.h>

RAVELIN_DEFINE_GUID(CLSID_MjpgSupportFilter, 0x20223535, 0xCC47, 0x4ABA, 0x93, 0xFB, 0xC1, 0x1A, 0x6A, 0x9D, 0x42,
                    0xB1);

namespace tesvane {

class CMjpgSupportFilter final : public CTransformFilter {
 public:
  // A new filter with one reference in *out.
  [[nodiscard]] static HRESULT Create(IBaseFilter** out);

  CMjpgSupportFilter(LPUNKNOWN outer, HRESULT* phr);
  ~CMjpgSupportFilter() override;

  [[nodiscard]] HRESULT CheckInputType(const CMediaType* mtIn) override;
  [[nodiscard]] HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  [[nodiscard]] HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  [[nodiscard]] HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  [[nodiscard]] HRESULT StartStreaming() override;
  [[nodiscard]] HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override;

  int32_t FramesProcessed() const { return m_frames; }

 private:
  int64_t m_duration = 0;       // the graph's, read at streaming start
  int64_t m_frameDuration = 0;  // the output type's AvgTimePerFrame
  int32_t m_frames = 0;
};

// The picture header of an uncompressed video type (VideoInfo or
// VideoInfo2) with a complete format block; NULL for anything else.
const BITMAPINFOHEADER* PictureHeaderOf(const AM_MEDIA_TYPE& type);

}  // namespace tesvane
