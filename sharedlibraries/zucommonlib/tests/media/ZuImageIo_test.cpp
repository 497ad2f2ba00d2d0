// The reader base's shared helpers: turning decoded pixels upright.
#include <ZuImageIoJpeg.h>
#include <ZuPixmap.h>

#include <gtest/gtest.h>

#include "JpegTestSupport.h"
#include "TiffBuilder.h"

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <sys/resource.h>

namespace {

// Pixel (x, y) of a w x h picture holds x and y.
std::unique_ptr<ZuPixmapBase> Numbered(int32_t w, int32_t h) {
  std::unique_ptr<ZuPixmapBase> p(new ZuPixmap24());
  EXPECT_EQ(p->Create(w, h), ZU_OK);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p->bits + int64_t(y) * p->GetPlane(0)->GetStride() + 3 * x;
      px[0] = static_cast<uint8_t>(x);
      px[1] = static_cast<uint8_t>(y);
      px[2] = 0;
    }
  return p;
}

TEST(ZuApplyOrientation, ShowsEveryOrientationUpright) {
  // Where stored pixel (x, y) of a 3 x 2 picture is shown, per orientation.
  struct Case {
    uint16_t orientation;
    int32_t w, h;
    int32_t topLeftX, topLeftY;  // the stored pixel shown at the top left
    int32_t topRightX, topRightY;
  } cases[] = {
      {0, 3, 2, 0, 0, 2, 0}, {1, 3, 2, 0, 0, 2, 0}, {2, 3, 2, 2, 0, 0, 0}, {3, 3, 2, 2, 1, 0, 1}, {4, 3, 2, 0, 1, 2, 1},
      {5, 2, 3, 0, 0, 0, 1}, {6, 2, 3, 0, 1, 0, 0}, {7, 2, 3, 2, 1, 2, 0}, {8, 2, 3, 2, 0, 2, 1}, {9, 3, 2, 0, 0, 2, 0},
  };
  ZuImageIoJpeg owner;
  for (const Case& c : cases) {
    SCOPED_TRACE("orientation " + std::to_string(c.orientation));
    ZuPixmapBase* p = ZuApplyOrientation(c.orientation, Numbered(3, 2).release(), &owner);
    ASSERT_NE(p, nullptr);
    std::unique_ptr<ZuPixmapBase> upright(p);
    ASSERT_EQ(upright->width, c.w);
    ASSERT_EQ(upright->height, c.h);
    const uint8_t* row0 = upright->bits;
    EXPECT_EQ(row0[0], c.topLeftX);
    EXPECT_EQ(row0[1], c.topLeftY);
    EXPECT_EQ(row0[3 * (c.w - 1)], c.topRightX);
    EXPECT_EQ(row0[3 * (c.w - 1) + 1], c.topRightY);
  }
  EXPECT_EQ(ZuOrientationToQuarterTurns(3), 2u);
  EXPECT_EQ(ZuOrientationToQuarterTurns(6), 3u);
  EXPECT_EQ(ZuOrientationToQuarterTurns(8), 1u);
  for (uint16_t o : {0, 1, 2, 4, 5, 7, 9}) EXPECT_EQ(ZuOrientationToQuarterTurns(o), 0u) << o;
}

// Limits this process's allocations so that 60 MB still succeed and 80 MB
// fail: through the sanitizer's allocator when there is one, else through
// the address-space limit.
void LimitAllocations() {
#if defined(__SANITIZE_ADDRESS__)
  // Set before the child starts (see below); nothing to do here.
#else
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  const rlim_t limit = pages * 4096 + 70ull * 1024 * 1024;
  const rlimit r{limit, limit};
  setrlimit(RLIMIT_AS, &r);
#endif
}

// A sideways picture whose upright form cannot be allocated: a 20-megapixel
// row (60 MB) turns into a column whose padded rows need 80 MB.
void TurnWithoutMemory() {
  LimitAllocations();
  std::unique_ptr<ZuPixmapBase> wide(new ZuPixmap24());
  if (wide->Create(20 * 1000 * 1000, 1) != ZU_OK) std::exit(2);  // the limit is too tight for the test itself
  ZuImageIoJpeg owner;
  ZuPixmapBase* turned = ZuApplyOrientation(6, wide.release(), &owner);
  // Sideways pixels are never handed out as upright ones.
  std::exit(turned == nullptr && owner.GetLastError() == ZU_E_OUT_OF_MEMORY ? 0 : 1);
}

