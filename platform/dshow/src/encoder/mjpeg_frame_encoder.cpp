/*
 * Compresses single RGB24, RGB32, YUY2 or IYUV frames to JPEG with libjpeg, reusing one compressor
 * and one output buffer from frame to frame. SetFormat must succeed before Encode; it and
 * SetQuality only record settings, which Run passes to libjpeg at the next frame. RGB frames go in
 * as row pointers, while the YUV layouts are first spread into padded planes, one MCU row at a
 * time, and stretched to full range. Errors inside libjpeg come back by longjmp and turn into an
 * HRESULT, after which the encoder can be used again.
 */
#include "encoder/mjpeg_frame_encoder.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>

namespace dshow {
namespace {

constexpr LONG kMaxJpegSide = 65500;
constexpr double kDefaultQuality = 0.75;
constexpr DWORD kFourccYuy2 = MAKEFOURCC('Y', 'U', 'Y', '2');
constexpr DWORD kFourccIyuv = MAKEFOURCC('I', 'Y', 'U', 'V');

// Raw layouts bypass libjpeg's color conversion and downsampling: the samples are YCbCr already,
// and the Fill functions build the planes it reads.
bool IsRaw(MjpegInputLayout layout) { return layout == MjpegInputLayout::Yuy2 || layout == MjpegInputLayout::Iyuv; }

// libjpeg reports fatal errors through error_exit, which must not return:
// jump back to the frame that started the work instead of exiting.
struct ErrorManager {
  // Must stay the first member: libjpeg holds a pointer to pub, and the callbacks cast that back
  // to the whole ErrorManager.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  bool outOfMemory;
  char message[JMSG_LENGTH_MAX];
};

void OnErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

void OnOutputMessage(j_common_ptr) {}  // warnings are not printed

// Destination that writes into a buffer the encoder keeps across frames and
// grows when a frame does not fit.
struct Destination {
  // First for the same reason as in ErrorManager: the callbacks cast cinfo->dest back to
  // Destination.
  jpeg_destination_mgr pub;
  std::vector<BYTE> buffer;
  size_t used;
};

void InitDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  dest->pub.next_output_byte = dest->buffer.data();
  dest->pub.free_in_buffer = dest->buffer.size();
}

boolean EmptyOutputBuffer(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // libjpeg calls this when the whole buffer is full, so its entire size counts as written.
  // Doubling 65536 bytes gives 131072, and writing goes on at offset 65536 with 65536 free. The
  // buffer must not be empty, since doubling zero gains nothing; SetFormat sees to that. The write
  // pointer is set anew because resize may move the data.
  const size_t full = dest->buffer.size();
  bool grown = true;
  try {
    dest->buffer.resize(full * 2);
  } catch (...) {
    grown = false;
  }
  // The jump waits until the catch block has ended, so that longjmp does not leave an exception
  // half handled.
  if (!grown) {
    auto* err = reinterpret_cast<ErrorManager*>(cinfo->err);
    err->outOfMemory = true;
    std::snprintf(err->message, sizeof(err->message), "out of memory for the compressed frame");
    std::longjmp(err->jump, 1);
  }
  dest->pub.next_output_byte = dest->buffer.data() + full;
  dest->pub.free_in_buffer = dest->buffer.size() - full;
  return TRUE;
}

void TermDestination(j_compress_ptr cinfo) {
  auto* dest = reinterpret_cast<Destination*>(cinfo->dest);
  // What is not free was written: a buffer of 131072 bytes with 28672 free holds a JPEG of 102400.
  dest->used = dest->buffer.size() - dest->pub.free_in_buffer;
}

DWORD DefaultStride(MjpegInputLayout layout, LONG width) {
  const DWORD w = static_cast<DWORD>(width);
  switch (layout) {
    // Bitmap rows are padded to four bytes: a width of 5 has 15 bytes of pixels and a stride of
    // 16.
    case MjpegInputLayout::Rgb24: return (w * 3 + 3) & ~3u;
    case MjpegInputLayout::Rgb32: return w * 4;
    case MjpegInputLayout::Yuy2: return w * 2;
    case MjpegInputLayout::Iyuv: return w;
  }
  return 0;
}

DWORD RowBytes(MjpegInputLayout layout, LONG width) {
  const DWORD w = static_cast<DWORD>(width);
  switch (layout) {
    case MjpegInputLayout::Rgb24: return w * 3;
    case MjpegInputLayout::Rgb32: return w * 4;
    case MjpegInputLayout::Yuy2: return w * 2;
    case MjpegInputLayout::Iyuv: return w;
  }
  return 0;
}

// Studio-range YCbCr (Y 16..235, C 16..240) to the full range JPEG stores.
struct RangeTables {
  BYTE luma[256];
  BYTE chroma[256];
  RangeTables() {
    // Luma 16 maps to 0 and 235 to 255; values outside that range are clamped. Chroma stays
    // centered on 128 and needs the clamp even at its legal top: 240 gives 112 * 255 / 224 =
    // 127.5, which rounds to 128 and would make 256.
    for (int v = 0; v < 256; ++v) {
      const long y = std::lround((v - 16) * 255.0 / 219.0);
      const long c = std::lround((v - 128) * 255.0 / 224.0) + 128;
      luma[v] = static_cast<BYTE>(y < 0 ? 0 : y > 255 ? 255 : y);
      chroma[v] = static_cast<BYTE>(c < 0 ? 0 : c > 255 ? 255 : c);
    }
  }
};

const RangeTables& Ranges() {
  // Built once on first use; initialization of a function static is thread-safe, so encoders on
  // several threads can share it.
  static const RangeTables tables;
  return tables;
}

}  // namespace

