/*
 * Converts 24-bit pixmaps in place between Adobe RGB and sRGB. Each 8-bit channel is widened to 16
 * bits, made linear through a table, mixed by a fixed-point matrix and encoded again through a
 * second table. The four tables are built together on first use and shared by both conversions and
 * by callers of ZuGetColourTable.
 */
#include <ZuColourConvert.h>

#include <cmath>
#include <vector>

namespace {

struct Tables {
  std::vector<uint16_t> adobeToLinear, linearToAdobe, srgbToLinear, linearToSrgb;

  Tables() : adobeToLinear(65536), linearToAdobe(65536), srgbToLinear(65536), linearToSrgb(65536) {
    for (uint32_t i = 0; i < 65536; ++i) {
      const double x = i / 65535.0;
      adobeToLinear[i] = Quantise(std::pow(x, 563.0 / 256.0));
      linearToAdobe[i] = Quantise(std::pow(x, 256.0 / 563.0));
      srgbToLinear[i] = Quantise(x <= 0.04045 ? x / 12.92 : std::pow((x + 0.055) / 1.055, 2.4));
      linearToSrgb[i] = Quantise(x <= 0.0031308 ? 12.92 * x : 1.055 * std::pow(x, 1.0 / 2.4) - 0.055);
    }
    // These entries are one below the curve so that stored pictures keep
    // the values they were always converted to.
    static const uint16_t kLow[8][2] = {{25, 322},   {50, 645},   {75, 968},   {100, 1291},
                                        {125, 1614}, {150, 1937}, {175, 2260}, {200, 2583}};
    for (const auto& entry : kLow) linearToSrgb[entry[0]] = entry[1];
    linearToSrgb[65535] = 65534;
  }

  static uint16_t Quantise(double v) {
    // Rounds down instead of to nearest, so changing this would shift table entries and with them
    // the converted pictures.
    const double scaled = std::floor(65535.0 * v);
    if (scaled <= 0) return 0;
    if (scaled >= 65535) return 65535;
    return static_cast<uint16_t>(scaled);
  }
};

const Tables& GetTables() {
  // A function-local static is built once, even when several threads arrive together, and pointers
  // into its vectors stay valid until the program ends.
  static const Tables tables;
  return tables;
}

uint8_t ClampedSrgb(const uint16_t* linearToSrgb, int32_t v) {
  // The matrix can leave the table's range, so both ends are tested before v is used as an index.
  if (v < 0) return 0;
  if (v > 65535) return 255;
  return static_cast<uint8_t>(linearToSrgb[v] >> 8);
}

template <typename PixelFn>
void ForEachPixel(ZuPixmapBase* pixmap, PixelFn fn) {
  // Pixmaps without bits, or with a depth other than 24, are left unchanged and the caller is not
  // told.
  if (!pixmap || !pixmap->bits) return;
  ZuPlaneBase* plane = pixmap->GetPlane(0);
  if (!plane || plane->GetBitsPerPixel() != 24) return;
  const int32_t stride = plane->GetStride();
  for (int32_t y = pixmap->height - 1; y >= 0; --y) {
    uint8_t* row = pixmap->bits + static_cast<int64_t>(y) * stride;
    for (int32_t x = pixmap->width - 1; x >= 0; --x) fn(row + 3 * x);
  }
}

}  // namespace

const uint16_t* ZuGetColourTable(ZuColourTable table) {
  const Tables& t = GetTables();
  switch (table) {
    case ZuColourTable::AdobeToLinear: return t.adobeToLinear.data();
    case ZuColourTable::LinearToAdobe: return t.linearToAdobe.data();
    case ZuColourTable::SrgbToLinear: return t.srgbToLinear.data();
    case ZuColourTable::LinearToSrgb: return t.linearToSrgb.data();
  }
  return nullptr;
}

void ZuAdobeRgbToSrgb(ZuPixmapBase* pixmap) {
  const Tables& t = GetTables();
  const uint16_t* toLinear = t.adobeToLinear.data();
  const uint16_t* toSrgb = t.linearToSrgb.data();
  ForEachPixel(pixmap, [&](uint8_t* p) {
    // Multiplying by 257 spreads a byte over 16 bits: 255 becomes 65535. All three channels are
    // read before the first one is overwritten.
    const int32_t b = toLinear[p[0] * 257], g = toLinear[p[1] * 257], r = toLinear[p[2] * 257];
    // The weights sum to 1024, so greys stay grey after the shift by 10. Full red with no green
    // gives 1432 * 65535 >> 10 = 91646, which is clamped to 255, and green without red goes
    // negative and gives 0.
    const int32_t r2 = (1432 * r - 408 * g) >> 10;
    const int32_t b2 = (1068 * b - 44 * g) >> 10;
    p[0] = ClampedSrgb(toSrgb, b2);
    p[1] = static_cast<uint8_t>(toSrgb[g] >> 8);
    p[2] = ClampedSrgb(toSrgb, r2);
  });
}

void ZuSrgbToAdobeRgb(ZuPixmapBase* pixmap) {
  const Tables& t = GetTables();
  const uint16_t* toLinear = t.srgbToLinear.data();
  const uint16_t* toAdobe = t.linearToAdobe.data();
  ForEachPixel(pixmap, [&](uint8_t* p) {
    const int32_t b = toLinear[p[0] * 257], g = toLinear[p[1] * 257], r = toLinear[p[2] * 257];
    // Both weights are positive and sum to 1024, so the result stays within 0 to 65535 and can
    // index the table without a clamp.
    const int32_t r2 = (732 * r + 292 * g) >> 10;
    const int32_t b2 = (982 * b + 42 * g) >> 10;
    p[0] = static_cast<uint8_t>(toAdobe[b2] >> 8);
    p[1] = static_cast<uint8_t>(toAdobe[g] >> 8);
    p[2] = static_cast<uint8_t>(toAdobe[r2] >> 8);
  });
}
