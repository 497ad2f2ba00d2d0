// The uncompressed picture layouts the graph carries between the decoder,
// the frame converter and the encoder.
#pragma once

#include <dshow/formats.h>

namespace dshow {

// YUY2 is packed Y0 U Y1 V with top-down rows; RGB24 (blue, green, red) and
// RGB32 (blue, green, red, unused) are DIB rows, bottom-up unless a negative
// biHeight says otherwise. Every row is padded to 4 bytes.
enum class VideoLayout { YUY2, RGB24, RGB32 };

constexpr WORD BitCount(VideoLayout layout) {
  return layout == VideoLayout::YUY2 ? 16 : layout == VideoLayout::RGB24 ? 24 : 32;
}

}  // namespace dshow
