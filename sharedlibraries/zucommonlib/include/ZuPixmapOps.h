// Pixel operations on 24-bit pixmaps: resizing, cropping, the rotations that
// turn a picture upright, filling and a YCbCr to RGB conversion. Every
// operation reads and writes plane 0 (3 bytes per pixel, the plane's stride).
#pragma once

#include <ZuPixmap.h>
#include <ZuRect.h>
#include <ZuResult.h>

#include <cstdint>

// Resizes in place. ZU_E_FAIL when the pixmap has no pixels or a new side is
// below 1; 0 without work when the size is unchanged; ZU_E_OUT_OF_MEMORY when
// the buffers cannot be had (the pixmap is then unchanged or empty).
[[nodiscard]] ZuResult ZuResizePixmap(ZuPixmapBase* pixmap, int32_t width, int32_t height);

// Resamples source into target, which is already created at the wanted size.
// ZU_E_FAIL when the source has no pixels or the target has none.
[[nodiscard]] ZuResult ZuResampleInto(const ZuPixmapBase* source, ZuPixmapBase* target);

// A new pixmap holding rect, clamped to the picture first; null when nothing
// of the picture is left or the new pixmap cannot be created.
ZuPixmapBase* ZuCropPixmap(const ZuPixmapBase* source, ZuRect rect);

// Crops in place; rect must be a non-empty rectangle inside the picture,
// else ZU_E_FAIL with the pixmap unchanged.
[[nodiscard]] ZuResult ZuCropPixmapInPlace(ZuPixmapBase* pixmap, ZuRect rect);

// New turned copies (the source is not changed); null when the new pixmap
// cannot be created.
ZuPixmapBase* ZuRotate180(const ZuPixmapBase* source);
ZuPixmapBase* ZuRotate90Clockwise(const ZuPixmapBase* source);         // EXIF orientation 6
ZuPixmapBase* ZuRotate90CounterClockwise(const ZuPixmapBase* source);  // EXIF orientation 8

// Sets every pixel to one colour; the row padding is left as it is.
void ZuFillPixmap(ZuPixmapBase* pixmap, uint8_t blue, uint8_t green, uint8_t red);

// A new pixmap converted from Y, Cb, Cr bytes per pixel (in that order) to
// blue, green, red; null when it cannot be created.
ZuPixmapBase* ZuYCbCrToRgb(const ZuPixmapBase* source);
