/*
 * Puts FFmpeg packets, codec parameters, frames and scalers behind owning objects and HRESULTs.
 * Decoding starts with OpenDecoder and then alternates SendToDecoder and NextDecodedFrame on one
 * codec context and one FrameQueue. Sending may have to move finished frames into the queue, and
 * receiving empties the queue before asking the decoder, which keeps frames in order. Scaling is
 * independent of that: CreateScaler prepares a context, and the ScaleInto functions write straight
 * into the caller's memory.
 */
#include "ff_common.h"

#include <algorithm>
#include <utility>

namespace ffsource {

// The allocation may fail and leave null, which is why the other members test m_packet before
// using it.
Packet::Packet() : m_packet(av_packet_alloc()) {}
Packet::~Packet() { av_packet_free(&m_packet); }
// The source gets a new packet of its own, so it can be filled again after the move.
Packet::Packet(Packet&& other) noexcept : m_packet(other.m_packet) { other.m_packet = av_packet_alloc(); }
// The swap hands the old contents to other, where Clear drops their reference; both objects keep
// an allocated packet.
Packet& Packet::operator=(Packet&& other) noexcept {
  std::swap(m_packet, other.m_packet);
  other.Clear();
  return *this;
}
bool Packet::IsEmpty() const {
  // Side data without a payload still counts as content. FFmpeg takes a packet with neither as the
  // end of the stream.
  return m_packet == nullptr || (m_packet->data == nullptr && m_packet->side_data_elems == 0);
}
int Packet::StreamIndex() const { return m_packet ? m_packet->stream_index : -1; }
bool Packet::IsKeyFrame() const { return m_packet && (m_packet->flags & AV_PKT_FLAG_KEY) != 0; }
void Packet::Clear() {
  if (m_packet) av_packet_unref(m_packet);
}

StreamParameters::StreamParameters(const AVCodecParameters* codec, int timeBaseNum, int timeBaseDen, int64_t origin,
                                   int frameRateNum, int frameRateDen)
    : m_codec(avcodec_parameters_alloc()),
      m_timeBaseNum(timeBaseNum),
      m_timeBaseDen(timeBaseDen),
      m_origin(origin),
      m_frameRateNum(frameRateNum),
      m_frameRateDen(frameRateDen) {
  // A copy, so the parameters do not depend on the lifetime of codec. If the allocation failed,
  // m_codec stays null.
  if (m_codec && codec) avcodec_parameters_copy(m_codec, codec);
}
StreamParameters::~StreamParameters() { avcodec_parameters_free(&m_codec); }

WAVEFORMATEX PcmFormat(const AudioStreamInfo& info) {
  WAVEFORMATEX format{};
  format.wFormatTag = WAVE_FORMAT_PCM;
  format.nChannels = static_cast<WORD>(info.channels);
  format.nSamplesPerSec = static_cast<DWORD>(info.rate);
  format.wBitsPerSample = 16;
  // Two bytes for each 16-bit sample: stereo at 44100 Hz gives a block of 4 and 176400 bytes a
  // second.
  format.nBlockAlign = static_cast<WORD>(info.channels * 2);
  format.nAvgBytesPerSec = format.nSamplesPerSec * format.nBlockAlign;
  format.cbSize = 0;
  return format;
}

int PcmOutputRate(int sourceRate) {
  static constexpr int kCommon[] = {8000, 11025, 16000, 22050, 32000, 44100, 48000};
  for (int rate : kCommon)
    if (rate == sourceRate) return rate;
  return 48000;
}

int PcmOutputChannels(int sourceChannels) { return sourceChannels == 1 ? 1 : 2; }

namespace {

// About half a million pixels a band: waking a thread costs more than it
// saves on less, and a 1080p picture takes a millisecond on one core.
int ScalerBands(int width, int height) {
  constexpr int64_t kPixelsPerBand = 512 * 1024;
  // 1920x1080 is 2073600 pixels and gives 3 bands; 640x480 gives 0, raised to 1; 3840x2160 gives
  // 15, cut to 8 or the processor count. The 64-bit product cannot overflow for int sizes.
  const int64_t bands = int64_t{width} * height / kPixelsPerBand;
  return static_cast<int>(std::clamp<int64_t>(bands, 1, std::min(8, av_cpu_count())));
}

}  // namespace

SwsContext* CreateScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, int dstWidth, int dstHeight,
                         AVPixelFormat dstFormat, int flags) {
  SwsContext* sws = sws_alloc_context();
  if (!sws) return nullptr;
  // Options take effect only if set before sws_init_context.
  av_opt_set_int(sws, "srcw", srcWidth, 0);
  av_opt_set_int(sws, "srch", srcHeight, 0);
  av_opt_set_int(sws, "src_format", srcFormat, 0);
  av_opt_set_int(sws, "dstw", dstWidth, 0);
  av_opt_set_int(sws, "dsth", dstHeight, 0);
  av_opt_set_int(sws, "dst_format", dstFormat, 0);
  // A picture that keeps its size needs no scaling filter, and only without
  // one does the scaler take its direct converters (4:2:0 to YUY2 is several
  // times faster that way).
  if (srcWidth == dstWidth && srcHeight == dstHeight) flags = SWS_FAST_BILINEAR;
  av_opt_set_int(sws, "sws_flags", flags, 0);
  av_opt_set_int(sws, "threads", ScalerBands(dstWidth, dstHeight), 0);
  if (sws_init_context(sws, nullptr, nullptr) < 0) {
    sws_freeContext(sws);
    return nullptr;
  }
  return sws;
}

