/*
 * Decodes one video stream into pictures of a fixed size and layout, timed relative to the start
 * of a segment. BeginSegment clears all decoding state, SendPacket feeds the codec, ReceiveFrame
 * chooses the next picture to show, and WriteFrame converts that picture into the caller's buffer.
 * A frame belongs to one of three slots: held_ for the latest one before the segment, pending_ for
 * one waiting a call, and current_ for the one on show. ReceiveFrame frees current_ on entry, so
 * WriteFrame has to run before the next ReceiveFrame.
 */
#include "video_decoder.h"

#include "ff_common.h"

namespace ffsource {

namespace {

// Marks a frame without a timestamp. It can't be 0 or -1, because negative times are real ones:
// they lie before the segment's start.
constexpr REFERENCE_TIME kNoTime = INT64_MIN;
constexpr REFERENCE_TIME kFallbackFrameDuration = kUnitsPerSecond / 30;

AVPixelFormat PixelFormatOf(VideoLayout layout) {
  switch (layout) {
    case VideoLayout::YUY2:
      return AV_PIX_FMT_YUYV422;
    // DIB pixels start with the blue byte, which libav names BGR, so the two names look swapped
    // but describe the same memory.
    case VideoLayout::RGB24:
      return AV_PIX_FMT_BGR24;
    case VideoLayout::RGB32:
      return AV_PIX_FMT_BGRA;
    case VideoLayout::IYUV:
      return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

// The YUVJ formats imply full range by themselves, so a frame can be full range even when its
// color_range field doesn't say so.
bool IsFullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The matrix a YUV picture was made with; untagged pictures follow the
// usual rule of HD sizes using BT.709.
int SwsMatrix(int colorspace, int height) {
  switch (colorspace) {
    case AVCOL_SPC_BT709:
      return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL:
      return SWS_CS_BT2020;
    case AVCOL_SPC_FCC:
      return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M:
      return SWS_CS_SMPTE240M;
    case AVCOL_SPC_UNSPECIFIED:
    case AVCOL_SPC_RESERVED:
      // An untagged 1280x720 picture takes BT.709, an untagged 720x576 one BT.601.
      return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default:
      return SWS_CS_ITU601;
  }
}

}  // namespace

HRESULT VideoDecoder::Create(std::shared_ptr<const StreamParameters> params, VideoLayout layout, int width, int height,
                             int threads, std::unique_ptr<VideoDecoder>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!params || !params->Codec()) return E_INVALIDARG;
  if (params->Codec()->codec_type != AVMEDIA_TYPE_VIDEO) return E_INVALIDARG;
  // The product is widened to 64 bits before it is compared, so two large sides can't overflow
  // int.
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      int64_t{width} * height > kMaxPicturePixels)
    return E_INVALIDARG;
  if (!dshow::FitsLayout(layout, width, height)) return E_INVALIDARG;
  if (threads < 0) return E_INVALIDARG;

  // The decoder is built in a local pointer and handed over only at the end. A failure on the way
  // destroys it and leaves *out null.
  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->queue_ = std::make_unique<FrameQueue>();
  HRESULT hr = OpenDecoder(*params, threads, &decoder->codec_);
  if (FAILED(hr)) return hr;
  decoder->params_ = std::move(params);
  decoder->layout_ = layout;
  decoder->width_ = width;
  decoder->height_ = height;
  const StreamParameters& p = *decoder->params_;
  // The length of one frame in 100 ns units, rounded to the nearest: 25/1 gives 400000 and
  // 30000/1001 gives 333667.
  decoder->nominalDuration_ = (p.FrameRateNum() > 0 && p.FrameRateDen() > 0)
                                  ? av_rescale(kUnitsPerSecond, p.FrameRateDen(), p.FrameRateNum())
                                  : kFallbackFrameDuration;
  // An absurdly high rate rounds to 0, which would give pictures without a length.
  if (decoder->nominalDuration_ <= 0) decoder->nominalDuration_ = kFallbackFrameDuration;
  *out = std::move(decoder);
  return S_OK;
}

VideoDecoder::~VideoDecoder() {
  av_frame_free(&held_);
  av_frame_free(&pending_);
  av_frame_free(&current_);
  queue_.reset();
  avcodec_free_context(&codec_);
  sws_freeContext(sws_);
}

// Starts a new segment after a seek, or the first one. The flush also takes the codec out of its
// drained state, without which it would accept no packets after an end of stream.
void VideoDecoder::BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
  avcodec_flush_buffers(codec_);
  queue_->Clear();
  av_frame_free(&held_);
  av_frame_free(&pending_);
  av_frame_free(&current_);
  segmentStart_ = start < 0 ? 0 : start;
  // -1 means no stop. A start of 20000000 and a stop of 50000000 give 30000000; a stop at or
  // before the start gives 0, so no frame from the start onwards is inside.
  segmentLength_ = stop < 0 ? -1 : (stop > segmentStart_ ? stop - segmentStart_ : 0);
  delivered_ = false;
  lastStart_ = 0;
  inputEnded_ = false;
  segmentOver_ = false;
}

