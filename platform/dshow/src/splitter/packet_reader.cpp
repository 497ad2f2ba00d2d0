/*
 * Splits one demuxer between several streaming threads under a single mutex. Next serves a stream
 * from its own queue, or else reads the file itself and files what belongs to others. Restart,
 * Close, Release, a failure and a drained queue all wake the waiters, which then test everything
 * afresh.
 */
#include "packet_reader.h"

#include <algorithm>

#include "decoders/ff_common.h"

namespace dshow {

HRESULT PacketReader::Restart(REFERENCE_TIME start, int videoStream, int audioStream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queues.clear();
  m_ended = false;
  m_released = false;
  m_failure = S_OK;
  m_peak = 0;
  // Indexing creates the queue; a stream without one gets end of stream from Next, and its packets
  // are dropped.
  if (videoStream >= 0) m_queues[videoStream].open = true;
  if (audioStream >= 0) m_queues[audioStream].open = true;
  m_demuxer->SelectStreams(videoStream, audioStream);
  const HRESULT hr = m_demuxer->Seek(start);
  if (FAILED(hr)) m_failure = hr;
  m_drained.notify_all();
  return hr;
}

bool PacketReader::OthersFull(int stream) const {
  for (const auto& [index, queue] : m_queues) {
    if (index != stream && queue.open && queue.bytes > kHoldBackBytes) return true;
  }
  return false;
}

HRESULT PacketReader::Next(int stream, ffsource::Packet* out) {
  if (!out) return E_POINTER;
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    auto own = m_queues.find(stream);
    if (own == m_queues.end() || !own->second.open) return ffsource::kEndOfStream;
    Queue& queue = own->second;
    // Queued packets go out before a failure or the end is reported, so nothing already read is
    // lost. It also prevents mutual waiting: a stream whose queue is full returns here and never
    // reaches the wait.
    if (!queue.packets.empty()) {
      *out = std::move(queue.packets.front());
      queue.packets.pop_front();
      const bool wasFull = queue.bytes > kHoldBackBytes;
      queue.bytes -= static_cast<size_t>(out->Raw()->size);
      // Signals only on crossing the limit: from 25,200,000 bytes, taking a 50,000 byte packet
      // leaves 25,150,000, below the 25,165,824 of kHoldBackBytes.
      if (wasFull && queue.bytes <= kHoldBackBytes) m_drained.notify_all();
      return S_OK;
    }
    if (FAILED(m_failure)) return m_failure;
    if (m_ended) return ffsource::kEndOfStream;
    // This stream is ahead in the file: it waits for the others to catch up
    // rather than queue ever more of theirs.
    if (!m_released && OthersFull(stream)) {
      m_drained.wait(lock);
      continue;
    }

    ffsource::Packet packet;
    HRESULT hr = m_demuxer->ReadPacket(&packet);
    if (hr == ffsource::kEndOfStream) {
      m_ended = true;
      continue;
    }
    if (FAILED(hr)) {
      m_failure = hr;
      m_drained.notify_all();
      return hr;
    }
    const int index = packet.StreamIndex();
    if (index == stream) {
      *out = std::move(packet);
      return S_OK;
    }
    auto other = m_queues.find(index);
    if (other == m_queues.end() || !other->second.open) continue;
    // Counted before the push, because the move leaves the local packet empty.
    other->second.bytes += static_cast<size_t>(packet.Raw()->size);
    other->second.packets.push_back(std::move(packet));
    m_peak = std::max(m_peak, other->second.bytes);
  }
}

void PacketReader::Close(int stream) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto it = m_queues.find(stream);
  if (it == m_queues.end()) return;
  it->second.open = false;
  it->second.packets.clear();
  it->second.bytes = 0;
  m_drained.notify_all();
}

void PacketReader::Release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_released = true;
  m_drained.notify_all();
}

size_t PacketReader::PeakQueuedBytes() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_peak;
}

}  // namespace dshow