HRESULT MjpegFrameFormatFromBitmap(const BITMAPINFOHEADER& bitmap, MjpegFrameFormat* format) {
  if (!format) return E_POINTER;
  // Filled locally so that the caller's format is untouched when the bitmap is rejected. The
  // height keeps its sign, which tells Encode the row order of RGB frames.
  MjpegFrameFormat result;
  if (bitmap.biCompression == BI_RGB && bitmap.biBitCount == 24) {
    result.layout = MjpegInputLayout::Rgb24;
  } else if (bitmap.biCompression == BI_RGB && bitmap.biBitCount == 32) {
    result.layout = MjpegInputLayout::Rgb32;
  } else if (bitmap.biCompression == kFourccYuy2 && bitmap.biBitCount == 16) {
    result.layout = MjpegInputLayout::Yuy2;
  } else if (bitmap.biCompression == kFourccIyuv && bitmap.biBitCount == 12) {
    result.layout = MjpegInputLayout::Iyuv;
  } else {
    return E_INVALIDARG;
  }
  result.width = bitmap.biWidth;
  result.height = bitmap.biHeight;
  *format = result;
  return S_OK;
}

const MjpegEncoderInfo& GetMjpegEncoderInfo() {
  static const MjpegEncoderInfo info = {
      u"1.0", u"Motion JPEG encoder", 1, 0, kDefaultQuality, CompressionCaps_CanQuality,
  };
  return info;
}

int MjpegLibjpegQuality(double quality) {
  // Written as a negated comparison so that NaN takes the default as well. After that 0.75 becomes
  // 75, and 0.004 rounds to 0 and is raised to 1, libjpeg's lowest quality.
  if (!(quality >= 0.0)) quality = kDefaultQuality;  // negative: the default
  if (quality > 1.0) quality = 1.0;
  const long q = std::lround(quality * 100.0);
  return q < 1 ? 1 : static_cast<int>(q);
}

struct MjpegFrameEncoder::State {
  jpeg_compress_struct cinfo;
  ErrorManager err;
  Destination dest;
  bool created = false;
  bool hasFormat = false;
  bool configured = false;  // compressor parameters match format and quality
  MjpegFrameFormat format;
  DWORD stride = 0;
  double quality = kDefaultQuality;
  // Row pointers for RGB input, set again for each frame. The size is the absolute height for
  // every layout, and FrameBytes and MaxJpegBytes rely on that.
  std::vector<JSAMPROW> rows;
  // Planes of one MCU row for raw YUY2 input: Y, Cb, Cr.
  std::vector<BYTE> planes[3];
  std::vector<JSAMPROW> planeRows[3];

