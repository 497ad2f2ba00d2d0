// Media samples and the allocators that own them.
//
// A sample is handed out by GetBuffer with one reference; its last Release
// returns it to its allocator. An allocator stays alive while any of its
// samples is out. Decommit wakes every thread waiting in GetBuffer (they get
// VFW_E_NOT_COMMITTED) and frees the memory once the last sample is back.
#pragma once

#include <dshow/base/unknown.h>
#include <dshow/interfaces.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class CBaseAllocator;

class CMediaSample : public IMediaSample {
 public:
  CMediaSample(const WCHAR* pName, CBaseAllocator* pAllocator, HRESULT* phr, BYTE* pBuffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  CMediaSample(const CMediaSample&) = delete;
  CMediaSample& operator=(const CMediaSample&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;

  STDMETHODIMP GetPointer(BYTE** ppBuffer) override;
  STDMETHODIMP_(LONG) GetSize() override;
  STDMETHODIMP GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) override;
  STDMETHODIMP IsSyncPoint() override;
  STDMETHODIMP SetSyncPoint(BOOL bIsSyncPoint) override;
  STDMETHODIMP IsPreroll() override;
  STDMETHODIMP SetPreroll(BOOL bIsPreroll) override;
  STDMETHODIMP_(LONG) GetActualDataLength() override;
  STDMETHODIMP SetActualDataLength(LONG length) override;
  STDMETHODIMP GetMediaType(AM_MEDIA_TYPE** ppMediaType) override;
  STDMETHODIMP SetMediaType(AM_MEDIA_TYPE* pMediaType) override;
  STDMETHODIMP IsDiscontinuity() override;
  STDMETHODIMP SetDiscontinuity(BOOL bDiscontinuity) override;
  STDMETHODIMP GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;
  STDMETHODIMP SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) override;

  // Points the sample at a buffer it does not own.
  [[nodiscard]] HRESULT SetPointer(BYTE* ptr, LONG cBytes);

 protected:
  friend class CBaseAllocator;
  // Clears times, flags and type before the sample goes back to the pool.
  void ResetProperties();

  CBaseAllocator* m_pAllocator;
  std::atomic<LONG> m_cRef{0};
  BYTE* m_pBuffer;
  LONG m_cbBuffer;
  LONG m_lActual;
  bool m_bStartValid = false, m_bStopValid = false, m_bMediaTimeValid = false;
  REFERENCE_TIME m_Start = 0, m_End = 0;
  LONGLONG m_MediaStart = 0, m_MediaEnd = 0;
  bool m_bSyncPoint = false, m_bPreroll = false, m_bDiscontinuity = false;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;  // task memory
};

class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr);
  ~CBaseAllocator() override;

  DECLARE_IUNKNOWN
  STDMETHODIMP NonDelegatingQueryInterface(REFIID riid, void** ppv) override;

  // cBuffers, cbBuffer >= 1; cbAlign a power of two (0 taken as 1); cbPrefix >= 0.
  STDMETHODIMP SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) override;
  STDMETHODIMP GetProperties(ALLOCATOR_PROPERTIES* pProps) override;
  STDMETHODIMP Commit() override;
  STDMETHODIMP Decommit() override;
  // Waits for a free sample unless AM_GBF_NOWAIT (then VFW_E_TIMEOUT).
  STDMETHODIMP GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                         DWORD dwFlags) override;
  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

  bool IsCommitted() const;

 protected:
  // Creates m_props.cBuffers samples into m_free (m_lAllocated of them).
  virtual HRESULT Alloc() = 0;
  // Deletes every sample (all are in m_free) and their memory.
  virtual void Free() = 0;

  mutable std::mutex m_mutex;
  std::condition_variable m_freeChanged;
  std::vector<CMediaSample*> m_free;
  LONG m_lAllocated = 0;
  ALLOCATOR_PROPERTIES m_props{};
  bool m_bPropsSet = false;
  bool m_bCommitted = false;
  bool m_bAllocated = false;  // memory exists (until the last sample is back after Decommit)
};

// The in-memory allocator: one block holding every buffer, aligned and with
// its prefix.
class CMemAllocator final : public CBaseAllocator {
 public:
  CMemAllocator(LPUNKNOWN pUnk, HRESULT* phr);
  ~CMemAllocator() override;

 private:
  HRESULT Alloc() override;
  void Free() override;

  BYTE* m_pBuffer = nullptr;
};
