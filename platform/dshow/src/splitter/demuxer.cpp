/*
 * Wraps an FFmpeg format context. Open checks the path, opens the file with restricted protocols
 * and formats, and lets Probe fill the stream lists, the per-stream parameters and the duration.
 * After that, SelectStreams sets which packets pass, Seek positions the file, and ReadPacket hands
 * out packets, first those that Seek had to read ahead into m_pending. Only the abort flag is
 * atomic; the rest of the state has no lock, so selecting, seeking and reading must not overlap.
 */
#include "demuxer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <string>

#include <win32/unicode.h>

#include "decoders/ff_common.h"

namespace ffsource {

namespace {

// Container formats a handed-over movie can be in. Playlists and file lists
// are left out on purpose: they would read other files than the one named.
constexpr const char* kMovieFormats = "avi,mpeg,mpegts,mpegvideo,mov,mp4,asf,dv,matroska,webm,flv,m4v,h264,hevc,mjpeg";

// The failure limit counts within one ReadRaw call. The packet limit counts packets of both
// selected streams, not just video.
constexpr int kMaxReadFailures = 1000;
constexpr size_t kMaxPacketsToKeyFrame = 20000;

[[nodiscard]] HRESULT ErrnoToResult(int err) {
  switch (err) {
    case ENOENT: return kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG: return kPathNotFound;
    case EACCES:
    case EPERM: return E_ACCESSDENIED;
    case ENOMEM: return E_OUTOFMEMORY;
    default: return E_FAIL;
  }
}

// Example: 720x576 with a sample aspect of 16:15 comes in as 11520:8640 and is reduced to 4:3. The
// INT32_MAX bound keeps both results within int.
void ReduceAspect(int64_t x, int64_t y, DWORD* ax, DWORD* ay) {
  int num = 0;
  int den = 0;
  av_reduce(&num, &den, x, y, INT32_MAX);
  *ax = static_cast<DWORD>(num);
  *ay = static_cast<DWORD>(den);
}

bool IsInterlaced(AVFieldOrder order) {
  return order == AV_FIELD_TT || order == AV_FIELD_BB || order == AV_FIELD_TB || order == AV_FIELD_BT;
}

}  // namespace

// FFmpeg polls this during blocking I/O; a nonzero result makes the call give up, which ReadRaw
// reports as E_ABORT.
int Demuxer::InterruptCallback(void* self) { return static_cast<Demuxer*>(self)->m_aborted ? 1 : 0; }

// Also runs for a Demuxer whose open failed; m_format is then still null and the close does
// nothing.
Demuxer::~Demuxer() { avformat_close_input(&m_format); }

HRESULT Demuxer::Open(std::u16string_view path, std::unique_ptr<Demuxer>* out) {
  if (!out) return E_POINTER;
  out->reset();
  std::string native = win32::PathToNative(path);
  if (native.empty()) return kFileNotFound;
  struct stat st {};
  if (stat(native.c_str(), &st) != 0) return ErrnoToResult(errno);
  // A directory, pipe or device is no movie, and reading a pipe could block forever.
  if (!S_ISREG(st.st_mode)) return kUnknownFileType;

  // FFmpeg's notes on damaged data would flood the program's output.
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_ERROR); });

  std::unique_ptr<Demuxer> demuxer(new Demuxer());
  AVFormatContext* format = avformat_alloc_context();
  if (!format) return E_OUTOFMEMORY;
  // Set before the open so that the callback covers the open itself. FFmpeg keeps the raw Demuxer
  // pointer, so the object must stay at this address; handing over the unique_ptr does not move
  // it.
  format->interrupt_callback.callback = &Demuxer::InterruptCallback;
  format->interrupt_callback.opaque = demuxer.get();

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  av_dict_set(&options, "format_whitelist", kMovieFormats, 0);
  // The "file:" prefix keeps a name with a colon from naming another protocol.
  std::string url = "file:" + native;
  int err = avformat_open_input(&format, url.c_str(), nullptr, &options);
  // The open leaves the options it did not use in the dictionary, so it is freed on success and
  // failure alike.
  av_dict_free(&options);
  if (err < 0) {  // format is freed by the failed open
    // Only these system errors are passed on as such; other failures count as content that is not
    // a movie.
    if (err == AVERROR(ENOENT) || err == AVERROR(EACCES) || err == AVERROR(ENOMEM))
      return ErrnoToResult(AVUNERROR(err));
    return kUnknownFileType;
  }
  // From here the Demuxer owns the context, so a failing Probe cleans up through the destructor.
  demuxer->m_format = format;
  HRESULT hr = demuxer->Probe();
  if (FAILED(hr)) return hr;
  *out = std::move(demuxer);
  return S_OK;
}

