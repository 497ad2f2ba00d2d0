// The lossless metadata rewrite: picture data untouched, segments and
// multi-picture images carried, the maker-note value set.
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>

#include "ExifFixture.h"
#include "IccBuilder.h"
#include "JpegTestSupport.h"

namespace {

std::vector<uint8_t> Payload(const std::string& id, const std::string& body) {
  std::vector<uint8_t> d(id.begin(), id.end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

std::vector<uint8_t> ExifPayload() {
  ExifFixture f = BuildExif(false);
  static const uint8_t kId[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> d(sizeof kId + f.b.bytes.size());
  std::copy(kId, kId + sizeof kId, d.begin());
  std::copy(f.b.bytes.begin(), f.b.bytes.end(), d.begin() + sizeof kId);
  return d;
}

uint32_t MakerNote2002(ZuImageIoJpeg& codec, const std::string& path) {
  ZuTiffTagManagerPtr tags = codec.GetTiffTagManagerByPathname(ZuString(ZuStringA(path.c_str())));
  if (!tags.Get() || !tags->GetMakerNoteIFD()) return 0;
  return tags->GetMakerNoteIFD()->GetLong(0x2002, false, 0);
}

TEST(ZuJpegRewrite, KeepsScansAndSegmentsByteForByte) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("jpegtran");
  TempFolder dir;
  WriteBytes(dir / "in.ppm", ToPpm(MakePattern(200, 150).get()));
  std::system(("cjpeg -optimize -quality 80 -outfile " + dir / "base.jpg " + dir / "in.ppm").c_str());
  std::vector<uint8_t> jpeg = ReadBytes(dir / "base.jpg");  // starts with a JFIF APP0
  const std::string icc = MakeIcc({{"desc", DescType("Carried profile")}});
  const std::vector<uint8_t> xmp = Payload(std::string(kZuJpegXmpId, kZuJpegXmpIdLength), "<x:xmpmeta/>");
  const std::vector<uint8_t> iccSeg = Payload(std::string("ICC_PROFILE\0\1\1", 14), icc);
  jpeg = InsertSegment(jpeg, 0xE2, iccSeg);
  jpeg = InsertSegment(jpeg, 0xE1, xmp);
  jpeg = InsertSegment(jpeg, 0xE1, ExifPayload());
  WriteBytes(dir / "a.jpg", jpeg);

  ZuImageIoJpeg codec(90, u"Ravelin test");
  ASSERT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir / "a.jpg").c_str())), 0x12345), ZU_OK);
  const std::vector<uint8_t> out = ReadBytes(dir / "a.jpg");
  EXPECT_EQ(ScanData(out), ScanData(jpeg));
  EXPECT_EQ(MakerNote2002(codec, dir / "a.jpg"), 0x12345u);
  // Segments behind the new EXIF, in their order, unchanged, and no second JFIF.
  ZuMemoryByteSource in(static_cast<const void*>(out.data()), out.size());
  std::vector<ZuJpegSegment> segments;
  ASSERT_EQ(ZuJpegWalkSegments(in, 0, false, &segments), ZU_OK);
  std::vector<std::vector<uint8_t>> carried;
  for (const ZuJpegSegment& s : segments)
    carried.emplace_back(out.begin() + static_cast<ptrdiff_t>(s.dataPos),
                         out.begin() + static_cast<ptrdiff_t>(s.dataPos + s.dataLength));
  ASSERT_EQ(carried.size(), 4u);
  EXPECT_EQ(segments[0].marker, 0xE1);
  EXPECT_EQ(std::string(carried[0].begin(), carried[0].begin() + 4), "Exif");
  EXPECT_EQ(carried[1], xmp);
  EXPECT_EQ(carried[2], iccSeg);
  EXPECT_EQ(segments[3].marker, 0xE0);
  // Second opinion: the same coefficients give the same optimised file.
  WriteBytes(dir / "orig.jpg", jpeg);
  EXPECT_EQ(RunTool("jpegtran -copy none -optimize " + dir / "orig.jpg"),
            RunTool("jpegtran -copy none -optimize " + dir / "a.jpg"));
  if (HaveTool("exiftool")) {
    // The fixture's EXIF is minimal, so only damage counts here.
    const std::string report = RunTool("exiftool -validate -warning -a -s3 -DateTimeOriginal " + dir / "a.jpg");
    EXPECT_NE(report.find("2020:01:02 03:04:05"), std::string::npos) << report;
    EXPECT_EQ(report.find("offset"), std::string::npos) << report;
    EXPECT_EQ(report.find("Error"), std::string::npos) << report;
  }
}

