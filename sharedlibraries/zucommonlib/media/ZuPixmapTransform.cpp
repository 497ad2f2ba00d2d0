// Crop, the three rotations, fill and the YCbCr conversion of 24-bit pixmaps.
#include <ZuPixmapBands.h>
#include <ZuPixmapOps.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace {

bool HasPixels(const ZuPixmapBase* p) { return p && p->bits && p->width >= 1 && p->height >= 1 && p->GetPlane(0); }

int32_t Stride(const ZuPixmapBase* p) { return p->GetPlane(0)->stride; }

uint8_t* Pixel(const ZuPixmapBase* p, int32_t x, int32_t y) {
  return p->bits + static_cast<ptrdiff_t>(y) * Stride(p) + static_cast<ptrdiff_t>(x) * 3;
}

ZuPixmapBase* NewPixmap(int32_t width, int32_t height) {
  ZuPixmapBase* p = new (std::nothrow) ZuPixmap24;
  if (p && (p->Create(width, height) != ZU_OK || !p->bits)) {
    delete p;
    p = nullptr;
  }
  return p;
}

void CopyRect(const ZuPixmapBase* source, const ZuRect& r, ZuPixmapBase* target) {
  const size_t rowBytes = static_cast<size_t>(r.right - r.left) * 3;
  for (int32_t y = r.top; y < r.bottom; ++y)
    std::memcpy(Pixel(target, 0, y - r.top), Pixel(source, r.left, y), rowBytes);
}

// A quarter turn in square tiles, so that the rows read and the rows written
// both stay in the cache: a plain pixel loop strides through one of the two
// pictures a whole row per pixel. Large pictures are split into bands of
// target rows, so each thread writes (and first touches) memory of its own.
template <bool kClockwise>
ZuPixmapBase* QuarterTurn(const ZuPixmapBase* source) {
  if (!HasPixels(source)) return nullptr;
  const int32_t w = source->width, h = source->height;
  ZuPixmapBase* target = NewPixmap(h, w);
  if (!target) return nullptr;
  const ptrdiff_t inStride = Stride(source), outStride = Stride(target);
  const uint8_t* in = source->bits;
  uint8_t* out = target->bits;
  constexpr int32_t kTile = 32;
  // Target rows [first, last) are the source columns [xBegin, xEnd).
  auto turnBand = [=](int32_t first, int32_t last) {
    const int32_t xBegin = kClockwise ? first : w - last, xEnd = kClockwise ? last : w - first;
    for (int32_t y0 = 0; y0 < h; y0 += kTile) {
      const int32_t y1 = std::min(h, y0 + kTile);
      for (int32_t x0 = xBegin; x0 < xEnd; x0 += kTile) {
        const int32_t x1 = std::min(xEnd, x0 + kTile);
        // Along the source rows: the reads run on, and the scattered writes
        // are absorbed by the store buffer instead of stalling on loads.
        for (int32_t y = y0; y < y1; ++y) {
          const uint8_t* s = in + y * inStride + 3 * static_cast<ptrdiff_t>(x0);
          // Source column x becomes target row x (clockwise) or w - 1 - x.
          ptrdiff_t at =
              3 * static_cast<ptrdiff_t>(kClockwise ? h - 1 - y : y) + (kClockwise ? x0 : w - 1 - x0) * outStride;
          const ptrdiff_t step = kClockwise ? outStride : -outStride;
          for (int32_t x = x0; x < x1; ++x, s += 3, at += step) {
            uint8_t* d = out + at;
            d[0] = s[0];
            d[1] = s[1];
            d[2] = s[2];
          }
        }
      }
    }
  };
  ZuForEachBand(w, int64_t{target->byteSize}, kTile, turnBand);
  return target;
}

}  // namespace

