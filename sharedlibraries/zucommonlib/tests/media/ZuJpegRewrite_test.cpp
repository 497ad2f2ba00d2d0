// The lossless metadata rewrite: picture data untouched, segments and
// multi-picture images carried, the maker-note value set.
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>

#include "CameraPhotoBuilder.h"
#include "ExifFixture.h"
#include "IccBuilder.h"
#include "JpegTestSupport.h"

namespace {

// The id is copied by its length, so NUL bytes inside it survive as part of the payload.
std::vector<uint8_t> Payload(const std::string& id, const std::string& body) {
  std::vector<uint8_t> d(id.begin(), id.end());
  d.insert(d.end(), body.begin(), body.end());
  return d;
}

// The six bytes "Exif\0\0" come first, then the fixture's TIFF data. The TIFF header thus lies at
// offset 6 of the payload, and a loader given these bytes has to be told that position.
std::vector<uint8_t> ExifPayload() {
  ExifFixture f = BuildExif(false);
  static const uint8_t kId[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::vector<uint8_t> d(sizeof kId + f.b.bytes.size());
  std::copy(kId, kId + sizeof kId, d.begin());
  std::copy(f.b.bytes.begin(), f.b.bytes.end(), d.begin() + sizeof kId);
  return d;
}

// Missing tags, a missing maker note and a missing value all give 0, so a test has to write a
// nonzero value for its check to mean anything.
uint32_t MakerNote2002(ZuImageIoJpeg& codec, const std::string& path) {
  ZuTiffTagManagerPtr tags = codec.GetTiffTagManagerByPathname(ZuString(ZuStringA(path.c_str())));
  if (!tags.Get() || !tags->GetMakerNoteIFD()) return 0;
  return tags->GetMakerNoteIFD()->GetLong(0x2002, false, 0);
}

TEST(ZuJpegRewrite, KeepsScansAndSegmentsByteForByte) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("jpegtran");
  TempFolder dir;
  WriteBytes(dir.Native("in.ppm"), ToPpm(MakePattern(200, 150).get()));
  // The blank that ends "base.jpg " separates the output name from the input name on the command
  // line.
  std::system(("cjpeg -optimize -quality 80 -outfile " + dir.Native("base.jpg ") + dir.Native("in.ppm")).c_str());
  std::vector<uint8_t> jpeg = ReadBytes(dir.Native("base.jpg"));  // starts with a JFIF APP0
  const std::string icc = MakeIcc({{"desc", DescType("Carried profile")}});
  const std::vector<uint8_t> xmp = Payload(std::string(kZuJpegXmpId, kZuJpegXmpIdLength), "<x:xmpmeta/>");
  // The length 14 is given because the text holds a NUL: 12 bytes of "ICC_PROFILE\0", then chunk
  // number 1 and chunk count 1. Without it the string would end after 11 characters.
  const std::vector<uint8_t> iccSeg = Payload(std::string("ICC_PROFILE\0\1\1", 14), icc);
  // The segment inserted last is the one expected first below: EXIF, XMP, ICC, then the JFIF APP0
  // that cjpeg wrote.
  jpeg = InsertSegment(jpeg, 0xE2, iccSeg);
  jpeg = InsertSegment(jpeg, 0xE1, xmp);
  jpeg = InsertSegment(jpeg, 0xE1, ExifPayload());
  WriteBytes(dir.Native("a.jpg"), jpeg);

  ZuImageIoJpeg codec(90, u"Ravelin test");
  // 0x12345 needs more than 16 bits, so a value cut down to a SHORT would read back as 0x2345 and
  // fail. The file is rewritten in place; the vector jpeg keeps the old bytes for the comparisons.
  ASSERT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())), 0x12345), ZU_OK);
  const std::vector<uint8_t> out = ReadBytes(dir.Native("a.jpg"));
  EXPECT_EQ(ScanData(out), ScanData(jpeg));
  EXPECT_EQ(MakerNote2002(codec, dir.Native("a.jpg")), 0x12345u);
  // Segments behind the new EXIF, in their order, unchanged, and no second JFIF.
  ZuMemoryByteSource in(static_cast<const void*>(out.data()), out.size());
  std::vector<ZuJpegSegment> segments;
  ASSERT_EQ(ZuJpegWalkSegments(in, 0, false, &segments), ZU_OK);
  std::vector<std::vector<uint8_t>> carried;
  for (const ZuJpegSegment& s : segments)
    carried.emplace_back(out.begin() + static_cast<ptrdiff_t>(s.dataPos),
                         out.begin() + static_cast<ptrdiff_t>(s.dataPos + s.dataLength));
  // A hard stop, because the checks below index segments 0 to 3 directly.
  ASSERT_EQ(carried.size(), 4u);
  EXPECT_EQ(segments[0].marker, 0xE1);
  EXPECT_EQ(std::string(carried[0].begin(), carried[0].begin() + 4), "Exif");
  EXPECT_EQ(carried[1], xmp);
  EXPECT_EQ(carried[2], iccSeg);
  EXPECT_EQ(segments[3].marker, 0xE0);
  // Second opinion: the same coefficients give the same optimised file.
  WriteBytes(dir.Native("orig.jpg"), jpeg);
  // With -copy none the extra segments are dropped and with -optimize the Huffman tables are built
  // anew, so neither the new EXIF nor other tables can cause a difference. Only changed
  // coefficients can.
  EXPECT_EQ(RunTool("jpegtran -copy none -optimize " + dir.Native("orig.jpg")),
            RunTool("jpegtran -copy none -optimize " + dir.Native("a.jpg")));
  if (HaveTool("exiftool")) {
    // The fixture's EXIF is minimal, so only damage counts here.
    const std::string report = RunTool("exiftool -validate -warning -a -s3 -DateTimeOriginal " + dir.Native("a.jpg"));
    // The date comes from the fixture's EXIF, so finding it shows that exiftool can still follow
    // the offsets of the rewritten block.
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
  // 6 is the position of the TIFF header behind "Exif\0\0".
  ASSERT_TRUE(tags->Load(exifBytes, 6, 0));
  ZuVectorByteSink sink;
  ASSERT_EQ(codec.Write(pattern.get(), tags, sink, nullptr, ZuRect(), false, true, true), ZU_OK);
  WriteBytes(dir.Native("a.jpg"), sink.bytes);
  // exiftool hands out the companion as PreviewImage. If there is none, the output file is empty
  // and the 1000-byte check below stops the test before it could compare nothing with nothing.
  std::system(("exiftool -b -PreviewImage " + dir.Native("a.jpg > ") + dir.Native("before.jpg")).c_str());
  const std::vector<uint8_t> companion = ReadBytes(dir.Native("before.jpg"));
  ASSERT_GT(companion.size(), 1000u);
  const std::vector<uint8_t> firstScans = ScanData(sink.bytes);

  ASSERT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())), 7), ZU_OK);
  std::system(("exiftool -b -PreviewImage " + dir.Native("a.jpg > ") + dir.Native("after.jpg")).c_str());
  EXPECT_EQ(ReadBytes(dir.Native("after.jpg")), companion);
  const std::vector<uint8_t> out = ReadBytes(dir.Native("a.jpg"));
  const std::string starts = RunTool("exiftool -n -s3 -MPImageLength -MPImageStart " + dir.Native("a.jpg"));
  // The companion is expected to be the last thing in the file, so its start is the file size less
  // its own size. With 900000 bytes in all and a companion of 200000, it starts at 700000.
  const size_t companionStart = out.size() - companion.size();
  EXPECT_EQ(companionStart % 2, 0u);
  // The EXIF in front of the companion was written anew, so the companion may have moved. The
  // index must name the place where it lies now, not where it lay before.
  EXPECT_NE(starts.find(std::to_string(companionStart)), std::string::npos) << starts;
  EXPECT_EQ(MakerNote2002(codec, dir.Native("a.jpg")), 7u);
  // The first picture decodes to the same pixels (its tables were optimised).
  ZuFileByteSource before, after;
  WriteBytes(dir.Native("orig.jpg"), sink.bytes);
  ASSERT_EQ(before.Open(dir.Native("orig.jpg"), false), ZU_OK);
  ASSERT_EQ(after.Open(dir.Native("a.jpg"), false), ZU_OK);
  // Both pictures are decoded at an eighth of their size, 1920 by 2160 becoming 240 by 270. Pixels
  // are compared rather than scan bytes, since new Huffman tables give other bytes for the same
  // picture.
  std::unique_ptr<ZuPixmapBase> p1(codec.Decode(before, 0, 8, nullptr, false, false, nullptr));
  std::unique_ptr<ZuPixmapBase> p2(codec.Decode(after, 0, 8, nullptr, false, false, nullptr));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(std::memcmp(p1->bits, p2->bits, p1->byteSize), 0);
}