// A null packet ends the input and makes the codec drain. Packets after that, or after the segment
// is over, are dropped with S_OK until BeginSegment.
HRESULT VideoDecoder::SendPacket(const Packet* packet) {
  if (segmentOver_ || inputEnded_) return S_OK;
  if (!packet) inputEnded_ = true;
  return SendToDecoder(codec_, packet, *queue_);
}

REFERENCE_TIME VideoDecoder::FrameTime(const AVFrame* frame) const {
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame->pts;
  if (ts == AV_NOPTS_VALUE) return kNoTime;
  return ToMediaTime(ts, *params_) - segmentStart_;
}

// Takes ownership of the frame as current_ and fills in its times. Starts strictly increase within
// a segment: if the last was 400000 and this frame also says 400000, it gets 400001.
void VideoDecoder::Deliver(AVFrame* frame, REFERENCE_TIME time, VideoFrameInfo* info) {
  REFERENCE_TIME start = time < 0 ? 0 : time;
  if (delivered_ && start <= lastStart_) start = lastStart_ + 1;
  REFERENCE_TIME duration = frame->pkt_duration > 0
                                ? av_rescale_q(frame->pkt_duration, TimeBase(*params_), kRefTimeBase)
                                : nominalDuration_;
  delivered_ = true;
  lastStart_ = start;
  current_ = frame;
  info->start = start;
  info->stop = start + duration;
  info->interlaced = frame->interlaced_frame != 0;
}

HRESULT VideoDecoder::ReceiveFrame(VideoFrameInfo* info) {
  if (!info) return E_POINTER;
  av_frame_free(&current_);
  // This frame was decoded in the previous call, which had to show the held frame first. It goes
  // out before the codec is asked for more, or the order would break.
  if (pending_) {
    AVFrame* frame = pending_;
    pending_ = nullptr;
    Deliver(frame, pendingTime_, info);
    return S_OK;
  }
  if (segmentOver_) return kEndOfStream;
  for (;;) {
    AVFrame* frame = nullptr;
    HRESULT hr = NextDecodedFrame(codec_, *queue_, &frame);
    // Once the input has ended no packet can follow, so the same answer then counts as the end of
    // the stream.
    if (hr == kNeedMoreInput && !inputEnded_) return kNeedMoreInput;
    if (hr == kNeedMoreInput || hr == kEndOfStream) {
      // Drained. A start past the last frame still shows the last one.
      segmentOver_ = true;
      if (!held_) return kEndOfStream;
      AVFrame* last = held_;
      held_ = nullptr;
      Deliver(last, 0, info);
      return S_OK;
    }
    if (FAILED(hr)) return hr;

    REFERENCE_TIME time = FrameTime(frame);
    // A frame without a time is placed one nominal duration after the last delivered frame, else
    // after the held one, else at 0.
    if (time == kNoTime) time = delivered_ ? lastStart_ + nominalDuration_ : held_ ? heldTime_ + nominalDuration_ : 0;
    // The stop itself is outside: with a length of 1000000, a frame at 1000000 is dropped. If no
    // frame fell inside the segment, the held one is still shown, at time 0.
    if (segmentLength_ >= 0 && time >= segmentLength_) {
      av_frame_free(&frame);
      segmentOver_ = true;
      if (!held_) return kEndOfStream;
      AVFrame* last = held_;
      held_ = nullptr;
      Deliver(last, 0, info);
      return S_OK;
    }
    if (time < 0) {  // before the segment: keep only the latest such frame
      av_frame_free(&held_);
      held_ = frame;
      heldTime_ = time;
      continue;
    }
    if (held_) {
      // With frames at -800000, -400000 and 200000, the second is delivered at 0 now and the third
      // by the next call.
      if (time > 0) {  // the held frame is what shows at the segment's start
        pending_ = frame;
        pendingTime_ = time;
        AVFrame* first = held_;
        held_ = nullptr;
        Deliver(first, 0, info);
        return S_OK;
      }
      // A frame at exactly 0 covers the start itself, so the held one is not needed.
      av_frame_free(&held_);
    }
    Deliver(frame, time, info);
    return S_OK;
  }
}

