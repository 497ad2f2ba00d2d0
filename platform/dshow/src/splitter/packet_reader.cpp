#include "packet_reader.h"

#include "decoders/ff_common.h"

namespace dshow {

HRESULT PacketReader::Restart(REFERENCE_TIME start, int videoStream, int audioStream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queues.clear();
  m_ended = false;
  m_failure = S_OK;
  if (videoStream >= 0) m_queues[videoStream].open = true;
  if (audioStream >= 0) m_queues[audioStream].open = true;
  m_demuxer->SelectStreams(videoStream, audioStream);
  const HRESULT hr = m_demuxer->Seek(start);
  if (FAILED(hr)) m_failure = hr;
  return hr;
}

HRESULT PacketReader::Next(int stream, ffsource::Packet* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(m_mutex);
  auto own = m_queues.find(stream);
  if (own == m_queues.end() || !own->second.open) return ffsource::kEndOfStream;
  for (;;) {
    Queue& queue = own->second;
    if (!queue.packets.empty()) {
      *out = std::move(queue.packets.front());
      queue.packets.pop_front();
      queue.bytes -= static_cast<size_t>(out->Raw()->size);
      return S_OK;
    }
    if (FAILED(m_failure)) return m_failure;
    if (m_ended) return ffsource::kEndOfStream;

    ffsource::Packet packet;
    HRESULT hr = m_demuxer->ReadPacket(&packet);
    if (hr == ffsource::kEndOfStream) {
      m_ended = true;
      continue;
    }
    if (FAILED(hr)) {
      m_failure = hr;
      return hr;
    }
    const int index = packet.StreamIndex();
    if (index == stream) {
      *out = std::move(packet);
      return S_OK;
    }
    auto other = m_queues.find(index);
    if (other == m_queues.end() || !other->second.open) continue;
    other->second.bytes += static_cast<size_t>(packet.Raw()->size);
    other->second.packets.push_back(std::move(packet));
    if (other->second.bytes > kMaxQueuedBytes) {
      m_failure = E_OUTOFMEMORY;
      return m_failure;
    }
  }
}

void PacketReader::Close(int stream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_queues.find(stream);
  if (it == m_queues.end()) return;
  it->second.open = false;
  it->second.packets.clear();
  it->second.bytes = 0;
}

}  // namespace dshow
