// Opens a movie file and reads its compressed packets: the splitter half of
// the decode core. Lists the video and audio streams that have a decoder,
// reports the duration, and seeks to the key frame at or before a position.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string_view>
#include <vector>

#include "decoders/media_types.h"
#include "packet.h"

struct AVFormatContext;

namespace ffsource {

class Demuxer {
 public:
  // kFileNotFound / kPathNotFound, E_ACCESSDENIED, kUnknownFileType (not a
  // movie), kInvalidFileFormat (damaged, or its index
  // lists data past the end: cut short), kUnsupportedStream (no stream that
  // decodes), E_OUTOFMEMORY.
  [[nodiscard]] static HRESULT Open(std::u16string_view path, std::unique_ptr<Demuxer>* out);
  ~Demuxer();
  Demuxer(const Demuxer&) = delete;
  Demuxer& operator=(const Demuxer&) = delete;

  // Media time from the file's start to the end of its longest stream; 0 when unknown.
  REFERENCE_TIME Duration() const { return m_duration; }
  const std::vector<VideoStreamInfo>& VideoStreams() const { return m_video; }
  const std::vector<AudioStreamInfo>& AudioStreams() const { return m_audio; }
  // Decoder parameters of a listed stream; null for any other index.
  std::shared_ptr<const StreamParameters> Parameters(int streamIndex) const;

  // Reads packets of the given streams only (-1: none of that kind).
  void SelectStreams(int videoStream, int audioStream);

  // Positions the reading at the key frame at or before start (media time)
  // of the selected video stream. Where the file has no index (transport and
  // program streams) the position is checked on the packets that follow and
  // moved further back until it lies on such a key frame.
  [[nodiscard]] HRESULT Seek(REFERENCE_TIME start);

  // S_OK with a packet, kEndOfStream, E_ABORT after Abort, kInvalidFileFormat
  // for data too damaged to go on.
  [[nodiscard]] HRESULT ReadPacket(Packet* out);

  // Callable from any thread: makes a blocked or later read fail with E_ABORT.
  void Abort() { m_aborted = true; }

 private:
  Demuxer() = default;
  static int InterruptCallback(void* self);
  [[nodiscard]] HRESULT Probe();
  [[nodiscard]] HRESULT SeekTo(REFERENCE_TIME position);
  [[nodiscard]] HRESULT ReadRaw(Packet* out);
  // Reads up to the selected video stream's next key frame; true when it
  // starts at or before target. Packets from that key frame on are kept.
  [[nodiscard]] HRESULT KeyFrameAtOrBefore(REFERENCE_TIME target, bool* found);
  bool IndexPointsPastEnd() const;

  AVFormatContext* m_format = nullptr;
  REFERENCE_TIME m_duration = 0;
  int64_t m_startTime = 0;  // the file's start, AV_TIME_BASE units
  std::vector<VideoStreamInfo> m_video;
  std::vector<AudioStreamInfo> m_audio;
  std::vector<std::shared_ptr<const StreamParameters>> m_params;  // by stream index
  std::vector<bool> m_selected;
  int m_selectedVideo = -1;
  std::deque<Packet> m_pending;  // read while checking a seek, handed out first
  std::atomic<bool> m_aborted{false};
};

}  // namespace ffsource