HRESULT Demuxer::Probe() {
  AVFormatContext* format = m_format;
  if (avformat_find_stream_info(format, nullptr) < 0) return kInvalidFileFormat;

  m_startTime = format->start_time != AV_NOPTS_VALUE ? format->start_time : 0;
  m_params.resize(format->nb_streams);
  m_selected.assign(format->nb_streams, true);
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    AVStream* stream = format->streams[i];
    const AVCodecParameters* codecpar = stream->codecpar;
    const AVCodec* codec = avcodec_find_decoder(codecpar->codec_id);
    bool listed = false;
    // An attached picture is cover art, a still that the container presents as a video stream.
    if (codec && codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
      int w = codecpar->width;
      int h = codecpar->height;
      // The product is taken in 64 bits, since two large sides could overflow int.
      if (w > 0 && h > 0 && w <= kMaxPictureSide && h <= kMaxPictureSide && int64_t{w} * h <= kMaxPicturePixels) {
        VideoStreamInfo info;
        info.streamIndex = static_cast<int>(i);
        info.codec = codec->name;
        info.width = w;
        info.height = h;
        AVRational sar = av_guess_sample_aspect_ratio(format, stream, nullptr);
        if (sar.num <= 0 || sar.den <= 0) sar = AVRational{1, 1};
        ReduceAspect(int64_t{w} * sar.num, int64_t{h} * sar.den, &info.aspectX, &info.aspectY);
        info.interlaced = IsInterlaced(codecpar->field_order);
        AVRational rate = av_guess_frame_rate(format, stream, nullptr);
        // The rate is turned upside down: 25/1 gives one twenty-fifth of kUnitsPerSecond. Without
        // a usable rate the field keeps its default.
        if (rate.num > 0 && rate.den > 0) info.avgTimePerFrame = av_rescale(kUnitsPerSecond, rate.den, rate.num);
        m_video.push_back(info);
        listed = true;
      }
    } else if (codec && codecpar->codec_type == AVMEDIA_TYPE_AUDIO) {
      int channels = codecpar->ch_layout.nb_channels;
      if (codecpar->sample_rate > 0 && channels > 0) {
        AudioStreamInfo info;
        info.streamIndex = static_cast<int>(i);
        info.codec = codec->name;
        info.sourceRate = codecpar->sample_rate;
        info.sourceChannels = channels;
        info.rate = PcmOutputRate(info.sourceRate);
        info.channels = PcmOutputChannels(channels);
        m_audio.push_back(info);
        listed = true;
      }
    }
    if (listed) {
      AVRational rate = av_guess_frame_rate(format, stream, nullptr);
      // The file's start in this stream's own ticks: 1,400,000 microseconds become 126,000 in a
      // 1/90000 time base.
      int64_t origin = av_rescale_q(m_startTime, AV_TIME_BASE_Q, stream->time_base);
      auto params = std::make_shared<StreamParameters>(codecpar, stream->time_base.num, stream->time_base.den, origin,
                                                       rate.num, rate.den);
      if (!params->Codec()) return E_OUTOFMEMORY;
      m_params[i] = std::move(params);
    } else {
      // An unlisted stream keeps a null entry in m_params. The duration fallback,
      // IndexPointsPastEnd and SelectStreams all use that to skip it.
      stream->discard = AVDISCARD_ALL;
      m_selected[i] = false;
    }
  }
  if (m_video.empty() && m_audio.empty()) return kUnsupportedStream;
  if (IndexPointsPastEnd()) return kInvalidFileFormat;

  // Without a duration for the whole file, the longest listed stream decides; if none has one
  // either, m_duration stays 0 for unknown.
  if (format->duration != AV_NOPTS_VALUE && format->duration > 0) {
    m_duration = av_rescale_q(format->duration, AV_TIME_BASE_Q, kRefTimeBase);
  } else {
    for (unsigned i = 0; i < format->nb_streams; ++i) {
      AVStream* stream = format->streams[i];
      if (!m_params[i] || stream->duration == AV_NOPTS_VALUE || stream->duration <= 0) continue;
      REFERENCE_TIME d = av_rescale_q(stream->duration, stream->time_base, kRefTimeBase);
      if (d > m_duration) m_duration = d;
    }
  }
  return S_OK;
}

