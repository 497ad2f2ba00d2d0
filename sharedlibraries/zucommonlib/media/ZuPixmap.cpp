/*
 * Checks picture sizes, allocates zeroed pixel memory and builds pixmaps on top of it. Create runs
 * the size check, has its allocator supply one buffer and hangs four plane objects on it, of which
 * only the first covers pixels. The allocator owns the buffer, while the pixmap keeps a plain
 * pointer to it and owns the planes, so both are dropped together in Release. Clone goes through
 * Create and then copies the bytes.
 */
#include <ZuPixmap.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include <sys/mman.h>

namespace {
constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
constexpr uint32_t kHugePageHintBytes = 8u << 20;
}  // namespace

// Zero width or height passes with sizes of 0. At 24 bits a width of 5 needs 120 bits, which
// rounds up to 4 words or 16 bytes per row. The outputs are optional and stay untouched on
// failure.
ZuResult ZuCheckPixmapSize(int32_t width, int32_t height, uint32_t bitCount, uint32_t* outRowBytes,
                           uint32_t* outByteSize) {
  if (width < 0 || height < 0 || bitCount == 0 || bitCount > 64) return ZU_E_OUT_OF_MEMORY;
  const uint64_t pixels = static_cast<uint64_t>(width) * static_cast<uint64_t>(height);
  if (pixels > kZuMaxPixmapPixels) return ZU_E_OUT_OF_MEMORY;
  // Rows padded to 32 bits, all in 64-bit arithmetic so nothing wraps.
  const uint64_t rowBytes = (static_cast<uint64_t>(bitCount) * static_cast<uint64_t>(width) + 31) / 32 * 4;
  const uint64_t byteSize = rowBytes * static_cast<uint64_t>(height);
  // Create later casts the row size to int32_t for the plane's stride, hence the tighter limit on
  // it.
  if (rowBytes > 0x7FFFFFFFu || byteSize > 0xFFFFFFFFu) return ZU_E_OUT_OF_MEMORY;
  if (outRowBytes) *outRowBytes = static_cast<uint32_t>(rowBytes);
  if (outByteSize) *outByteSize = static_cast<uint32_t>(byteSize);
  return ZU_OK;
}

// A failed calloc leaves info null, which Allocate reports by returning null.
ZuBitmapAllocator::ZuBitmapAllocator(uint16_t bitCount, uint32_t allocMode) : mode(allocMode) {
  info = static_cast<ZuBitmapInfo*>(std::calloc(1, sizeof(ZuBitmapInfo)));
  if (info) {
    info->bmiHeader.biSize = sizeof(ZuBitmapInfoHeader);
    info->bmiHeader.biPlanes = 1;
    info->bmiHeader.biBitCount = bitCount;
    info->bmiHeader.biCompression = kZuBitmapRgb;
  }
}

ZuBitmapAllocator::~ZuBitmapAllocator() {
  Free();
  std::free(info);
}

// The header in info survives, so Allocate can be called again afterwards.
void ZuBitmapAllocator::Free() {
  std::free(bits);
  bits = nullptr;
  dibSection = nullptr;
}

uint8_t* ZuBitmapAllocator::Allocate(int32_t width, int32_t height) {
  Free();
  if (!info) return nullptr;
  // Negating INT32_MIN would overflow.
  if (height == INT32_MIN) return nullptr;
  if (height < 0) height = -height;  // rows are always top-down
  uint32_t byteSize = 0;
  if (ZuCheckPixmapSize(width, height, info->bmiHeader.biBitCount, nullptr, &byteSize) != ZU_OK) return nullptr;
  info->bmiHeader.biWidth = width;
  // A negative height marks a top-down bitmap.
  info->bmiHeader.biHeight = -height;
  info->bmiHeader.biSizeImage = byteSize;
  // Zero-filled, so that row padding never carries old heap contents into
  // files written from whole rows.
  bits = static_cast<uint8_t*>(std::calloc(byteSize ? byteSize : 1, 1));
  // A large picture comes fresh from the system, still untouched: asking for
  // huge pages there saves thousands of page faults on its first writes.
  if (bits && byteSize >= kHugePageHintBytes) {
    // Start is rounded up and end down, so only whole 2 MiB pages inside the block are named. An 8
    // MiB block starting 1 MiB past a boundary gets 6 MiB advised.
    const uintptr_t begin = (reinterpret_cast<uintptr_t>(bits) + kHugePage - 1) & ~(kHugePage - 1);
    const uintptr_t end = (reinterpret_cast<uintptr_t>(bits) + byteSize) & ~(kHugePage - 1);
    // Only a hint: if it fails, the memory works with ordinary pages.
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  return bits;
}

template <typename Desc>
void ZuPixmap<Desc>::Release() {
  allocator.Free();
  bits = nullptr;
  byteSize = 0;
  for (ZuPlaneBase*& plane : planes) {
    delete plane;
    plane = nullptr;
  }
  width = 0;
  height = 0;
}

template <typename Desc>
ZuResult ZuPixmap<Desc>::Create(int32_t newWidth, int32_t newHeight) {
  typedef typename Desc::Plane0::PixelType P0;
  uint32_t stride = 0;
  uint32_t size = 0;
  // The old picture is gone from here on, even when the new size is then refused.
  Release();
  if (ZuCheckPixmapSize(newWidth, newHeight, P0::kBitsPerPixel, &stride, &size) != ZU_OK) return ZU_E_OUT_OF_MEMORY;
  if (newWidth == 0 || newHeight == 0) return ZU_OK;  // no picture: stays empty

  uint8_t* buffer = allocator.Allocate(newWidth, newHeight);
  if (!buffer) return ZU_E_OUT_OF_MEMORY;
  uint8_t* end = buffer + size;
  planes[0] =
      new (std::nothrow) ZuPlane<typename Desc::Plane0>(buffer, newWidth, newHeight, static_cast<int32_t>(stride));
  // The unused planes are empty and point just past the pixels, so their data must not be read.
  planes[1] = new (std::nothrow) ZuPlane<typename Desc::Plane1>(end, 0, 0, 0);
  planes[2] = new (std::nothrow) ZuPlane<typename Desc::Plane2>(end, 0, 0, 0);
  planes[3] = new (std::nothrow) ZuPlane<typename Desc::Plane3>(end, 0, 0, 0);
  // Release copes with a partly built set, since deleting a null plane does nothing.
  if (!planes[0] || !planes[1] || !planes[2] || !planes[3]) {
    Release();
    return ZU_E_OUT_OF_MEMORY;
  }
  bits = buffer;
  width = newWidth;
  byteSize = size;
  height = newHeight;
  return ZU_OK;
}

template <typename Desc>
ZuPixmapBase* ZuPixmap<Desc>::Clone() const {
  ZuPixmap* copy = new (std::nothrow) ZuPixmap;
  if (!copy) return nullptr;
  if (bits) {
    if (copy->Create(width, height) != ZU_OK) {
      delete copy;
      return nullptr;
    }
    // One copy of the whole block suffices because equal width and height give both pixmaps the
    // same stride.
    std::memcpy(copy->bits, bits, byteSize);
  }
  return copy;
}

// The member bodies are visible only here, so another pixel layout needs its own instantiation.
template class ZuPixmap<
    ZuPixmapDesc<ZuBitmapAllocator24NoHandle, ZuPlaneDesc<ZuPixelBGR<uint8_t>, 4, 1, 1>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>, ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>>>;
