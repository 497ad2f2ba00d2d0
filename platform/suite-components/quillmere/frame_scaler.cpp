/*
 * Sets up a libswscale context for one pair of formats and runs pictures through it. Scale wraps
 * the caller's input and output buffers as frames without copying, with row order expressed by
 * pointer and stride, so a bottom-up picture needs no separate flip. Configure has to succeed
 * before Scale, and the buffers stay the caller's throughout.
 */
#include "quillmere/frame_scaler.h"

#include <dshow/video_layout_pixfmt.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace quillmere {

namespace {

using dshow::PixelFormatOf;

// The first row in memory and the step to the next row down the picture.
void Rows(const FrameFormat& f, const BYTE* buffer, const uint8_t** row, int* stride) {
  // Bottom-up RGB starts at its last row in memory and steps backwards: with two rows of 12 bytes,
  // the pointer is 12 bytes in and the stride is -12.
  const int bytes = static_cast<int>(RowBytes(f));
  if (!dshow::IsYuvLayout(f.layout) && !f.topDown) {
    *row = buffer + static_cast<size_t>(f.height - 1) * static_cast<size_t>(bytes);
    *stride = -bytes;
  } else {
    *row = buffer;
    *stride = bytes;
  }
}

// Passed as the free callback because av_buffer_create would otherwise use its default one, which
// frees the memory.
void KeepBuffer(void*, uint8_t*) {}  // the caller owns the memory

// Wraps a caller's buffer as a frame for the scaler, without copying.
AVFrame* WrapFrame(const FrameFormat& f, const BYTE* buffer, size_t size) {
  AVFrame* frame = av_frame_alloc();
  if (!frame) return nullptr;
  frame->format = PixelFormatOf(f.layout);
  frame->width = f.width;
  frame->height = f.height;
  // libavutil copies the pixels when it references a frame without a buffer, so the caller's
  // memory is given one here.
  frame->buf[0] = av_buffer_create(const_cast<BYTE*>(buffer), size, &KeepBuffer, nullptr, AV_BUFFER_FLAG_READONLY);
  if (!frame->buf[0]) {
    av_frame_free(&frame);
    return nullptr;
  }
  if (f.layout == VideoLayout::IYUV) {
    dshow::IyuvPlanes(const_cast<BYTE*>(buffer), f.width, f.height, frame->data, frame->linesize);
    return frame;
  }
  const uint8_t* row = nullptr;
  Rows(f, buffer, &row, &frame->linesize[0]);
  frame->data[0] = const_cast<uint8_t*>(row);
  return frame;
}

}  // namespace

bool IsValidFormat(const FrameFormat& f) {
  if (f.width <= 0 || f.height <= 0 || f.width > 16384 || f.height > 16384) return false;
  // Multiplied in 64 bits. 16384 x 16384 passes the side check but is four times the allowed area.
  if (int64_t{f.width} * f.height > int64_t{8192} * 8192) return false;
  return dshow::FitsLayout(f.layout, f.width, f.height);
}

FrameScaler::~FrameScaler() { sws_freeContext(m_sws); }

HRESULT FrameScaler::Configure(const FrameFormat& input, const FrameFormat& output) {
  if (!IsValidFormat(input) || !IsValidFormat(output)) return E_INVALIDARG;
  // Formats that are refused above leave the earlier setup usable. From here on it is gone, and a
  // failure leaves m_sws null, which makes Scale return E_UNEXPECTED.
  sws_freeContext(m_sws);
  m_sws = sws_alloc_context();
  if (!m_sws) return E_OUTOFMEMORY;
  av_opt_set_int(m_sws, "srcw", input.width, 0);
  av_opt_set_int(m_sws, "srch", input.height, 0);
  av_opt_set_int(m_sws, "src_format", PixelFormatOf(input.layout), 0);
  av_opt_set_int(m_sws, "dstw", output.width, 0);
  av_opt_set_int(m_sws, "dsth", output.height, 0);
  av_opt_set_int(m_sws, "dst_format", PixelFormatOf(output.layout), 0);
  av_opt_set_int(m_sws, "sws_flags", SWS_BICUBIC, 0);
  av_opt_set_int(m_sws, "threads", 0, 0);  // one band per processor
  if (sws_init_context(m_sws, nullptr, nullptr) < 0) {
    sws_freeContext(m_sws);
    m_sws = nullptr;
    return E_FAIL;
  }
  m_input = input;
  m_output = output;

  // YUY2 carries studio-range YUV with the BT.709 matrix for HD pictures and
  // BT.601 for smaller ones. One matrix serves both sides: RGB to RGB goes
  // through YUV inside the scaler and must come back unchanged.
  const bool yuvIn = dshow::IsYuvLayout(input.layout);
  const bool yuvOut = dshow::IsYuvLayout(output.layout);
  // Only a change between RGB and YUV needs the matrix; otherwise the scaler's defaults stay.
  if (yuvIn != yuvOut) {
    int* invTable = nullptr;
    int* table = nullptr;
    int srcRange = 0;
    int dstRange = 0;
    int brightness = 0;
    int contrast = 0;
    int saturation = 0;
    // Read first so that brightness, contrast and saturation can be handed back unchanged.
    if (sws_getColorspaceDetails(m_sws, &invTable, &srcRange, &table, &dstRange, &brightness, &contrast, &saturation) >=
        0) {
      // The YUV side's height picks the matrix: YUY2 at 1280x720 gets BT.709, at 640x480 BT.601.
      // In the call below, range 0 is studio range for the YUV side and 1 is full range for RGB.
      const int yuvHeight = yuvIn ? input.height : output.height;
      const int* matrix = sws_getCoefficients(yuvHeight >= 720 ? SWS_CS_ITU709 : SWS_CS_ITU601);
      sws_setColorspaceDetails(m_sws, matrix, yuvIn ? 0 : 1, matrix, yuvOut ? 0 : 1, brightness, contrast, saturation);
    }
  }
  return S_OK;
}

HRESULT FrameScaler::Scale(const BYTE* input, size_t inputSize, BYTE* output, size_t outputSize) {
  if (!m_sws) return E_UNEXPECTED;
  if (!input || !output) return E_POINTER;
  if (inputSize < FrameBytes(m_input) || outputSize < FrameBytes(m_output)) return E_INVALIDARG;
  AVFrame* source = WrapFrame(m_input, input, inputSize);
  AVFrame* target = WrapFrame(m_output, output, outputSize);
  // A wrapper that could not be made counts as out of memory. Freeing below accepts null frames
  // and releases the wrappers alone, not the pixels.
  int err = (source && target) ? sws_scale_frame(m_sws, target, source) : AVERROR(ENOMEM);
  av_frame_free(&source);
  av_frame_free(&target);
  if (err == AVERROR(ENOMEM)) return E_OUTOFMEMORY;
  return err < 0 ? E_FAIL : S_OK;
}

}  // namespace quillmere
