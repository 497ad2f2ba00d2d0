/*
 * Opens a movie, begins the same segment on its video and audio decoder, and then works by
 * pulling. Read asks the video decoder, then the audio decoder, and has Feed read one packet only
 * when neither has output. Feed routes packets by stream index and, when the file ends, sends both
 * decoders a null packet so that they give out what they still hold. A missing stream counts as
 * done from the start, which keeps its null decoder from being called.
 */
#include "media_reader.h"

namespace ffsource {

HRESULT MediaReader::Open(std::u16string_view path, const MediaReaderOptions& options,
                          std::unique_ptr<MediaReader>* out) {
  if (!out) return E_POINTER;
  out->reset();
  // The constructor is private, which rules out make_unique. Everything is built in this local, so
  // an error leaves *out empty.
  std::unique_ptr<MediaReader> reader(new MediaReader());
  HRESULT hr = Demuxer::Open(path, &reader->m_demuxer);
  if (FAILED(hr)) return hr;
  Demuxer& file = *reader->m_demuxer;
  REFERENCE_TIME stop = options.stop >= 0 ? options.stop : file.Duration();
  if (options.video && !file.VideoStreams().empty()) {
    const VideoStreamInfo& info = file.VideoStreams().front();
    hr = VideoDecoder::Create(file.Parameters(info.streamIndex), options.layout, info.width, info.height,
                              options.threads, &reader->m_video);
    if (FAILED(hr)) return hr;
    reader->m_videoStream = info.streamIndex;
    reader->m_video->BeginSegment(options.start, stop);
    reader->m_videoDone = false;
  }
  if (options.audio && !file.AudioStreams().empty()) {
    const AudioStreamInfo& info = file.AudioStreams().front();
    hr = AudioDecoder::Create(file.Parameters(info.streamIndex), &reader->m_audio);
    if (FAILED(hr)) return hr;
    reader->m_audioStream = info.streamIndex;
    reader->m_audio->BeginSegment(options.start, stop);
    reader->m_audioDone = false;
  }
  file.SelectStreams(reader->m_videoStream, reader->m_audioStream);
  if (options.start > 0) {
    hr = file.Seek(options.start);
    if (FAILED(hr)) return hr;
  }
  *out = std::move(reader);
  return S_OK;
}

HRESULT MediaReader::Feed() {
  // The null packets are sent once; later calls return here without touching the demuxer.
  if (m_fileEnded) return kEndOfStream;
  HRESULT hr = m_demuxer->ReadPacket(&m_packet);
  if (FAILED(hr)) return hr;
  // kEndOfStream is a success code, so the FAILED test above lets it through.
  if (hr == kEndOfStream) {
    m_fileEnded = true;
    // Each decoder is told, and the first that cannot be is the answer.
    HRESULT ended = S_OK;
    if (m_video) ended = m_video->SendPacket(nullptr);
    if (m_audio) {
      const HRESULT audio = m_audio->SendPacket(nullptr);
      // Audio is told even if video failed, and video's failure takes precedence.
      if (SUCCEEDED(ended)) ended = audio;
    }
    return FAILED(ended) ? ended : S_OK;
  }
  // Packets for a decoder that is done are dropped, so one stream can finish its segment while the
  // other goes on.
  if (m_packet.StreamIndex() == m_videoStream && !m_videoDone) return m_video->SendPacket(&m_packet);
  if (m_packet.StreamIndex() == m_audioStream && !m_audioDone) return m_audio->SendPacket(&m_packet);
  return S_OK;
}

HRESULT MediaReader::Read(MediaItem* item, VideoFrameInfo* frame, AudioChunk* chunk) {
  if (!item || !frame || !chunk) return E_POINTER;
  for (;;) {
    // Whichever decoder has output hands it out first; a packet is read only
    // when neither has anything, so neither decoder runs far ahead.
    if (!m_videoDone) {
      HRESULT hr = m_video->ReceiveFrame(frame);
      if (hr == S_OK) {
        *item = MediaItem::Video;
        return S_OK;
      }
      if (FAILED(hr)) return hr;
      // On kNeedMoreInput the flag stays false, and the decoder is asked again after the next
      // packet.
      if (hr == kEndOfStream) m_videoDone = true;
    }
    if (!m_audioDone) {
      HRESULT hr = m_audio->ReceiveAudio(chunk);
      if (hr == S_OK) {
        *item = MediaItem::Audio;
        return S_OK;
      }
      if (FAILED(hr)) return hr;
      if (hr == kEndOfStream) m_audioDone = true;
    }
    if (m_videoDone && m_audioDone) return kEndOfStream;
    HRESULT hr = Feed();
    // Success codes, kEndOfStream included, lead to another round, in which the decoders give out
    // their remaining output.
    if (FAILED(hr)) return hr;
  }
}

}  // namespace ffsource
