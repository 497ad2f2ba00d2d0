/*
 * Shares one demuxer among several streaming threads, each asking for its own stream. Next serves
 * the stream's queue first and reads the file only when that is empty, sorting foreign packets
 * into their queues on the way. Packets already queued are therefore still delivered after a read
 * failure or the end of the file. Restart has to come first, since it opens the queues, and Next
 * reports the end for a stream without an open one.
 */
#include "packet_reader.h"

#include <algorithm>

#include "../../ffsource/ff_common.h"

namespace moviesrc {

HRESULT PacketReader::Restart(REFERENCE_TIME start, int videoStream, int audioStream) {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_.clear();
  ended_ = false;
  released_ = false;
  failure_ = S_OK;
  peak_ = 0;
  if (videoStream >= 0) queues_[videoStream].open = true;
  if (audioStream >= 0) queues_[audioStream].open = true;
  demuxer_->SelectStreams(videoStream, audioStream);
  const HRESULT hr = demuxer_->Seek(start);
  if (FAILED(hr)) failure_ = hr;
  drained_.notify_all();
  return hr;
}

bool PacketReader::OthersFull(int stream) const {
  for (const auto& [index, queue] : queues_) {
    if (index != stream && queue.open && queue.bytes > kHoldBackBytes) return true;
  }
  return false;
}

HRESULT PacketReader::Next(int stream, ffsource::Packet* out) {
  if (!out) return E_POINTER;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    auto own = queues_.find(stream);
    if (own == queues_.end() || !own->second.open) return ffsource::kEndOfStream;
    Queue& queue = own->second;
    if (!queue.packets.empty()) {
      *out = std::move(queue.packets.front());
      queue.packets.pop_front();
      // Waiters are woken only when the queue crosses the limit: going from 25 to 23 MiB notifies,
      // from 20 to 19 MiB does not.
      const bool wasFull = queue.bytes > kHoldBackBytes;
      queue.bytes -= static_cast<size_t>(out->Raw()->size);
      if (wasFull && queue.bytes <= kHoldBackBytes) drained_.notify_all();
      return S_OK;
    }
    if (FAILED(failure_)) return failure_;
    if (ended_) return ffsource::kEndOfStream;
    // This stream is ahead in the file: it waits for the others to catch up
    // rather than queue ever more of theirs.
    if (!released_ && OthersFull(stream)) {
      // The wait gives up the mutex, so Restart or Close may change the queues meanwhile. The loop
      // looks its queue up again instead of using the old reference.
      drained_.wait(lock);
      continue;
    }

    ffsource::Packet packet;
    HRESULT hr = demuxer_->ReadPacket(&packet);
    if (hr == ffsource::kEndOfStream) {
      ended_ = true;
      continue;
    }
    if (FAILED(hr)) {
      failure_ = hr;
      drained_.notify_all();
      return hr;
    }
    const int index = packet.StreamIndex();
    if (index == stream) {
      *out = std::move(packet);
      return S_OK;
    }
    auto other = queues_.find(index);
    // Packets of closed or unselected streams are dropped here, as no pin would take them from a
    // queue.
    if (other == queues_.end() || !other->second.open) continue;
    other->second.bytes += static_cast<size_t>(packet.Raw()->size);
    other->second.packets.push_back(std::move(packet));
    peak_ = std::max(peak_, other->second.bytes);
  }
}

void PacketReader::Close(int stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = queues_.find(stream);
  if (it == queues_.end()) return;
  it->second.open = false;
  it->second.packets.clear();
  it->second.bytes = 0;
  drained_.notify_all();
}

void PacketReader::Release() {
  std::lock_guard<std::mutex> lock(mutex_);
  released_ = true;
  drained_.notify_all();
}

size_t PacketReader::PeakQueuedBytes() {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

}  // namespace moviesrc