  void AllocatePlanes();
  void SetParameters();
  HRESULT Run(const BYTE* frame);
  void FillRawRows(const BYTE* frame, JDIMENSION firstRow);
  void FillPlanarRows(const BYTE* frame, JDIMENSION firstRow);
};

// Call this only from Run, after its setjmp, because the libjpeg calls here can end in
// OnErrorExit. The input color space has to be set before jpeg_set_defaults, which reads it, and
// the remaining fields after it, since it resets them.
void MjpegFrameEncoder::State::SetParameters() {
  const bool raw = IsRaw(format.layout);
  const int vChroma = format.chroma == MjpegChroma::Yuv420 ? 2 : 1;
  cinfo.image_width = static_cast<JDIMENSION>(format.width);
  cinfo.image_height = static_cast<JDIMENSION>(std::abs(format.height));
  switch (format.layout) {
    case MjpegInputLayout::Rgb24:
      cinfo.in_color_space = JCS_EXT_BGR;
      cinfo.input_components = 3;
      break;
    case MjpegInputLayout::Rgb32:
      cinfo.in_color_space = JCS_EXT_BGRX;
      cinfo.input_components = 4;
      break;
    case MjpegInputLayout::Yuy2:
    case MjpegInputLayout::Iyuv:
      cinfo.in_color_space = JCS_YCbCr;
      cinfo.input_components = 3;
      break;
  }
  jpeg_set_defaults(&cinfo);
  jpeg_set_colorspace(&cinfo, JCS_YCbCr);
  // Sampling factors follow jpeg_set_colorspace, which overwrites them. Luma 2x2 against chroma
  // 1x1 is 4:2:0; luma 2x1 is 4:2:2.
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = vChroma;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
  cinfo.raw_data_in = raw ? TRUE : FALSE;
  cinfo.dct_method = JDCT_ISLOW;
  cinfo.optimize_coding = FALSE;  // the standard tables, written into every frame
  jpeg_set_quality(&cinfo, MjpegLibjpegQuality(quality), TRUE);
  configured = true;
}

// Sizes the planes for raw layouts and points planeRows into them, so the pointers must be rebuilt
// whenever the planes are. A width of 650 rounds up to 656 luma and 328 chroma columns; with 4:2:0
// that is 16 luma lines and 8 lines for each chroma plane.
void MjpegFrameEncoder::State::AllocatePlanes() {
  const int vChroma = format.chroma == MjpegChroma::Yuv420 ? 2 : 1;
  if (IsRaw(format.layout)) {
    // One MCU row: 8 * vChroma luma rows, 8 chroma rows, each padded to
    // whole MCUs (16 luma columns).
    const size_t lumaWidth = (static_cast<size_t>(format.width) + 15) / 16 * 16;
    const size_t lines[3] = {8u * vChroma, 8u, 8u};
    const size_t widths[3] = {lumaWidth, lumaWidth / 2, lumaWidth / 2};
    for (int c = 0; c < 3; ++c) {
      planes[c].assign(lines[c] * widths[c], 0);
      planeRows[c].resize(lines[c]);
      for (size_t r = 0; r < lines[c]; ++r) planeRows[c][r] = planes[c].data() + r * widths[c];
    }
  }
}

