// Damaged and hostile JPEG files give errors quickly, never a crash, a hang
// or a runaway allocation (run under AddressSanitizer).
#include <ZuIccProfile.h>
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>

#include "CameraPhotoBuilder.h"
#include "IccBuilder.h"
#include "JpegTestSupport.h"

#include <random>

namespace {

// Writes a MakePattern picture through the codec itself, with an XMP packet in its tags, and
// returns the file's bytes as the undamaged starting point for the tests below. A failed Write is
// only an EXPECT here, so the caller still gets whatever bytes the sink took.
std::vector<uint8_t> Photo(bool bCompanion = false, int32_t w = 120, int32_t h = 90) {
  auto p = MakePattern(w, h);
  ZuImageIoJpeg codec(80, u"Ravelin test");
  ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
  tags->Create();
  // The identifier is copied by its length, not as a C string, so a zero byte in it would be kept.
  const std::string xmp = std::string(kZuJpegXmpId, kZuJpegXmpIdLength) + "<x:xmpmeta/>";
  EXPECT_EQ(tags->xmp.Write(xmp.data(), xmp.size(), nullptr), ZU_OK);
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(p.get(), tags, sink, nullptr, ZuRect(), false, false, bCompanion), ZU_OK);
  return sink.bytes;
}

// Every reading operation on the bytes; the answers are not judged here.
void ReadEverything(const std::vector<uint8_t>& bytes) {
  ZuMemoryByteSource in(static_cast<const void*>(bytes.data()), bytes.size());
  ZuImageIoJpeg codec;
  // The caller owns what Decode returns, and deleting null does nothing, so a refused file needs
  // no check here.
  for (uint32_t scale : {1u, 8u}) delete codec.Decode(in, 0, scale, nullptr, true, true, nullptr);
  delete codec.DecodeThumbnail(in, 0, nullptr);
  ZuSize size;
  static_cast<void>(codec.GetImageSize(in, 0, &size));
  codec.GetTiffTagManager(in, 0);
  delete codec.GetIccProfile(in, 0);
}

// A plain scan for FF followed by the marker; it doesn't follow segment lengths, so it can also
// hit a pair inside a segment's data. "Not found" is d.size(), which callers compare against. The
// test on i + 1 keeps an empty vector from being read.
size_t FindMarker(const std::vector<uint8_t>& d, uint8_t marker, size_t from = 0) {
  for (size_t i = from; i + 1 < d.size(); ++i)
    if (d[i] == 0xFF && d[i + 1] == marker) return i;
  return d.size();
}

