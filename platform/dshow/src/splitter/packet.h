// A compressed packet read from a file, and the parameters a decoder needs
// for the stream it belongs to. Both hide the FFmpeg records they hold, so
// that wrappers and tests need no FFmpeg headers.
#pragma once

#include <cstdint>
#include <memory>

struct AVPacket;
struct AVCodecParameters;

namespace ffsource {

class Packet {
 public:
  Packet();
  ~Packet();
  Packet(Packet&& other) noexcept;
  Packet& operator=(Packet&& other) noexcept;
  Packet(const Packet&) = delete;
  Packet& operator=(const Packet&) = delete;

  bool IsEmpty() const;
  int StreamIndex() const;
  bool IsKeyFrame() const;
  void Clear();

  AVPacket* Raw() const { return packet_; }

 private:
  AVPacket* packet_;
};

// Codec parameters and time base of one stream; immutable once made.
class StreamParameters {
 public:
  StreamParameters(const AVCodecParameters* codec, int timeBaseNum, int timeBaseDen, int64_t origin,
                   int frameRateNum, int frameRateDen);
  ~StreamParameters();
  StreamParameters(const StreamParameters&) = delete;
  StreamParameters& operator=(const StreamParameters&) = delete;

  const AVCodecParameters* Codec() const { return codec_; }
  int TimeBaseNum() const { return timeBaseNum_; }
  int TimeBaseDen() const { return timeBaseDen_; }
  // Time stamp (in the stream's time base) that is media time 0: the file's start.
  int64_t Origin() const { return origin_; }
  int FrameRateNum() const { return frameRateNum_; }
  int FrameRateDen() const { return frameRateDen_; }

 private:
  AVCodecParameters* codec_;
  int timeBaseNum_;
  int timeBaseDen_;
  int64_t origin_;
  int frameRateNum_;
  int frameRateDen_;
};

}  // namespace ffsource