// Spreads the YUY2 rows of one MCU row into the planes, repeating the last
// column and the last row into the padding, and averaging chroma row pairs
// for 4:2:0.
void MjpegFrameEncoder::State::FillRawRows(const BYTE* frame, JDIMENSION firstRow) {
  const RangeTables& range = Ranges();
  const JDIMENSION height = cinfo.image_height;
  const size_t pairs = static_cast<size_t>(format.width) / 2;
  const size_t lumaWidth = planes[0].size() / planeRows[0].size();
  const size_t chromaWidth = lumaWidth / 2;
  const bool halfChroma = format.chroma == MjpegChroma::Yuv420;
  const size_t lumaLines = planeRows[0].size();
  for (size_t r = 0; r < lumaLines; ++r) {
    JDIMENSION src = firstRow + static_cast<JDIMENSION>(r);
    if (src >= height) src = height - 1;
    const BYTE* in = frame + static_cast<size_t>(src) * stride;
    BYTE* y = planeRows[0][r];
    for (size_t i = 0; i < pairs; ++i) {
      // Four bytes hold two pixels in the order Y, Cb, Y, Cr, so one chroma pair serves two luma
      // samples.
      y[2 * i] = range.luma[in[4 * i]];
      y[2 * i + 1] = range.luma[in[4 * i + 2]];
    }
    // SetFormat demands a positive even width, so there is at least one pair and the index cannot
    // fall below zero.
    std::memset(y + 2 * pairs, y[2 * pairs - 1], lumaWidth - 2 * pairs);
    if (halfChroma && (r & 1)) continue;
    BYTE* cb = planeRows[1][halfChroma ? r / 2 : r];
    BYTE* cr = planeRows[2][halfChroma ? r / 2 : r];
    if (halfChroma) {
      // In the repeated bottom rows there is nothing below, so the row is averaged with itself.
      JDIMENSION below = src + 1 < height ? src + 1 : src;
      const BYTE* in2 = frame + static_cast<size_t>(below) * stride;
      for (size_t i = 0; i < pairs; ++i) {
        // The average rounds up and is taken before the range table: 100 and 103 give 204 >> 1 =
        // 102.
        cb[i] = range.chroma[(in[4 * i + 1] + in2[4 * i + 1] + 1) >> 1];
        cr[i] = range.chroma[(in[4 * i + 3] + in2[4 * i + 3] + 1) >> 1];
      }
    } else {
      for (size_t i = 0; i < pairs; ++i) {
        cb[i] = range.chroma[in[4 * i + 1]];
        cr[i] = range.chroma[in[4 * i + 3]];
      }
    }
    std::memset(cb + pairs, cb[pairs - 1], chromaWidth - pairs);
    std::memset(cr + pairs, cr[pairs - 1], chromaWidth - pairs);
  }
}

// The same from IYUV planes: luma rows as they are, each source chroma row
// for two luma rows (twice over for 4:2:2).
void MjpegFrameEncoder::State::FillPlanarRows(const BYTE* frame, JDIMENSION firstRow) {
  const RangeTables& range = Ranges();
  const JDIMENSION height = cinfo.image_height;
  const size_t width = static_cast<size_t>(format.width);
  const size_t half = width / 2;
  const size_t lumaWidth = planes[0].size() / planeRows[0].size();
  const size_t chromaWidth = lumaWidth / 2;
  const bool halfChroma = format.chroma == MjpegChroma::Yuv420;
  const BYTE* lumaPlane = frame;
  // The planes lie back to back without row padding. At 640x480 the U plane starts at 307200 and
  // the V plane 320 * 240 bytes later, at 384000. The halves are exact because SetFormat rejects
  // odd sides.
  const BYTE* uPlane = frame + width * height;
  const BYTE* vPlane = uPlane + half * (height / 2);
  const size_t lumaLines = planeRows[0].size();
  for (size_t r = 0; r < lumaLines; ++r) {
    JDIMENSION src = firstRow + static_cast<JDIMENSION>(r);
    if (src >= height) src = height - 1;
    const BYTE* in = lumaPlane + static_cast<size_t>(src) * width;
    BYTE* y = planeRows[0][r];
    for (size_t i = 0; i < width; ++i) y[i] = range.luma[in[i]];
    std::memset(y + width, y[width - 1], lumaWidth - width);
    if (halfChroma && (r & 1)) continue;
    // Source chroma has half the rows: luma rows 6 and 7 both read chroma row 3. For 4:2:0 the odd
    // lines were skipped above, so each row is copied once; for 4:2:2 it is written twice.
    const size_t chromaRow = static_cast<size_t>(src) / 2;
    const BYTE* u = uPlane + chromaRow * half;
    const BYTE* v = vPlane + chromaRow * half;
    BYTE* cb = planeRows[1][halfChroma ? r / 2 : r];
    BYTE* cr = planeRows[2][halfChroma ? r / 2 : r];
    for (size_t i = 0; i < half; ++i) {
      cb[i] = range.chroma[u[i]];
      cr[i] = range.chroma[v[i]];
    }
    std::memset(cb + half, cb[half - 1], chromaWidth - half);
    std::memset(cr + half, cr[half - 1], chromaWidth - half);
  }
}

