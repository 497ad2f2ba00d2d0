/*
 * Keeps a fixed pool of media samples and lends them out. SetProperties must come before the first
 * Commit, which builds the pool through Alloc; GetBuffer then takes samples from m_free, and a
 * sample whose last reference goes comes back through ReleaseBuffer. Decommit stops the lending at
 * once, but the memory is freed only when the last lent sample is home. m_mutex guards the flags
 * and the free list, and m_freeChanged wakes threads waiting for a buffer.
 */
#include <dshow/base/allocator.h>

#include <cstdlib>
#include <cstring>

CBaseAllocator::CBaseAllocator(const WCHAR* pName, LPUNKNOWN pUnk, HRESULT* phr) : CUnknown(pName, pUnk) { (void)phr; }

// Derived destructors free their samples; nothing may be outstanding here.
CBaseAllocator::~CBaseAllocator() = default;

STDMETHODIMP CBaseAllocator::NonDelegatingQueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMemAllocator) return GetInterface(static_cast<IMemAllocator*>(this), ppv);
  return CUnknown::NonDelegatingQueryInterface(riid, ppv);
}

// Takes m_mutex, which is not recursive, so code that already holds the lock must read
// m_bCommitted directly.
bool CBaseAllocator::IsCommitted() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_bCommitted;
}

STDMETHODIMP CBaseAllocator::SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) {
  if (pRequest == nullptr || pActual == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return VFW_E_ALREADY_COMMITTED;
  // A free list shorter than the pool means samples are still lent out, and their buffers have the
  // old size.
  if (m_bAllocated && static_cast<LONG>(m_free.size()) != m_lAllocated) return VFW_E_BUFFERS_OUTSTANDING;
  ALLOCATOR_PROPERTIES props = *pRequest;
  if (props.cbAlign == 0) props.cbAlign = 1;
  // A power of two shares no bit with the number below it: 16 & 15 is 0 and passes, 12 & 11 is 8
  // and is refused. Alloc's address mask depends on this.
  if (props.cbAlign < 0 || (props.cbAlign & (props.cbAlign - 1)) != 0) return VFW_E_BADALIGN;
  if (props.cBuffers <= 0 || props.cbBuffer <= 0 || props.cbPrefix < 0) return E_INVALIDARG;
  m_props = props;
  m_bPropsSet = true;
  *pActual = m_props;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetProperties(ALLOCATOR_PROPERTIES* pProps) {
  if (pProps == nullptr) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  *pProps = m_props;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Commit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bCommitted) return S_OK;
  if (!m_bPropsSet) return VFW_E_SIZENOTSET;
  if (m_bAllocated && static_cast<LONG>(m_free.size()) == m_lAllocated) {
    // Left over from before a Decommit; the properties may have changed since.
    Free();
    m_bAllocated = false;
  }
  // If samples were still out at Decommit, the old pool is taken up again as it is. Its sizes
  // still hold, because SetProperties refuses changes while buffers are outstanding.
  if (!m_bAllocated) {
    const HRESULT hr = Alloc();
    if (FAILED(hr)) return hr;
    m_bAllocated = true;
  }
  m_bCommitted = true;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::Decommit() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_bCommitted) return S_OK;
  m_bCommitted = false;
  if (m_bAllocated && static_cast<LONG>(m_free.size()) == m_lAllocated) {
    Free();
    m_bAllocated = false;
  }
  // Wakes all waiters, not one: each thread blocked in GetBuffer has to see the cleared flag and
  // leave with VFW_E_NOT_COMMITTED.
  m_freeChanged.notify_all();
  return S_OK;
}

STDMETHODIMP CBaseAllocator::GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                                       DWORD dwFlags) {
  if (ppBuffer == nullptr) return E_POINTER;
  *ppBuffer = nullptr;
  CMediaSample* sample = nullptr;
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Both conditions are tested again after each wake, since a Decommit or another thread taking
    // the sample may have come first.
    for (;;) {
      if (!m_bCommitted) return VFW_E_NOT_COMMITTED;
      if (!m_free.empty()) break;
      if ((dwFlags & AM_GBF_NOWAIT) != 0) return VFW_E_TIMEOUT;
      m_freeChanged.wait(lock);
    }
    sample = m_free.back();
    m_free.pop_back();
    sample->m_cRef = 1;
  }
  // A sample out keeps its allocator alive.
  AddRef();
  *ppBuffer = sample;
  return S_OK;
}

