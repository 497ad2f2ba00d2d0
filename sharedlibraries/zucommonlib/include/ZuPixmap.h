// Pixmaps: the in-memory picture of the media layer.
//
// A pixmap is a top-down pixel buffer whose rows are padded to 4 bytes,
// described by up to four planes. The one pixmap type the system uses,
// ZuPixmap24, holds 3 bytes per pixel in the order blue, green, red. Its
// storage comes from a bitmap allocator; every allocation goes through
// ZuCheckPixmapSize, the one size cap of the library.
#pragma once

#include <ZuResult.h>
#include <win32/types.h>

#include <cstdint>

// The largest picture any pixmap holds (256 megapixels). Sizes beyond it, and
// sizes whose byte count does not fit 32 bits, are refused before anything is
// allocated.
constexpr uint64_t kZuMaxPixmapPixels = 256ull * 1024 * 1024;

// 0 when a width x height picture of bitCount bits per pixel may be allocated
// (0 x h and w x 0 are allowed: they are empty); ZU_E_OUT_OF_MEMORY for
// negative sizes and sizes over the cap. *outRowBytes and *outByteSize (may be
// null) receive the padded row length and the buffer size.
[[nodiscard]] ZuResult ZuCheckPixmapSize(int32_t width, int32_t height, uint32_t bitCount,
                                         uint32_t* outRowBytes = nullptr, uint32_t* outByteSize = nullptr);

// The 40-byte device-independent bitmap header that describes an allocator's
// buffer (negative height = top-down rows).
struct ZuBitmapInfoHeader {
  uint32_t biSize;
  int32_t biWidth;
  int32_t biHeight;
  uint16_t biPlanes;
  uint16_t biBitCount;
  uint32_t biCompression;
  uint32_t biSizeImage;
  int32_t biXPelsPerMeter;
  int32_t biYPelsPerMeter;
  uint32_t biClrUsed;
  uint32_t biClrImportant;
};
static_assert(sizeof(ZuBitmapInfoHeader) == 40, "the bitmap header is 40 bytes");

struct ZuBitmapInfo {
  ZuBitmapInfoHeader bmiHeader;
};

constexpr uint32_t kZuBitmapRgb = 0;  // biCompression: uncompressed

// Storage of a pixmap: a zero-filled heap block of whole padded rows. Mode 1
// asks for a drawable bitmap; this system has no drawing surface for it, so
// both modes take heap memory and the handle stays null.
class ZuBitmapAllocator {
 public:
  ZuBitmapAllocator(uint16_t bitCount, uint32_t mode);
  virtual ~ZuBitmapAllocator();
  ZuBitmapAllocator(const ZuBitmapAllocator&) = delete;
  ZuBitmapAllocator& operator=(const ZuBitmapAllocator&) = delete;

  // Frees the previous buffer, then allocates width x |height|; null when the
  // size is refused by ZuCheckPixmapSize or memory runs out.
  uint8_t* Allocate(int32_t width, int32_t height);
  void Free();
  HBITMAP GetBitmapHandle() const { return dibSection; }
  ZuBitmapInfo* GetBitmapInfo() const { return info; }

  HBITMAP dibSection = nullptr;
  ZuBitmapInfo* info = nullptr;
  uint8_t* bits = nullptr;
  uint32_t mode = 0;
};

class ZuBitmapAllocator24NoHandle : public ZuBitmapAllocator {
 public:
  ZuBitmapAllocator24NoHandle() : ZuBitmapAllocator(24, 0) {}
};

class ZuBitmapAllocator32 : public ZuBitmapAllocator {
 public:
  ZuBitmapAllocator32() : ZuBitmapAllocator(32, 1) {}
};

// Pixel kinds. Each says how many bits a pixel and a channel have, how many
// channels there are and which of them it holds.
template <typename T>
struct ZuPixelBGR {
  static constexpr uint32_t kBitsPerPixel = 3 * 8 * sizeof(T);
  static constexpr uint32_t kBitsPerChannel = 8 * sizeof(T);
  static constexpr uint32_t kChannelCount = 3;
  static constexpr uint32_t kChannelMask = 7;
  static constexpr bool kHasStorage = true;
};

// A placeholder plane without storage.
template <typename T>
struct ZuPixelNull {
  static constexpr uint32_t kBitsPerPixel = 8 * sizeof(T);
  static constexpr uint32_t kBitsPerChannel = 8 * sizeof(T);
  static constexpr uint32_t kChannelCount = 1;
  static constexpr uint32_t kChannelMask = 0;
  static constexpr bool kHasStorage = false;
};

// A plane: pixel kind, row alignment in bytes, horizontal and vertical
// subsampling.
template <typename Pixel, uint32_t RowAlign, uint32_t SubX, uint32_t SubY>
struct ZuPlaneDesc {
  typedef Pixel PixelType;
  static constexpr uint32_t kRowAlign = RowAlign;
  static constexpr uint32_t kSubX = SubX;
  static constexpr uint32_t kSubY = SubY;
};

