// The frame converter filter: scales every picture to the size it is given
// and turns the input, timed by start times alone, into a constant frame
// rate (30 fps unless told otherwise), filling to the segment's end so that
// the video lasts as long as the movie. Scaling runs on a thread of its own,
// so that the decoder upstream works on the next picture meanwhile.
#pragma once

#include <dshow/dshow.h>
#include <dshow/suite/quillmere_interfaces.h>

#include "quillmere/frame_converter.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class CQuillmereFilter final : public CTransformFilter, public IQuillmereSettings, public IQuillmereFrameRate {
 public:
  CQuillmereFilter(LPUNKNOWN pUnk, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IQuillmereSettings
  STDMETHODIMP SetOutputSize(int32_t width, int32_t height) override;
  STDMETHODIMP SetOutputPixelAspect(int32_t x, int32_t y) override;
  STDMETHODIMP SetScaleMode(int32_t mode) override;
  STDMETHODIMP SetSourceAspect(int32_t x, int32_t y, int32_t flags) override;
  STDMETHODIMP SetFilterQuality(int32_t quality) override;
  STDMETHODIMP Reserved4() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved5() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved6() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved7() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved8() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved10() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved12() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved14() override { return E_NOTIMPL; }
  // IQuillmereFrameRate
  STDMETHODIMP SetOutputFrameRate(int32_t numerator, int32_t denominator) override;
  STDMETHODIMP GetInputFrameRate(int32_t* numerator, int32_t* denominator) override;

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override;
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT StartStreaming() override;
  HRESULT StopStreaming() override;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  // The output format for the current input; false when there is none.
  bool OutputFormat(quillmere::FrameFormat* format);
  [[nodiscard]] HRESULT Configure();
  [[nodiscard]] HRESULT DeliverPicture(REFERENCE_TIME start, REFERENCE_TIME stop, const BYTE* picture, size_t size);

  // What the input hands to the scaling thread, in order.
  struct Item {
    enum Kind { Picture, Segment, End } kind = Picture;
    IMediaSample* sample = nullptr;  // counted
    REFERENCE_TIME start = 0, stop = 0;
    double rate = 1.0;
  };
  [[nodiscard]] HRESULT Enqueue(Item item);
  void Work();
  void Process(Item& item);
  void DropQueue();  // under m_queueMutex

  int32_t m_width = 0;  // 0: the input's size
  int32_t m_height = 0;
  int32_t m_rateNumerator = 30000;
  int32_t m_rateDenominator = 1000;
  int32_t m_quality = 3;
  int32_t m_scaleMode = 2;
  int32_t m_aspectX = 0, m_aspectY = 0, m_pixelX = 1, m_pixelY = 1;

  quillmere::FrameConverter m_converter;
  REFERENCE_TIME m_segmentLength = 0;  // 0: unknown
  REFERENCE_TIME m_lastStart = -1;
  bool m_firstOutput = true;

  std::mutex m_queueMutex;
  std::condition_variable m_queueChanged;
  std::deque<Item> m_queue;
  std::thread m_worker;
  std::atomic<bool> m_running{false};  // the worker takes the stream
  bool m_quit = false;
  bool m_busy = false;  // the worker holds an item
  bool m_flushing = false;
  HRESULT m_streamError = S_OK;  // the first failure of this run
  bool m_deliverFailed = false;  // it came from downstream
};