TEST(ZuJpegRewrite, CarriesTheMultiPictureCompanion) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  auto pattern = MakePattern(1920, 2160);
  ZuImageIoJpeg codec(90, u"Ravelin test");
  // The written file with its companion, its EXIF replaced by one with a
  // maker note.
  const std::vector<uint8_t> exif = ExifPayload();
  ZuMemoryByteSource exifBytes(static_cast<const void*>(exif.data()), exif.size());
  ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
  ASSERT_TRUE(tags->Load(exifBytes, 6, 0));
  ZuVectorByteSink sink;
  ASSERT_EQ(codec.Write(pattern.get(), tags, sink, nullptr, ZuRect(), false, true, true), ZU_OK);
  WriteBytes(dir / "a.jpg", sink.bytes);
  std::system(("exiftool -b -PreviewImage " + dir / "a.jpg > " + dir / "before.jpg").c_str());
  const std::vector<uint8_t> companion = ReadBytes(dir / "before.jpg");
  ASSERT_GT(companion.size(), 1000u);
  const std::vector<uint8_t> firstScans = ScanData(sink.bytes);

  ASSERT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir / "a.jpg").c_str())), 7), ZU_OK);
  std::system(("exiftool -b -PreviewImage " + dir / "a.jpg > " + dir / "after.jpg").c_str());
  EXPECT_EQ(ReadBytes(dir / "after.jpg"), companion);
  const std::vector<uint8_t> out = ReadBytes(dir / "a.jpg");
  const std::string starts = RunTool("exiftool -n -s3 -MPImageLength -MPImageStart " + dir / "a.jpg");
  const size_t companionStart = out.size() - companion.size();
  EXPECT_EQ(companionStart % 2, 0u);
  EXPECT_NE(starts.find(std::to_string(companionStart)), std::string::npos) << starts;
  EXPECT_EQ(MakerNote2002(codec, dir / "a.jpg"), 7u);
  // The first picture decodes to the same pixels (its tables were optimised).
  ZuFileByteSource before, after;
  WriteBytes(dir / "orig.jpg", sink.bytes);
  ASSERT_EQ(before.Open(dir / "orig.jpg", false), ZU_OK);
  ASSERT_EQ(after.Open(dir / "a.jpg", false), ZU_OK);
  std::unique_ptr<ZuPixmapBase> p1(codec.Decode(before, 0, 8, nullptr, false, false, nullptr));
  std::unique_ptr<ZuPixmapBase> p2(codec.Decode(after, 0, 8, nullptr, false, false, nullptr));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(std::memcmp(p1->bits, p2->bits, p1->byteSize), 0);
}

TEST(ZuJpegRewrite, RefusesWithoutTouchingTheFile) {
  REQUIRE_TOOL("cjpeg");
  TempFolder dir;
  WriteBytes(dir / "in.ppm", ToPpm(MakePattern(40, 30).get()));
  std::system(("cjpeg -outfile " + dir / "plain.jpg " + dir / "in.ppm").c_str());
  const std::vector<uint8_t> plain = ReadBytes(dir / "plain.jpg");
  ZuImageIoJpeg codec(90, u"Ravelin test");
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir / "plain.jpg").c_str())), 1), ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(ReadBytes(dir / "plain.jpg"), plain);
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir / "none.jpg").c_str())), 1), ZU_E_FILE_NOT_FOUND);
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA(dir.path.c_str())), 1), ZU_E_FILE_NOT_FOUND);
  EXPECT_EQ(Trim(RunTool("ls " + dir.path + " | sort | tr '\\n' ' '")), "in.ppm plain.jpg");
}

}  // namespace