// A file whose index lists data beyond its end was cut short (a copy that
// stopped, a download that broke off).
bool Demuxer::IndexPointsPastEnd() const {
  // An unknown size proves nothing, so the file is accepted.
  int64_t size = m_format->pb ? avio_size(m_format->pb) : -1;
  if (size <= 0) return false;
  for (unsigned i = 0; i < m_format->nb_streams; ++i) {
    if (!m_params[i]) continue;
    AVStream* stream = m_format->streams[i];
    int entries = avformat_index_get_entries_count(stream);
    // Goes backwards because late entries usually point nearest the end, so a cut file is found
    // out quickly. Example: an entry at 9,000,000 of 50,000 bytes lies past the end of a
    // 9,020,000-byte file.
    for (int e = entries - 1; e >= 0; --e) {
      const AVIndexEntry* entry = avformat_index_get_entry(stream, e);
      if (entry && entry->pos >= 0 && entry->pos + entry->size > size) return true;
    }
  }
  return false;
}

std::shared_ptr<const StreamParameters> Demuxer::Parameters(int streamIndex) const {
  if (streamIndex < 0 || static_cast<size_t>(streamIndex) >= m_params.size()) return nullptr;
  return m_params[static_cast<size_t>(streamIndex)];
}

// Drops queued packets, as they may belong to a stream no longer wanted. An index that Probe did
// not list is treated like -1, so m_selectedVideo is either -1 or has parameters, which
// KeyFrameAtOrBefore relies on.
void Demuxer::SelectStreams(int videoStream, int audioStream) {
  m_selectedVideo = -1;
  m_pending.clear();
  for (unsigned i = 0; i < m_format->nb_streams; ++i) {
    bool on = m_params[i] && (static_cast<int>(i) == videoStream || static_cast<int>(i) == audioStream);
    m_selected[i] = on;
    if (on && static_cast<int>(i) == videoStream) m_selectedVideo = videoStream;
    m_format->streams[i]->discard = on ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
  }
}

HRESULT Demuxer::SeekTo(REFERENCE_TIME position) {
  m_pending.clear();
  // Media time counts from 0 at the file's start, while FFmpeg's time stamps may begin elsewhere,
  // so the start is added back.
  int64_t target = av_rescale_q(position, kRefTimeBase, AV_TIME_BASE_Q) + m_startTime;
  // The target is also the upper limit, which asks for a landing place at or before it. The older
  // call is a second try for files where this one fails.
  if (avformat_seek_file(m_format, -1, INT64_MIN, target, target, 0) >= 0) return S_OK;
  if (av_seek_frame(m_format, -1, target, AVSEEK_FLAG_BACKWARD) >= 0) return S_OK;
  return m_aborted ? E_ABORT : E_FAIL;
}

