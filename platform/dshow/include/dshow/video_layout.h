// The uncompressed picture layouts the graph carries between the decoder,
// the frame converter and the encoder.
#pragma once

#include <dshow/formats.h>

#include <cstddef>
#include <cstdint>

namespace dshow {

// YUY2 is packed Y0 U Y1 V with top-down rows; RGB24 (blue, green, red) and
// RGB32 (blue, green, red, unused) are DIB rows, bottom-up unless a negative
// biHeight says otherwise. Every row of these is padded to 4 bytes.
// IYUV is planar 4:2:0: the Y plane (width bytes a row), then the U and the V
// plane (width / 2 bytes a row, height / 2 rows), top-down, both sides even.
// The YUV layouts carry studio range.
enum class VideoLayout { YUY2, RGB24, RGB32, IYUV };

constexpr WORD BitCount(VideoLayout layout) {
  switch (layout) {
    case VideoLayout::YUY2: return 16;
    case VideoLayout::RGB24: return 24;
    case VideoLayout::RGB32: return 32;
    case VideoLayout::IYUV: return 12;
  }
  return 0;
}

constexpr DWORD LayoutCompression(VideoLayout layout) {
  return layout == VideoLayout::YUY2   ? MAKEFOURCC('Y', 'U', 'Y', '2')
         : layout == VideoLayout::IYUV ? MAKEFOURCC('I', 'Y', 'U', 'V')
                                       : BI_RGB;
}

constexpr bool IsYuvLayout(VideoLayout layout) { return layout == VideoLayout::YUY2 || layout == VideoLayout::IYUV; }

// Widths and heights a layout can hold.
constexpr bool FitsLayout(VideoLayout layout, int64_t width, int64_t height) {
  if (layout == VideoLayout::YUY2) return width % 2 == 0;
  if (layout == VideoLayout::IYUV) return width % 2 == 0 && height % 2 == 0;
  return true;
}

// Bytes from one row to the next (of the Y plane for IYUV).
constexpr DWORD LayoutRowBytes(VideoLayout layout, int width) {
  return layout == VideoLayout::IYUV ? static_cast<DWORD>(width) : DibRowBytes(BitCount(layout), width);
}

constexpr size_t LayoutFrameBytes(VideoLayout layout, int width, int height) {
  const size_t rows = static_cast<size_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  if (layout == VideoLayout::IYUV) return static_cast<size_t>(width) * rows * 3 / 2;
  return static_cast<size_t>(LayoutRowBytes(layout, width)) * rows;
}

// The three planes of an IYUV picture at base.
inline void IyuvPlanes(BYTE* base, int width, int height, uint8_t* planes[3], int strides[3]) {
  const size_t luma = static_cast<size_t>(width) * static_cast<size_t>(height);
  planes[0] = base;
  planes[1] = base + luma;
  planes[2] = base + luma + luma / 4;
  strides[0] = width;
  strides[1] = strides[2] = width / 2;
}

}  // namespace dshow
