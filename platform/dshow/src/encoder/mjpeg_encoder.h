// The "MJPG Encoder": uncompressed RGB24, RGB32 or YUY2 video (VideoInfo)
// in, one Motion-JPEG key frame per input frame out, with the input's times.
// Frames are encoded on several threads and leave in the order they came.
// The input pin offers no types of its own; the output pin carries
// IAMVideoCompression (quality and the encoder's description).
#pragma once

#include "encoder/mjpeg_encoder_pool.h"
#include <dshow/dshow.h>

#include <atomic>
#include <deque>

namespace dshow {

class CMjpegEncoderFilter;

class CMjpegEncoderOutputPin final : public CTransformOutputPin, public IAMVideoCompression {
 public:
  CMjpegEncoderOutputPin(CMjpegEncoderFilter* pFilter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  STDMETHODIMP put_KeyFrameRate(LONG KeyFrameRate) override;
  STDMETHODIMP get_KeyFrameRate(LONG* pKeyFrameRate) override;
  STDMETHODIMP put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) override;
  STDMETHODIMP get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) override;
  STDMETHODIMP put_Quality(double Quality) override;
  STDMETHODIMP get_Quality(double* pQuality) override;
  STDMETHODIMP put_WindowSize(ULONGLONG WindowSize) override;
  STDMETHODIMP get_WindowSize(ULONGLONG* pWindowSize) override;
  STDMETHODIMP GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                       LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                       LONG* pCapabilities) override;
  STDMETHODIMP OverrideKeyFrame(LONG FrameNumber) override;
  STDMETHODIMP OverrideFrameSize(LONG FrameNumber, LONG Size) override;

 private:
  CMjpegEncoderFilter* m_pEncoder;
};

class CMjpegEncoderFilter final : public CTransformFilter {
 public:
  CMjpegEncoderFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMjpegEncoderFilter() override;

  CBasePin* GetPin(int n) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT EndFlush() override;

  double Quality() const { return m_quality; }
  [[nodiscard]] HRESULT SetQuality(double quality);

 private:
  struct FrameTimes {
    REFERENCE_TIME start = 0;
    REFERENCE_TIME stop = 0;
    HRESULT timeResult = VFW_E_SAMPLE_TIME_NOT_SET;  // what GetTime gave
    bool preroll = false;
    bool discontinuity = false;
  };

  // Delivers encoded frames: every one that is done, or (wait) the oldest.
  [[nodiscard]] HRESULT DeliverReady(bool wait);
  [[nodiscard]] HRESULT DeliverFrame(const FrameTimes& times, const std::vector<BYTE>& jpeg);
  [[nodiscard]] HRESULT RestartPool();

  std::atomic<double> m_quality;
  MjpegEncoderPool m_pool;
  MjpegFrameFormat m_format;
  size_t m_frameBytes = 0;
  size_t m_maxJpegBytes = 0;
  unsigned m_threads = 1;
  bool m_streaming = false;
  std::deque<FrameTimes> m_pending;  // frames in the pool, oldest first
  std::vector<BYTE> m_jpeg;
};

}  // namespace dshow
