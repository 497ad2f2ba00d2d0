// The uncompressed pictures the frame converter takes and gives.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>

#include <cstddef>

namespace quillmere {

// YUY2 is packed Y0 U Y1 V with top-down rows; RGB24 (blue, green, red) and
// RGB32 (blue, green, red, unused) rows are bottom-up unless said otherwise.
// Rows are padded to 4 bytes.
enum class FrameLayout { YUY2, RGB24, RGB32 };

struct FrameFormat {
  FrameLayout layout = FrameLayout::RGB24;
  int width = 0;
  int height = 0;         // always positive
  bool topDown = false;   // RGB only: a negative biHeight
};

constexpr WORD BitCount(FrameLayout layout) {
  return layout == FrameLayout::YUY2 ? 16 : layout == FrameLayout::RGB24 ? 24 : 32;
}
inline size_t RowBytes(const FrameFormat& f) { return DibRowBytes(BitCount(f.layout), f.width); }
inline size_t FrameBytes(const FrameFormat& f) { return RowBytes(f) * static_cast<size_t>(f.height); }

// Sizes and layouts the converter accepts: positive, at most 16384 a side
// and 64 Mpixels, and an even width for YUY2.
bool IsValidFormat(const FrameFormat& f);

}  // namespace quillmere