// The only frame that calls into the compressor: libjpeg's errors jump back
// here. Nothing with a destructor lives between here and the jump.
HRESULT MjpegFrameEncoder::State::Run(const BYTE* frame) {
  err.outOfMemory = false;
  err.message[0] = '\0';
  // Must be armed before any libjpeg call below, and again for each frame, because a jump target
  // is valid only while this function is running. The abort drops the half-written image but keeps
  // the compressor for the next frame.
  if (setjmp(err.jump)) {
    jpeg_abort_compress(&cinfo);
    configured = false;  // parameters are kept, but set them again to be sure
    return err.outOfMemory ? E_OUTOFMEMORY : E_FAIL;
  }
  if (!configured) SetParameters();
  jpeg_start_compress(&cinfo, TRUE);
  if (cinfo.raw_data_in) {
    // This is 16 lines for 4:2:0 and 8 for 4:2:2, exactly the one MCU row that jpeg_write_raw_data
    // takes per call. It advances next_scanline by the same amount, so 1080 rows at 4:2:0 need 68
    // calls.
    const JDIMENSION step = static_cast<JDIMENSION>(planeRows[0].size());
    JSAMPARRAY data[3] = {planeRows[0].data(), planeRows[1].data(), planeRows[2].data()};
    while (cinfo.next_scanline < cinfo.image_height) {
      if (format.layout == MjpegInputLayout::Iyuv) {
        FillPlanarRows(frame, cinfo.next_scanline);
      } else {
        FillRawRows(frame, cinfo.next_scanline);
      }
      if (jpeg_write_raw_data(&cinfo, data, step) == 0) break;
    }
  } else {
    while (cinfo.next_scanline < cinfo.image_height) {
      const JDIMENSION done = cinfo.next_scanline;
      // libjpeg may take fewer rows than offered, so each pass continues from the row it reached.
      if (jpeg_write_scanlines(&cinfo, rows.data() + done, cinfo.image_height - done) == 0) break;
    }
  }
  jpeg_finish_compress(&cinfo);
  return S_OK;
}

MjpegFrameEncoder::MjpegFrameEncoder() : m_state(new (std::nothrow) State) {
  if (!m_state) return;
  State& s = *m_state;
  // The error handlers must be in place before jpeg_create_compress, which can already fail and
  // jump.
  s.cinfo.err = jpeg_std_error(&s.err.pub);
  s.err.pub.error_exit = OnErrorExit;
  s.err.pub.output_message = OnOutputMessage;
  s.err.outOfMemory = false;
  s.err.message[0] = '\0';
  if (setjmp(s.err.jump)) return;  // creation failed: every call reports it
  jpeg_create_compress(&s.cinfo);
  s.dest.pub.init_destination = InitDestination;
  s.dest.pub.empty_output_buffer = EmptyOutputBuffer;
  s.dest.pub.term_destination = TermDestination;
  s.dest.used = 0;
  // Attached after creation because jpeg_create_compress clears the structure, keeping the err
  // pointer.
  s.cinfo.dest = &s.dest.pub;
  s.created = true;
}

MjpegFrameEncoder::~MjpegFrameEncoder() {
  if (m_state && m_state->created) jpeg_destroy_compress(&m_state->cinfo);
}

HRESULT MjpegFrameEncoder::SetFormat(const MjpegFrameFormat& format) {
  if (!m_state || !m_state->created) return E_OUTOFMEMORY;
  // Checks come before any change, so a rejected format leaves the previous one in force. Bounding
  // the height here also makes the negation below free of overflow.
  if (format.width <= 0 || format.width > kMaxJpegSide || format.height == 0 || format.height < -kMaxJpegSide ||
      format.height > kMaxJpegSide)
    return E_INVALIDARG;
  const LONG height = format.height < 0 ? -format.height : format.height;
  if (format.layout == MjpegInputLayout::Yuy2 && (format.width & 1)) return E_INVALIDARG;
  if (format.layout == MjpegInputLayout::Iyuv && ((format.width & 1) || (height & 1))) {
    return E_INVALIDARG;
  }
  // A stride of 0 means the default for the layout, and IYUV ignores the given one. For RGB24 at
  // width 5 a stride of 0 becomes 16, while 14 is refused because a row has 15 bytes.
  const DWORD stride = format.stride && format.layout != MjpegInputLayout::Iyuv
                           ? format.stride
                           : DefaultStride(format.layout, format.width);
  if (stride < RowBytes(format.layout, format.width)) return E_INVALIDARG;
  State& s = *m_state;
  try {
    s.rows.resize(static_cast<size_t>(height));
    if (s.dest.buffer.empty()) s.dest.buffer.resize(64 * 1024);
    s.format = format;
    s.AllocatePlanes();
  } catch (...) {
    // Some buffers may already have the new size, so Encode has to refuse frames until a later
    // SetFormat succeeds.
    s.hasFormat = false;
    return E_OUTOFMEMORY;
  }
  s.stride = stride;
  s.hasFormat = true;
  s.configured = false;
  return S_OK;
}

