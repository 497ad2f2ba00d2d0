// What the video and the audio decoder share: a MovieStream input of one
// major type, one packet per sample handed to a decode core, segments begun
// at NewSegment, and one end of stream downstream per segment, be it at the
// stop position (the core says the segment is full) or at the end of the input.
#pragma once

#include <dshow/base/transform.h>

#include <memory>

#include "splitter/stream_format.h"

namespace dshow {

class CPacketDecoderFilter : public CTransformFilter {
 public:
  CPacketDecoderFilter(const WCHAR* pName, LPUNKNOWN pUnk, REFCLSID clsid, const GUID& majortype)
      : CTransformFilter(pName, pUnk, clsid), m_majortype(majortype) {}

  HRESULT CheckInputType(const CMediaType* mtIn) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) override;
  HRESULT BreakConnect(PIN_DIRECTION dir) override;

  HRESULT Receive(IMediaSample* pSample) override;
  HRESULT EndOfStream() override;
  HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) override;

 protected:
  // The decode core, made by StartStreaming and dropped by StopStreaming.
  virtual bool HaveDecoder() const = 0;
  virtual void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) = 0;  // stop < 0: open
  virtual HRESULT SendPacket(const ffsource::Packet* packet) = 0;            // null: end of input
  // Delivers what the core has ready: S_OK when it needs more input,
  // SegmentOver() once the segment is full, or a failure.
  virtual HRESULT DeliverDecoded() = 0;

  // Marks the segment as over and sends the end of stream on; S_FALSE.
  HRESULT SegmentOver();
  // Sets up a fresh segment from 0 (StartStreaming, before any NewSegment).
  void ResetSegment();
  // Marks the first sample after a segment start.
  bool TakeDiscontinuity();

  StreamDescription m_stream;
  bool m_haveStream = false;

 private:
  GUID m_majortype;
  REFERENCE_TIME m_segmentStart = 0;
  bool m_segmentOver = false;
  bool m_discontinuity = true;
};

// The same with its decode core of type Core (StartStreaming makes it): owns
// it and hands it the segments and the packets.
template <class Core>
class CPacketDecoderFilterOf : public CPacketDecoderFilter {
 public:
  using CPacketDecoderFilter::CPacketDecoderFilter;

  HRESULT StopStreaming() override {
    m_decoder.reset();
    return S_OK;
  }

 protected:
  bool HaveDecoder() const override { return m_decoder != nullptr; }
  void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) override { m_decoder->BeginSegment(start, stop); }
  HRESULT SendPacket(const ffsource::Packet* packet) override { return m_decoder->SendPacket(packet); }

  std::unique_ptr<Core> m_decoder;
};

}  // namespace dshow
