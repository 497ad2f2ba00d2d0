/*
 * Runs a push source: a filter that holds a list of output pins, where a pin has its own worker
 * thread to fill buffers and deliver them downstream. A pin enters the list in its constructor and
 * leaves it in its destructor. Active starts the worker, which loops over get buffer, fill and
 * deliver until it is told to stop, the data ends or a call fails. Inactive raises m_stop, frees
 * the worker from its waits and joins it. The worker reports its end through m_exited under
 * m_exitMutex, because a thread join has no time limit.
 */
#include <dshow/base/source.h>
#include <dshow/events.h>

#include <algorithm>
#include <chrono>

// --- CSource ----------------------------------------------------------------

CSource::CSource(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid, HRESULT* phr)
    : CBaseFilter(pName, pUnk, &m_cStateLock, clsid) {
  (void)phr;
}

CSource::~CSource() {
  // Each pin's destructor removes it from the list.
  while (!m_paStreams.empty()) delete m_paStreams.back();
}

int CSource::GetPinCount() {
  CAutoLock lock(&m_cStateLock);
  return static_cast<int>(m_paStreams.size());
}

CBasePin* CSource::GetPin(int n) {
  CAutoLock lock(&m_cStateLock);
  if (n < 0 || n >= static_cast<int>(m_paStreams.size())) return nullptr;
  return m_paStreams[static_cast<size_t>(n)];
}

HRESULT CSource::AddPin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  m_paStreams.push_back(pStream);
  return S_OK;
}

// Pins behind the removed one move down, so an index is good only until the list changes: with
// three pins, removing pin 0 makes the old pin 1 answer to GetPin(0).
HRESULT CSource::RemovePin(CSourceStream* pStream) {
  CAutoLock lock(&m_cStateLock);
  auto it = std::find(m_paStreams.begin(), m_paStreams.end(), pStream);
  if (it == m_paStreams.end()) return S_FALSE;
  m_paStreams.erase(it);
  return S_OK;
}

// --- CSourceStream ----------------------------------------------------------

CSourceStream::CSourceStream(const WCHAR* pObjectName, HRESULT* phr, CSource* pParent, LPCWSTR pName)
    : CBaseOutputPin(pObjectName, pParent, pParent->pStateLock(), phr, pName), m_pFilter(pParent) {
  const HRESULT hr = pParent->AddPin(this);
  if (FAILED(hr) && phr != nullptr) *phr = hr;
}

CSourceStream::~CSourceStream() {
  m_stop = true;
  if (m_thread.joinable()) m_thread.join();
  static_cast<void>(m_pFilter->RemovePin(this));  // S_FALSE when it never got in
}

HRESULT CSourceStream::CheckMediaType(const CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  // The loop has no bound of its own. It ends at a match or at the first index for which
  // GetMediaType returns something other than S_OK, so an override must refuse indexes past its
  // last type.
  for (int i = 0;; ++i) {
    CMediaType offered;
    if (GetMediaType(i, &offered) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
    if (pMediaType->MatchesPartial(&offered) && offered.MatchesPartial(pMediaType)) return S_OK;
  }
}

bool CSourceStream::ThreadRunning() const {
  std::lock_guard<std::mutex> lock(m_exitMutex);
  return !m_exited;
}

HRESULT CSourceStream::Active() {
  const HRESULT hr = CBaseOutputPin::Active();
  if (FAILED(hr)) return hr;
  if (m_thread.joinable()) return S_OK;
  // Cleared before the thread starts, since a flag left over from the last Inactive would end the
  // new loop at once.
  m_stop = false;
  {
    std::lock_guard<std::mutex> lock(m_exitMutex);
    // Also set before the thread starts: done afterwards, it could overwrite the true of a worker
    // that has already finished, and Inactive would wait forever.
    m_exited = false;
  }
  try {
    m_thread = std::thread(&CSourceStream::ThreadMain, this);
  } catch (...) {
    std::lock_guard<std::mutex> lock(m_exitMutex);
    m_exited = true;
    return E_OUTOFMEMORY;
  }
  return S_OK;
}

HRESULT CSourceStream::Inactive() {
  // Raised before the decommit, so that a worker woken by it finds the flag set and reports no
  // error.
  m_stop = true;
  if (m_thread.joinable()) {
    // A thread waiting for a buffer wakes up with VFW_E_NOT_COMMITTED.
    if (m_pAllocator != nullptr) m_pAllocator->Decommit();
    bool exited = false;
    {
      std::unique_lock<std::mutex> lock(m_exitMutex);
      // The predicate is tested before waiting, so a worker that ended earlier is noticed even
      // though its notification is long past.
      exited = m_exitChanged.wait_for(lock, std::chrono::milliseconds(200), [this] { return m_exited; });
    }
    if (!exited) {
      // Still held downstream: a flush releases a Receive that waits.
      DeliverBeginFlush();
      {
        std::unique_lock<std::mutex> lock(m_exitMutex);
        m_exitChanged.wait(lock, [this] { return m_exited; });
      }
      DeliverEndFlush();
    }
    m_thread.join();
  }
  return CBaseOutputPin::Inactive();
}

void CSourceStream::ThreadMain() {
  HRESULT hr = OnThreadCreate();
  if (SUCCEEDED(hr)) hr = OnThreadStartPlay();
  if (SUCCEEDED(hr)) {
    DoBufferProcessingLoop();
  } else if (!m_stop) {
    m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
  }
  // Runs even when OnThreadCreate or OnThreadStartPlay failed, so an override must cope with a
  // half-finished start.
  OnThreadDestroy();
  std::lock_guard<std::mutex> lock(m_exitMutex);
  m_exited = true;
  m_exitChanged.notify_all();
}

// Returns S_FALSE when stopped from outside, S_OK when FillBuffer ended the stream, and otherwise
// the code that broke the loop. The reference from GetDeliveryBuffer is released on each path that
// got a sample.
HRESULT CSourceStream::DoBufferProcessingLoop() {
  while (!m_stop) {
    IMediaSample* sample = nullptr;
    HRESULT hr = GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
    if (FAILED(hr)) {
      // A decommitted allocator means the graph is stopping.
      if (!m_stop && hr != VFW_E_NOT_COMMITTED) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    hr = FillBuffer(sample);
    if (hr == S_OK) {
      hr = Deliver(sample);
      sample->Release();
      if (hr == S_OK) continue;
      // A failing downstream filter reports its own error; S_FALSE asks for no more data.
      if (hr == S_FALSE) DeliverEndOfStream();
      return hr;
    }
    sample->Release();
    if (hr == S_FALSE) {
      DeliverEndOfStream();
      return S_OK;
    }
    if (!m_stop) m_pFilter->NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  return S_FALSE;
}