// Keeps one scaler for as long as the source size, format, colour matrix and range stay the same,
// and rebuilds it when a stream changes one of them midway.
HRESULT VideoDecoder::PrepareScaler(const AVFrame* frame) {
  int range = (frame->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(frame->format)) ? 1 : 0;
  if (sws_ && swsWidth_ == frame->width && swsHeight_ == frame->height && swsFormat_ == frame->format &&
      swsColorspace_ == frame->colorspace && swsRange_ == range)
    return S_OK;
  sws_freeContext(sws_);
  // At the picture's own size only the chroma planes change size, and any
  // filter but point sampling keeps libswscale off its fast direct
  // converters (4:2:0 to YUY2 would run the full scaler, eight times slower).
  const bool sameSize = frame->width == width_ && frame->height == height_;
  sws_ = CreateScaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), width_, height_,
                      PixelFormatOf(layout_), sameSize ? SWS_POINT : SWS_BICUBIC);
  if (!sws_) return kUnsupportedStream;
  swsWidth_ = frame->width;
  swsHeight_ = frame->height;
  swsFormat_ = frame->format;
  swsColorspace_ = frame->colorspace;
  swsRange_ = range;

  int* invTable = nullptr;
  int* table = nullptr;
  int srcRange = 0;
  int dstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  // The current settings are read first so that only the matrix and the ranges change, while
  // brightness, contrast and saturation are passed back as they were.
  if (sws_getColorspaceDetails(sws_, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
      0) {
    const int* coefficients = sws_getCoefficients(SwsMatrix(frame->colorspace, frame->height));
    // RGB is full range; YUY2 and IYUV follow the usual video range.
    sws_setColorspaceDetails(sws_, coefficients, range, coefficients, dshow::IsYuvLayout(layout_) ? 0 : 1, brightness,
                             contrast, saturation);
  }
  return S_OK;
}

HRESULT VideoDecoder::WriteFrame(BYTE* buffer, size_t size) {
  if (!buffer) return E_POINTER;
  if (!current_) return E_UNEXPECTED;
  if (size < FrameSize()) return E_INVALIDARG;
  HRESULT hr = PrepareScaler(current_);
  if (FAILED(hr)) return hr;
  if (layout_ == VideoLayout::IYUV) {
    uint8_t* planes[3];
    int strides[3];
    dshow::IyuvPlanes(buffer, width_, height_, planes, strides);
    return ScaleIntoPlanes(sws_, current_, PixelFormatOf(layout_), width_, height_, buffer, size, planes, strides);
  }
  const int row = static_cast<int>(RowBytes(layout_, width_));
  if (layout_ == VideoLayout::YUY2) return ScaleInto(sws_, current_, PixelFormatOf(layout_), width_, height_, buffer, size, buffer, row);
  // DIB rows: the first row in memory is the bottom one.
  BYTE* bottom = buffer + static_cast<size_t>(height_ - 1) * static_cast<size_t>(row);
  return ScaleInto(sws_, current_, PixelFormatOf(layout_), width_, height_, buffer, size, bottom, -row);
}

}  // namespace ffsource
