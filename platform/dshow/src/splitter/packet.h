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

  AVPacket* Raw() const { return m_packet; }

 private:
  AVPacket* m_packet;
};

// Codec parameters and time base of one stream; immutable once made.
class StreamParameters {
 public:
  StreamParameters(const AVCodecParameters* codec, int timeBaseNum, int timeBaseDen, int64_t origin, int frameRateNum,
                   int frameRateDen);
  ~StreamParameters();
  StreamParameters(const StreamParameters&) = delete;
  StreamParameters& operator=(const StreamParameters&) = delete;

  const AVCodecParameters* Codec() const { return m_codec; }
  int TimeBaseNum() const { return m_timeBaseNum; }
  int TimeBaseDen() const { return m_timeBaseDen; }
  // Time stamp (in the stream's time base) that is media time 0: the file's start.
  int64_t Origin() const { return m_origin; }
  int FrameRateNum() const { return m_frameRateNum; }
  int FrameRateDen() const { return m_frameRateDen; }

 private:
  AVCodecParameters* m_codec;
  int m_timeBaseNum;
  int m_timeBaseDen;
  int64_t m_origin;
  int m_frameRateNum;
  int m_frameRateDen;
};

}  // namespace ffsource
