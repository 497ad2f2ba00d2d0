// Decodes one video stream into uncompressed pictures in one of the graph's
// layouts, with segment-relative start times.
//
// Frames come out in display order (B-frames reordered) on several decoder
// threads. After BeginSegment(start, stop) the first frame delivered is the
// one showing at start, with start time 0; frames before it are decoded and
// dropped, and frames at or after stop end the segment. Start times come
// from the best-effort time stamps and always increase.
#pragma once

#include <memory>

#include "media_types.h"
#include "splitter/packet.h"

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

namespace ffsource {

struct VideoFrameInfo {
  REFERENCE_TIME start = 0;  // segment-relative, 100 ns
  REFERENCE_TIME stop = 0;   // start + the frame's duration
  bool interlaced = false;
};

class FrameQueue;

class VideoDecoder {
 public:
  // Pictures are width x height in the given layout (normally the stream's
  // own size). YUY2 needs an even width. threads 0: one per processor.
  [[nodiscard]] static HRESULT Create(std::shared_ptr<const StreamParameters> params, VideoLayout layout, int width,
                                      int height, int threads, std::unique_ptr<VideoDecoder>* out);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  VideoLayout Layout() const { return m_layout; }
  int Width() const { return m_width; }
  int Height() const { return m_height; }
  size_t FrameSize() const { return FrameBytes(m_layout, m_width, m_height); }

  // Starts a segment [start, stop) in media time (stop < 0: to the end);
  // drops whatever was decoded before. Call after seeking the demuxer.
  void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop);

  // Hands a packet of this stream over; null marks the end of the stream.
  [[nodiscard]] HRESULT SendPacket(const Packet* packet);

  // S_OK: the next frame is current (its times in info); kNeedMoreInput;
  // kEndOfStream once the segment is over.
  [[nodiscard]] HRESULT ReceiveFrame(VideoFrameInfo* info);

  // Writes the current frame into a buffer of at least FrameSize() bytes.
  [[nodiscard]] HRESULT WriteFrame(BYTE* buffer, size_t size);

 private:
  VideoDecoder() = default;
  void Deliver(AVFrame* frame, REFERENCE_TIME time, VideoFrameInfo* info);
  REFERENCE_TIME FrameTime(const AVFrame* frame) const;  // segment-relative, or kNoTime
  [[nodiscard]] HRESULT PrepareScaler(const AVFrame* frame);

  std::shared_ptr<const StreamParameters> m_params;
  AVCodecContext* m_codec = nullptr;
  std::unique_ptr<FrameQueue> m_queue;
  SwsContext* m_sws = nullptr;
  int m_swsWidth = 0;
  int m_swsHeight = 0;
  int m_swsFormat = -1;
  int m_swsColorspace = -1;
  int m_swsRange = -1;
  VideoLayout m_layout = VideoLayout::YUY2;
  int m_width = 0;
  int m_height = 0;
  REFERENCE_TIME m_nominalDuration = 0;

  REFERENCE_TIME m_segmentStart = 0;
  REFERENCE_TIME m_segmentLength = -1;  // < 0: open
  AVFrame* m_held = nullptr;            // latest frame before the segment's start
  REFERENCE_TIME m_heldTime = 0;
  AVFrame* m_pending = nullptr;  // comes right after the held frame
  REFERENCE_TIME m_pendingTime = 0;
  AVFrame* m_current = nullptr;
  bool m_delivered = false;  // a frame of this segment went out
  REFERENCE_TIME m_lastStart = 0;
  bool m_inputEnded = false;
  bool m_segmentOver = false;
};

}  // namespace ffsource
