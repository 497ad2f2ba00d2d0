// The push-source helper: CSource, a filter made of output pins, and
// CSourceStream, an output pin with its own streaming thread.
//
// The thread starts when the filter leaves Stopped and loops: GetBuffer from
// the allocator, FillBuffer (S_FALSE: end of stream, delivered downstream),
// Deliver. A failure of FillBuffer or of the allocator that is not caused by
// stopping is reported to the graph as EC_ERRORABORT with its HRESULT; a
// failing Deliver just ends the thread (the downstream filter that failed
// reports its own error). Stop asks the thread to end, decommits
// the allocator (a GetBuffer wait returns), and when the thread is still
// held in a downstream Receive, flushes downstream; then it joins the thread.
// FillBuffer that waits itself should poll StopRequested(). Stop holds the
// filter's state lock while it joins the thread, so the streaming thread must
// never take pStateLock(); guard data it shares with other threads with a
// lock of its own.
#pragma once

#include <dshow/base/pin.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr = nullptr);
  // Deletes the pins still attached.
  ~CSource() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;

  // Called by CSourceStream's constructor and destructor.
  [[nodiscard]] HRESULT AddPin(CSourceStream* pStream);
  [[nodiscard]] HRESULT RemovePin(CSourceStream* pStream);

  CCritSec* pStateLock() { return &m_cStateLock; }

 protected:
  std::vector<CSourceStream*> m_paStreams;
  CCritSec m_cStateLock;
};

class CSourceStream : public CBaseOutputPin {
 public:
  CSourceStream(const WCHAR* pObjectName, HRESULT* phr, CSource* pParent, LPCWSTR pName);
  ~CSourceStream() override;

  // Fills one sample (data, length, times). S_FALSE ends the stream.
  virtual HRESULT FillBuffer(IMediaSample* pSample) = 0;
  // Around the thread's life, on the streaming thread.
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // Accepts the types GetMediaType offers (partial match against each).
  HRESULT CheckMediaType(const CMediaType* pMediaType) override;

  HRESULT Active() override;
  HRESULT Inactive() override;

  bool StopRequested() const { return m_stop; }
  bool ThreadRunning() const;

 protected:
  virtual HRESULT DoBufferProcessingLoop();
  CSource* m_pFilter;

 private:
  void ThreadMain();

  std::thread m_thread;
  std::atomic<bool> m_stop{false};
  mutable std::mutex m_exitMutex;
  std::condition_variable m_exitChanged;
  bool m_exited = true;
};
