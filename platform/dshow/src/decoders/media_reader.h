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
  [[nodiscard]] static HRESULT Open(std::u16string_view path, const MediaReaderOptions& options,
                                    std::unique_ptr<MediaReader>* out);

  Demuxer& File() { return *m_demuxer; }
  VideoDecoder* Video() { return m_video.get(); }
  AudioDecoder* Audio() { return m_audio.get(); }

  // S_OK with the next item: a video frame (info in *frame, pixels through
  // Video()->WriteFrame) or an audio chunk; kEndOfStream when both are done.
  [[nodiscard]] HRESULT Read(MediaItem* item, VideoFrameInfo* frame, AudioChunk* chunk);

 private:
  MediaReader() = default;
  [[nodiscard]] HRESULT Feed();  // reads one packet and hands it to its decoder

  std::unique_ptr<Demuxer> m_demuxer;
  std::unique_ptr<VideoDecoder> m_video;
  std::unique_ptr<AudioDecoder> m_audio;
  int m_videoStream = -1;
  int m_audioStream = -1;
  bool m_videoDone = true;
  bool m_audioDone = true;
  bool m_fileEnded = false;
  Packet m_packet;
};

}  // namespace ffsource