class ZuPlaneBase {
 public:
  ZuPlaneBase(uint8_t* d, int32_t w, int32_t h, int32_t s) : data(d), width(w), height(h), stride(s) {}
  virtual uint32_t GetBitsPerPixel() const = 0;
  virtual uint32_t GetBitsPerChannel() const = 0;
  virtual uint32_t GetChannelCount() const = 0;
  virtual int32_t GetStride() const = 0;
  virtual uint32_t GetChannelMask() const = 0;
  virtual ~ZuPlaneBase() = default;

  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t stride;
};

template <typename Desc>
class ZuPlane final : public ZuPlaneBase {
  typedef typename Desc::PixelType P;

 public:
  using ZuPlaneBase::ZuPlaneBase;
  uint32_t GetBitsPerPixel() const override { return P::kBitsPerPixel; }
  uint32_t GetBitsPerChannel() const override { return P::kBitsPerChannel; }
  uint32_t GetChannelCount() const override { return P::kChannelCount; }
  int32_t GetStride() const override { return P::kHasStorage ? stride : 0; }
  uint32_t GetChannelMask() const override { return P::kChannelMask; }
};

// The picture seen by every user of the media layer. Owners delete it through
// the virtual destructor (or hold it in a ZuSharedPtr); never free `bits`.
class ZuPixmapBase {
 public:
  virtual ~ZuPixmapBase() = default;
  // Gives the pixmap width x height pixels (not initialised beyond zero
  // fill); 0 x h or w x 0 leaves it empty. ZU_E_OUT_OF_MEMORY, with the
  // pixmap empty, when the size is refused or memory runs out.
  [[nodiscard]] virtual ZuResult Create(int32_t width, int32_t height) = 0;
  virtual void Release() = 0;
  // A new pixmap with a copy of every byte, padding included; null when it
  // cannot be allocated.
  virtual ZuPixmapBase* Clone() const = 0;
  virtual uint32_t GetPixmapKind() const = 0;
  virtual ZuPlaneBase* GetPlane(uint32_t index) const = 0;
  virtual uint32_t GetPlaneBitsPerPixel(uint32_t index) const = 0;
  virtual uint32_t GetPlaneBitsPerChannel(uint32_t index) const = 0;
  virtual uint32_t GetPlaneChannelCount(uint32_t index) const = 0;
  virtual uint32_t GetPlaneChannelMask(uint32_t index) const = 0;
  virtual HBITMAP GetBitmapHandle() const = 0;
  virtual ZuBitmapInfo* GetBitmapInfo() const = 0;

  uint8_t* bits = nullptr;  // row 0, the top row; null when empty
  uint32_t byteSize = 0;    // stride x height
  int32_t width = 0;
  int32_t height = 0;
};

template <typename Alloc, typename P0, typename P1, typename P2, typename P3>
struct ZuPixmapDesc {
  typedef Alloc Allocator;
  typedef P0 Plane0;
  typedef P1 Plane1;
  typedef P2 Plane2;
  typedef P3 Plane3;
};

template <typename Desc>
class ZuPixmap final : public ZuPixmapBase {
 public:
  ZuPixmap() = default;
  ~ZuPixmap() override { Release(); }
  ZuPixmap(const ZuPixmap&) = delete;
  ZuPixmap& operator=(const ZuPixmap&) = delete;

  [[nodiscard]] ZuResult Create(int32_t width, int32_t height) override;
  void Release() override;
  ZuPixmapBase* Clone() const override;
  uint32_t GetPixmapKind() const override { return 1; }
  ZuPlaneBase* GetPlane(uint32_t index) const override { return index < 4 ? planes[index] : nullptr; }
  uint32_t GetPlaneBitsPerPixel(uint32_t index) const override {
    return GetPlane(index) ? GetPlane(index)->GetBitsPerPixel() : 0;
  }
  uint32_t GetPlaneBitsPerChannel(uint32_t index) const override {
    return GetPlane(index) ? GetPlane(index)->GetBitsPerChannel() : 0;
  }
  uint32_t GetPlaneChannelCount(uint32_t index) const override {
    return GetPlane(index) ? GetPlane(index)->GetChannelCount() : 0;
  }
  uint32_t GetPlaneChannelMask(uint32_t index) const override {
    return GetPlane(index) ? GetPlane(index)->GetChannelMask() : 0;
  }
  HBITMAP GetBitmapHandle() const override { return allocator.GetBitmapHandle(); }
  ZuBitmapInfo* GetBitmapInfo() const override { return allocator.GetBitmapInfo(); }

  typename Desc::Allocator allocator;
  ZuPlaneBase* planes[4] = {nullptr, nullptr, nullptr, nullptr};
};

typedef ZuPixmap<
    ZuPixmapDesc<ZuBitmapAllocator24NoHandle, ZuPlaneDesc<ZuPixelBGR<uint8_t>, 4, 1, 1>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>, ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>>>
    ZuPixmap24;

extern template class ZuPixmap<
    ZuPixmapDesc<ZuBitmapAllocator24NoHandle, ZuPlaneDesc<ZuPixelBGR<uint8_t>, 4, 1, 1>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>, ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>,
                 ZuPlaneDesc<ZuPixelNull<uint8_t>, 4, 32, 32>>>;