STDMETHODIMP CBaseAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  auto* sample = static_cast<CMediaSample*>(pBuffer);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sample->ResetProperties();
    m_free.push_back(sample);
    // The last sample home after a Decommit frees the pool that Decommit had to leave. This
    // deletes the sample passed in as well, so it must not be touched afterwards.
    if (!m_bCommitted && m_bAllocated && static_cast<LONG>(m_free.size()) == m_lAllocated) {
      Free();
      m_bAllocated = false;
    }
    m_freeChanged.notify_one();
  }
  Release();  // may delete this allocator: last statement
  return S_OK;
}

// --- CMemAllocator ----------------------------------------------------------

CMemAllocator::CMemAllocator(LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(u"CMemAllocator", pUnk, phr) {}

CMemAllocator::~CMemAllocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Reached with a live pool when the last reference goes without a Decommit. Lent samples hold
  // references, so none can be out here.
  if (m_bAllocated) Free();
}

HRESULT CMemAllocator::Alloc() {
  const int64_t align = m_props.cbAlign;
  // Rounds prefix plus data up to the alignment, so that consecutive buffers stay aligned. With
  // cbBuffer 1000, cbPrefix 0 and cbAlign 16, a slot is 1008 bytes.
  const int64_t slot = ((static_cast<int64_t>(m_props.cbBuffer) + m_props.cbPrefix + align - 1) / align) * align;
  // Vectorised readers (the scaler's packed-RGB input among them) load a few
  // bytes past the last pixel; spare bytes after the last buffer keep those
  // loads inside the block.
  constexpr int64_t kTailSpare = 64;
  // The extra align bytes cover moving the first buffer up to its boundary. Three slots of 1008 at
  // alignment 16 need 3024 + 16 + 64 = 3104 bytes.
  const int64_t total = slot * m_props.cBuffers + align + kTailSpare;
  if (total <= 0 || total > (int64_t{1} << 31) * 4) return E_OUTOFMEMORY;
  m_pBuffer = static_cast<BYTE*>(std::calloc(static_cast<size_t>(total), 1));
  if (m_pBuffer == nullptr) return E_OUTOFMEMORY;
  // The data (after the prefix) of every buffer starts on the alignment.
  uintptr_t base = reinterpret_cast<uintptr_t>(m_pBuffer) + static_cast<uintptr_t>(m_props.cbPrefix);
  base = (base + static_cast<uintptr_t>(align) - 1) & ~(static_cast<uintptr_t>(align) - 1);
  m_free.clear();
  for (LONG i = 0; i < m_props.cBuffers; ++i) {
    BYTE* data = reinterpret_cast<BYTE*>(base + static_cast<uintptr_t>(slot) * static_cast<uintptr_t>(i));
    auto* sample = new (std::nothrow) CMediaSample(u"CMemAllocator sample", this, nullptr, data, m_props.cbBuffer);
    if (sample == nullptr) {
      // Undoes the partial pool, so that a failed Commit leaves nothing allocated and can be tried
      // again.
      for (CMediaSample* made : m_free) delete made;
      m_free.clear();
      std::free(m_pBuffer);
      m_pBuffer = nullptr;
      return E_OUTOFMEMORY;
    }
    m_free.push_back(sample);
  }
  m_lAllocated = m_props.cBuffers;
  return S_OK;
}

void CMemAllocator::Free() {
  // Deletes only samples on the free list, so callers must first make sure that none is lent out.
  for (CMediaSample* sample : m_free) delete sample;
  m_free.clear();
  m_lAllocated = 0;
  std::free(m_pBuffer);
  m_pBuffer = nullptr;
}
