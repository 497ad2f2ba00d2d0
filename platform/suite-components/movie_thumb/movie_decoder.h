// The helper's movie decoder: FFmpeg behind a fence. Only local regular
// files are opened, only with the demuxer of the container the request's media type
// code names, with a bounded probe, and every request has a time budget;
// pictures above a pixel cap are refused.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct AVFormatContext;
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace movie_thumb {

// The time one request may take before it is answered "<E>".
constexpr std::chrono::seconds kDecodeTimeLimit{20};
// Bytes the demuxer may read to find the streams.
constexpr int64_t kProbeBytes = 8 * 1024 * 1024;
// The largest video picture decoded.
constexpr int64_t kMaxFramePixels = 64ll * 1024 * 1024;

// The demuxers admitted for a media type code ("" when it is no movie the
// helper reads).
const char* DemuxersFor(uint32_t format);

struct MovieFrame {
  uint32_t width = 0;
  uint32_t height = 0;
  uint64_t time = 0;            // 100 ns from the first frame
  std::vector<uint8_t> pixels;  // blue, green, red; rows top first, padded to 4 bytes
};

struct MovieFacts {
  int32_t streamCount = 0;  // 1 video only, 2 with sound
  bool hasDuration = false;
  uint64_t duration = 0;  // 100 ns
  bool hasVideo = false;
  uint32_t videoCodecTag = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  bool hasFrameDuration = false;
  uint64_t frameDuration = 0;  // 100 ns
  uint32_t videoBitRate = 0;
  bool hasAudio = false;
  uint32_t audioCodecTag = 0;
  uint32_t channels = 0;
  uint32_t sampleRate = 0;
  uint32_t bitsPerSample = 0;
  uint32_t audioBitRate = 0;
};

class MovieDecoder {
 public:
  MovieDecoder() = default;
  ~MovieDecoder() { Close(); }
  MovieDecoder(const MovieDecoder&) = delete;
  MovieDecoder& operator=(const MovieDecoder&) = delete;

  // False when the file cannot be opened as the code's container or holds
  // no stream at all.
  bool Open(const std::string& path, uint32_t format);
  void Close();
  bool IsOpen() const { return format_ != nullptr; }

  // The first frame at or after position (the first one decoded after the
  // seek with nearestKey), fitted into the box (a side of 0: natural).
  bool ReadFrame(int64_t position, int32_t boxWidth, int32_t boxHeight, bool keepAspect, bool nearestKey,
                 MovieFrame* out);
  MovieFacts Facts() const;

 private:
  static int Interrupt(void* self);
  void StartBudget() { deadline_ = std::chrono::steady_clock::now() + kDecodeTimeLimit; }
  bool OverBudget() const { return std::chrono::steady_clock::now() > deadline_; }
  bool OpenVideoDecoder();
  bool Convert(const AVFrame* frame, int32_t boxWidth, int32_t boxHeight, bool keepAspect, MovieFrame* out);
  int64_t RelativeTime(int64_t pts) const;

  AVFormatContext* format_ = nullptr;
  AVCodecContext* video_ = nullptr;
  int videoIndex_ = -1;
  int audioIndex_ = -1;
  bool atStart_ = true;  // nothing read since the file was opened
  std::chrono::steady_clock::time_point deadline_{};
};

}  // namespace movie_thumb