namespace {
// Needed as a real function: given a null callback, av_buffer_create would later release the
// memory with av_free.
void KeepBuffer(void*, uint8_t*) {}  // the caller owns the memory
}  // namespace

HRESULT ScaleIntoPlanes(SwsContext* sws, const AVFrame* source, AVPixelFormat format, int width, int height,
                        BYTE* buffer, size_t size, uint8_t* const planes[3], const int strides[3]) {
  AVFrame* target = av_frame_alloc();
  if (!target) return E_OUTOFMEMORY;
  target->format = format;
  target->width = width;
  target->height = height;
  // With buf[0] set, sws_scale_frame writes into the planes given below; without it, it would
  // allocate a buffer of its own and the caller's would stay untouched.
  target->buf[0] = av_buffer_create(buffer, size, &KeepBuffer, nullptr, 0);
  if (!target->buf[0]) {
    av_frame_free(&target);
    return E_OUTOFMEMORY;
  }
  for (int p = 0; p < 3; ++p) {
    target->data[p] = planes[p];
    target->linesize[p] = strides[p];
  }
  int err = sws_scale_frame(sws, target, source);
  // Frees the frame and its buffer reference only; through KeepBuffer the pixels stay with the
  // caller.
  av_frame_free(&target);
  return err < 0 ? E_FAIL : S_OK;
}

HRESULT ScaleInto(SwsContext* sws, const AVFrame* source, AVPixelFormat format, int width, int height, BYTE* buffer,
                  size_t size, BYTE* firstRow, int stride) {
  uint8_t* const planes[3] = {firstRow, nullptr, nullptr};
  const int strides[3] = {stride, 0, 0};
  return ScaleIntoPlanes(sws, source, format, width, height, buffer, size, planes, strides);
}