// Lowest byte first: 0x40010002 is stored as 02 00 01 40. The four bytes must already exist, as
// the vector is not grown.
void Put32Le(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + size_t(i)] = static_cast<uint8_t>(x >> (8 * i));
}

// An MPF index of a primary image and one child (sizes and offsets as given).
std::vector<uint8_t> MpfIndex(uint32_t primarySize, uint32_t childSize, uint32_t childOffset) {
  // The 86 bytes are "MPF\0" (4), the TIFF header (8), the entry count (2), three entries of 12
  // bytes (36), the next-IFD offset (4, left 0) and two image entries of 16 bytes (32).
  std::vector<uint8_t> d(86, 0);
  const uint8_t head[] = {'M', 'P', 'F', 0, 'I', 'I', '*', 0, 8, 0, 0, 0, 3, 0};
  std::copy(head, head + sizeof head, d.begin());
  // Offsets in the index count from the "II" at byte 4. The last entry says 32 bytes at offset 50,
  // which is byte 54 here, where the image entries begin.
  const uint8_t entries[] = {0x00, 0xB0, 7, 0, 4, 0, 0,    0,    '0', '1', '0', '0', 0x01, 0xB0, 4,  0, 1, 0,
                             0,    0,    2, 0, 0, 0, 0x02, 0xB0, 7,   0,   32,  0,   0,    0,    50, 0, 0, 0};
  std::copy(entries, entries + sizeof entries, d.begin() + 14);
  // An image entry holds attributes, size, offset and two numbers of dependent images. The offset
  // of the first image, at 62, stays 0 from the fill; the 2 at byte 66 names the second entry as
  // its dependent.
  Put32Le(d, 54, 0xA0030000u);
  Put32Le(d, 58, primarySize);
  d[66] = 2;
  Put32Le(d, 70, 0x40010002u);
  Put32Le(d, 74, childSize);
  Put32Le(d, 78, childOffset);
  return d;
}

