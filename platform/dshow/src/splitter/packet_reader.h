// The splitter's shared view of the file: every output pin's streaming
// thread asks for the next packet of its own stream; packets of the other
// streams read on the way are queued for their pins. A stream that runs
// ahead waits while another stream's queue is full, so the memory held stays
// bounded however the file is interleaved and however long it is.
#pragma once

#include <condition_variable>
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
  [[nodiscard]] HRESULT Restart(REFERENCE_TIME start, int videoStream, int audioStream);

  // The stream's next packet: S_OK, ffsource::kEndOfStream, or the failure
  // that ended the reading (the same for every stream from then on). Waits
  // while another open stream holds more than kHoldBackBytes queued, until
  // that stream takes its packets, closes, or Release is called.
  [[nodiscard]] HRESULT Next(int stream, ffsource::Packet* out);

  // The stream's pin has finished: its packets are dropped from now on.
  void Close(int stream);

  // Lets every waiting Next go on reading (a pin that stops must not stay
  // held back), until the next Restart.
  void Release();

  // The most bytes any queue held since the last Restart.
  size_t PeakQueuedBytes();

  static constexpr size_t kHoldBackBytes = size_t{24} << 20;

 private:
  struct Queue {
    std::deque<ffsource::Packet> packets;
    size_t bytes = 0;
    bool open = false;
  };

  bool OthersFull(int stream) const;

  std::mutex m_mutex;
  std::condition_variable m_drained;
  std::unique_ptr<ffsource::Demuxer> m_demuxer;
  std::map<int, Queue> m_queues;
  bool m_ended = false;
  bool m_released = false;
  size_t m_peak = 0;
  HRESULT m_failure = S_OK;
};

}  // namespace dshow