ZuPixmapBase* ZuCropPixmap(const ZuPixmapBase* source, ZuRect rect) {
  if (!HasPixels(source)) return nullptr;
  if (rect.left < 0) rect.left = 0;
  if (rect.top < 0) rect.top = 0;
  if (rect.right > source->width) rect.right = source->width;
  if (rect.bottom > source->height) rect.bottom = source->height;
  // A rectangle wholly outside the picture clamps to nothing.
  if (rect.right <= rect.left || rect.bottom <= rect.top) return nullptr;
  ZuPixmapBase* target = NewPixmap(rect.right - rect.left, rect.bottom - rect.top);
  if (target) CopyRect(source, rect, target);
  return target;
}

ZuResult ZuCropPixmapInPlace(ZuPixmapBase* pixmap, ZuRect rect) {
  if (!HasPixels(pixmap) || rect.left < 0 || rect.top < 0 || rect.right > pixmap->width ||
      rect.bottom > pixmap->height || rect.right <= rect.left || rect.bottom <= rect.top)
    return ZU_E_FAIL;
  ZuPixmap24 temp;
  ZuResult r = temp.Create(rect.right - rect.left, rect.bottom - rect.top);
  if (r != ZU_OK) return r;
  CopyRect(pixmap, rect, &temp);
  pixmap->Release();
  r = pixmap->Create(temp.width, temp.height);
  if (r != ZU_OK) return r;
  std::memcpy(pixmap->bits, temp.bits, temp.byteSize);
  return ZU_OK;
}

ZuPixmapBase* ZuRotate180(const ZuPixmapBase* source) {
  if (!HasPixels(source)) return nullptr;
  const int32_t w = source->width, h = source->height;
  ZuPixmapBase* target = NewPixmap(w, h);
  if (!target) return nullptr;
  // Bands of target rows, each filled from its mirrored source rows.
  ZuForEachBand(h, int64_t{target->byteSize}, 1, [=](int32_t first, int32_t last) {
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* s = Pixel(source, 0, h - 1 - y);
      uint8_t* d = Pixel(target, w - 1, y);
      for (int32_t x = 0; x < w; ++x, s += 3, d -= 3) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
      }
    }
  });
  return target;
}

ZuPixmapBase* ZuRotate90Clockwise(const ZuPixmapBase* source) { return QuarterTurn<true>(source); }

ZuPixmapBase* ZuRotate90CounterClockwise(const ZuPixmapBase* source) { return QuarterTurn<false>(source); }

void ZuFillPixmap(ZuPixmapBase* pixmap, uint8_t blue, uint8_t green, uint8_t red) {
  if (!HasPixels(pixmap)) return;
  for (int32_t y = 0; y < pixmap->height; ++y) {
    uint8_t* p = Pixel(pixmap, 0, y);
    for (int32_t x = 0; x < pixmap->width; ++x, p += 3) {
      p[0] = blue;
      p[1] = green;
      p[2] = red;
    }
  }
}

ZuPixmapBase* ZuYCbCrToRgb(const ZuPixmapBase* source) {
  if (!HasPixels(source)) return nullptr;
  ZuPixmapBase* target = NewPixmap(source->width, source->height);
  if (!target) return nullptr;
  auto clamp = [](int32_t v) -> uint8_t {
    if (v < 1) v = 0;
    if (v > 65534) v = 65535;
    return static_cast<uint8_t>(v >> 8);
  };
  for (int32_t y = 0; y < source->height; ++y)
    for (int32_t x = 0; x < source->width; ++x) {
      const uint8_t* in = Pixel(source, x, y);
      uint8_t* out = Pixel(target, x, y);
      // JFIF constants in 10-bit fixed point on the 16-bit widened values.
      const int32_t luma = in[0] * 257 * 1024;
      const int32_t b = in[1] * 257 - 32768;
      const int32_t c = in[2] * 257 - 32768;
      out[0] = clamp((luma + 1815 * b) >> 10);
      out[1] = clamp((luma - 731 * c - 352 * b) >> 10);
      out[2] = clamp((luma + 1436 * c) >> 10);
    }
  return target;
}
