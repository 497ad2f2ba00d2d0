// Decodes one audio stream into 16-bit interleaved PCM (mono or stereo) with
// segment-relative start times, as a continuous timeline: gaps in the
// source's time stamps are filled with silence, overlaps are trimmed, and
// the segment is filled with silence to its end, so that a segment of
// length L delivers exactly L x rate sample frames.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media_types.h"
#include "splitter/packet.h"

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

namespace ffsource {

struct AudioChunk {
  REFERENCE_TIME start = 0;  // segment-relative, 100 ns
  REFERENCE_TIME stop = 0;
  const int16_t* samples = nullptr;  // interleaved; valid until the next call
  size_t frames = 0;                 // sample frames (one sample per channel)
  size_t Bytes(int channels) const { return frames * static_cast<size_t>(channels) * sizeof(int16_t); }
};

class FrameQueue;

class AudioDecoder {
 public:
  [[nodiscard]] static HRESULT Create(std::shared_ptr<const StreamParameters> params,
                                      std::unique_ptr<AudioDecoder>* out);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  int Rate() const { return m_rate; }
  int Channels() const { return m_channels; }

  // Starts a segment [start, stop) in media time. With stop < 0 the segment
  // runs to the end of the stream's data and is not filled.
  void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop);

  [[nodiscard]] HRESULT SendPacket(const Packet* packet);  // null: end of stream

  // S_OK with a chunk; kNeedMoreInput; kEndOfStream once the segment is full.
  [[nodiscard]] HRESULT ReceiveAudio(AudioChunk* chunk);

  // Sample frames delivered in this segment so far.
  int64_t Delivered() const { return m_written; }

 private:
  AudioDecoder() = default;
  [[nodiscard]] HRESULT Convert(AVFrame* frame);  // into m_converted, sets m_convertedPos
  [[nodiscard]] HRESULT FlushResampler();         // what the resampler still holds
  [[nodiscard]] HRESULT PrepareResampler(const AVFrame* frame);
  [[nodiscard]] HRESULT Emit(size_t frames, const int16_t* source, AudioChunk* chunk);  // source null: silence
  size_t Room(size_t frames) const;  // frames that still fit into the segment

  std::shared_ptr<const StreamParameters> m_params;
  AVCodecContext* m_codec = nullptr;
  std::unique_ptr<FrameQueue> m_queue;
  SwrContext* m_swr = nullptr;
  int m_swrRate = 0;
  int m_swrFormat = -1;
  uint64_t m_swrLayoutHash = 0;
  int m_rate = 0;
  int m_channels = 0;

  REFERENCE_TIME m_segmentStart = 0;
  int64_t m_total = -1;  // sample frames the segment needs; < 0: open
  int64_t m_written = 0;
  bool m_firstChunk = true;  // the first chunk is placed to the sample
  bool m_inputEnded = false;
  bool m_drained = false;
  std::vector<int16_t> m_converted;  // interleaved samples waiting to go out
  size_t m_convertedOffset = 0;      // in sample frames
  int64_t m_convertedPos = 0;        // segment position of m_converted[offset]
  bool m_convertedTimed = false;     // false: follows on without a time stamp
  std::vector<int16_t> m_out;
};

}  // namespace ffsource
