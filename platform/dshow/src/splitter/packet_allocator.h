// Samples that hold the splitter's compressed packets instead of copies of
// them: FillBuffer moves a packet into the sample, the sample points at the
// packet's bytes, and returning the sample to the allocator frees the packet.
#pragma once

#include <dshow/base/allocator.h>

#include "stream_format.h"

namespace dshow {

class CPacketSample final : public CMediaSample, public IMoviePacketSample {
 public:
  CPacketSample(CBaseAllocator* allocator, HRESULT* phr) : CMediaSample(u"Packet sample", allocator, phr) {}

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override;
  STDMETHODIMP_(ULONG) AddRef() override { return CMediaSample::AddRef(); }
  STDMETHODIMP_(ULONG) Release() override { return CMediaSample::Release(); }

  const ffsource::Packet* MoviePacket() override { return &m_packet; }

  // Takes the packet over; the sample's data become its bytes.
  [[nodiscard]] HRESULT Attach(ffsource::Packet&& packet);
  void Detach();

 private:
  ffsource::Packet m_packet;
};

// Buffer sizes of the properties are ignored: a sample is as large as its packet.
class CPacketAllocator final : public CBaseAllocator {
 public:
  CPacketAllocator(LPUNKNOWN pUnk, HRESULT* phr) : CBaseAllocator(u"Packet allocator", pUnk, phr) {}
  ~CPacketAllocator() override;

  STDMETHODIMP ReleaseBuffer(IMediaSample* pBuffer) override;

 private:
  HRESULT Alloc() override;
  void Free() override;
};

}  // namespace dshow
