#include "media_reader.h"

namespace ffsource {

HRESULT MediaReader::Open(std::u16string_view path, const MediaReaderOptions& options,
                          std::unique_ptr<MediaReader>* out) {
  if (!out) return E_POINTER;
  out->reset();
  std::unique_ptr<MediaReader> reader(new MediaReader());
  HRESULT hr = Demuxer::Open(path, &reader->demuxer_);
  if (FAILED(hr)) return hr;
  Demuxer& file = *reader->demuxer_;
  REFERENCE_TIME stop = options.stop >= 0 ? options.stop : file.Duration();
  if (options.video && !file.VideoStreams().empty()) {
    const VideoStreamInfo& info = file.VideoStreams().front();
    hr = VideoDecoder::Create(file.Parameters(info.streamIndex), options.layout, info.width, info.height,
                              options.threads, &reader->video_);
    if (FAILED(hr)) return hr;
    reader->videoStream_ = info.streamIndex;
    reader->video_->BeginSegment(options.start, stop);
    reader->videoDone_ = false;
  }
  if (options.audio && !file.AudioStreams().empty()) {
    const AudioStreamInfo& info = file.AudioStreams().front();
    hr = AudioDecoder::Create(file.Parameters(info.streamIndex), &reader->audio_);
    if (FAILED(hr)) return hr;
    reader->audioStream_ = info.streamIndex;
    reader->audio_->BeginSegment(options.start, stop);
    reader->audioDone_ = false;
  }
  file.SelectStreams(reader->videoStream_, reader->audioStream_);
  if (options.start > 0) {
    hr = file.Seek(options.start);
    if (FAILED(hr)) return hr;
  }
  *out = std::move(reader);
  return S_OK;
}

HRESULT MediaReader::Feed() {
  if (fileEnded_) return kEndOfStream;
  HRESULT hr = demuxer_->ReadPacket(&packet_);
  if (FAILED(hr)) return hr;
  if (hr == kEndOfStream) {
    fileEnded_ = true;
    if (video_) video_->SendPacket(nullptr);
    if (audio_) audio_->SendPacket(nullptr);
    return S_OK;
  }
  if (packet_.StreamIndex() == videoStream_ && !videoDone_) return video_->SendPacket(&packet_);
  if (packet_.StreamIndex() == audioStream_ && !audioDone_) return audio_->SendPacket(&packet_);
  return S_OK;
}

HRESULT MediaReader::Read(MediaItem* item, VideoFrameInfo* frame, AudioChunk* chunk) {
  if (!item || !frame || !chunk) return E_POINTER;
  for (;;) {
    // Whichever decoder has output hands it out first; a packet is read only
    // when neither has anything, so neither decoder runs far ahead.
    if (!videoDone_) {
      HRESULT hr = video_->ReceiveFrame(frame);
      if (hr == S_OK) {
        *item = MediaItem::Video;
        return S_OK;
      }
      if (FAILED(hr)) return hr;
      if (hr == kEndOfStream) videoDone_ = true;
    }
    if (!audioDone_) {
      HRESULT hr = audio_->ReceiveAudio(chunk);
      if (hr == S_OK) {
        *item = MediaItem::Audio;
        return S_OK;
      }
      if (FAILED(hr)) return hr;
      if (hr == kEndOfStream) audioDone_ = true;
    }
    if (videoDone_ && audioDone_) return kEndOfStream;
    HRESULT hr = Feed();
    if (FAILED(hr)) return hr;
  }
}

}  // namespace ffsource
