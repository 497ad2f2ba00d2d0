/*
 * Turns uncompressed pictures and 16-bit PCM into WMV and WMA packets and interleaves them in one
 * ASF file. Create opens a codec and a muxer stream for each planned stream, then the file, and
 * writes the header before it hands out an encoder. WriteVideo scales a picture into a reused
 * frame and encodes it at once, while WriteAudio resamples into a queue that Drain cuts into
 * frames of the codec's size. Both end in Impl::Encode, which uses one packet and one muxer for
 * all streams. Nothing here locks, so callers must serialise their calls; Finish comes last.
 */
#include "asf_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <dshow/errors.h>
#include <dshow/guids.h>
#include <wmf/wmsdk.h>

#include <algorithm>
#include <cstring>

namespace dshow {

namespace {

// Limit for either side of a picture, input or output. It keeps the row arithmetic well inside
// int: 8192 pixels of 4 bytes are 32768 bytes a row.
constexpr int kMaxSide = 8192;
constexpr REFERENCE_TIME kUnits = 10000000;

// Call this with negative libav codes only: anything but lack of memory or access becomes E_FAIL,
// and so would 0.
[[nodiscard]] HRESULT FromAv(int err) {
  return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : err == AVERROR(EACCES) ? E_ACCESSDENIED : E_FAIL;
}

// What one stream owns; the members of the other kind stay null. The exception is stream, which
// belongs to the format context and is not freed here.
struct StreamState {
  bool video = false;
  AVStream* stream = nullptr;
  AVCodecContext* codec = nullptr;
  AVFrame* frame = nullptr;
  // Video
  AsfVideoPlan videoPlan;
  AsfVideoInput videoInput;
  SwsContext* scale = nullptr;
  // In ticks of the codec's time base. Starting at the minimum lets the first picture through
  // whatever its time, even a negative one.
  int64_t lastPts = INT64_MIN;
  // Audio
  AsfAudioInput audioInput;
  SwrContext* resample = nullptr;
  AVAudioFifo* fifo = nullptr;
  // Position of the next audio frame, in output samples. The first buffer sets it, and from then
  // on it only moves by counting samples.
  int64_t nextSample = AV_NOPTS_VALUE;

  // Also runs for a stream whose opening stopped halfway, so each pointer may still be null here.
  ~StreamState() {
    avcodec_free_context(&codec);
    av_frame_free(&frame);
    sws_freeContext(scale);
    swr_free(&resample);
    if (fifo) av_audio_fifo_free(fifo);
  }
};

}  // namespace

struct AsfEncoder::Impl {
  AVFormatContext* format = nullptr;
  std::vector<std::unique_ptr<StreamState>> streams;
  AVPacket* packet = nullptr;
  bool headerWritten = false;
  bool finished = false;

  ~Impl() {
    streams.clear();
    av_packet_free(&packet);
    if (format) {
      // Finish leaves pb null once it has closed the file, so this closes only a file that was
      // abandoned or failed, and never one twice.
      if (format->pb) avio_closep(&format->pb);
      avformat_free_context(format);
    }
  }

  // Sends a frame (NULL drains) and writes what the encoder gives back.
  HRESULT Encode(StreamState& s, AVFrame* frame) {
    // The loop below empties the codec after each send, so the codec has room for the next frame
    // and does not answer with EAGAIN here.
    int err = avcodec_send_frame(s.codec, frame);
    if (err < 0) return FromAv(err);
    for (;;) {
      err = avcodec_receive_packet(s.codec, packet);
      // Both are normal ends: EAGAIN asks for more input, EOF says that a drain is complete.
      if (err == AVERROR(EAGAIN) || err == AVERROR_EOF) return S_OK;
      if (err < 0) return FromAv(err);
      // The muxer counts in its own time base, milliseconds for ASF. At 44100 Hz an audio packet
      // at sample 44100 becomes 1000.
      av_packet_rescale_ts(packet, s.codec->time_base, s.stream->time_base);
      packet->stream_index = s.stream->index;
      // The muxer takes over the packet's data and leaves the packet blank, on failure too, so it
      // can be reused for the next one.
      err = av_interleaved_write_frame(format, packet);
      if (err < 0) return FromAv(err);
    }
  }

