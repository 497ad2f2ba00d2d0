/*
 * Turns the graph's calls into work for a decode core. Connecting the input parses its type into
 * m_stream, NewSegment sets the range, Receive makes each sample a packet and delivers what comes
 * out, and EndOfStream flushes with a null packet. The segment flags tie these together: once
 * m_segmentOver is set, further input is refused until a new segment or a restart clears it.
 */
#include "packet_decoder_filter.h"

#include <dshow/events.h>

#include <climits>
#include <utility>

namespace dshow {

HRESULT CPacketDecoderFilter::CheckInputType(const CMediaType* mtIn) {
  if (!mtIn) return E_POINTER;
  StreamDescription stream;
  return ParseStreamType(*mtIn, m_majortype, &stream);
}

HRESULT CPacketDecoderFilter::SetMediaType(PIN_DIRECTION direction, const CMediaType* pmt) {
  if (direction != PINDIR_INPUT) return S_OK;
  const HRESULT hr = ParseStreamType(*pmt, m_majortype, &m_stream);
  // Follows the parse, so a type that fails also withdraws an earlier stream.
  m_haveStream = SUCCEEDED(hr);
  return hr;
}

HRESULT CPacketDecoderFilter::BreakConnect(PIN_DIRECTION dir) {
  if (dir == PINDIR_INPUT) {
    m_haveStream = false;
    m_stream = StreamDescription{};
  }
  return S_OK;
}

void CPacketDecoderFilter::ResetSegment() {
  m_segmentStart = 0;
  m_segmentOver = false;
  m_discontinuity = true;
}

bool CPacketDecoderFilter::TakeDiscontinuity() { return std::exchange(m_discontinuity, false); }

HRESULT CPacketDecoderFilter::NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) {
  {
    CAutoLock lock(&m_csReceive);
    // LLONG_MAX stands for no stop position here, while the core expects a negative value. Without
    // a core only the fields below are updated.
    if (HaveDecoder()) BeginSegment(tStart, tStop == LLONG_MAX ? -1 : tStop);
    m_segmentStart = tStart;
    m_segmentOver = false;
    m_discontinuity = true;
    m_bEOSDelivered = false;
  }
  // Passed on after the lock is released, so downstream is not called while it is held.
  return CTransformFilter::NewSegment(tStart, tStop, dRate);
}

HRESULT CPacketDecoderFilter::Receive(IMediaSample* pSample) {
  if (!m_pOutput->IsConnected()) return VFW_E_NOT_CONNECTED;
  if (!HaveDecoder()) return VFW_E_WRONG_STATE;
  // S_FALSE tells upstream to stop sending without reporting an error.
  if (m_segmentOver) return S_FALSE;  // the rest lies past the stop position
  // packet may point to scratch, which therefore has to live until SendPacket returns.
  ffsource::Packet scratch;
  const ffsource::Packet* packet = nullptr;
  HRESULT hr = SamplePacket(pSample, *m_stream.params, m_segmentStart, &scratch, &packet);
  if (SUCCEEDED(hr)) hr = SendPacket(packet);
  if (FAILED(hr)) {
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return hr;
  }
  return DeliverDecoded();
}

HRESULT CPacketDecoderFilter::SegmentOver() {
  m_segmentOver = true;
  if (!m_bEOSDelivered) CTransformFilter::EndOfStream();
  return S_FALSE;
}

HRESULT CPacketDecoderFilter::EndOfStream() {
  if (HaveDecoder() && !m_segmentOver) {
    HRESULT hr = SendPacket(nullptr);
    if (SUCCEEDED(hr)) hr = DeliverDecoded();
    if (FAILED(hr)) return hr;
  }
  // DeliverDecoded may have ended in SegmentOver, which already sends the end of stream, so the
  // flag is tested again.
  if (!m_bEOSDelivered) return CTransformFilter::EndOfStream();
  return S_OK;
}

}  // namespace dshow