// A file whose maker-note 0x2001 block lies outside its EXIF segment: behind
// the picture, or (bMultiPicture) inside a second image listed by the MPF
// index; with bStaleIndexFirst a first MPF segment lists no second image.
std::vector<uint8_t> FileWithOutsideBlock(bool bMultiPicture, bool bStaleIndexFirst, const std::string& blockBytes) {
  ExifFixture f = BuildExif(false);
  std::vector<uint8_t> exif = {'E', 'x', 'i', 'f', 0, 0};
  const std::vector<uint8_t> picture = PictureSegments(PlainJpeg(48, 32));
  const std::vector<uint8_t> child = PlainJpeg(32, 24);
  // All lengths are worked out before anything is written, because the EXIF comes first in the
  // file and must already hold the position of a block that comes last.
  const size_t exifLength = exif.size() + f.b.bytes.size();
  const size_t mpfCount = bMultiPicture ? (bStaleIndexFirst ? 2 : 1) : 0;
  // Where the "II" of the last index will lie: SOI (2), the EXIF segment with its marker and
  // length (4 + exifLength), any earlier index segment (4 + 86), then marker, length and "MPF\0"
  // (8). Without an index the subtraction wraps around, and the result is not used.
  const size_t mpHeader = 2 + 4 + exifLength + (mpfCount - 1) * (4 + 86) + 8;
  const size_t firstLength = 2 + 4 + exifLength + mpfCount * (4 + 86) + picture.size();
  // The second image starts at an even position: a first length of 1001 gives 1002, one of 1000
  // stays. The fill byte written below must follow the same rule.
  const size_t childPos = firstLength + (firstLength & 1);
  const size_t blockPos = bMultiPicture ? childPos + child.size() : firstLength;
  // Offsets in the EXIF count from its TIFF header, which lies at 12 in the file: SOI (2), marker
  // and length (4), "Exif\0\0" (6). The value has to be set before the bytes are copied into the
  // segment.
  f.b.SetValue(f.makerIfd, 2, static_cast<uint32_t>(blockPos - 12));
  exif.insert(exif.end(), f.b.bytes.begin(), f.b.bytes.end());

  std::vector<uint8_t> out = {0xFF, 0xD8};
  AppendSegment(out, 0xE1, std::string(exif.begin(), exif.end()));
  // The block is counted into the second image, so by the index it is part of that image and not
  // loose data behind it.
  const uint32_t childSize = static_cast<uint32_t>(child.size() + blockBytes.size());
  // Use this only together with bMultiPicture, since the positions above count no index segment
  // otherwise.
  if (bStaleIndexFirst) {
    const std::vector<uint8_t> stale = MpfIndex(static_cast<uint32_t>(firstLength), 0, 0);
    AppendSegment(out, 0xE2, std::string(stale.begin(), stale.end()));
  }
  if (bMultiPicture) {
    const std::vector<uint8_t> index =
        MpfIndex(static_cast<uint32_t>(firstLength), childSize, static_cast<uint32_t>(childPos - mpHeader));
    AppendSegment(out, 0xE2, std::string(index.begin(), index.end()));
  }
  out.insert(out.end(), picture.begin(), picture.end());
  if (bMultiPicture) {
    // Fills the odd byte that childPos allowed for; without it the index and the maker note would
    // both point one byte too far.
    if (out.size() & 1) out.push_back(0xFF);
    out.insert(out.end(), child.begin(), child.end());
  }
  out.insert(out.end(), blockBytes.begin(), blockBytes.end());
  return out;
}

