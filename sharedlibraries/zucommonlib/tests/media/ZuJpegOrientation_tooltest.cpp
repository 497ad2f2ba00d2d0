// Photos with each EXIF orientation are decoded upright and written back
// with orientation 1 and their other metadata unchanged.
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagIFD.h>

#include "IccBuilder.h"
#include "JpegTestSupport.h"

namespace {

// The stored form of an upright picture for an orientation: the inverse of
// what a viewer does to show it.
std::unique_ptr<ZuPixmapBase> StoredFor(const ZuPixmapBase* upright, uint16_t orientation) {
  // Orientations 5 to 8 exchange rows and columns: a 96 x 64 picture is stored as 64 x 96.
  const bool swap = orientation >= 5;
  const int32_t w = swap ? upright->height : upright->width, h = swap ? upright->width : upright->height;
  std::unique_ptr<ZuPixmapBase> s(new ZuPixmap24());
  s->Create(w, h);
  const int32_t W = upright->width, H = upright->height;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      int32_t ux = x, uy = y;  // where stored (x, y) is shown
      // Orientation 1 has no case and keeps x and y. For 6 with W = 96 and H = 64, stored (0, 0)
      // is shown at (95, 0), the top right corner, and stored (63, 95) at (0, 63), the bottom
      // left. 5 and 7 mirror about the two diagonals, and 8 turns the opposite way to 6.
      switch (orientation) {
        case 2: ux = W - 1 - x; break;
        case 3:
          ux = W - 1 - x;
          uy = H - 1 - y;
          break;
        case 4: uy = H - 1 - y; break;
        case 5:
          ux = y;
          uy = x;
          break;
        case 6:
          ux = W - 1 - y;
          uy = x;
          break;
        case 7:
          ux = W - 1 - y;
          uy = H - 1 - x;
          break;
        case 8:
          ux = y;
          uy = H - 1 - x;
          break;
      }
      // Rows are found by the stride, which may be more than 3 * w; the 64-bit product keeps the
      // row offset from overflowing.
      std::memcpy(s->bits + int64_t(y) * s->GetPlane(0)->GetStride() + 3 * x, PixelAt(upright, ux, uy), 3);
    }
  return s;
}

TEST(ZuJpegOrientation, EveryOrientationComesOutUprightWithItsMetadata) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  // The sides differ, so a picture left with its sides exchanged fails the size checks.
  auto upright = MakePattern(96, 64);
  const std::string profile = MakeIcc({{"desc", DescType("Test display profile")}});
  const std::string xmp =
      std::string(kZuJpegXmpId, kZuJpegXmpIdLength) +
      "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
      "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
      "<rdf:Description xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:subject><rdf:Bag><rdf:li>harbour</rdf:li>"
      "</rdf:Bag></dc:subject></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
  // Run on both the source and the result. -n prints the orientation as a number, and -s prints
  // tag names instead of descriptions, which the field search below depends on.
  const std::string kRead =
      "exiftool -n -s -Orientation -Artist -DateTimeOriginal -Subject "
      "-ICC_Profile:ProfileDescription -ImageWidth -ImageHeight ";
  for (uint16_t orientation = 1; orientation <= 8; ++orientation) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    // The source photo, stored sideways and tagged with its orientation.
    auto stored = StoredFor(upright.get(), orientation);
    ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
    tags->Create();
    // A new manager needs an IFD added to its root before GetIFD(0) can be filled.
    tags->root->AddIFD(new ZuTiffTagIFD());
    ZuTiffSetAscii(*tags->GetIFD(0), 0x13B, "A. Photographer", -1);
    // 0x8773 is the TIFF tag for an ICC profile; exiftool must later find its description in the
    // JPEG.
    ZuTiffSetUndefined(*tags->GetIFD(0), 0x8773, profile.data(), static_cast<uint32_t>(profile.size()));
    EXPECT_EQ(tags->xmp.Write(xmp.data(), xmp.size(), nullptr), ZU_OK);
    ZuImageIoJpeg codec(95, u"Ravelin test");
    ZuVectorByteSink sink;
    ASSERT_EQ(codec.Write(stored.get(), tags, sink, nullptr, ZuRect(), false, false, false), ZU_OK);
    WriteBytes(dir.Native("src.jpg"), sink.bytes);
    // Sets only the tag and leaves the pixels alone, so it has to name the orientation that
    // StoredFor arranged them for. The # makes exiftool take the value as a number.
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -Orientation#=" + std::to_string(orientation) +
                           " -DateTimeOriginal='2019:05:06 07:08:09' " + dir.Native("src.jpg"))
                              .c_str()),
              0);
    const std::string before = RunTool(kRead + dir.Native("src.jpg"));

    // Decode upright, then write with the source's tags.
    const ZuString path(ZuStringA((dir.Native("src.jpg")).c_str()));
    // 99 is no possible count of quarter turns, so the check below also fails if Decode leaves the
    // variable untouched.
    uint32_t turns = 99;
    std::unique_ptr<ZuPixmapBase> decoded(codec.Decode(path, 1, nullptr, true, true, &turns));
    ASSERT_NE(decoded, nullptr) << std::hex << codec.GetLastError();
    EXPECT_EQ(turns, ZuOrientationToQuarterTurns(orientation));
    ASSERT_EQ(decoded->width, upright->width);
    ASSERT_EQ(decoded->height, upright->height);
    // One point near each corner, 10 pixels in (85 = 95 - 10, 53 = 63 - 10), to tell turns and
    // mirrorings apart. The tolerance of 12 allows for JPEG loss; the first two of the three
    // colour bytes are compared.
    for (auto [x, y] : {std::pair{10, 10}, {85, 10}, {10, 53}, {85, 53}})
      for (int c = 0; c < 2; ++c) EXPECT_NEAR(PixelAt(decoded.get(), x, y)[c], PixelAt(upright.get(), x, y)[c], 12);
    ZuTiffTagManagerPtr sourceTags = codec.GetTiffTagManagerByPathname(path);
    ASSERT_NE(sourceTags.Get(), nullptr);
    const ZuString out(ZuStringA((dir.Native("out.jpg")).c_str()));
    // The pixels are already upright, so the source's orientation mustn't reach the new file, or a
    // viewer would turn the picture a second time.
    ASSERT_EQ(codec.Save(decoded.get(), sourceTags, out, nullptr, ZuRect(), false, true, false), ZU_OK);

    const std::string after = RunTool(kRead + dir.Native("out.jpg"));
    EXPECT_NE(after.find("Orientation                     : 1"), std::string::npos) << after;
    for (const char* field : {"Artist", "DateTimeOriginal", "Subject", "ProfileDescription"}) {
      // Cuts out the text from the field's name to the end of its line. Without a line break, find
      // gives npos and substr stops at the end of the text.
      const auto line = [&](const std::string& text) {
        const size_t at = text.find(field);
        return at == std::string::npos ? std::string("missing") : text.substr(at, text.find('\n', at) - at);
      };
      EXPECT_EQ(line(after), line(before)) << field;
      // A field absent from both files would compare equal above, so its presence is checked
      // separately.
      EXPECT_NE(line(after), "missing") << field;
    }
    EXPECT_EQ(Trim(RunTool("exiftool -s3 -ImageSize " + dir.Native("out.jpg"))), "96x64");
    // The second exiftool run, which lists the warnings, happens only if this check fails.
    EXPECT_EQ(Trim(RunTool("exiftool -validate -s3 " + dir.Native("out.jpg"))), "OK")
        << RunTool("exiftool -validate -warning -a " + dir.Native("out.jpg"));
  }
}

}  // namespace