const MjpegFrameFormat& MjpegFrameEncoder::Format() const {
  static const MjpegFrameFormat none;
  return m_state ? m_state->format : none;
}

HRESULT MjpegFrameEncoder::SetQuality(double quality) {
  if (!m_state) return E_OUTOFMEMORY;
  if (std::isnan(quality) || quality > 1.0) return E_INVALIDARG;
  m_state->quality = quality < 0.0 ? kDefaultQuality : quality;
  // Makes Run pass the new value to libjpeg at the next frame; the format is not needed yet.
  m_state->configured = false;
  return S_OK;
}

double MjpegFrameEncoder::Quality() const { return m_state ? m_state->quality : kDefaultQuality; }

size_t MjpegFrameEncoder::FrameBytes() const {
  if (!m_state || !m_state->hasFormat) return 0;
  if (m_state->format.layout == MjpegInputLayout::Iyuv) {
    // One full luma plane plus two quarter-size chroma planes: 640x480 gives 460800 bytes.
    return static_cast<size_t>(m_state->format.width) * m_state->rows.size() * 3 / 2;
  }
  return static_cast<size_t>(m_state->stride) * m_state->rows.size();
}

size_t MjpegFrameEncoder::MaxJpegBytes() const {
  if (!m_state || !m_state->hasFormat) return 0;
  // Worst case of baseline Huffman coding is well below 6 bytes per pixel
  // after padding to whole MCUs, plus the headers and tables.
  const size_t w = (static_cast<size_t>(m_state->format.width) + 15) / 16 * 16;
  // Rounds to 16 rows even for 4:2:2, whose MCUs are 8 high. A 1920x1080 frame counts as
  // 1920x1088, which gives 12537856 bytes.
  const size_t h = (m_state->rows.size() + 15) / 16 * 16;
  return w * h * 6 + 4096;
}

HRESULT MjpegFrameEncoder::Encode(const BYTE* frame, size_t frameBytes, std::span<const BYTE>* jpeg) {
  if (!m_state || !m_state->created) return E_OUTOFMEMORY;
  if (!frame || !jpeg) return E_POINTER;
  State& s = *m_state;
  if (!s.hasFormat) return E_UNEXPECTED;
  if (frameBytes < FrameBytes()) return E_INVALIDARG;
  if (!IsRaw(s.format.layout)) {
    // Bottom-up bitmaps store the last picture row first.
    const size_t height = s.rows.size();
    const bool bottomUp = s.format.height > 0;
    BYTE* base = const_cast<BYTE*>(frame);  // libjpeg only reads the rows
    // The table lists rows from the top of the picture down. For a bottom-up frame of 480 rows
    // with a stride of 1920, entry 0 points at byte 479 * 1920 = 919680.
    for (size_t r = 0; r < height; ++r) s.rows[r] = base + (bottomUp ? height - 1 - r : r) * s.stride;
  }
  // On success the span refers to the encoder's own buffer, so it holds only until the next Encode
  // or the encoder's destruction. On failure the caller's span is left alone.
  const HRESULT hr = s.Run(frame);
  if (FAILED(hr)) return hr;
  *jpeg = std::span<const BYTE>(s.dest.buffer.data(), s.dest.used);
  return S_OK;
}

// Run clears the text at the start of each frame, but calls rejected before Run leave the older
// message standing. The pointer lives as long as the encoder.
const char* MjpegFrameEncoder::LastErrorMessage() const { return m_state ? m_state->err.message : ""; }

}  // namespace dshow