TEST(ZuJpegRewrite, MakerNoteBlockOutsideTheExifSegmentIsCarried) {
  const std::string blockBytes(16, 'B');
  struct Case {
    const char* name;
    bool multiPicture;
    bool staleIndexFirst;
  } cases[] = {{"behind the picture", false, false},
               {"inside the second image", true, false},
               {"inside the second image, last index wins", true, true}};
  TempFolder dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> source = FileWithOutsideBlock(c.multiPicture, c.staleIndexFirst, blockBytes);
    WriteBytes(dir.Native("a.jpg"), source);
    ZuImageIoJpeg codec(90, u"Ravelin test");
    // The source reads as intended: the block is found where it lies.
    ZuTiffTagManagerPtr before = codec.GetTiffTagManagerByPathname(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())));
    ASSERT_TRUE(before.Get() && before->GetMakerNoteIFD());
    const ZuTiffTagDataBase* old = before->GetMakerNoteIFD()->FindTag(0x2001, false);
    ASSERT_NE(old, nullptr);
    ASSERT_EQ(std::string(static_cast<const char*>(old->GetDataPtr()), old->GetDataSize()), blockBytes);

    ASSERT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())), 9), ZU_OK);
    ZuTiffTagManagerPtr after = codec.GetTiffTagManagerByPathname(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())));
    ASSERT_TRUE(after.Get() && after->GetMakerNoteIFD());
    EXPECT_EQ(after->GetMakerNoteIFD()->GetLong(0x2002, false, 0), 9u);
    const ZuTiffTagDataBase* moved = after->GetMakerNoteIFD()->FindTag(0x2001, false);
    ASSERT_NE(moved, nullptr);
    EXPECT_EQ(std::string(static_cast<const char*>(moved->GetDataPtr()), moved->GetDataSize()), blockBytes);
    const std::vector<uint8_t> out = ReadBytes(dir.Native("a.jpg"));
    // Carried once: in the second image, which moved as a whole.
    const std::string text(out.begin(), out.end());
    // A search from the front and one from the back meet at the same place only if there is a
    // single copy.
    EXPECT_EQ(text.find(blockBytes), text.rfind(blockBytes));
    if (c.multiPicture) {
      const std::vector<uint8_t> child = PlainJpeg(32, 24);
      EXPECT_NE(std::search(out.begin(), out.end(), child.begin(), child.end()), out.end());
      // The child ends with its two-byte EOI, so this looks for EOI and block side by side and
      // steps over the EOI. If they are not adjacent, npos + 2 wraps to 1, which no block behind a
      // whole picture can match.
      EXPECT_EQ(text.find(blockBytes), text.find(std::string(child.end() - 2, child.end()) + blockBytes) + 2);
    }
  }
}

TEST(ZuJpegRewrite, RefusesWithoutTouchingTheFile) {
  REQUIRE_TOOL("cjpeg");
  TempFolder dir;
  WriteBytes(dir.Native("in.ppm"), ToPpm(MakePattern(40, 30).get()));
  std::system(("cjpeg -outfile " + dir.Native("plain.jpg ") + dir.Native("in.ppm")).c_str());
  const std::vector<uint8_t> plain = ReadBytes(dir.Native("plain.jpg"));
  ZuImageIoJpeg codec(90, u"Ravelin test");
  // The file from cjpeg has no EXIF, hence no maker note to write to. The value is not added by
  // creating one, and the bytes must stay as they were.
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native("plain.jpg")).c_str())), 1),
            ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(ReadBytes(dir.Native("plain.jpg")), plain);
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA((dir.Native("none.jpg")).c_str())), 1), ZU_E_FILE_NOT_FOUND);
  // A folder is refused with the same error as a name that does not exist.
  EXPECT_EQ(codec.WriteMakerNoteTag2002(ZuString(ZuStringA(dir.Path().c_str())), 1), ZU_E_FILE_NOT_FOUND);
  // Only the two files made above may be left, so a refused rewrite leaves no temporary file
  // behind.
  EXPECT_EQ(Trim(RunTool("ls " + dir.Path() + " | sort | tr '\\n' ' '")), "in.ppm plain.jpg");
}

}  // namespace
