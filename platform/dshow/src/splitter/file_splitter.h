// The movie file source and splitter: loads a file through IFileSourceFilter
// and offers its first video and first audio stream as compressed output
// pins (the MovieStream type of stream_format.h), each with its own
// streaming thread. The pins answer IMediaSeeking for the whole file: the
// positions are the filter's, so seeking through either pin moves both.
#pragma once

#include <dshow/base/seeking.h>
#include <dshow/base/source.h>
#include <dshow/graph_interfaces.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "packet_reader.h"

namespace dshow {

class CFileSplitterFilter;

class CSplitterOutputPin final : public CSourceStream, public CMediaTimeSeeking {
 public:
  CSplitterOutputPin(CFileSplitterFilter* filter, HRESULT* phr, LPCWSTR name, int streamIndex, const CMediaType& type);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  int StreamIndex() const { return m_streamIndex; }

  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT DecideAllocator(IMemInputPin* pPin, IMemAllocator** ppAlloc) override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pRequest) override;
  HRESULT InitAllocator(IMemAllocator** ppAlloc) override;
  HRESULT FillBuffer(IMediaSample* pSample) override;
  HRESULT OnThreadStartPlay() override;
  HRESULT OnThreadDestroy() override;
  // A thread held back behind another stream must see its stop.
  HRESULT Inactive() override;

  // IMediaSeeking
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;

 private:
  CFileSplitterFilter* m_splitter;
  int m_streamIndex;
  CMediaType m_type;
  REFERENCE_TIME m_segmentStart = 0;
  bool m_first = true;
  std::atomic<REFERENCE_TIME> m_lastStart{0};  // of the last packet sent, segment time
};

class CFileSplitterFilter final : public CSource, public IFileSourceFilter, public IAMFilterMiscFlags {
 public:
  CFileSplitterFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFileSplitterFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSourceFilter: the media type is not needed (the content decides) and
  // is ignored. A second Load fails with E_UNEXPECTED.
  STDMETHODIMP Load(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_SOURCE; }

  // Leaving Stopped positions the file at the start position for the pins
  // that are connected.
  STDMETHODIMP Pause() override;

  // Shared by the pins.
  PacketReader* Reader() { return m_reader.get(); }
  REFERENCE_TIME Duration() const;
  void Positions(REFERENCE_TIME* start, REFERENCE_TIME* stop);
  [[nodiscard]] HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags,
                                     REFERENCE_TIME current);

 private:
  [[nodiscard]] HRESULT RestartReader(REFERENCE_TIME start);

  std::u16string m_path;
  std::unique_ptr<PacketReader> m_reader;
  std::mutex m_positionMutex;
  REFERENCE_TIME m_start = 0;
  REFERENCE_TIME m_stop = 0;
};

}  // namespace dshow
