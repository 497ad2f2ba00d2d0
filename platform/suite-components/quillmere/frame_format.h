// The uncompressed pictures the frame converter takes and gives.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>
#include <dshow/video_layout.h>

#include <cstddef>

namespace quillmere {

// The picture layouts, shared with the decoder and the encoder.
using dshow::VideoLayout;

struct FrameFormat {
  VideoLayout layout = VideoLayout::RGB24;
  int width = 0;
  int height = 0;        // always positive
  bool topDown = false;  // RGB only: a negative biHeight
};

inline size_t RowBytes(const FrameFormat& f) { return dshow::LayoutRowBytes(f.layout, f.width); }
inline size_t FrameBytes(const FrameFormat& f) { return dshow::LayoutFrameBytes(f.layout, f.width, f.height); }

// Sizes and layouts the converter accepts: positive, at most 16384 a side
// and 64 Mpixels, an even width for YUY2, even sides for IYUV.
bool IsValidFormat(const FrameFormat& f);

}  // namespace quillmere
