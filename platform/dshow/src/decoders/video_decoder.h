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
  static HRESULT Create(std::shared_ptr<const StreamParameters> params, VideoLayout layout, int width, int height,
                        int threads, std::unique_ptr<VideoDecoder>* out);
  ~VideoDecoder();
  VideoDecoder(const VideoDecoder&) = delete;
  VideoDecoder& operator=(const VideoDecoder&) = delete;

  VideoLayout Layout() const { return layout_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  size_t FrameSize() const { return FrameBytes(layout_, width_, height_); }

  // Starts a segment [start, stop) in media time (stop < 0: to the end);
  // drops whatever was decoded before. Call after seeking the demuxer.
  void BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop);

  // Hands a packet of this stream over; null marks the end of the stream.
  HRESULT SendPacket(const Packet* packet);

  // S_OK: the next frame is current (its times in info); kNeedMoreInput;
  // kEndOfStream once the segment is over.
  HRESULT ReceiveFrame(VideoFrameInfo* info);

  // Writes the current frame into a buffer of at least FrameSize() bytes.
  HRESULT WriteFrame(BYTE* buffer, size_t size);

 private:
  VideoDecoder() = default;
  void Deliver(AVFrame* frame, REFERENCE_TIME time, VideoFrameInfo* info);
  REFERENCE_TIME FrameTime(const AVFrame* frame) const;  // segment-relative, or kNoTime
  HRESULT PrepareScaler(const AVFrame* frame);

  std::shared_ptr<const StreamParameters> params_;
  AVCodecContext* codec_ = nullptr;
  std::unique_ptr<FrameQueue> queue_;
  SwsContext* sws_ = nullptr;
  int swsWidth_ = 0;
  int swsHeight_ = 0;
  int swsFormat_ = -1;
  int swsColorspace_ = -1;
  int swsRange_ = -1;
  VideoLayout layout_ = VideoLayout::YUY2;
  int width_ = 0;
  int height_ = 0;
  REFERENCE_TIME nominalDuration_ = 0;

  REFERENCE_TIME segmentStart_ = 0;
  REFERENCE_TIME segmentLength_ = -1;  // < 0: open
  AVFrame* held_ = nullptr;            // latest frame before the segment's start
  REFERENCE_TIME heldTime_ = 0;
  AVFrame* pending_ = nullptr;         // comes right after the held frame
  REFERENCE_TIME pendingTime_ = 0;
  AVFrame* current_ = nullptr;
  bool delivered_ = false;             // a frame of this segment went out
  REFERENCE_TIME lastStart_ = 0;
  bool inputEnded_ = false;
  bool segmentOver_ = false;
};

}  // namespace ffsource