TEST(ZuJpegHostile, TruncatedFilesDecodeAsFarAsTheyGo) {
  const std::vector<uint8_t> photo = Photo();
  ZuImageIoJpeg codec;
  // Keeps the first three quarters of the file. Decode must still return a picture of the full
  // declared width, not null.
  std::vector<uint8_t> half(photo.begin(), photo.begin() + static_cast<ptrdiff_t>(photo.size() * 3 / 4));
  ZuMemoryByteSource in(static_cast<const void*>(half.data()), half.size());
  std::unique_ptr<ZuPixmapBase> p(codec.Decode(in, 0, 1, nullptr, false, false, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->width, 120);
  // 1 cuts the start marker in two, 2 leaves nothing but that marker, and 5 ends between the two
  // length bytes of the first segment. The photo must have at least 400 bytes for the last cut.
  for (size_t cut : {size_t(1), size_t(2), size_t(5), size_t(30), size_t(400)}) {
    std::vector<uint8_t> shortFile(photo.begin(), photo.begin() + static_cast<ptrdiff_t>(cut));
    ReadEverything(shortFile);
  }
}

TEST(ZuJpegHostile, HugeDeclaredSidesAreRefusedBeforeDecoding) {
  for (bool progressive : {false, true}) {
    std::vector<uint8_t> photo = Photo();
    // The frame header behind the metadata (the EXIF thumbnail has its own).
    ZuMemoryByteSource whole(static_cast<const void*>(photo.data()), photo.size());
    std::vector<ZuJpegSegment> segments;
    ASSERT_EQ(ZuJpegWalkSegments(whole, 0, false, &segments), ZU_OK);
    // Starting behind the last metadata segment makes the first FF C0 found the main picture's;
    // back() needs a list that isn't empty.
    const size_t sof = FindMarker(photo, 0xC0, segments.back().dataPos + segments.back().dataLength);
    ASSERT_LT(sof, photo.size());
    // Turns the baseline frame marker into the progressive one. The scans stay as they were, which
    // doesn't matter as the refusal has to come before they are decoded.
    if (progressive) photo[sof + 1] = 0xC2;
    // From the marker: 2 bytes marker, 2 length, 1 precision, then height at +5 and width at +7,
    // both high byte first. FF DC is 255 * 256 + 220 = 65500, and 65500 x 65500 pixels of 3 bytes
    // would take about 12.9 GB.
    for (size_t at : {sof + 5, sof + 7}) {  // height, width
      photo[at] = 0xFF;
      photo[at + 1] = 0xDC;  // 65500
    }
    ZuMemoryByteSource in(static_cast<const void*>(photo.data()), photo.size());
    ZuImageIoJpeg codec;
    EXPECT_EQ(codec.Decode(in, 0, 1, nullptr, false, false, nullptr), nullptr);
    EXPECT_EQ(codec.GetLastError(), ZU_E_OUT_OF_MEMORY);
    ZuSize size;
    // The header is still well formed, so asking for the size alone succeeds; only the pixels are
    // refused.
    EXPECT_EQ(codec.GetStoredImageSize(in, 0, &size), ZU_OK);
    EXPECT_EQ(size.width, 65500);
  }
}

TEST(ZuJpegHostile, EndlessProgressiveScansStop) {
  REQUIRE_TOOL("cjpeg");
  TempFolder dir;
  WriteBytes(dir.Native("in.ppm"), ToPpm(MakePattern(64, 48).get()));
  // The blank inside "p.jpg " separates the output path from the input path.
  std::system(("cjpeg -progressive -outfile " + dir.Native("p.jpg ") + dir.Native("in.ppm")).c_str());
  const std::vector<uint8_t> p = ReadBytes(dir.Native("p.jpg"));
  size_t last = 0;
  // Ends with the start of the last scan in last. Coded data has a zero byte after each FF that is
  // data, so FF DA doesn't turn up inside a scan.
  for (size_t at = FindMarker(p, 0xDA); at < p.size(); at = FindMarker(p, 0xDA, at + 2)) last = at;
  const size_t end = FindMarker(p, 0xD9, last);
  // If nothing was read, end and p.size() are both 0 and the assertion stops the test here.
  ASSERT_LT(end, p.size());
  // The file up to its end marker already holds the last scan once, so the loop makes it 5001
  // times. Each copy relies on the tables defined earlier in the file.
  std::vector<uint8_t> many(p.begin(), p.begin() + static_cast<ptrdiff_t>(end));
  for (int i = 0; i < 5000; ++i)
    many.insert(many.end(), p.begin() + static_cast<ptrdiff_t>(last), p.begin() + static_cast<ptrdiff_t>(end));
  many.insert(many.end(), {0xFF, 0xD9});
  ZuMemoryByteSource in(static_cast<const void*>(many.data()), many.size());
  ZuImageIoJpeg codec;
  EXPECT_EQ(codec.Decode(in, 0, 1, nullptr, false, false, nullptr), nullptr);
  EXPECT_EQ(codec.GetLastError(), ZU_E_IMAGE_FORMAT);
}

TEST(ZuJpegHostile, BadSegmentLengthsAreErrors) {
  const std::vector<uint8_t> photo = Photo();
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  };
  std::vector<Case> cases;
  // A segment's length counts its own two bytes, so 2 is the smallest valid value; with 0 or 1,
  // length - 2 would fall below zero.
  for (uint16_t length : {0, 1}) {
    std::vector<uint8_t> b = {0xFF, 0xD8, 0xFF, 0xE1, 0, static_cast<uint8_t>(length), 'E', 'x', 'i', 'f', 0, 0};
    // A whole good photo, less its start marker, follows the bad segment, and still mustn't rescue
    // the file.
    b.insert(b.end(), photo.begin() + 2, photo.end());
    cases.push_back({length ? "length 1" : "length 0", b});
  }
  // Declares 0xFFF0 = 65520 bytes, so 65518 of data, where three follow.
  std::vector<uint8_t> past = {0xFF, 0xD8, 0xFF, 0xE2, 0xFF, 0xF0, 'I', 'C', 'C'};
  cases.push_back({"past the end", past});
  // Stray bytes are stepped over (as libjpeg does), but what follows them
  // must still hold together.
  std::vector<uint8_t> strayThenShort = {0xFF, 0xD8, 0x12, 0x34, 0xFF, 0xE1, 0, 8};
  cases.push_back({"stray bytes, then a segment past the end", strayThenShort});
  // FF 00 is a stuffed data byte, not a marker, so the search runs to the end of the file.
  std::vector<uint8_t> noMarker = {0xFF, 0xD8, 0x12, 0x34, 0x00, 0xFF, 0x00, 0x56};
  cases.push_back({"stray bytes and no marker", noMarker});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ZuMemoryByteSource in(static_cast<const void*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(ZuJpegWalkSegments(in, 0, false, nullptr), ZU_E_IMAGE_FORMAT);
    ZuImageIoJpeg codec;
    uint64_t header = 0;
    EXPECT_NE(codec.FindTiffHeader(in, 0, &header), ZU_OK);
    EXPECT_EQ(codec.Decode(in, 0, 1, nullptr, false, false, nullptr), nullptr);
    EXPECT_NE(codec.GetLastError(), ZU_OK);
    ReadEverything(c.bytes);
  }
}