HRESULT Demuxer::KeyFrameAtOrBefore(REFERENCE_TIME target, bool* found) {
  *found = false;
  const StreamParameters& video = *m_params[static_cast<size_t>(m_selectedVideo)];
  for (size_t read = 0; read < kMaxPacketsToKeyFrame; ++read) {
    Packet packet;
    // Uses ReadRaw because ReadPacket would hand back the very packets this loop puts into
    // m_pending.
    HRESULT hr = ReadRaw(&packet);
    if (FAILED(hr)) return hr;
    if (hr == kEndOfStream) return S_OK;  // no key frame after the position: look further back
    if (packet.StreamIndex() != m_selectedVideo) {
      // Kept so that audio read on the way to the key frame is not lost; video packets before the
      // key frame are dropped.
      m_pending.push_back(std::move(packet));
      continue;
    }
    const AVPacket* raw = packet.Raw();
    int64_t ts = raw->pts != AV_NOPTS_VALUE ? raw->pts : raw->dts;
    if (!packet.IsKeyFrame() || ts == AV_NOPTS_VALUE) continue;  // cannot be decoded from here
    *found = ToMediaTime(ts, video) <= target;
    m_pending.push_back(std::move(packet));
    return S_OK;
  }
  *found = true;  // no key frame marked at all: decode from here
  return S_OK;
}

// Steps back by 0, 1, 2, 4, 8 seconds and so on until a key frame at or before start turns up. For
// a start of 10 s the positions tried are 10, 9, 8, 6, 2 and 0. Each SeekTo empties m_pending, so
// only the packets of the last try remain.
HRESULT Demuxer::Seek(REFERENCE_TIME start) {
  if (m_aborted) return E_ABORT;
  if (start < 0) return E_INVALIDARG;
  REFERENCE_TIME back = 0;
  for (;;) {
    REFERENCE_TIME position = start > back ? start - back : 0;
    HRESULT hr = SeekTo(position);
    // Without a selected video stream there is no key frame to look for, and the time seek is
    // enough.
    if (FAILED(hr) || m_selectedVideo < 0) return hr;
    bool found = false;
    hr = KeyFrameAtOrBefore(start, &found);
    if (FAILED(hr)) return hr;
    if (found) return S_OK;
    if (position == 0) {
      // A time stamp search may land past the first packets; the first byte
      // does not. Failing that, decode from the first key frame there is.
      if (av_seek_frame(m_format, -1, 0, AVSEEK_FLAG_BYTE) >= 0) {
        m_pending.clear();
        hr = KeyFrameAtOrBefore(start, &found);
        if (FAILED(hr)) return hr;
      }
      return S_OK;
    }
    back = back ? back * 2 : kUnitsPerSecond;
  }
}

HRESULT Demuxer::ReadPacket(Packet* out) {
  if (!out || !out->Raw()) return E_POINTER;
  if (m_aborted) return E_ABORT;
  // Packets read ahead by Seek go out first, which keeps the file's order.
  if (!m_pending.empty()) {
    *out = std::move(m_pending.front());
    m_pending.pop_front();
    return S_OK;
  }
  return ReadRaw(out);
}

HRESULT Demuxer::ReadRaw(Packet* out) {
  out->Clear();
  // A failed read counts towards the limit, EAGAIN does not. Packets of other streams do not reset
  // the count; the next call starts again at 0.
  for (int failures = 0;;) {
    if (m_aborted) return E_ABORT;
    int err = av_read_frame(m_format, out->Raw());
    if (err == AVERROR(EAGAIN)) continue;
    if (err == AVERROR_EOF) return kEndOfStream;
    if (err < 0) {
      if (m_aborted || err == AVERROR_EXIT) return E_ABORT;
      if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
      // Damage in the middle is skipped, within reason.
      if (++failures > kMaxReadFailures) return kInvalidFileFormat;
      continue;
    }
    int index = out->StreamIndex();
    // The discard setting is a request to FFmpeg, so unwanted packets are filtered here too. The
    // range check covers streams that FFmpeg adds after Probe sized m_selected.
    if (index >= 0 && static_cast<size_t>(index) < m_selected.size() && m_selected[static_cast<size_t>(index)])
      return S_OK;
    out->Clear();
  }
}

}  // namespace ffsource
