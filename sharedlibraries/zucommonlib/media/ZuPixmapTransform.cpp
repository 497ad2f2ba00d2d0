// Crop, the three rotations, fill and the YCbCr conversion of 24-bit pixmaps.
#include <ZuPixmapOps.h>

#include <cstring>
#include <new>

namespace {

bool HasPixels(const ZuPixmapBase* p) {
  return p && p->bits && p->width >= 1 && p->height >= 1 && p->GetPlane(0);
}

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
  for (int32_t y = r.top; y < r.bottom; ++y) std::memcpy(Pixel(target, 0, y - r.top), Pixel(source, r.left, y), rowBytes);
}

template <typename Map>
ZuPixmapBase* Turn(const ZuPixmapBase* source, int32_t width, int32_t height, Map map) {
  if (!HasPixels(source)) return nullptr;
  ZuPixmapBase* target = NewPixmap(width, height);
  if (!target) return nullptr;
  for (int32_t y = 0; y < source->height; ++y)
    for (int32_t x = 0; x < source->width; ++x) {
      int32_t tx = 0, ty = 0;
      map(x, y, &tx, &ty);
      std::memcpy(Pixel(target, tx, ty), Pixel(source, x, y), 3);
    }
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
  if (!source) return nullptr;
  const int32_t w = source->width, h = source->height;
  return Turn(source, w, h, [w, h](int32_t x, int32_t y, int32_t* tx, int32_t* ty) {
    *tx = w - 1 - x;
    *ty = h - 1 - y;
  });
}

ZuPixmapBase* ZuRotate90Clockwise(const ZuPixmapBase* source) {
  if (!source) return nullptr;
  const int32_t w = source->width, h = source->height;
  return Turn(source, h, w, [h](int32_t x, int32_t y, int32_t* tx, int32_t* ty) {
    *tx = h - 1 - y;
    *ty = x;
  });
}

ZuPixmapBase* ZuRotate90CounterClockwise(const ZuPixmapBase* source) {
  if (!source) return nullptr;
  const int32_t w = source->width, h = source->height;
  return Turn(source, h, w, [w](int32_t x, int32_t y, int32_t* tx, int32_t* ty) {
    *tx = y;
    *ty = w - 1 - x;
  });
}

void ZuFillPixmap(ZuPixmapBase* pixmap, uint8_t blue, uint8_t green, uint8_t red) {
  if (!HasPixels(pixmap)) return;
  for (int32_t y = 0; y < pixmap->height; ++y)
    for (int32_t x = 0; x < pixmap->width; ++x) {
      uint8_t* p = Pixel(pixmap, x, y);
      p[0] = blue;
      p[1] = green;
      p[2] = red;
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