  // Encodes the whole frames of audio waiting in the stream's queue; all:
  // the last, short one as well.
  HRESULT Drain(StreamState& s, bool all);
};

namespace {

// The RGB subtypes store blue first in memory, hence the BGR formats. AV_PIX_FMT_NONE is how
// OpenVideo recognises an input it must refuse.
AVPixelFormat InputPixelFormat(const GUID& subtype) {
  if (subtype == MEDIASUBTYPE_RGB24) return AV_PIX_FMT_BGR24;
  if (subtype == MEDIASUBTYPE_RGB32) return AV_PIX_FMT_BGRA;
  if (subtype == MEDIASUBTYPE_YUY2) return AV_PIX_FMT_YUYV422;
  return AV_PIX_FMT_NONE;
}

// RGB rows are padded to four bytes: 101 pixels of RGB24 are 303 bytes, rounded up to 304. YUY2
// rows are taken as packed, two bytes a pixel.
int RowBytes(const AsfVideoInput& in) {
  if (in.subtype == MEDIASUBTYPE_YUY2) return in.width * 2;
  const int bytes = in.subtype == MEDIASUBTYPE_RGB24 ? 3 : 4;
  return (in.width * bytes + 3) & ~3;
}

// Opens the codec first and adds the muxer stream late, so a refused plan leaves the format
// context as it was. Whatever s already holds on failure is freed with it.
[[nodiscard]] HRESULT OpenVideo(AVFormatContext* format, const AsfVideoPlan& plan, const AsfVideoInput& in,
                                StreamState* s) {
  AVCodecID id = AV_CODEC_ID_NONE;
  if (plan.subtype == WMMEDIASUBTYPE_WMV1) id = AV_CODEC_ID_WMV1;
  if (plan.subtype == WMMEDIASUBTYPE_WMV2) id = AV_CODEC_ID_WMV2;
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
  if (!codec) return NS_E_VIDEO_CODEC_NOT_INSTALLED;
  if (plan.width <= 0 || plan.height <= 0 || plan.width > kMaxSide || plan.height > kMaxSide) return E_INVALIDARG;
  if (in.width <= 0 || in.height <= 0 || in.width > kMaxSide || in.height > kMaxSide) return E_INVALIDARG;
  if (InputPixelFormat(in.subtype) == AV_PIX_FMT_NONE) return VFW_E_TYPE_NOT_ACCEPTED;
  // The profile's frame duration wins over the pin's; with neither, about 30 pictures a second.
  // The result is above zero, which the divisions below rely on.
  const REFERENCE_TIME perFrame = plan.timePerFrame > 0 ? plan.timePerFrame
                                  : in.timePerFrame > 0 ? in.timePerFrame
                                                        : 333333;

  s->video = true;
  s->videoPlan = plan;
  s->videoInput = in;
  s->codec = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  if (!s->codec || !s->frame) return E_OUTOFMEMORY;
  AVCodecContext* c = s->codec;
  c->width = plan.width & ~1;  // the encoder works on whole chroma pairs
  c->height = plan.height & ~1;
  // A side of 1 passed the range check but was rounded down to 0.
  if (c->width == 0 || c->height == 0) return E_INVALIDARG;
  c->pix_fmt = AV_PIX_FMT_YUV420P;
  c->bit_rate = plan.bitrate;
  // A tight tolerance keeps the stream near its bit rate; the encoder's
  // default lets short clips overshoot by a fifth.
  c->bit_rate_tolerance = static_cast<int>(std::max<DWORD>(plan.bitrate / 10, 8000));
  if (plan.fixedFrameRate) {
    // One tick is one frame, so timestamps are frame numbers: 400000 units become 1/25. WriteVideo
    // relies on this to drop a second picture in the same slot.
    av_reduce(&c->time_base.num, &c->time_base.den, perFrame, kUnits, INT32_MAX);
  } else {
    c->time_base = AVRational{1, 1000};  // ASF's own clock
  }
  c->framerate = AVRational{c->time_base.den, c->time_base.num};
  // The inverse of a millisecond clock would claim 1000 frames a second, so the nominal rate
  // replaces it.
  if (!plan.fixedFrameRate) av_reduce(&c->framerate.num, &c->framerate.den, kUnits, perFrame, INT32_MAX);
  // Turns a time into a frame count: 80000000 units at 400000 a frame are 200 frames. The clamp
  // comes before the cast, so a huge spacing cannot overflow int.
  c->gop_size = plan.maxKeyFrameSpacing > 0
                    ? static_cast<int>(std::clamp<int64_t>(plan.maxKeyFrameSpacing / perFrame, 1, 600))
                    : 12;
  if (plan.aspectX > 0 && plan.aspectY > 0) c->sample_aspect_ratio = AVRational{plan.aspectX, plan.aspectY};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(c, codec, nullptr);
  if (err < 0) return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_INVALIDARG;

  s->frame->format = c->pix_fmt;
  s->frame->width = c->width;
  s->frame->height = c->height;
  if (av_frame_get_buffer(s->frame, 0) < 0) return E_OUTOFMEMORY;
  s->scale = sws_getContext(in.width, in.height, InputPixelFormat(in.subtype), c->width, c->height, c->pix_fmt,
                            SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!s->scale) return E_OUTOFMEMORY;

  s->stream = avformat_new_stream(format, nullptr);
  if (!s->stream) return E_OUTOFMEMORY;
  s->stream->time_base = c->time_base;
  s->stream->sample_aspect_ratio = c->sample_aspect_ratio;
  s->stream->avg_frame_rate = c->framerate;
  // Has to follow avcodec_open2, which produces the setup data that is copied here for the file
  // header.
  if (avcodec_parameters_from_context(s->stream->codecpar, c) < 0) return E_OUTOFMEMORY;
  return S_OK;
}

[[nodiscard]] HRESULT OpenAudio(AVFormatContext* format, const AsfAudioPlan& plan, const AsfAudioInput& in,
                                StreamState* s) {
  AVCodecID id = AV_CODEC_ID_NONE;
  if (plan.formatTag == 0x160) id = AV_CODEC_ID_WMAV1;
  if (plan.formatTag == 0x161) id = AV_CODEC_ID_WMAV2;
  const AVCodec* codec = id == AV_CODEC_ID_NONE ? nullptr : avcodec_find_encoder(id);
  if (!codec) return NS_E_AUDIO_CODEC_NOT_INSTALLED;
  if (plan.channels < 1 || plan.channels > 2 || plan.samplesPerSec < 8000 || plan.samplesPerSec > 48000)
    return E_INVALIDARG;
  if (in.channels < 1 || in.channels > 8 || in.samplesPerSec < 1000 || in.samplesPerSec > 384000) return E_INVALIDARG;

  s->audioInput = in;
  s->codec = avcodec_alloc_context3(codec);
  s->frame = av_frame_alloc();
  if (!s->codec || !s->frame) return E_OUTOFMEMORY;
  AVCodecContext* c = s->codec;
  c->sample_fmt = AV_SAMPLE_FMT_FLTP;
  c->sample_rate = plan.samplesPerSec;
  av_channel_layout_default(&c->ch_layout, plan.channels);
  c->bit_rate = plan.bitrate;
  c->time_base = AVRational{1, plan.samplesPerSec};
  if (format->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int err = avcodec_open2(c, codec, nullptr);
  if (err < 0) return err == AVERROR(ENOMEM) ? E_OUTOFMEMORY : E_INVALIDARG;

  s->frame->format = c->sample_fmt;
  // The codec's frame size is known only once it is open, so the frame and the queue are set up
  // after that.
  s->frame->nb_samples = c->frame_size;
  if (av_channel_layout_copy(&s->frame->ch_layout, &c->ch_layout) < 0) return E_OUTOFMEMORY;
  s->frame->sample_rate = c->sample_rate;
  if (av_frame_get_buffer(s->frame, 0) < 0) return E_OUTOFMEMORY;

  AVChannelLayout inLayout{};
  // Only a channel count is known, so the default layout for it is assumed; the resampler mixes
  // six channels down to one or two from that.
  av_channel_layout_default(&inLayout, in.channels);
  err = swr_alloc_set_opts2(&s->resample, &c->ch_layout, c->sample_fmt, c->sample_rate, &inLayout, AV_SAMPLE_FMT_S16,
                            in.samplesPerSec, 0, nullptr);
  av_channel_layout_uninit(&inLayout);
  if (err < 0 || swr_init(s->resample) < 0) return E_OUTOFMEMORY;
  // Four frames are just the starting capacity; the queue grows when more is written.
  s->fifo = av_audio_fifo_alloc(c->sample_fmt, plan.channels, c->frame_size * 4);
  if (!s->fifo) return E_OUTOFMEMORY;

  s->stream = avformat_new_stream(format, nullptr);
  if (!s->stream) return E_OUTOFMEMORY;
  s->stream->time_base = c->time_base;
  if (avcodec_parameters_from_context(s->stream->codecpar, c) < 0) return E_OUTOFMEMORY;
  return S_OK;
}

// Blends each line with the next: the two fields of an interlaced picture
// become one without combing.
void BlendFields(AVFrame* frame) {
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? frame->height : (frame->height + 1) / 2;
    const int cols = plane == 0 ? frame->width : (frame->width + 1) / 2;
    uint8_t* data = frame->data[plane];
    const int stride = frame->linesize[plane];
    // Working downwards in place is sound because each row reads only the row below it, which is
    // still unchanged. The last row has no neighbour and stays as it is.
    for (int y = 0; y + 1 < rows; ++y) {
      uint8_t* row = data + static_cast<ptrdiff_t>(y) * stride;
      const uint8_t* next = row + stride;
      for (int x = 0; x < cols; ++x) row[x] = static_cast<uint8_t>((row[x] + next[x] + 1) / 2);
    }
  }
}

}  // namespace

AsfEncoder::AsfEncoder(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
AsfEncoder::~AsfEncoder() = default;

// Everything is built in impl and handed over at the end, so an early return frees it all and
// leaves *out null. The file is opened after all codecs have accepted their plans, so a bad plan
// does not truncate an existing file.
HRESULT AsfEncoder::Create(const std::string& path, const AsfFilePlan& plan, std::unique_ptr<AsfEncoder>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (path.empty() || plan.streams.empty()) return E_INVALIDARG;
  std::unique_ptr<Impl> impl;
  try {
    impl = std::make_unique<Impl>();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
  if (avformat_alloc_output_context2(&impl->format, nullptr, "asf", nullptr) < 0 || !impl->format) return E_OUTOFMEMORY;
  impl->packet = av_packet_alloc();
  if (!impl->packet) return E_OUTOFMEMORY;
  for (const AsfFilePlan::Stream& planned : plan.streams) {
    std::unique_ptr<StreamState> s;
    try {
      s = std::make_unique<StreamState>();
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    const HRESULT hr = planned.video ? OpenVideo(impl->format, planned.videoPlan, planned.videoInput, s.get())
                                     : OpenAudio(impl->format, planned.audioPlan, planned.audioInput, s.get());
    if (FAILED(hr)) return hr;
    impl->streams.push_back(std::move(s));
  }
  // Must come before the header is written, since that is where these texts go.
  for (const auto& [key, value] : plan.metadata) av_dict_set(&impl->format->metadata, key.c_str(), value.c_str(), 0);

  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  // The "file:" prefix keeps a name with a colon from naming another protocol.
  int err = avio_open2(&impl->format->pb, ("file:" + path).c_str(), AVIO_FLAG_WRITE, nullptr, &options);
  av_dict_free(&options);
  if (err < 0) return FromAv(err);
  err = avformat_write_header(impl->format, nullptr);
  if (err < 0) return FromAv(err);
  impl->headerWritten = true;
  out->reset(new (std::nothrow) AsfEncoder(std::move(impl)));
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT AsfEncoder::WriteVideo(size_t index, const BYTE* data, size_t size, REFERENCE_TIME start) {
  if (index >= m_impl->streams.size() || m_impl->finished) return E_UNEXPECTED;
  StreamState& s = *m_impl->streams[index];
  if (!s.video) return E_UNEXPECTED;
  const AsfVideoInput& in = s.videoInput;
  const int rowBytes = RowBytes(in);
  // The size is computed in 64 bits and is a minimum; bytes beyond the last row are ignored.
  if (!data || size < static_cast<uint64_t>(rowBytes) * in.height) return E_INVALIDARG;

  // Rounds to the nearest tick. At 400000 units a frame, starts of 1010000 and 1210000 both give
  // 3, so the second picture is dropped below.
  const int64_t pts = av_rescale_q(start, AVRational{1, static_cast<int>(kUnits)}, s.codec->time_base);
  if (pts <= s.lastPts) return S_OK;  // a second picture in the same slot (fixed rate) or out of order
  const uint8_t* src[4] = {data, nullptr, nullptr, nullptr};
  int strides[4] = {rowBytes, 0, 0, 0};
  if (in.bottomUp) {
    // The top row is the last one in memory, so reading starts there and steps backwards. With 240
    // rows of 960 bytes the offset is 229440.
    src[0] = data + static_cast<ptrdiff_t>(in.height - 1) * rowBytes;
    strides[0] = -rowBytes;
  }
  // The codec may still hold the buffer from the previous picture; this swaps in a fresh one if
  // so.
  if (av_frame_make_writable(s.frame) < 0) return E_OUTOFMEMORY;
  sws_scale(s.scale, src, strides, 0, in.height, s.frame->data, s.frame->linesize);
  if (s.videoPlan.deinterlace) BlendFields(s.frame);
  s.frame->pts = pts;
  s.lastPts = pts;
  return m_impl->Encode(s, s.frame);
}

HRESULT AsfEncoder::WriteAudio(size_t index, const BYTE* data, size_t size, REFERENCE_TIME start) {
  if (index >= m_impl->streams.size() || m_impl->finished) return E_UNEXPECTED;
  StreamState& s = *m_impl->streams[index];
  if (s.video) return E_UNEXPECTED;
  const size_t frameBytes = static_cast<size_t>(s.audioInput.channels) * 2;
  // Counts samples per channel and ignores a trailing partial one: 4098 bytes of stereo are 1024
  // samples, with 2 bytes left over.
  const size_t samples = size / frameBytes;
  if (samples == 0) return S_OK;
  if (!data || samples > INT32_MAX / 4) return E_INVALIDARG;
  // Only the first buffer's time counts; later buffers are taken to follow on without gaps. A
  // start of 5000000 at 44100 Hz gives sample 22050.
  if (s.nextSample == AV_NOPTS_VALUE)
    s.nextSample = av_rescale(std::max<REFERENCE_TIME>(start, 0), s.codec->sample_rate, kUnits);

  // An upper bound that includes samples the resampler still holds from earlier calls, so the
  // buffer below is large enough.
  const int outMax = swr_get_out_samples(s.resample, static_cast<int>(samples));
  if (outMax < 0) return E_FAIL;
  uint8_t** converted = nullptr;
  if (av_samples_alloc_array_and_samples(&converted, nullptr, s.codec->ch_layout.nb_channels, std::max(outMax, 1),
                                         s.codec->sample_fmt, 0) < 0) {
    return E_OUTOFMEMORY;
  }
  const uint8_t* in[1] = {data};
  const int made = swr_convert(s.resample, converted, outMax, in, static_cast<int>(samples));
  HRESULT hr = S_OK;
  if (made < 0) hr = E_FAIL;
  if (SUCCEEDED(hr) && made > 0 && av_audio_fifo_write(s.fifo, reinterpret_cast<void**>(converted), made) < made) {
    hr = E_OUTOFMEMORY;
  }
  // Two allocations were made: the sample block, which the first pointer owns, and the array of
  // pointers. The block has to go first.
  av_freep(&converted[0]);
  av_freep(&converted);
  if (FAILED(hr)) return hr;
  return m_impl->Drain(s, false);
}

HRESULT AsfEncoder::Impl::Drain(StreamState& s, bool all) {
  const int frameSize = s.codec->frame_size;
  // With a frame size of 2048, 5000 queued samples give two frames and leave 904 waiting. With all
  // set, those go out too, followed by 1144 samples of silence.
  while (av_audio_fifo_size(s.fifo) >= frameSize || (all && av_audio_fifo_size(s.fifo) > 0)) {
    if (av_frame_make_writable(s.frame) < 0) return E_OUTOFMEMORY;
    const int got = av_audio_fifo_read(s.fifo, reinterpret_cast<void**>(s.frame->data), frameSize);
    if (got < 0) return E_FAIL;
    // The last, short frame is filled with silence: the encoder takes whole frames only.
    if (got < frameSize) {
      av_samples_set_silence(s.frame->data, got, frameSize - got, s.codec->ch_layout.nb_channels, s.codec->sample_fmt);
    }
    s.frame->nb_samples = frameSize;
    s.frame->pts = s.nextSample;
    s.nextSample += frameSize;
    const HRESULT hr = Encode(s, s.frame);
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT AsfEncoder::Finish() {
  if (m_impl->finished) return S_OK;
  // Set before any work, so a failed finish is not tried again: a second call returns S_OK, and
  // further writes are refused.
  m_impl->finished = true;
  for (auto& s : m_impl->streams) {
    if (!s->video) {
      if (s->nextSample == AV_NOPTS_VALUE) s->nextSample = 0;
      HRESULT hr = m_impl->Drain(*s, true);
      if (FAILED(hr)) return hr;
    }
    const HRESULT hr = m_impl->Encode(*s, nullptr);
    if (FAILED(hr)) return hr;
  }
  // The codecs must be flushed first, because no packet can follow the trailer.
  int err = av_write_trailer(m_impl->format);
  if (err < 0) return FromAv(err);
  // Closing flushes the last buffered bytes, so a write error such as a full disk can still be
  // reported here; the destructor would lose it.
  err = avio_closep(&m_impl->format->pb);
  return err < 0 ? FromAv(err) : S_OK;
}

}  // namespace dshow
