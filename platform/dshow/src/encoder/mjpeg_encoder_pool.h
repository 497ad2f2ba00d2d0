// Encodes Motion-JPEG frames on several threads, one MjpegFrameEncoder each,
// and hands the JPEGs back in the order the frames were submitted. Frames are
// independent, so throughput grows with the threads; one caller thread drives
// it (submit frames, collect results).
#pragma once

#include "encoder/mjpeg_frame_encoder.h"

#include <memory>
#include <vector>

namespace dshow {

class MjpegEncoderPool {
 public:
  MjpegEncoderPool();
  ~MjpegEncoderPool();  // stops and joins the threads; frames in flight are dropped
  MjpegEncoderPool(const MjpegEncoderPool&) = delete;
  MjpegEncoderPool& operator=(const MjpegEncoderPool&) = delete;

  // Starts `threads` workers (1..64) for frames of that format and quality.
  // E_INVALIDARG for a bad format, quality or count; E_UNEXPECTED when started.
  [[nodiscard]] HRESULT Start(const MjpegFrameFormat& format, double quality, unsigned threads);

  // Copies one frame (at least the format's frame bytes) and queues it. Waits
  // while every worker has two frames waiting, never for results to be taken.
  [[nodiscard]] HRESULT Submit(const BYTE* frame, size_t frameBytes);

  // The JPEG of the oldest frame not yet taken, or that frame's encoding
  // error. Next waits for it; TryNext answers S_FALSE when it is not done.
  // Both answer S_FALSE when no frame is in flight.
  [[nodiscard]] HRESULT Next(std::vector<BYTE>* jpeg);
  [[nodiscard]] HRESULT TryNext(std::vector<BYTE>* jpeg);

  // Frames submitted and not yet taken.
  size_t InFlight() const;

  // Stops the workers; Start may be called again.
  void Stop();

 private:
  struct Shared;
  std::unique_ptr<Shared> m_shared;
};

}  // namespace dshow
