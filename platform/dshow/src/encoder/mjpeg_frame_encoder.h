// Motion-JPEG frame encoder: one baseline JPEG (Huffman tables in every frame)
// per uncompressed video frame, as the "MJPG Encoder" stage produces them.
//
// The encoder keeps one compressor for its whole life and reuses it for every
// frame. It is not thread-safe; to encode several frames at once, give each
// worker thread its own encoder.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>

#include <cstddef>
#include <memory>
#include <span>

namespace dshow {

// The uncompressed layouts the graph carries into the encoder.
enum class MjpegInputLayout {
  Rgb24,  // blue, green, red; rows padded to 4 bytes
  Rgb32,  // blue, green, red, unused
  Yuy2,   // packed Y0 U Y1 V, studio range, always top-down
  Iyuv,   // planar 4:2:0 (Y, then U and V at half size), studio range, always top-down, even sides
};

enum class MjpegChroma {
  Yuv420,
  Yuv422,
};

// The chroma subsampling of every frame the encoder writes, unless a format
// asks otherwise. 4:2:2 is what camera-made Motion-JPEG files use, and it is
// what YUY2 input carries natively.
inline constexpr MjpegChroma kMjpegChroma = MjpegChroma::Yuv422;

struct MjpegFrameFormat {
  MjpegInputLayout layout = MjpegInputLayout::Rgb24;
  LONG width = 0;
  // As in the bitmap header: for RGB a positive height means bottom-up rows,
  // a negative one top-down. YUY2 is top-down whatever the sign.
  LONG height = 0;
  // Bytes from one row to the next; 0 takes the layout's own (RGB24 padded to
  // 4 bytes, RGB32 width * 4, YUY2 width * 2). IYUV always uses width and
  // width / 2.
  DWORD stride = 0;
  MjpegChroma chroma = kMjpegChroma;
};

// The frame format of a bitmap header: BI_RGB with 24 or 32 bits, 'YUY2'
// with 16 bits or 'IYUV' with 12. Anything else gives E_INVALIDARG.
[[nodiscard]] HRESULT MjpegFrameFormatFromBitmap(const BITMAPINFOHEADER& bitmap, MjpegFrameFormat* format);

// What IAMVideoCompression::GetInfo reports for this encoder.
struct MjpegEncoderInfo {
  const WCHAR* version;
  const WCHAR* description;
  LONG defaultKeyFrameRate;   // every frame is a key frame
  LONG defaultPFramesPerKey;  // none
  double defaultQuality;
  LONG capabilities;  // CompressionCaps_* bits
};

inline constexpr LONG CompressionCaps_CanQuality = 0x01;

const MjpegEncoderInfo& GetMjpegEncoderInfo();

// The one mapping from the DirectShow quality (0.0 worst .. 1.0 best, as
// IAMVideoCompression::put_Quality takes it) to the libjpeg quality 1..100:
// round(quality * 100), at least 1. A negative quality means the default.
int MjpegLibjpegQuality(double quality);

class MjpegFrameEncoder {
 public:
  MjpegFrameEncoder();
  ~MjpegFrameEncoder();
  MjpegFrameEncoder(const MjpegFrameEncoder&) = delete;
  MjpegFrameEncoder& operator=(const MjpegFrameEncoder&) = delete;

  // Checks and takes the input format: E_INVALIDARG for a size of 0 or past
  // the JPEG limit (65500), an odd YUY2 width, or a stride below one row.
  [[nodiscard]] HRESULT SetFormat(const MjpegFrameFormat& format);
  const MjpegFrameFormat& Format() const;

  // The quality of the frames encoded from now on: 0.0..1.0, or negative for
  // the default; above 1.0 (or not a number) gives E_INVALIDARG.
  [[nodiscard]] HRESULT SetQuality(double quality);
  double Quality() const;

  // Bytes of one input frame in the current format.
  size_t FrameBytes() const;
  // A size no frame of the current format exceeds, to size output buffers.
  size_t MaxJpegBytes() const;

  // Encodes one frame of at least FrameBytes() bytes. On success *jpeg points
  // into the encoder's own buffer, valid until the next call. Errors:
  // E_UNEXPECTED without a format, E_POINTER, E_INVALIDARG for a short frame,
  // E_OUTOFMEMORY, E_FAIL when the compressor reports an error.
  [[nodiscard]] HRESULT Encode(const BYTE* frame, size_t frameBytes, std::span<const BYTE>* jpeg);

  // The compressor's message for the last E_FAIL (empty when none).
  const char* LastErrorMessage() const;

 private:
  struct State;
  std::unique_ptr<State> m_state;
};

}  // namespace dshow
