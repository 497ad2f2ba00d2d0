/*
 * Turns a module's RT_BITMAP resource into a bitmap handle. The header is checked against the byte
 * count first, then the pixels are copied row by row into a top-down QImage, which Insert puts
 * behind a handle. Each failure returns null with the last error set.
 */
#include "gdi_objects.h"

#include <win32/error.h>

#include "../resources.h"

#include <cstring>

#ifndef ERROR_RESOURCE_NAME_NOT_FOUND
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814u
#endif
#ifndef ERROR_INVALID_DATA
#define ERROR_INVALID_DATA 13u
#endif

HBITMAP LoadBitmapW(HINSTANCE hInstance, LPCWSTR lpBitmapName) {
  const auto bytes = win32ui::ResourceBytes(hInstance, RT_BITMAP, lpBitmapName);
  if (bytes.empty()) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  BITMAPINFOHEADER h{};
  if (bytes.size() < sizeof h) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  std::memcpy(&h, bytes.data(), sizeof h);
  const int64_t width = h.biWidth;
  const bool bottomUp = h.biHeight > 0;
  // A negative height marks top-down rows. It is widened before negation because the lowest 32-bit
  // value has no positive 32-bit counterpart.
  const int64_t height = bottomUp ? h.biHeight : -static_cast<int64_t>(h.biHeight);
  const int64_t bits = h.biBitCount;
  if (h.biSize < sizeof h || h.biSize > bytes.size() || width <= 0 || height <= 0 ||
      width * height > (int64_t{1} << 28) || h.biCompression != BI_RGB || (bits != 24 && bits != 32)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  // Rows are padded to four bytes: 3 pixels at 24 bits are 72 bits, so (72 + 31) / 32 = 3 units,
  // or 12 bytes.
  const int64_t stride = ((width * bits + 31) / 32) * 4;
  const int64_t start = h.biSize;
  if (static_cast<int64_t>(bytes.size()) - start < stride * height) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto bitmap = std::make_shared<win32ui::gdi::Object>();
  bitmap->kind = win32ui::gdi::Kind::kBitmap;
  bitmap->image = QImage(static_cast<int>(width), static_cast<int>(height), QImage::Format_RGB32);
  if (bitmap->image.isNull()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  for (int64_t y = 0; y < height; ++y) {
    // For 10 bottom-up rows, output row 0 reads stored row 9.
    const unsigned char* row = bytes.data() + start + (bottomUp ? height - 1 - y : y) * stride;
    auto* out = reinterpret_cast<QRgb*>(bitmap->image.scanLine(static_cast<int>(y)));
    for (int64_t x = 0; x < width; ++x) {
      const unsigned char* p = row + x * (bits / 8);
      out[x] = qRgb(p[2], p[1], p[0]);
    }
  }
  return static_cast<HBITMAP>(win32ui::gdi::Insert(bitmap));
}
