// Pulls decoded video frames and audio chunks of one movie in file order:
// the demuxer and the two decoders wired together, for callers that want
// the whole decode without a graph (tests, benchmarks, probes).
#pragma once

#include <memory>
#include <string_view>

#include "audio_decoder.h"
#include "splitter/demuxer.h"
#include "video_decoder.h"

namespace ffsource {

struct MediaReaderOptions {
  VideoLayout layout = VideoLayout::YUY2;
  bool video = true;
  bool audio = true;
  REFERENCE_TIME start = 0;  // media time
  REFERENCE_TIME stop = -1;  // < 0: the duration
  int threads = 0;           // video decoder threads; 0: one per processor
};

enum class MediaItem { Video, Audio };

class MediaReader {
 public:
  // Opens the file and its first video and audio stream (either may be
  // missing) and seeks to options.start. Errors as Demuxer::Open.
  static HRESULT Open(std::u16string_view path, const MediaReaderOptions& options, std::unique_ptr<MediaReader>* out);

  Demuxer& File() { return *demuxer_; }
  VideoDecoder* Video() { return video_.get(); }
  AudioDecoder* Audio() { return audio_.get(); }

  // S_OK with the next item: a video frame (info in *frame, pixels through
  // Video()->WriteFrame) or an audio chunk; kEndOfStream when both are done.
  HRESULT Read(MediaItem* item, VideoFrameInfo* frame, AudioChunk* chunk);

 private:
  MediaReader() = default;
  HRESULT Feed();  // reads one packet and hands it to its decoder

  std::unique_ptr<Demuxer> demuxer_;
  std::unique_ptr<VideoDecoder> video_;
  std::unique_ptr<AudioDecoder> audio_;
  int videoStream_ = -1;
  int audioStream_ = -1;
  bool videoDone_ = true;
  bool audioDone_ = true;
  bool fileEnded_ = false;
  Packet packet_;
};

}  // namespace ffsource
