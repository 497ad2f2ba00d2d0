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

#include "../../ffsource/demuxer.h"

namespace moviesrc {

class PacketReader {
 public:
  explicit PacketReader(std::unique_ptr<ffsource::Demuxer> demuxer) : demuxer_(std::move(demuxer)) {}
  PacketReader(const PacketReader&) = delete;
  PacketReader& operator=(const PacketReader&) = delete;

  const ffsource::Demuxer& File() const { return *demuxer_; }

  // Reads only the given streams (at most one video and one audio stream),
  // from the key frame at or before start (media time). Drops what was queued.
  HRESULT Restart(REFERENCE_TIME start, int videoStream, int audioStream);

  // The stream's next packet: S_OK, ffsource::kEndOfStream, or the failure
  // that ended the reading (the same for every stream from then on). Waits
  // while another open stream holds more than kHoldBackBytes queued, until
  // that stream takes its packets, closes, or Release is called.
  HRESULT Next(int stream, ffsource::Packet* out);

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

  std::mutex mutex_;
  std::condition_variable drained_;
  std::unique_ptr<ffsource::Demuxer> demuxer_;
  std::map<int, Queue> queues_;
  bool ended_ = false;
  bool released_ = false;
  size_t peak_ = 0;
  HRESULT failure_ = S_OK;
};

}  // namespace moviesrc
