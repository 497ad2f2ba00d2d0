// The "Avi Muxer": Motion-JPEG video and PCM audio inputs into one AVI file,
// written through its output pin straight into the "File Writer".
//
// A new free input pin appears each time one gets connected; streams are
// numbered in the order their inputs were connected. Receive never waits for
// another input: the writer holds what it cannot interleave yet. When every
// connected input has ended, the file is finished and end of stream goes to
// the writer, which then completes.
#pragma once

#include "mux/avi_writer.h"
#include <dshow/dshow.h>

#include "info_entries.h"
#include "positioned_write.h"

#include <memory>
#include <mutex>
#include <vector>

namespace dshow {

class CAviMuxFilter;

class CAviMuxInputPin final : public CBaseInputPin {
 public:
  CAviMuxInputPin(CAviMuxFilter* pFilter, HRESULT* phr, LPCWSTR pName);

  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  STDMETHODIMP Receive(IMediaSample* pSample) override;
  STDMETHODIMP EndOfStream() override;
  // Under the muxer's lock: the file's start is taken from the first pin's
  // segment on whichever stream thread brings the first sample.
  STDMETHODIMP NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 private:
  friend class CAviMuxFilter;
  CAviMuxFilter* m_pMux;
  ULONG m_connectOrder = 0;  // 0: not connected
  DWORD m_stream = 0;        // the writer's stream number this run
  bool m_bEnded = false;
};

class CAviMuxOutputPin final : public CBaseOutputPin {
 public:
  CAviMuxOutputPin(CAviMuxFilter* pFilter, HRESULT* phr);
  ~CAviMuxOutputPin() override;

  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override;
  HRESULT CheckConnect(IPin* pPin) override;
  HRESULT CompleteConnect(IPin* pReceivePin) override;
  HRESULT BreakConnect() override;
  HRESULT DecideBufferSize(IMemAllocator* pAlloc, ALLOCATOR_PROPERTIES* pProp) override;

  IPositionedWrite* Target() const { return m_pTarget; }

 private:
  CAviMuxFilter* m_pMux;
  IPositionedWrite* m_pTarget = nullptr;  // counted
};

class CAviMuxFilter final : public CBaseFilter,
                            public CMediaTimeSeeking,
                            public IConfigInterleaving,
                            public IConfigAviMux,
                            public IPersistMediaPropertyBag {
 public:
  CAviMuxFilter(LPUNKNOWN pUnk, HRESULT* phr);
  ~CAviMuxFilter() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP GetClassID(CLSID* pClsID) override { return CBaseFilter::GetClassID(pClsID); }

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  STDMETHODIMP Stop() override;
  STDMETHODIMP Pause() override;

  // IConfigInterleaving
  STDMETHODIMP put_Mode(InterleavingMode mode) override;
  STDMETHODIMP get_Mode(InterleavingMode* pMode) override;
  STDMETHODIMP put_Interleaving(const REFERENCE_TIME* prtInterleave, const REFERENCE_TIME* prtPreroll) override;
  STDMETHODIMP get_Interleaving(REFERENCE_TIME* prtInterleave, REFERENCE_TIME* prtPreroll) override;
  // IConfigAviMux
  STDMETHODIMP SetMasterStream(LONG iStream) override;
  STDMETHODIMP GetMasterStream(LONG* pStream) override;
  STDMETHODIMP SetOutputCompatibilityIndex(BOOL fOldIndex) override;
  STDMETHODIMP GetOutputCompatibilityIndex(BOOL* pfOldIndex) override;
  // IPersistMediaPropertyBag
  STDMETHODIMP InitNew() override;
  STDMETHODIMP Load(IMediaPropertyBag* pPropBag, IErrorLog* pErrorLog) override;
  STDMETHODIMP Save(IMediaPropertyBag* pPropBag, BOOL fClearDirty, BOOL fSaveAllProperties) override;
  // IMediaSeeking: positions are what was written, and so is what is
  // available; the duration is the longest of the inputs; the muxer cannot be
  // positioned.
  STDMETHODIMP GetCapabilities(DWORD* pCapabilities) override;
  STDMETHODIMP GetDuration(LONGLONG* pDuration) override;
  STDMETHODIMP GetStopPosition(LONGLONG* pStop) override;
  STDMETHODIMP GetCurrentPosition(LONGLONG* pCurrent) override;
  STDMETHODIMP SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) override;
  STDMETHODIMP GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) override;

 private:
  friend class CAviMuxInputPin;
  friend class CAviMuxOutputPin;
  class PinSink;

  void InputConnected(CAviMuxInputPin* pin);
  [[nodiscard]] HRESULT ReceiveFrom(CAviMuxInputPin* pin, IMediaSample* sample);
  [[nodiscard]] HRESULT EndOfStreamFrom(CAviMuxInputPin* pin);
  // Under m_muxMutex: adds the streams and writes the first headers.
  [[nodiscard]] HRESULT BeginFile();
  // Under m_muxMutex: reports a failure of our own once (write failures the
  // file writer has reported already).
  HRESULT Fail(HRESULT hr);
  // Under m_muxMutex: media time of what is in the file.
  REFERENCE_TIME WrittenPosition() const;
  std::vector<CAviMuxInputPin*> ConnectedInputs();  // in connection order
  [[nodiscard]] HRESULT UpstreamTime(bool duration, LONGLONG* value);

  CCritSec m_csFilter;
  CAviMuxOutputPin* m_pOutput = nullptr;
  std::vector<CAviMuxInputPin*> m_inputs;
  ULONG m_nextConnectOrder = 1;

  // Settings, changed while stopped.
  InterleavingMode m_mode = INTERLEAVE_FULL;
  REFERENCE_TIME m_interleave = 10000000;
  REFERENCE_TIME m_preroll = 0;
  LONG m_masterStream = -1;
  BOOL m_oldIndex = TRUE;
  std::vector<InfoEntry> m_info;

  // One run's file.
  std::mutex m_muxMutex;
  std::unique_ptr<PinSink> m_sink;
  std::unique_ptr<AviWriter> m_writer;
  std::vector<CAviMuxInputPin*> m_runInputs;  // connected at Pause, in order
  bool m_begun = false;
  bool m_finished = false;
  HRESULT m_failure = S_OK;
  REFERENCE_TIME m_segmentStart = 0;
  REFERENCE_TIME m_lastPosition = 0;  // where the last run stopped
};

}  // namespace dshow
