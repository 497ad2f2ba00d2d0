#include "packet_allocator.h"

#include <climits>

#include "decoders/ff_common.h"

namespace moviesrc {

STDMETHODIMP PacketSample::QueryInterface(REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  if (riid == IID_IMoviePacketSample) {
    *ppv = static_cast<IMoviePacketSample*>(this);
    AddRef();
    return S_OK;
  }
  return CMediaSample::QueryInterface(riid, ppv);
}

HRESULT PacketSample::Attach(ffsource::Packet&& packet) {
  AVPacket* raw = packet.Raw();
  if (!raw || raw->size < 0) return E_INVALIDARG;
  packet_ = std::move(packet);
  return SetPointer(packet_.Raw()->data, packet_.Raw()->size);
}

void PacketSample::Detach() {
  packet_.Clear();
  SetPointer(nullptr, 0);
}

PacketAllocator::~PacketAllocator() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_bAllocated) Free();
}

STDMETHODIMP PacketAllocator::ReleaseBuffer(IMediaSample* pBuffer) {
  if (pBuffer == nullptr) return E_POINTER;
  static_cast<PacketSample*>(static_cast<CMediaSample*>(pBuffer))->Detach();
  return CBaseAllocator::ReleaseBuffer(pBuffer);
}

HRESULT PacketAllocator::Alloc() {
  m_free.clear();
  for (LONG i = 0; i < m_props.cBuffers; ++i) {
    auto* sample = new (std::nothrow) PacketSample(this, nullptr);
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

void PacketAllocator::Free() {
  for (CMediaSample* sample : m_free) delete sample;
  m_free.clear();
  m_lAllocated = 0;
}

}  // namespace moviesrc
