// CBaseRenderer: an input-only sink. It reports itself as a renderer
// (IAMFilterMiscFlags), passes seeking upstream, and signals EC_COMPLETE once
// per run at end of stream: at once while running, at Run when the end came
// while paused. While paused, Receive holds the sample until Run, Stop or a
// flush, so a paused graph really stops its flow. There is no clock: samples
// are rendered as soon as they come. A failing DoRenderSample is reported as
// EC_ERRORABORT.
#pragma once

#include <dshow/base/pin.h>
#include <dshow/base/pospassthru.h>

#include <condition_variable>
#include <mutex>

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* pRenderer, HRESULT* phr, LPCWSTR pPinName);

  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  STDMETHODIMP BeginFlush() override;
  STDMETHODIMP EndFlush() override;

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT SetMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;

 protected:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter, public IAMFilterMiscFlags {
 public:
  CBaseRenderer(REFCLSID RenderClass, const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseRenderer() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) GetMiscFlags() override { return AM_FILTER_MISC_FLAGS_IS_RENDERER; }

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;

  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;
  STDMETHODIMP Run(REFERENCE_TIME tStart) override;

  // What derived renderers decide.
  virtual HRESULT CheckMediaType(const CMediaType* pmt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* pMediaSample) = 0;
  // Types the input pin offers (the base offers none).
  virtual HRESULT GetMediaType(int iPosition, CMediaType* pMediaType);
  virtual HRESULT SetMediaType(const CMediaType* pmt);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* pReceivePin);
  // Stopped -> Paused and back, outside the sample lock.
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  // Called on the streaming thread at end of stream, before EC_COMPLETE.
  virtual HRESULT OnEndOfStream() { return S_OK; }
  virtual LPCWSTR InputPinName() const { return u"In"; }

  // Streaming, from the input pin.
  virtual HRESULT Receive(IMediaSample* pSample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();

  CCritSec* pStateLock() { return &m_InterfaceLock; }
  bool IsEndOfStream() const;

 protected:
  void SendCompleteIfDue();  // under m_flowMutex

  CCritSec m_InterfaceLock;  // state and connections
  CCritSec m_RendererLock;   // one DoRenderSample at a time; Stop waits on it
  CRendererInputPin* m_pInputPin = nullptr;
  CPosPassThru* m_pPosition = nullptr;

  std::mutex m_flowMutex;
  std::condition_variable m_flowChanged;  // state, flush or end of stream changed
  bool m_bEOS = false;                    // end of stream received this run
  bool m_bCompleteSent = false;
  bool m_bFlushing = false;
};
