// The "File Writer": writes what its upstream sends to one file. The file is
// created when the filter leaves Stopped, made durable at end of stream and
// closed at Stop. Data comes either as positioned writes (IPositionedWrite
// on the input pin, the muxer's way) or as samples whose start time is the
// byte offset.
#pragma once

#include <dshow/dshow.h>

#include "positioned_write.h"

#include <mutex>
#include <string>

namespace dshow {

class CFileWriterFilter;

class CFileWriterInputPin final : public CRendererInputPin, public IPositionedWrite {
 public:
  CFileWriterInputPin(CFileWriterFilter* pFilter, HRESULT* phr);

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP WriteAt(ULONGLONG offset, const BYTE* data, ULONG size) override;

 private:
  CFileWriterFilter* m_pWriter;
};

class CFileWriterFilter final : public CBaseRenderer, public IFileSinkFilter {
 public:
  CFileWriterFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CFileWriterFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // IFileSinkFilter
  STDMETHODIMP SetFileName(LPCOLESTR pszFileName, const AM_MEDIA_TYPE* pmt) override;
  STDMETHODIMP GetCurFile(LPOLESTR* ppszFileName, AM_MEDIA_TYPE* pmt) override;

  CBasePin* GetPin(int n) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pSample) override;
  HRESULT OnStartStreaming() override;
  HRESULT OnStopStreaming() override;
  HRESULT OnEndOfStream() override;

  [[nodiscard]] HRESULT WriteAt(ULONGLONG offset, const BYTE* data, size_t size);

 private:
  HRESULT Fail(HRESULT hr);  // reports the first failure of a run to the graph
  [[nodiscard]] HRESULT CloseFile(bool sync);

  std::mutex m_fileMutex;
  std::u16string m_fileName;
  int m_fd = -1;
  HRESULT m_failure = S_OK;
};

}  // namespace dshow
