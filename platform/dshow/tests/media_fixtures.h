// Synthetic pictures and a JPEG decoder for the media-core tests.
#pragma once

#include "encoder/mjpeg_frame_encoder.h"

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace fixtures {

// A top-down picture, 3 bytes a pixel in the order blue, green, red, no padding.
struct Picture {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> bgr;
  // Points at the blue byte of a pixel. With a width of 4, pixel (1, 2) starts at (2 * 4 + 1) * 3
  // = 27. The coordinates must lie inside the picture, as nothing checks them.
  const uint8_t* At(int x, int y) const { return &bgr[(static_cast<size_t>(y) * width + x) * 3]; }
};

// Colour bars over the upper half, smooth gradients over the lower half; the
// frame number moves the gradients so that frames differ. Pictures narrower
// than 128 are gradients only: bars a few pixels wide are all edges.
inline Picture BarsAndGradients(int width, int height, int frame = 0) {
  static const uint8_t bars[8][3] = {// blue, green, red
                                     {235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                     {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
  Picture p;
  p.width = width;
  p.height = height;
  p.bgr.resize(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* px = &p.bgr[(static_cast<size_t>(y) * width + x) * 3];
      if (y < height / 2 && width >= 128) {
        // At a width of 128 each bar is 16 pixels wide: x = 15 gives bar 0, x = 16 gives bar 1 and
        // x = 127 gives bar 7.
        const int bar = std::min(7, x * 8 / width);
        std::copy(bars[bar], bars[bar] + 3, px);
      } else {
        // Blue runs from 0 at the left edge to 255 at the right. The lower bound of 1 avoids a
        // division by zero for a picture one pixel wide.
        px[0] = static_cast<uint8_t>(255 * x / std::max(1, width - 1));
        // The mask lets green wrap around: the bottom row holds 255 in frame 0 and (255 + 7) &
        // 0xFF = 6 in frame 1.
        px[1] = static_cast<uint8_t>((255 * y / std::max(1, height - 1) + frame * 7) & 0xFF);
        // The sine keeps red between 28 and 228, so the cast never overflows.
        px[2] = static_cast<uint8_t>(128 + 100 * std::sin((x + y + frame) * 0.05));
      }
    }
  }
  return p;
}

// The picture laid out as the encoder's input in the given layout.
// bottomUp applies to the RGB layouts only.
inline std::vector<uint8_t> Layout(const Picture& p, dshow::MjpegInputLayout layout, bool bottomUp) {
  using dshow::MjpegInputLayout;
  std::vector<uint8_t> out;
  if (layout == MjpegInputLayout::Yuy2) {
    // Studio-range BT.601, chroma of each pixel pair averaged.
    out.resize(static_cast<size_t>(p.width) * 2 * p.height);
    for (int y = 0; y < p.height; ++y) {
      // Pixels are taken in pairs that share one Cb and one Cr, so the width must be even.
      for (int x = 0; x < p.width; x += 2) {
        double cb = 0, cr = 0;
        for (int k = 0; k < 2; ++k) {
          const uint8_t* s = p.At(x + k, y);
          const double b = s[0], g = s[1], r = s[2];
          // The weights add up to 219, so white gives 16 + 219 = 235 and black gives 16. The
          // chroma weights below add up to zero, which leaves any grey at 128.
          const double luma = 16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255;
          out[static_cast<size_t>(y) * p.width * 2 + (x + k) * 2] = static_cast<uint8_t>(std::lround(luma));
          cb += 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
          cr += 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
        }
        uint8_t* o = &out[static_cast<size_t>(y) * p.width * 2 + x * 2];
        // A pair takes four bytes: luma, Cb, luma, Cr. The loop above filled bytes 0 and 2.
        o[1] = static_cast<uint8_t>(std::lround(cb / 2));
        o[3] = static_cast<uint8_t>(std::lround(cr / 2));
      }
    }
    return out;
  }
  if (layout == MjpegInputLayout::Iyuv) {
    // Studio-range BT.601 planes, chroma of each 2x2 block averaged.
    const size_t w = static_cast<size_t>(p.width), h = static_cast<size_t>(p.height);
    // A full luma plane is followed by two quarter-size chroma planes. A 4x2 picture takes 8 + 2 +
    // 2 = 12 bytes; width and height must be even.
    out.resize(w * h * 3 / 2);
    uint8_t* u = out.data() + w * h;
    uint8_t* v = u + (w / 2) * (h / 2);
    for (size_t y = 0; y < h; ++y) {
      for (size_t x = 0; x < w; ++x) {
        const uint8_t* s = p.At(static_cast<int>(x), static_cast<int>(y));
        const double b = s[0], g = s[1], r = s[2];
        out[y * w + x] = static_cast<uint8_t>(std::lround(16 + (65.481 * r + 128.553 * g + 24.966 * b) / 255));
      }
    }
    for (size_t y = 0; y < h / 2; ++y) {
      for (size_t x = 0; x < w / 2; ++x) {
        double cb = 0, cr = 0;
        for (int k = 0; k < 4; ++k) {
          // The two bits of k walk the block: 0 to 3 give (0,0), (1,0), (0,1) and (1,1).
          const uint8_t* s = p.At(static_cast<int>(2 * x + (k & 1)), static_cast<int>(2 * y + (k >> 1)));
          const double b = s[0], g = s[1], r = s[2];
          cb += 128 + (-37.797 * r - 74.203 * g + 112.0 * b) / 255;
          cr += 128 + (112.0 * r - 93.786 * g - 18.214 * b) / 255;
        }
        u[y * (w / 2) + x] = static_cast<uint8_t>(std::lround(cb / 4));
        v[y * (w / 2) + x] = static_cast<uint8_t>(std::lround(cr / 4));
      }
    }
    return out;
  }
  const int bpp = layout == MjpegInputLayout::Rgb24 ? 3 : 4;
  // RGB24 rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and gets 16.
  // Four-byte pixels need no padding.
  const size_t stride = layout == MjpegInputLayout::Rgb24 ? (static_cast<size_t>(p.width) * 3 + 3) & ~size_t{3}
                                                          : static_cast<size_t>(p.width) * 4;
  out.assign(stride * p.height, 0xEE);  // padding bytes that must not show
  for (int y = 0; y < p.height; ++y) {
    // Bottom-up storage puts the top row last: with a height of 4, row 0 goes to position 3.
    uint8_t* row = &out[(bottomUp ? p.height - 1 - y : y) * stride];
    for (int x = 0; x < p.width; ++x) {
      std::copy(p.At(x, y), p.At(x, y) + 3, row + x * bpp);
      // Picture has no fourth channel, so this byte gets a fixed value that is not a colour.
      if (bpp == 4) row[x * bpp + 3] = 0x5A;
    }
  }
  return out;
}

// ok starts as false and is set at the very end of decoding. On failure error holds the libjpeg
// message.
struct Decoded {
  bool ok = false;
  std::string error;
  Picture picture;
  int components = 0;
  int sampling[3][2] = {};  // h, v per component
  bool progressive = false;
  bool arithmetic = false;
};

// pub must stay the first member, because DecodeErrorExit casts libjpeg's pointer to it back to
// the whole structure.
struct DecodeErrorManager {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// libjpeg requires that this handler does not return, so it saves the message and jumps back into
// DecodeJpeg.
inline void DecodeErrorExit(j_common_ptr cinfo) {
  auto* err = reinterpret_cast<DecodeErrorManager*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, err->message);
  std::longjmp(err->jump, 1);
}

// Decodes with libjpeg into blue, green, red.
inline Decoded DecodeJpeg(const uint8_t* data, size_t size) {
  Decoded result;
  jpeg_decompress_struct cinfo;
  DecodeErrorManager err;
  cinfo.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = DecodeErrorExit;
  err.message[0] = '\0';
  // setjmp gives 0 when first called and 1 after a jump from the handler, which leads into this
  // branch.
  if (setjmp(err.jump)) {
    result.ok = false;
    result.error = err.message;
    jpeg_destroy_decompress(&cinfo);
    return result;
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, const_cast<unsigned char*>(data), static_cast<unsigned long>(size));
  jpeg_read_header(&cinfo, TRUE);
  result.components = cinfo.num_components;
  // The second condition protects the three-row array; components still records the real count.
  for (int c = 0; c < cinfo.num_components && c < 3; ++c) {
    result.sampling[c][0] = cinfo.comp_info[c].h_samp_factor;
    result.sampling[c][1] = cinfo.comp_info[c].v_samp_factor;
  }
  result.progressive = cinfo.progressive_mode;
  result.arithmetic = cinfo.arith_code;
  // jpeg_read_header sets a default output colour space, so the choice must come after it and
  // before jpeg_start_decompress.
  cinfo.out_color_space = JCS_EXT_BGR;
  jpeg_start_decompress(&cinfo);
  result.picture.width = static_cast<int>(cinfo.output_width);
  result.picture.height = static_cast<int>(cinfo.output_height);
  result.picture.bgr.resize(static_cast<size_t>(cinfo.output_width) * cinfo.output_height * 3);
  // jpeg_read_scanlines advances output_scanline itself, and that ends the loop.
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &result.picture.bgr[static_cast<size_t>(cinfo.output_scanline) * cinfo.output_width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  result.ok = true;
  return result;
}

// Mean absolute difference over all samples, and the worst difference of the
// 8x8 block means (which chroma subsampling at sharp edges hardly moves).
struct Difference {
  // The huge defaults remain when the sizes differ, so such a pair fails any sensible limit.
  double mean = 1e9;
  double worstBlock = 1e9;
};

inline Difference Compare(const Picture& a, const Picture& b) {
  Difference d;
  if (a.width != b.width || a.height != b.height) return d;
  double sum = 0;
  for (size_t i = 0; i < a.bgr.size(); ++i) sum += std::abs(int(a.bgr[i]) - int(b.bgr[i]));
  d.mean = sum / static_cast<double>(a.bgr.size());
  d.worstBlock = 0;
  for (int by = 0; by < a.height; by += 8) {
    for (int bx = 0; bx < a.width; bx += 8) {
      for (int c = 0; c < 3; ++c) {
        double sa = 0, sb = 0;
        int n = 0;
        for (int y = by; y < std::min(by + 8, a.height); ++y)
          for (int x = bx; x < std::min(bx + 8, a.width); ++x, ++n) {
            sa += a.At(x, y)[c];
            sb += b.At(x, y)[c];
          }
        // The sums are subtracted before the absolute value is taken, so opposite errors inside a
        // block cancel out. Dividing by n suits cut-off blocks too: at a width of 20 the last one
        // is 4 pixels wide and n is 32.
        d.worstBlock = std::max(d.worstBlock, std::abs(sa - sb) / n);
      }
    }
  }
  return d;
}

}  // namespace fixtures
