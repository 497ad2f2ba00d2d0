/*
 * Binds the lifetime of a compressed packet to the trip of a pooled sample. Attach moves the
 * packet in and ReleaseBuffer drops it before the base class takes the sample back, while Alloc
 * and Free build and delete the pool itself.
 */
#include "packet_allocator.h"

#include <climits>

#include "decoders/ff_common.h"

namespace dshow {

STDMETHODIMP CPacketSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMoviePacketSample) {
    *ppv = static_cast<IMoviePacketSample*>(this);
    AddRef();
    return S_OK;
  }
  return CMediaSample::QueryInterface(riid, ppv);
}

HRESULT CPacketSample::Attach(ffsource::Packet&& packet) {
  AVPacket* raw = packet.Raw();
  // Checked before the move, so a packet refused here stays with the caller.
  if (!raw || raw->size < 0) return E_INVALIDARG;
  m_packet = std::move(packet);
  return SetPointer(m_packet.Raw()->data, m_packet.Raw()->size);
}

void CPacketSample::Detach() {
  m_packet.Clear();
  static_cast<void>(SetPointer(nullptr, 0));  // an empty buffer: cannot fail
}

CPacketAllocator::~CPacketAllocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Free must run here, since the base destructor can no longer reach this override.
  if (m_bAllocated) Free();
}

STDMETHODIMP CPacketAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  // The cast holds because Alloc fills the pool with CPacketSample objects only. Detach comes
  // first, as the base may hand the sample out again at once.
  static_cast<CPacketSample*>(static_cast<CMediaSample*>(pBuffer))->Detach();
  return CBaseAllocator::ReleaseBuffer(pBuffer);
}

HRESULT CPacketAllocator::Alloc() {
  m_free.clear();
  for (LONG i = 0; i < m_props.cBuffers; ++i) {
    auto* sample = new (std::nothrow) CPacketSample(this, nullptr);
    if (sample == nullptr) {
      for (CMediaSample* made : m_free) delete made;
      m_free.clear();
      return E_OUTOFMEMORY;
    }
    m_free.push_back(sample);
  }
  m_lAllocated = m_props.cBuffers;
  return S_OK;
}

void CPacketAllocator::Free() {
  for (CMediaSample* sample : m_free) delete sample;
  m_free.clear();
  m_lAllocated = 0;
}

}  // namespace dshow