TEST(ZuApplyOrientation, FailsCleanlyWithoutInputOrMemory) {
  ZuImageIoJpeg owner;
  EXPECT_EQ(ZuApplyOrientation(6, nullptr, &owner), nullptr);
  EXPECT_EQ(owner.GetLastError(), ZU_E_OUT_OF_MEMORY);

  // In a child of its own, with its allocations limited (under either
  // sanitizer's allocator).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  std::vector<std::pair<const char*, std::optional<std::string>>> saved;
  for (const char* name : {"ASAN_OPTIONS", "TSAN_OPTIONS"}) {
    const char* old = std::getenv(name);
    saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
    const std::string kept = old ? std::string(old) + ":" : std::string();
    setenv(name, (kept + "allocator_may_return_null=1:max_allocation_size_mb=70:detect_leaks=0").c_str(), 1);
  }
  EXPECT_EXIT(TurnWithoutMemory(), testing::ExitedWithCode(0), "");
  for (const auto& [name, value] : saved) {
    if (value)
      setenv(name, value->c_str(), 1);
    else
      unsetenv(name);
  }
}

// A reader of bare TIFF data: its header is at the start of the file.
class TiffAtStart : public ZuImageIo {
 public:
  using ZuImageIo::FindTiffHeader;
  ZuPixmapBase* DecodeThumbnail(ZuByteSource&, uint64_t, uint32_t*) override { return nullptr; }
  ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) override {
    uint8_t b[2];
    if (stream.ReadAt(offset, b, 2) != ZU_OK || !((b[0] == 'I' && b[1] == 'I') || (b[0] == 'M' && b[1] == 'M')))
      return ZU_E_IMAGE_FORMAT;
    *outHeaderPos = offset;
    return ZU_OK;
  }
};

// A TIFF whose Exif IFD has a maker note with tag 0x2002 = 5, behind the
// default signature or (signature empty) none.
std::vector<uint8_t> TiffWithMakerNote(const std::string& signature) {
  TiffBuilder b(false);
  b.Header();
  b.Align();
  const uint32_t note = b.Size();
  b.Raw(signature);
  b.Ifd({b.Long(0x2002, 5)});
  const uint32_t count = b.Size() - note;
  const uint32_t exif = b.Ifd({b.At(0x927C, 7, count, note)});
  b.SetFirstIfd(b.Ifd({b.Long(0x8769, exif)}));
  return b.bytes;
}

TEST(ZuImageIo, MakerNoteEditFollowsTheFileKind) {
  TempFolder dir;
  const std::string kDefault("KELM DSC \0\0\0", 12);
  struct Case {
    const char* name;
    std::string signature;
    ZuResult result;
  } cases[] = {
      {"a.tif", "", ZU_OK},                 // TIFF: no signature needed
      {"b.JPG", "", ZU_OK},                 // the JPEG kinds too
      {"c.dat", "", ZU_E_IMAGE_NOT_FOUND},  // other kinds need the signature
      {"d.dat", kDefault, ZU_OK},
      {"e.qlt", kDefault, ZU_E_IMAGE_NOT_FOUND},  // the first raw kind never
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> original = TiffWithMakerNote(c.signature);
    WriteBytes(dir.Native(c.name), original);
    TiffAtStart io;
    EXPECT_EQ(io.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native(c.name)).c_str())), 0x01020304), c.result);
    const std::vector<uint8_t> after = ReadBytes(dir.Native(c.name));
    ASSERT_EQ(after.size(), original.size());
    const std::string text(after.begin(), after.end());
    EXPECT_EQ(text.find(std::string("\4\3\2\1", 4)) != std::string::npos, c.result == ZU_OK);
    if (c.result != ZU_OK) {
      EXPECT_EQ(after, original);
    }
  }
}

}  // namespace