TEST(ZuJpegHostile, MutatedFilesAreSurvived) {
  const std::vector<uint8_t> photo = Photo(false, 48, 32);
  // With a fixed seed mt19937 gives the same sequence on each run, so a failing round can be
  // repeated.
  std::mt19937 random(20240607);
  for (int round = 0; round < 300; ++round) {
    std::vector<uint8_t> bytes = photo;
    const int edits = 1 + static_cast<int>(random() % 8);
    for (int e = 0; e < edits; ++e) {
      const size_t at = random() % bytes.size();
      switch (random() % 3) {
        case 0: bytes[at] = static_cast<uint8_t>(random()); break;
        case 1: bytes[at] = 0xFF; break;
        // Never shorter than two bytes, so the modulo by bytes.size() in the next edit can't
        // divide by zero.
        case 2: bytes.resize(std::max<size_t>(at, 2)); break;
      }
    }
    ReadEverything(bytes);
  }
}

TEST(ZuJpegHostile, MutatedMakerNotesAreSurvivedAndCopied) {
  // Other makers' maker notes are followed to carry them into copies; damage
  // in them must neither crash the reader nor the copy.
  std::mt19937 random(20241219);
  for (const MakerStyle& style : CameraStyles()) {
    const std::vector<uint8_t> photo = BuildCameraPhoto(style, 32, 24);
    const size_t exifEnd = FindMarker(photo, 0xE2);
    for (int round = 0; round < 120; ++round) {
      std::vector<uint8_t> bytes = photo;
      for (int e = 1 + static_cast<int>(random() % 6); e > 0; --e) {
        // Offsets run from 30 to exifEnd - 1, leaving the file's opening bytes intact so that
        // reading gets as far as the metadata. exifEnd must be above 30.
        const size_t at = 30 + random() % (exifEnd - 30);
        // Half of the edits are random bytes, a third are 0 and a sixth are FF, which favours zero
        // and huge counts and offsets.
        bytes[at] = static_cast<uint8_t>(random() % 2 ? random() : (random() % 3 == 0 ? 0xFF : 0));
      }
      ReadEverything(bytes);
      ZuMemoryByteSource in(static_cast<const void*>(bytes.data()), bytes.size());
      ZuImageIoJpeg codec(80, u"Ravelin test");
      // Damage may leave no tags at all; Write accepts an empty pointer too. Its result is
      // ignored, since the copy may fail but not crash.
      ZuTiffTagManagerPtr tags = codec.GetTiffTagManager(in, 0);
      auto pixels = MakePattern(24, 32);
      ZuVectorByteSink sink;
      (void)codec.Write(pixels.get(), tags, sink, nullptr, ZuRect(), false, true, false);
    }
  }
}

}  // namespace
