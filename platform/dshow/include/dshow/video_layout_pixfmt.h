// The FFmpeg pixel format of each picture layout, for the decoder and the
// frame converter, which both hand the graph's pictures to libswscale.
#pragma once

#include <dshow/video_layout.h>

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace dshow {

constexpr AVPixelFormat PixelFormatOf(VideoLayout layout) {
  switch (layout) {
    case VideoLayout::YUY2: return AV_PIX_FMT_YUYV422;
    case VideoLayout::RGB24: return AV_PIX_FMT_BGR24;
    case VideoLayout::RGB32: return AV_PIX_FMT_BGRA;
    case VideoLayout::IYUV: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace dshow
