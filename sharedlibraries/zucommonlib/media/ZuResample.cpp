// Separable resampling: a horizontal pass into a temporary picture, then a
// vertical pass, each picked by the ratio of the sizes. Reductions average
// areas exactly in integers (a 32.32 reciprocal instead of a division per
// pixel); enlargements interpolate with the four-point Lagrange cubic in
// 16.16 fixed point, linearly near the edges.
#include <ZuPixmapBands.h>
#include <ZuPixmapOps.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

namespace {

struct Image {
  uint8_t* data;
  int32_t width;
  int32_t height;
  int32_t stride;
};

bool HasPixels(const ZuPixmapBase* p) { return p && p->bits && p->width >= 1 && p->height >= 1 && p->GetPlane(0); }

Image View(const ZuPixmapBase* p) {
  const ZuPlaneBase* plane = p->GetPlane(0);
  return Image{plane->data, plane->width, plane->height, plane->stride};
}

// One target pixel of an area reduction: the source pixels it covers and the
// units of each.
struct Tap {
  int32_t index;
  uint32_t weight;
};

struct AreaPlan {
  std::vector<uint32_t> first;  // d + 1 offsets into taps
  std::vector<Tap> taps;
  uint32_t units;  // b: the units of one target pixel
  uint64_t reciprocal;
};

AreaPlan PlanArea(int32_t s, int32_t d) {
  // L = s d / g units; a source pixel covers a = d / g of them, a target
  // pixel b = s / g. Computed directly, so L never has to fit 32 bits.
  const uint32_t g = std::gcd(static_cast<uint32_t>(s), static_cast<uint32_t>(d));
  const uint32_t a = static_cast<uint32_t>(d) / g;
  const uint32_t b = static_cast<uint32_t>(s) / g;
  AreaPlan plan;
  plan.units = b;
  plan.reciprocal = (uint64_t{1} << 32) / b;
  plan.first.reserve(d + 1);
  plan.taps.reserve(static_cast<size_t>(s) + d);
  const int32_t last = s - 1;
  int32_t k = 0;
  uint32_t carry = 0;
  auto add = [&](uint32_t weight) { plan.taps.push_back(Tap{k < last ? k : last, weight}); };
  for (int32_t j = 0; j < d; ++j) {
    plan.first.push_back(static_cast<uint32_t>(plan.taps.size()));
    if (carry > 0) {
      add(carry);
      ++k;
    }
    while (carry + a <= b) {
      add(a);
      ++k;
      carry += a;
    }
    if (carry < b) {
      add(b - carry);
      carry += a;
    }
    carry -= b;
  }
  plan.first.push_back(static_cast<uint32_t>(plan.taps.size()));
  return plan;
}

// The weights of one target pixel add up to b units, so a sum of 8-bit
// samples stays below b * 256: 32 bits hold it while b is below 2^24.
bool SumFits32(const AreaPlan& plan) { return plan.units < (uint32_t{1} << 24); }

inline uint8_t Scaled(uint64_t sum, uint64_t reciprocal) { return static_cast<uint8_t>((sum * reciprocal) >> 32); }

// A row reduced to d pixels: the three
// channels of a pixel are summed in one walk over its taps.
void AreaRow(const AreaPlan& plan, int32_t d, const uint8_t* in, uint8_t* out) {
  for (int32_t x = 0; x < d; ++x) {
    uint64_t sum0 = 0, sum1 = 0, sum2 = 0;
    for (uint32_t t = plan.first[x]; t < plan.first[x + 1]; ++t) {
      const uint8_t* p = in + 3 * static_cast<ptrdiff_t>(plan.taps[t].index);
      const uint64_t w = plan.taps[t].weight;
      sum0 += w * p[0];
      sum1 += w * p[1];
      sum2 += w * p[2];
    }
    out[3 * x] = Scaled(sum0, plan.reciprocal);
    out[3 * x + 1] = Scaled(sum1, plan.reciprocal);
    out[3 * x + 2] = Scaled(sum2, plan.reciprocal);
  }
}

// The vertical reduction row by row: each target row is the weighted sum of
// whole source rows, read front to back.
template <typename Sum>
void AreaColumns(const AreaPlan& plan, const uint8_t* src, ptrdiff_t step, int32_t first, int32_t last,
                 int32_t rowBytes, uint8_t* dst, ptrdiff_t dstStride) {
  std::vector<Sum> sums(static_cast<size_t>(rowBytes));
  for (int32_t y = first; y < last; ++y) {
    std::fill(sums.begin(), sums.end(), Sum{0});
    for (uint32_t t = plan.first[y]; t < plan.first[y + 1]; ++t) {
      const uint8_t* row = src + plan.taps[t].index * step;
      const Sum w = static_cast<Sum>(plan.taps[t].weight);
      Sum* acc = sums.data();
      for (int32_t b = 0; b < rowBytes; ++b) acc[b] += w * row[b];
    }
    uint8_t* out = dst + static_cast<ptrdiff_t>(y) * dstStride;
    for (int32_t b = 0; b < rowBytes; ++b) out[b] = Scaled(sums[b], plan.reciprocal);
  }
}

// One target pixel of a cubic enlargement.
struct CubicTap {
  enum Kind { kCubic, kLinear, kLast } kind;
  int32_t i;
  double t;
  int32_t w[4];
};

std::vector<CubicTap> PlanCubic(int32_t s, int32_t d) {
  std::vector<CubicTap> plan(d);
  for (int32_t x = 0; x < d; ++x) {
    const double p = static_cast<double>(x) * (s - 1) / (d - 1);
    double whole = 0;
    const double t = std::modf(p, &whole);
    CubicTap& tap = plan[x];
    tap.i = static_cast<int32_t>(whole);
    if (tap.i > s - 1) tap.i = s - 1;
    tap.t = t;
    const double u = t + 1;
    // The Lagrange basis on the nodes 0..3, in 16.16; casts truncate.
    tap.w[0] = static_cast<int32_t>(0.5 - (u - 1) * (u - 2) * (u - 3) * 10922.666666666666);
    tap.w[1] = static_cast<int32_t>(u * (u - 2) * (u - 3) * 32768 + 0.5);
    tap.w[2] = static_cast<int32_t>(0.5 - u * (u - 1) * (u - 3) * 32768);
    tap.w[3] = static_cast<int32_t>(u * (u - 1) * (u - 2) * 10922.666666666666 + 0.5);
    if (tap.i >= s - 1)
      tap.kind = CubicTap::kLast;
    else if (tap.i >= 1 && tap.i < s - 2)
      tap.kind = CubicTap::kCubic;
    else
      tap.kind = CubicTap::kLinear;
  }
  return plan;
}

inline uint8_t CubicValue(const CubicTap& tap, const uint8_t* base, ptrdiff_t step) {
  const uint8_t* p = base + tap.i * step;
  switch (tap.kind) {
    case CubicTap::kCubic: {
      int64_t v = static_cast<int64_t>(tap.w[0]) * p[-step] + static_cast<int64_t>(tap.w[1]) * p[0] +
                  static_cast<int64_t>(tap.w[2]) * p[step] + static_cast<int64_t>(tap.w[3]) * p[2 * step] + 0x8000;
      if (v < 0) v = 0;
      if (v > 0xFF0000) v = 0xFF0000;
      return static_cast<uint8_t>(v >> 16);
    }
    case CubicTap::kLinear:
      return static_cast<uint8_t>(static_cast<int32_t>(p[0] * (1 - tap.t) + p[step] * tap.t + 0.5));
    case CubicTap::kLast: break;
  }
  return p[0];
}

void CopyImage(const Image& src, const Image& dst) {
  for (int32_t y = 0; y < dst.height; ++y)
    std::memcpy(dst.data + static_cast<ptrdiff_t>(y) * dst.stride, src.data + static_cast<ptrdiff_t>(y) * src.stride,
                static_cast<size_t>(dst.width) * 3);
}

void Box(const Image& src, const Image& dst, int32_t n) {
  for (int32_t y = 0; y < dst.height; ++y) {
    uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
    for (int32_t x = 0; x < dst.width; ++x) {
      for (int32_t c = 0; c < 3; ++c) {
        uint32_t sum = 0;
        for (int32_t dy = 0; dy < n; ++dy) {
          const uint8_t* row = src.data + static_cast<ptrdiff_t>(y * n + dy) * src.stride;
          for (int32_t dx = 0; dx < n; ++dx) sum += row[(x * n + dx) * 3 + c];
        }
        out[x * 3 + c] = static_cast<uint8_t>(sum / static_cast<uint32_t>(n * n));
      }
    }
  }
}

// Horizontal pass: src (sw x h) into dst (dw x h).
void Horizontal(const Image& src, const Image& dst) {
  const int32_t s = src.width, d = dst.width;
  if (s == d) {
    CopyImage(src, dst);
  } else if (s == 2 * d) {
    for (int32_t y = 0; y < dst.height; ++y) {
      const uint8_t* in = src.data + static_cast<ptrdiff_t>(y) * src.stride;
      uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
      for (int32_t x = 0; x < d; ++x, in += 6, out += 3)
        for (int32_t c = 0; c < 3; ++c) out[c] = static_cast<uint8_t>((in[c] + in[3 + c]) / 2);
    }
  } else if (s > d) {
    const AreaPlan plan = PlanArea(s, d);
    for (int32_t y = 0; y < dst.height; ++y)
      AreaRow(plan, d, src.data + static_cast<ptrdiff_t>(y) * src.stride,
              dst.data + static_cast<ptrdiff_t>(y) * dst.stride);
  } else if (s == 1) {
    for (int32_t y = 0; y < dst.height; ++y) {
      const uint8_t* in = src.data + static_cast<ptrdiff_t>(y) * src.stride;
      uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
      for (int32_t x = 0; x < d; ++x) std::memcpy(out + x * 3, in, 3);
    }
  } else {
    const std::vector<CubicTap> plan = PlanCubic(s, d);
    for (int32_t y = 0; y < dst.height; ++y) {
      const uint8_t* in = src.data + static_cast<ptrdiff_t>(y) * src.stride;
      uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
      for (int32_t x = 0; x < d; ++x)
        for (int32_t c = 0; c < 3; ++c) out[x * 3 + c] = CubicValue(plan[x], in + c, 3);
    }
  }
}

// Vertical pass: src (w x sh) into the target rows [first, last) of dst
// (w x dh), one target row at a time.
void Vertical(const Image& src, const Image& dst, int32_t first, int32_t last) {
  const int32_t s = src.height, d = dst.height;
  const int32_t rowBytes = dst.width * 3;
  const ptrdiff_t step = src.stride;
  if (s == d) {
    for (int32_t y = first; y < last; ++y)
      std::memcpy(dst.data + static_cast<ptrdiff_t>(y) * dst.stride, src.data + static_cast<ptrdiff_t>(y) * step,
                  static_cast<size_t>(rowBytes));
  } else if (s == 2 * d) {
    for (int32_t y = first; y < last; ++y) {
      const uint8_t* a = src.data + static_cast<ptrdiff_t>(2 * y) * step;
      uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
      for (int32_t b = 0; b < rowBytes; ++b) out[b] = static_cast<uint8_t>((a[b] + a[b + step]) / 2);
    }
  } else if (s > d) {
    const AreaPlan plan = PlanArea(s, d);
    if (SumFits32(plan))
      AreaColumns<uint32_t>(plan, src.data, step, first, last, rowBytes, dst.data, dst.stride);
    else
      AreaColumns<uint64_t>(plan, src.data, step, first, last, rowBytes, dst.data, dst.stride);
  } else if (s == 1) {
    for (int32_t y = first; y < last; ++y)
      std::memcpy(dst.data + static_cast<ptrdiff_t>(y) * dst.stride, src.data, static_cast<size_t>(rowBytes));
  } else {
    const std::vector<CubicTap> plan = PlanCubic(s, d);
    for (int32_t y = first; y < last; ++y) {
      uint8_t* out = dst.data + static_cast<ptrdiff_t>(y) * dst.stride;
      for (int32_t b = 0; b < rowBytes; ++b) out[b] = CubicValue(plan[y], src.data + b, step);
    }
  }
}

// The rows [first, last) of an image, as an image of their own.
Image Rows(const Image& image, int32_t first, int32_t last) {
  return Image{image.data + static_cast<ptrdiff_t>(first) * image.stride, image.width, last - first, image.stride};
}

int64_t Bytes(const Image& image) { return int64_t{image.stride} * image.height; }

// Each pass runs in bands of target rows on large pictures; every target
// row is computed from the same source rows as on one thread.
ZuResult Resample(const Image& src, const Image& dst) {
  for (int32_t n = 2; n <= 3; ++n)
    if (src.width == n * dst.width && src.height == n * dst.height) {
      ZuForEachBand(dst.height, Bytes(src), 1, [&](int32_t first, int32_t last) {
        Box(Rows(src, first * n, last * n), Rows(dst, first, last), n);
      });
      return ZU_OK;
    }
  ZuPixmap24 temp;
  if (temp.Create(dst.width, src.height) != ZU_OK) return ZU_E_OUT_OF_MEMORY;
  const Image mid = View(&temp);
  ZuForEachBand(mid.height, Bytes(src) + Bytes(mid), 1,
                [&](int32_t first, int32_t last) { Horizontal(Rows(src, first, last), Rows(mid, first, last)); });
  ZuForEachBand(dst.height, Bytes(mid) + Bytes(dst), 1,
                [&](int32_t first, int32_t last) { Vertical(mid, dst, first, last); });
  return ZU_OK;
}

}  // namespace

ZuResult ZuResampleInto(const ZuPixmapBase* source, ZuPixmapBase* target) {
  if (!HasPixels(source) || !HasPixels(target)) return ZU_E_FAIL;
  if (source->width == target->width && source->height == target->height) {
    CopyImage(View(source), View(target));
    return ZU_OK;
  }
  return Resample(View(source), View(target));
}

ZuResult ZuResizePixmap(ZuPixmapBase* pixmap, int32_t width, int32_t height) {
  if (!HasPixels(pixmap) || width < 1 || height < 1) return ZU_E_FAIL;
  if (pixmap->width == width && pixmap->height == height) return ZU_OK;
  // The result is built aside and copied back only once it is complete, so a
  // failed allocation never leaves half a picture.
  ZuPixmap24 result;
  if (result.Create(width, height) != ZU_OK) return ZU_E_OUT_OF_MEMORY;
  const ZuResult r = Resample(View(pixmap), View(&result));
  if (r != ZU_OK) return r;
  pixmap->Release();
  if (pixmap->Create(width, height) != ZU_OK) return ZU_E_OUT_OF_MEMORY;
  std::memcpy(pixmap->bits, result.bits, result.byteSize);
  return ZU_OK;
}