// On success the caller owns the context and frees it with avcodec_free_context; on failure *out
// stays null.
HRESULT OpenDecoder(const StreamParameters& params, int threads, AVCodecContext** out) {
  *out = nullptr;
  const AVCodecParameters* codecpar = params.Codec();
  if (!codecpar) return E_OUTOFMEMORY;
  const AVCodec* codec = avcodec_find_decoder(codecpar->codec_id);
  if (!codec) return kUnsupportedStream;
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  if (!ctx) return E_OUTOFMEMORY;
  if (avcodec_parameters_to_context(ctx, codecpar) < 0) {
    avcodec_free_context(&ctx);
    return kUnsupportedStream;
  }
  ctx->pkt_timebase = TimeBase(params);
  ctx->thread_count = threads;
  ctx->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  // Makes the decoder itself refuse larger pictures, also when the size changes within the stream.
  ctx->max_pixels = kMaxPicturePixels;
  if (avcodec_open2(ctx, codec, nullptr) < 0) {
    avcodec_free_context(&ctx);
    return kUnsupportedStream;
  }
  *out = ctx;
  return S_OK;
}

FrameQueue::~FrameQueue() { Clear(); }
void FrameQueue::Push(AVFrame* frame) { m_frames.push_back(frame); }
AVFrame* FrameQueue::Pop() {
  if (m_frames.empty()) return nullptr;
  AVFrame* frame = m_frames.front();
  m_frames.pop_front();
  return frame;
}
void FrameQueue::Clear() {
  // Taken by reference because av_frame_free needs the pointer's address and sets it to null.
  for (AVFrame*& frame : m_frames) av_frame_free(&frame);
  m_frames.clear();
}

namespace {

// Moves every frame the decoder has ready into the queue.
[[nodiscard]] HRESULT DrainReady(AVCodecContext* ctx, FrameQueue& queue) {
  for (;;) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return E_OUTOFMEMORY;
    int err = avcodec_receive_frame(ctx, frame);
    if (err < 0) {
      av_frame_free(&frame);
      // Running dry, the end of the stream and a damaged frame all just end the draining, so the
      // pending packet still gets its second attempt.
      return (err == AVERROR(EAGAIN) || err == AVERROR_EOF || err == AVERROR_INVALIDDATA) ? S_OK : E_FAIL;
    }
    queue.Push(frame);
  }
}

}  // namespace

// FFmpeg takes its own reference to the data, so the packet stays with the caller. A null packet
// puts the decoder into draining, after which it hands out the frames it still holds.
HRESULT SendToDecoder(AVCodecContext* ctx, const Packet* packet, FrameQueue& queue) {
  const AVPacket* raw = packet ? packet->Raw() : nullptr;
  // EAGAIN means output has to be fetched before input is accepted, so the first attempt may drain
  // and the second sends the same packet again.
  for (int attempt = 0; attempt < 2; ++attempt) {
    int err = avcodec_send_packet(ctx, raw);
    if (err == AVERROR(EAGAIN)) {
      HRESULT hr = DrainReady(ctx, queue);
      if (FAILED(hr)) return hr;
      continue;
    }
    if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    // AVERROR_EOF: already draining. Anything else: a damaged packet, skipped.
    return S_OK;
  }
  return S_OK;  // the decoder would not take the packet after draining; drop it
}

// Queued frames left the decoder earlier than anything it still holds, so they go first. The
// caller owns the returned frame.
HRESULT NextDecodedFrame(AVCodecContext* ctx, FrameQueue& queue, AVFrame** out) {
  *out = queue.Pop();
  if (*out) return S_OK;
  // A damaged frame reports an error once; a run of them ends the attempt for now.
  for (int failures = 0; failures < 32; ++failures) {
    AVFrame* frame = av_frame_alloc();
    if (!frame) return E_OUTOFMEMORY;
    int err = avcodec_receive_frame(ctx, frame);
    if (err == 0) {
      *out = frame;
      return S_OK;
    }
    av_frame_free(&frame);
    if (err == AVERROR(EAGAIN)) return kNeedMoreInput;
    if (err == AVERROR_EOF) return kEndOfStream;
    if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
    // A frame that failed to decode: try the next one.
  }
  // After 32 failures in a row the caller is asked for another packet instead of being given an
  // error, so decoding can go on behind the damage.
  return kNeedMoreInput;
}

}  // namespace ffsource
