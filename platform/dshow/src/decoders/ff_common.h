// FFmpeg headers and the small conversions the core's sources share.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <deque>

#include "media_types.h"
#include "splitter/packet.h"

namespace ffsource {

constexpr AVRational kRefTimeBase = {1, 10000000};

inline AVRational TimeBase(const StreamParameters& p) { return AVRational{p.TimeBaseNum(), p.TimeBaseDen()}; }

// Media time (100 ns from the file's start) of a stream time stamp.
inline REFERENCE_TIME ToMediaTime(int64_t ts, const StreamParameters& p) {
  return av_rescale_q(ts - p.Origin(), TimeBase(p), kRefTimeBase);
}

// The PCM the audio decoder delivers: common rates are kept, any other becomes
// 48000; mono stays mono, everything else becomes stereo.
int PcmOutputRate(int sourceRate);
int PcmOutputChannels(int sourceChannels);

// A scaler that splits large pictures into bands over a few threads.
SwsContext* CreateScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                         AVPixelFormat dstFormat, int flags);

// Scales a decoded frame into a caller's packed buffer whose first row in
// memory is firstRow, stepping stride bytes (negative: bottom-up).
[[nodiscard]] HRESULT ScaleInto(SwsContext* sws, const AVFrame* source, AVPixelFormat format, int width, int height,
                                BYTE* buffer, size_t size, BYTE* firstRow, int stride);
// The same into the three planes of a planar picture inside buffer.
[[nodiscard]] HRESULT ScaleIntoPlanes(SwsContext* sws, const AVFrame* source, AVPixelFormat format, int width,
                                      int height, BYTE* buffer, size_t size, uint8_t* const planes[3],
                                      const int strides[3]);

// Opens a decoder for the stream; threads = 0 lets FFmpeg choose.
[[nodiscard]] HRESULT OpenDecoder(const StreamParameters& params, int threads, AVCodecContext** out);

// Sends a packet (or the end of the stream when packet is null), moving
// frames the decoder must give up first into the queue. Damaged packets are
// skipped: one bad packet must not end the conversion.
class FrameQueue;
[[nodiscard]] HRESULT SendToDecoder(AVCodecContext* ctx, const Packet* packet, FrameQueue& queue);

// Decoded frames waiting to be handed out, oldest first.
class FrameQueue {
 public:
  FrameQueue() = default;
  ~FrameQueue();
  FrameQueue(const FrameQueue&) = delete;
  FrameQueue& operator=(const FrameQueue&) = delete;

  void Push(AVFrame* frame);  // takes ownership
  AVFrame* Pop();             // caller owns; null when empty
  void Clear();

 private:
  std::deque<AVFrame*> m_frames;
};

// Pulls the next frame: from the queue, else from the decoder.
// S_OK with a frame, kNeedMoreInput, kEndOfStream once drained, or a failure.
[[nodiscard]] HRESULT NextDecodedFrame(AVCodecContext* ctx, FrameQueue& queue, AVFrame** out);

}  // namespace ffsource
