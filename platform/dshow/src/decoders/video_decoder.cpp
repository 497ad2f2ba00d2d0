/*
 * Turns compressed packets into pictures of one fixed layout and size through libavcodec and
 * libswscale. Packets go in through SendPacket and frames are pulled with ReceiveFrame until it
 * asks for more input; after each frame it returns, WriteFrame can convert that frame into the
 * caller's buffer. BeginSegment sets the time origin and clears what was left from before. A
 * decoded frame has one owner at a time: it moves between the held, pending and current slots, and
 * the next ReceiveFrame frees the current one.
 */
#include "video_decoder.h"

#include "ff_common.h"

#include <dshow/video_layout_pixfmt.h>

namespace ffsource {

namespace {

using dshow::PixelFormatOf;

constexpr REFERENCE_TIME kNoTime = INT64_MIN;
constexpr REFERENCE_TIME kFallbackFrameDuration = kUnitsPerSecond / 30;

bool IsFullRangeFormat(int format) {
  return format == AV_PIX_FMT_YUVJ420P || format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
         format == AV_PIX_FMT_YUVJ440P || format == AV_PIX_FMT_YUVJ411P;
}

// The matrix a YUV picture was made with; untagged pictures follow the
// usual rule of HD sizes using BT.709.
int SwsMatrix(int colorspace, int height) {
  switch (colorspace) {
    case AVCOL_SPC_BT709: return SWS_CS_ITU709;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    case AVCOL_SPC_FCC: return SWS_CS_FCC;
    case AVCOL_SPC_SMPTE240M: return SWS_CS_SMPTE240M;
    case AVCOL_SPC_UNSPECIFIED:
    // The cut is at 720 rows: an untagged 1280x720 picture gets BT.709, an untagged 720x576 one
    // BT.601.
    case AVCOL_SPC_RESERVED: return height >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601;
    default: return SWS_CS_ITU601;
  }
}

}  // namespace

// Builds the decoder in a local pointer, so *out stays null on failure and the destructor cleans
// up a half-built one.
HRESULT VideoDecoder::Create(std::shared_ptr<const StreamParameters> params, VideoLayout layout, int width, int height,
                             int threads, std::unique_ptr<VideoDecoder>* out) {
  if (!out) return E_POINTER;
  out->reset();
  if (!params || !params->Codec()) return E_INVALIDARG;
  if (params->Codec()->codec_type != AVMEDIA_TYPE_VIDEO) return E_INVALIDARG;
  if (width <= 0 || height <= 0 || width > kMaxPictureSide || height > kMaxPictureSide ||
      int64_t{width} * height > kMaxPicturePixels)
    return E_INVALIDARG;
  if (!dshow::FitsLayout(layout, width, height)) return E_INVALIDARG;
  if (threads < 0) return E_INVALIDARG;

  std::unique_ptr<VideoDecoder> decoder(new VideoDecoder());
  decoder->m_queue = std::make_unique<FrameQueue>();
  HRESULT hr = OpenDecoder(*params, threads, &decoder->m_codec);
  if (FAILED(hr)) return hr;
  decoder->m_params = std::move(params);
  decoder->m_layout = layout;
  decoder->m_width = width;
  decoder->m_height = height;
  const StreamParameters& p = *decoder->m_params;
  // Stands in for frames without a duration or time stamp. 30000/1001 frames a second gives
  // 333,667 units.
  decoder->m_nominalDuration = (p.FrameRateNum() > 0 && p.FrameRateDen() > 0)
                                   ? av_rescale(kUnitsPerSecond, p.FrameRateDen(), p.FrameRateNum())
                                   : kFallbackFrameDuration;
  // A rate above 20,000,000 a second rounds to 0 units, which would stop estimated times from
  // advancing.
  if (decoder->m_nominalDuration <= 0) decoder->m_nominalDuration = kFallbackFrameDuration;
  *out = std::move(decoder);
  return S_OK;
}

VideoDecoder::~VideoDecoder() {
  av_frame_free(&m_held);
  av_frame_free(&m_pending);
  av_frame_free(&m_current);
  m_queue.reset();
  avcodec_free_context(&m_codec);
  sws_freeContext(m_sws);
}

void VideoDecoder::BeginSegment(REFERENCE_TIME start, REFERENCE_TIME stop) {
  // The flush also takes the codec out of its drained state, so packets are accepted again after
  // an end of stream.
  avcodec_flush_buffers(m_codec);
  m_queue->Clear();
  av_frame_free(&m_held);
  av_frame_free(&m_pending);
  av_frame_free(&m_current);
  m_segmentStart = start < 0 ? 0 : start;
  // The length is relative to the start: 50,000,000 to 80,000,000 gives 30,000,000. -1 leaves the
  // segment open, and a stop at or before the start gives 0.
  m_segmentLength = stop < 0 ? -1 : (stop > m_segmentStart ? stop - m_segmentStart : 0);
  m_delivered = false;
  m_lastStart = 0;
  m_inputEnded = false;
  m_segmentOver = false;
}

HRESULT VideoDecoder::SendPacket(const Packet* packet) {
  // Late packets are dropped with S_OK, so a caller can go on feeding until it sees kEndOfStream.
  if (m_segmentOver || m_inputEnded) return S_OK;
  if (!packet) m_inputEnded = true;
  return SendToDecoder(m_codec, packet, *m_queue);
}

REFERENCE_TIME VideoDecoder::FrameTime(const AVFrame* frame) const {
  int64_t ts = frame->best_effort_timestamp;
  if (ts == AV_NOPTS_VALUE) ts = frame->pts;
  if (ts == AV_NOPTS_VALUE) return kNoTime;
  return ToMediaTime(ts, *m_params) - m_segmentStart;
}

// Takes ownership of the frame as m_current and fixes its times.
void VideoDecoder::Deliver(AVFrame* frame, REFERENCE_TIME time, VideoFrameInfo* info) {
  REFERENCE_TIME start = time < 0 ? 0 : time;
  // A repeated or backward time is moved 1 unit past the last start: 400,000 after 400,000 becomes
  // 400,001.
  if (m_delivered && start <= m_lastStart) start = m_lastStart + 1;
  REFERENCE_TIME duration = frame->pkt_duration > 0
                                ? av_rescale_q(frame->pkt_duration, TimeBase(*m_params), kRefTimeBase)
                                : m_nominalDuration;
  m_delivered = true;
  m_lastStart = start;
  m_current = frame;
  info->start = start;
  info->stop = start + duration;
  info->interlaced = frame->interlaced_frame != 0;
}

HRESULT VideoDecoder::ReceiveFrame(VideoFrameInfo* info) {
  if (!info) return E_POINTER;
  av_frame_free(&m_current);
  if (m_pending) {
    AVFrame* frame = m_pending;
    m_pending = nullptr;
    Deliver(frame, m_pendingTime, info);
    return S_OK;
  }
  if (m_segmentOver) return kEndOfStream;
  for (;;) {
    AVFrame* frame = nullptr;
    HRESULT hr = NextDecodedFrame(m_codec, *m_queue, &frame);
    // Once the null packet is in, a decoder asking for more has nothing left to give, so that
    // counts as the end.
    if (hr == kNeedMoreInput && !m_inputEnded) return kNeedMoreInput;
    if (hr == kNeedMoreInput || hr == kEndOfStream) {
      // Drained. A start past the last frame still shows the last one.
      m_segmentOver = true;
      if (!m_held) return kEndOfStream;
      AVFrame* last = m_held;
      m_held = nullptr;
      Deliver(last, 0, info);
      return S_OK;
    }
    if (FAILED(hr)) return hr;

    REFERENCE_TIME time = FrameTime(frame);
    // An unstamped frame follows one nominal duration after the last delivered or held one, or
    // starts at 0 if there is none.
    if (time == kNoTime)
      time = m_delivered ? m_lastStart + m_nominalDuration : m_held ? m_heldTime + m_nominalDuration : 0;
    if (m_segmentLength >= 0 && time >= m_segmentLength) {
      av_frame_free(&frame);
      m_segmentOver = true;
      if (!m_held) return kEndOfStream;
      AVFrame* last = m_held;
      m_held = nullptr;
      Deliver(last, 0, info);
      return S_OK;
    }
    if (time < 0) {  // before the segment: keep only the latest such frame
      av_frame_free(&m_held);
      m_held = frame;
      m_heldTime = time;
      continue;
    }
    // With frames at -166,667 and 233,333, the first goes out at 0 and the second waits in
    // m_pending for the next call. A frame at exactly 0 replaces the held one.
    if (m_held) {
      if (time > 0) {  // the held frame is what shows at the segment's start
        m_pending = frame;
        m_pendingTime = time;
        AVFrame* first = m_held;
        m_held = nullptr;
        Deliver(first, 0, info);
        return S_OK;
      }
      av_frame_free(&m_held);
    }
    Deliver(frame, time, info);
    return S_OK;
  }
}

HRESULT VideoDecoder::PrepareScaler(const AVFrame* frame) {
  int range = (frame->color_range == AVCOL_RANGE_JPEG || IsFullRangeFormat(frame->format)) ? 1 : 0;
  // The scaler is kept while the source's size, format, matrix and range stay the same; the output
  // side does not change after Create.
  if (m_sws && m_swsWidth == frame->width && m_swsHeight == frame->height && m_swsFormat == frame->format &&
      m_swsColorspace == frame->colorspace && m_swsRange == range)
    return S_OK;
  sws_freeContext(m_sws);
  // At the picture's own size only the chroma planes change size, and any
  // filter but point sampling keeps libswscale off its fast direct
  // converters (4:2:0 to YUY2 would run the full scaler, eight times slower).
  const bool sameSize = frame->width == m_width && frame->height == m_height;
  m_sws = CreateScaler(frame->width, frame->height, static_cast<AVPixelFormat>(frame->format), m_width, m_height,
                       PixelFormatOf(m_layout), sameSize ? SWS_POINT : SWS_BICUBIC);
  // m_sws is null here on failure, so the next call cannot match the cached fields and tries
  // again.
  if (!m_sws) return kUnsupportedStream;
  m_swsWidth = frame->width;
  m_swsHeight = frame->height;
  m_swsFormat = frame->format;
  m_swsColorspace = frame->colorspace;
  m_swsRange = range;

  int* invTable = nullptr;
  int* table = nullptr;
  int srcRange = 0;
  int dstRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  // Brightness, contrast and saturation are read so they can be set back unchanged; where the call
  // is not supported, libswscale's defaults stay.
  if (sws_getColorspaceDetails(m_sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
      0) {
    const int* coefficients = sws_getCoefficients(SwsMatrix(frame->colorspace, frame->height));
    // RGB is full range; YUY2 and IYUV follow the usual video range.
    sws_setColorspaceDetails(m_sws, coefficients, range, coefficients, dshow::IsYuvLayout(m_layout) ? 0 : 1, brightness,
                             contrast, saturation);
  }
  return S_OK;
}

HRESULT VideoDecoder::WriteFrame(BYTE* buffer, size_t size) {
  if (!buffer) return E_POINTER;
  if (!m_current) return E_UNEXPECTED;
  if (size < FrameSize()) return E_INVALIDARG;
  HRESULT hr = PrepareScaler(m_current);
  if (FAILED(hr)) return hr;
  if (m_layout == VideoLayout::IYUV) {
    uint8_t* planes[3];
    int strides[3];
    dshow::IyuvPlanes(buffer, m_width, m_height, planes, strides);
    return ScaleIntoPlanes(m_sws, m_current, PixelFormatOf(m_layout), m_width, m_height, buffer, size, planes, strides);
  }
  const int row = static_cast<int>(RowBytes(m_layout, m_width));
  if (m_layout == VideoLayout::YUY2)
    return ScaleInto(m_sws, m_current, PixelFormatOf(m_layout), m_width, m_height, buffer, size, buffer, row);
  // DIB rows: the first row in memory is the bottom one.
  BYTE* bottom = buffer + static_cast<size_t>(m_height - 1) * static_cast<size_t>(row);
  // For 640x4 RGB24 with rows of 1,920 bytes, the picture's top row is written at offset 5,760 and
  // the last at 0, the negative stride stepping down through the buffer.
  return ScaleInto(m_sws, m_current, PixelFormatOf(m_layout), m_width, m_height, buffer, size, bottom, -row);
}

}  // namespace ffsource
