#include "packet_reader.h"

#include "decoders/ff_common.h"

namespace moviesrc {

HRESULT PacketReader::Restart(REFERENCE_TIME start, int videoStream, int audioStream) {
  std::lock_guard<std::mutex> lock(mutex_);
  queues_.clear();
  ended_ = false;
  failure_ = S_OK;
  if (videoStream >= 0) queues_[videoStream].open = true;
  if (audioStream >= 0) queues_[audioStream].open = true;
  demuxer_->SelectStreams(videoStream, audioStream);
  const HRESULT hr = demuxer_->Seek(start);
  if (FAILED(hr)) failure_ = hr;
  return hr;
}

HRESULT PacketReader::Next(int stream, ffsource::Packet* out) {
  if (!out) return E_POINTER;
  std::lock_guard<std::mutex> lock(mutex_);
  auto own = queues_.find(stream);
  if (own == queues_.end() || !own->second.open) return ffsource::kEndOfStream;
  for (;;) {
    Queue& queue = own->second;
    if (!queue.packets.empty()) {
      *out = std::move(queue.packets.front());
      queue.packets.pop_front();
      queue.bytes -= static_cast<size_t>(out->Raw()->size);
      return S_OK;
    }
    if (FAILED(failure_)) return failure_;
    if (ended_) return ffsource::kEndOfStream;

    ffsource::Packet packet;
    HRESULT hr = demuxer_->ReadPacket(&packet);
    if (hr == ffsource::kEndOfStream) {
      ended_ = true;
      continue;
    }
    if (FAILED(hr)) {
      failure_ = hr;
      return hr;
    }
    const int index = packet.StreamIndex();
    if (index == stream) {
      *out = std::move(packet);
      return S_OK;
    }
    auto other = queues_.find(index);
    if (other == queues_.end() || !other->second.open) continue;
    other->second.bytes += static_cast<size_t>(packet.Raw()->size);
    other->second.packets.push_back(std::move(packet));
    if (other->second.bytes > kMaxQueuedBytes) {
      failure_ = E_OUTOFMEMORY;
      return failure_;
    }
  }
}

void PacketReader::Close(int stream) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = queues_.find(stream);
  if (it == queues_.end()) return;
  it->second.open = false;
  it->second.packets.clear();
  it->second.bytes = 0;
}

}  // namespace moviesrc
