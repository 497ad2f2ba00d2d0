// The splitter's shared view of the file: every output pin's streaming
// thread asks for the next packet of its own stream; packets of the other
// streams read on the way are queued for their pins.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "splitter/demuxer.h"

namespace dshow {

class PacketReader {
 public:
  explicit PacketReader(std::unique_ptr<ffsource::Demuxer> demuxer) : m_demuxer(std::move(demuxer)) {}
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  const ffsource::Demuxer& File() const { return *m_demuxer; }

  // Reads only the given streams (at most one video and one audio stream),
  // from the key frame at or before start (media time). Drops what was queued.
  HRESULT Restart(REFERENCE_TIME start, int videoStream, int audioStream);

  // The stream's next packet: S_OK, ffsource::kEndOfStream, or the failure
  // that ended the reading (the same for every stream from then on).
  // E_OUTOFMEMORY when one stream runs so far ahead of another that its
  // queue would pass kMaxQueuedBytes: a file interleaved that badly is
  // refused rather than held in memory.
  HRESULT Next(int stream, ffsource::Packet* out);

  // The stream's pin has finished: its packets are dropped from now on.
  void Close(int stream);

  static constexpr size_t kMaxQueuedBytes = size_t{256} << 20;

 private:
  struct Queue {
    std::deque<ffsource::Packet> packets;
    size_t bytes = 0;
    bool open = false;
  };

  std::mutex m_mutex;
  std::unique_ptr<ffsource::Demuxer> m_demuxer;
  std::map<int, Queue> m_queues;
  bool m_ended = false;
  HRESULT m_failure = S_OK;
};

}  // namespace dshow
