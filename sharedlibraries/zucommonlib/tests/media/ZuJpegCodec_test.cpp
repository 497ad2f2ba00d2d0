// Decoding and encoding, judged by libjpeg's command-line tools and exiftool.
#include <ZuImageIoJpeg.h>
#include <ZuJpegBinding.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagIFD.h>

#include "IccBuilder.h"
#include "JpegTestSupport.h"

namespace {

// Writes to memory and returns the whole JPEG. A failed write is recorded but does not stop the
// test. The default ZuRect means the whole picture, whereas a rectangle of zero width is refused.
std::vector<uint8_t> Encode(ZuImageIoJpeg& codec, ZuPixmapBase* p, ZuTiffTagManagerPtr tags = ZuTiffTagManagerPtr(),
                            bool bAdobe = false, bool bCompanion = false, ZuRect crop = ZuRect()) {
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(p, tags, sink, nullptr, crop, bAdobe, true, bCompanion), ZU_OK);
  return sink.bytes;
}

// The second argument is needed for writing: a codec built without it returns ZU_E_IMAGE_EMPTY
// from Write and Save.
ZuImageIoJpeg MakeCodec(uint32_t quality = 90) { return ZuImageIoJpeg(quality, u"Ravelin test"); }

TEST(ZuJpegCodec, DecodeMatchesDjpegAtEveryScale) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TempFolder dir;
  // Odd sides make the rounding visible. Reduced sizes round up: 401 / 2 = 200.5 gives 201, and at
  // scale 8 the sides 50.1 and 37.6 give 51 and 38.
  auto pattern = MakePattern(401, 301);
  WriteBytes(dir.Native("in.ppm"), ToPpm(pattern.get()));
  // The djpeg options have to reproduce our decoder's settings, because the comparison allows no
  // difference at all. The reduced scales match djpeg with -nosmooth, its plain chroma upsampling.
  // The grey case needs -rgb, since djpeg would otherwise write one sample per pixel where our
  // pixmap has three.
  struct Case {
    const char* cjpegOptions;
    uint32_t scale;
    int32_t w, h;
    const char* djpegOptions;
  };
  const Case cases[] = {
      {"-quality 85", 1, 401, 301, "-dct int"},
      {"-quality 85 -sample 1x1", 1, 401, 301, "-dct int"},
      {"-quality 85 -progressive", 1, 401, 301, "-dct int"},
      {"-quality 85 -grayscale", 1, 401, 301, "-dct int -rgb"},
      {"-quality 85 -restart 2", 1, 401, 301, "-dct int"},
      {"-quality 85", 2, 201, 151, "-dct int -scale 1/2 -nosmooth"},
      {"-quality 85", 4, 101, 76, "-dct int -scale 1/4 -nosmooth"},
      {"-quality 85", 8, 51, 38, "-dct int -scale 1/8 -nosmooth"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.cjpegOptions) + " scale " + std::to_string(c.scale));
    std::system(
        ("cjpeg " + std::string(c.cjpegOptions) + " -outfile " + dir.Native("a.jpg") + " " + dir.Native("in.ppm"))
            .c_str());
    std::system(
        ("djpeg " + std::string(c.djpegOptions) + " -ppm -outfile " + dir.Native("a.ppm") + " " + dir.Native("a.jpg"))
            .c_str());
    int32_t w = 0, h = 0;
    std::vector<uint8_t> oracle;
    ASSERT_TRUE(ReadPpm(ReadBytes(dir.Native("a.ppm")), &w, &h, &oracle));
    ZuImageIoJpeg codec;
    // The same codec fails once and then decodes, so an earlier error must not stick to it.
    std::unique_ptr<ZuPixmapBase> p(codec.Decode(ZuString(u""), c.scale, nullptr, false, false, nullptr));
    EXPECT_EQ(p, nullptr);
    p.reset(codec.Decode(ZuString(ZuStringA((dir.Native("a.jpg")).c_str())), c.scale, nullptr, false, false, nullptr));
    ASSERT_NE(p, nullptr) << std::hex << codec.GetLastError();
    EXPECT_EQ(p->width, c.w);
    EXPECT_EQ(p->height, c.h);
    // Both decoders must agree on the size before their samples can be compared one by one.
    ASSERT_EQ(w, p->width);
    ASSERT_EQ(h, p->height);
    EXPECT_EQ(MaxDifference(p.get(), oracle), 0);
  }
}

TEST(ZuJpegCodec, EncodedPixelsMatchCjpegWithinTolerance) {
  REQUIRE_TOOL("cjpeg");
  REQUIRE_TOOL("djpeg");
  TempFolder dir;
  auto pattern = MakePattern(320, 240);
  ZuImageIoJpeg codec = MakeCodec(90);
  WriteBytes(dir.Native("ours.jpg"), Encode(codec, pattern.get()));
  WriteBytes(dir.Native("in.ppm"), ToPpm(pattern.get()));
  // The blank at the end of the quoted name separates the two file arguments; without it they
  // would run together. The sampling 2x1 halves the chroma in width only, as our encoder has to do
  // for the pictures to agree this closely.
  std::system(
      ("cjpeg -quality 90 -sample 2x1 -dct int -outfile " + dir.Native("theirs.jpg ") + dir.Native("in.ppm")).c_str());
  int32_t w, h;
  std::vector<uint8_t> ours, theirs;
  // The same djpeg call decodes both files, so what differs between the results comes from the
  // encoders.
  std::system(("djpeg -dct int -ppm -outfile " + dir.Native("o.ppm ") + dir.Native("ours.jpg")).c_str());
  std::system(("djpeg -dct int -ppm -outfile " + dir.Native("t.ppm ") + dir.Native("theirs.jpg")).c_str());
  ASSERT_TRUE(ReadPpm(ReadBytes(dir.Native("o.ppm")), &w, &h, &ours));
  ASSERT_TRUE(ReadPpm(ReadBytes(dir.Native("t.ppm")), &w, &h, &theirs));
  ASSERT_EQ(ours.size(), theirs.size());
  int worst = 0;
  for (size_t i = 0; i < ours.size(); ++i) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
  EXPECT_LE(worst, 2);  // same settings: only rounding may differ
  // JPEG loses detail, so the margin is wide. This check ties the result to the source picture
  // itself, where the one above only ties it to cjpeg.
  EXPECT_LE(MaxDifference(pattern.get(), ours), 60);
}

TEST(ZuJpegCodec, WriteRejectsBadArgumentsAndCrops) {
  auto pattern = MakePattern(100, 80);
  // This codec has no name to write, so Write refuses although the picture and the other arguments
  // are good.
  ZuImageIoJpeg nameless;
  ZuVectorByteSink sink;
  EXPECT_EQ(nameless.Write(pattern.get(), {}, sink, nullptr, ZuRect(), false, true, false), ZU_E_IMAGE_EMPTY);
  ZuImageIoJpeg codec = MakeCodec();
  // The rectangle is given by its edges, left, top, right, bottom, so 10 to 10 is a width of zero.
  EXPECT_EQ(codec.Write(pattern.get(), {}, sink, nullptr, ZuRect(10, 10, 10, 20), false, true, false),
            ZU_E_IMAGE_BAD_PARAM);
  // Both refusals come before output starts, so the shared sink is still empty.
  EXPECT_TRUE(sink.bytes.empty());
  // A crop that reaches outside is cut to the picture: from -5 to 50 becomes 0 to 50, hence 50 x
  // 50. Were the last two numbers a width and height, the result would be 45 x 45.
  const std::vector<uint8_t> cropped = Encode(codec, pattern.get(), {}, false, false, ZuRect(-5, -5, 50, 50));
  ZuMemoryByteSource in(static_cast<const void*>(cropped.data()), cropped.size());
  ZuSize size;
  ASSERT_EQ(codec.GetImageSize(in, 0, &size), ZU_OK);
  EXPECT_EQ(size.width, 50);
  EXPECT_EQ(size.height, 50);
}

TEST(ZuJpegCodec, ExifThumbnailIsLetterboxedAndCroppedBack) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  // w and h are the picture, cw and ch the thumbnail after the bars are gone. 320 x 180 fits as
  // 160 x 90 with bars above and below, 200 x 200 as 120 x 120 with bars at the sides, and 320 x
  // 240 fills the frame.
  struct Case {
    int32_t w, h, cw, ch;
  } cases[] = {{320, 180, 160, 90}, {200, 200, 120, 120}, {320, 240, 160, 120}};
  for (const Case& c : cases) {
    auto pattern = MakePattern(c.w, c.h);
    ZuImageIoJpeg codec = MakeCodec();
    WriteBytes(dir.Native("a.jpg"), Encode(codec, pattern.get()));
    std::system(("exiftool -b -ThumbnailImage " + dir.Native("a.jpg > ") + dir.Native("t.jpg")).c_str());
    // The embedded thumbnail has the full frame whatever the shape of the picture; the bars are
    // removed by DecodeThumbnail, not by the writer.
    EXPECT_EQ(Trim(RunTool("exiftool -s3 -ImageSize " + dir.Native("t.jpg"))), "160x120");
    ZuFileByteSource file;
    ASSERT_EQ(file.Open(dir.Native("a.jpg"), false), ZU_OK);
    std::unique_ptr<ZuPixmapBase> thumb(codec.DecodeThumbnail(file, 0, nullptr));
    ASSERT_NE(thumb, nullptr);
    EXPECT_EQ(thumb->width, c.cw);
    EXPECT_EQ(thumb->height, c.ch);
  }
}

TEST(ZuJpegCodec, ColourLabelFollowsThePixels) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  auto pattern = MakePattern(64, 48);
  ZuImageIoJpeg codec = MakeCodec();
  const std::string adobe = MakeIcc({{"desc", DescType("Adobe RGB 1998 (Kelm Corporation)")}});
  const std::string other = MakeIcc({{"desc", DescType("Some wide-gamut profile")}});
  const std::string srgb = MakeIcc({{"desc", DescType("sRGB IEC61966-2.1")}});
  // sRGB by its colorants, whatever it calls itself.
  auto xyz = [](double x, double y, double z) {
    // An ICC XYZ value is a type name, four zero bytes and three signed numbers with 16 fraction
    // bits: 0.4361 * 65536 is stored as 28580. The step through int32_t keeps the bit pattern of a
    // negative number.
    return "XYZ " + Be32(0) + Be32(uint32_t(int32_t(x * 65536))) + Be32(uint32_t(int32_t(y * 65536))) +
           Be32(uint32_t(int32_t(z * 65536)));
  };
  const std::string srgbByColorants = MakeIcc({{"desc", DescType("Camera display profile")},
                                               {"rXYZ", xyz(0.4361, 0.2225, 0.0139)},
                                               {"gXYZ", xyz(0.3851, 0.7169, 0.0971)},
                                               {"bXYZ", xyz(0.1431, 0.0606, 0.7141)}});
  // The description mentions sRGB but the colorants are wide, and the table expects 65535 for it,
  // so colorants must count for more than the name.
  const std::string wideByColorants = MakeIcc({{"desc", DescType("sRGB-like wide profile")},
                                               {"rXYZ", xyz(0.7977, 0.2880, 0.0)},
                                               {"gXYZ", xyz(0.1352, 0.7119, 0.0)},
                                               {"bXYZ", xyz(0.0313, 0.0001, 0.8249)}});
  // colorSpace is the Exif value, 1 for sRGB and 65535 for uncalibrated. With bAdobe set, the file
  // gets 65535, R03 and the primaries whatever the profile. A profile survives only if it fits the
  // pixels: the Adobe one is kept with bAdobe and dropped without it, and the others the other way
  // round.
  struct Case {
    const std::string* profile;
    bool bAdobe;
    const char* colorSpace;
    const char* interop;
    bool hasProfile;
    bool hasPrimaries;
  } cases[] = {
      {nullptr, false, "1", "R98", false, false},
      {nullptr, true, "65535", "R03", false, true},
      {&adobe, false, "1", "R98", false, false},
      {&adobe, true, "65535", "R03", true, true},
      {&other, false, "65535", "R98", true, false},
      {&other, true, "65535", "R03", false, true},
      // An sRGB profile on unchanged sRGB pixels labels them sRGB.
      {&srgb, false, "1", "R98", true, false},
      {&srgb, true, "65535", "R03", false, true},
      {&srgbByColorants, false, "1", "R98", true, false},
      {&wideByColorants, false, "65535", "R98", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile ? "profile " : "no profile ") + (c.bAdobe ? "adobe" : "srgb"));
    ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
    tags->Create();
    // IFD 0 is added first because the profile is stored on GetIFD(0), as tag 0x8773.
    tags->root->AddIFD(new ZuTiffTagIFD());
    if (c.profile)
      ZuTiffSetUndefined(*tags->GetIFD(0), 0x8773, c.profile->data(), static_cast<uint32_t>(c.profile->size()));
    WriteBytes(dir.Native("a.jpg"), Encode(codec, pattern.get(), tags, c.bAdobe));
    // With -s3 exiftool prints bare values, one to a line in the order asked, and a missing tag
    // prints nothing. So ColorSpace and InteropIndex are matched as a pair of lines, and the rest
    // is searched for in the whole output.
    const std::string out = RunTool(
        "exiftool -n -s3 -ColorSpace -InteropIndex -ICC_Profile:ProfileDescription "
        "-PrimaryChromaticities " +
        dir.Native("a.jpg"));
    EXPECT_NE(out.find(std::string(c.colorSpace) + "\n" + c.interop), std::string::npos) << out;
    // A kept profile is recognised by its description; each profile above contains at least one of
    // these three texts.
    EXPECT_EQ(out.find("Kelm Corporation") != std::string::npos || out.find("profile") != std::string::npos ||
                  out.find("sRGB") != std::string::npos,
              c.hasProfile)
        << out;
    // 0.64 and 0.33 are the x and y of the red primary, enough to show that the primaries were
    // written.
    EXPECT_EQ(out.find("0.64 0.33") != std::string::npos, c.hasPrimaries) << out;
    // The caller's tags are not changed by the write.
    EXPECT_EQ(tags->GetIFD(0)->HasTag(0x8773, false), c.profile != nullptr);
  }
}

TEST(ZuJpegCodec, IccChunksAndXmpReadBack) {
  auto pattern = MakePattern(32, 32);
  ZuImageIoJpeg codec = MakeCodec();
  // A JPEG segment holds at most 65535 bytes, of which 2 are its length and 14 the ICC identifier,
  // chunk number and chunk count. That leaves 65519 bytes of profile, so one byte more needs a
  // second chunk.
  for (size_t size : {size_t(65519), size_t(65520)}) {
    std::string profile = MakeIcc({{"desc", DescType("Big profile")}});
    profile.resize(size, 'p');
    ZuTiffTagManagerPtr tags(new ZuTiffTagManager());
    tags->Create();
    tags->root->AddIFD(new ZuTiffTagIFD());
    ZuTiffSetUndefined(*tags->GetIFD(0), 0x8773, profile.data(), static_cast<uint32_t>(profile.size()));
    const std::string xmp = std::string(kZuJpegXmpId, kZuJpegXmpIdLength) + "<x:xmpmeta>hello</x:xmpmeta>";
    EXPECT_EQ(tags->xmp.Write(xmp.data(), xmp.size(), nullptr), ZU_OK);
    // A second packet in the buffer is not glued onto the first.
    EXPECT_EQ(tags->xmp.Write(xmp.data(), xmp.size(), nullptr), ZU_OK);
    const std::vector<uint8_t> jpeg = Encode(codec, pattern.get(), tags);
    ZuMemoryByteSource in(static_cast<const void*>(jpeg.data()), jpeg.size());
    std::vector<ZuJpegSegment> segments;
    ASSERT_EQ(ZuJpegWalkSegments(in, 0, false, &segments), ZU_OK);
    std::vector<std::pair<int, int>> chunks;
    // An ICC segment has a 12-byte identifier beginning with I, then the chunk number at byte 12
    // and the chunk count at byte 13. Other data can share the marker 0xE2, so the marker alone is
    // not enough.
    for (const ZuJpegSegment& s : segments)
      if (s.marker == 0xE2 && jpeg[s.dataPos] == 'I') chunks.push_back({jpeg[s.dataPos + 12], jpeg[s.dataPos + 13]});
    EXPECT_EQ(chunks.size(), size == 65519 ? 1u : 2u);
    // Each chunk carries the total, not just the last one.
    for (auto& [seq, count] : chunks) EXPECT_EQ(count, static_cast<int>(chunks.size()));
    std::vector<uint8_t> back;
    ASSERT_EQ(codec.ReadIccProfileData(in, 0, &back), ZU_OK);
    EXPECT_EQ(std::string(back.begin(), back.end()), profile);
    std::vector<uint8_t> packet;
    ASSERT_EQ(codec.ReadXmpPacket(in, 0, &packet), ZU_OK);
    // The packet comes back with its identifier in front, exactly as it was put into the buffer,
    // and once only.
    EXPECT_EQ(std::string(packet.begin(), packet.end()), xmp);
  }
}

TEST(ZuJpegCodec, CompanionIsIndexedForLargePictures) {
  REQUIRE_TOOL("exiftool");
  TempFolder dir;
  // One row fewer than 1920 x 2160 is enough to lose the companion. 2400 x 1800 has fewer rows
  // still and gets one, so the height alone does not decide. The companion is 1080 high in
  // proportion: 2400 * 1080 / 1800 = 1440.
  struct Case {
    int32_t w, h;
    bool companion;
    const char* companionSize;
  } cases[] = {{1920, 2160, true, "960x1080"}, {1920, 2159, false, ""}, {2400, 1800, true, "1440x1080"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    auto pattern = MakePattern(c.w, c.h);
    ZuImageIoJpeg codec = MakeCodec();
    // The JPEG need not start at the beginning of the stream.
    ZuVectorByteSink sink;
    sink.bytes.assign(3, 'x');
    ASSERT_EQ(codec.Write(pattern.get(), {}, sink, nullptr, ZuRect(), false, true, true), ZU_OK);
    // Dropping the three leading bytes gives a JPEG on its own. Its index must then still be
    // right, so offsets have to be counted from the start of the JPEG and not of the stream.
    std::vector<uint8_t> jpeg(sink.bytes.begin() + 3, sink.bytes.end());
    WriteBytes(dir.Native("a.jpg"), jpeg);
    const std::string count = Trim(RunTool("exiftool -s3 -NumberOfImages " + dir.Native("a.jpg")));
    EXPECT_EQ(count, c.companion ? "2" : "1");
    if (!c.companion) continue;
    std::system(("exiftool -b -PreviewImage " + dir.Native("a.jpg > ") + dir.Native("c.jpg")).c_str());
    EXPECT_EQ(Trim(RunTool("exiftool -s3 -ImageSize " + dir.Native("c.jpg"))), c.companionSize);
    const std::string offsets = RunTool("exiftool -n -s3 -MPImageStart -MPImageLength " + dir.Native("a.jpg"));
    const size_t companionBytes = ReadBytes(dir.Native("c.jpg")).size();
    // The companion is the last thing in the file, so its start follows from the two lengths
    // without trusting the index under test.
    const size_t start = jpeg.size() - companionBytes;
    EXPECT_EQ(start % 2, 0u);
    // exiftool reports the first image's length and the companion's file offset.
    EXPECT_NE(offsets.find(std::to_string(start) + "\n" + std::to_string(companionBytes)), std::string::npos)
        << offsets;
    EXPECT_NE(offsets.find(std::to_string(jpeg.size() - companionBytes - (start % 2))), std::string::npos);
  }
}

TEST(ZuJpegCodec, SaveReplacesAtomicallyAndKeepsTheTargetOnFailure) {
  TempFolder dir;
  auto pattern = MakePattern(64, 48);
  WriteBytes(dir.Native("a.jpg"), {'o', 'l', 'd'});
  ZuImageIoJpeg nameless;
  const ZuString path = ZuString(ZuStringA((dir.Native("a.jpg")).c_str()));
  EXPECT_EQ(nameless.Save(pattern.get(), {}, path, nullptr, ZuRect(), false, true, false), ZU_E_IMAGE_EMPTY);
  // Still the three bytes of the old content: the refused save did not truncate or replace the
  // target.
  EXPECT_EQ(ReadBytes(dir.Native("a.jpg")).size(), 3u);
  ZuImageIoJpeg codec = MakeCodec();
  ASSERT_EQ(codec.Save(pattern.get(), {}, path, nullptr, ZuRect(), false, true, false), ZU_OK);
  // The old file had 3 bytes, so more than 1000 shows that the new picture took its place.
  EXPECT_GT(ReadBytes(dir.Native("a.jpg")).size(), 1000u);
  EXPECT_EQ(Trim(RunTool("ls " + dir.Path())), "a.jpg");  // no temporary file left
  // The folder does not exist, so the save has to fail. Which code it gives is left open.
  EXPECT_NE(codec.Save(pattern.get(), {}, ZuString(ZuStringA((dir.Native("missing/a.jpg")).c_str())), nullptr, ZuRect(),
                       false, true, false),
            ZU_OK);
}

TEST(ZuJpegCodec, FittedDecodePicksTheReductionAndTheBox) {
  ZuImageIoJpeg codec = MakeCodec();
  // The tighter side decides: 400 x 1200 is limited by its height, and 400 * 120 / 1200 gives 40.
  // The small 100 x 50 is enlarged to the box width, with 50 * 160 / 100 = 80 for the height.
  struct Case {
    int32_t w, h, boxW, boxH, outW, outH;
  } cases[] = {{1600, 1200, 160, 120, 160, 120}, {400, 1200, 160, 120, 40, 120}, {100, 50, 160, 120, 160, 80}};
  for (const Case& c : cases) {
    auto pattern = MakePattern(c.w, c.h);
    const std::vector<uint8_t> jpeg = Encode(codec, pattern.get());
    ZuMemoryByteSource in(static_cast<const void*>(jpeg.data()), jpeg.size());
    std::unique_ptr<ZuPixmapBase> p(codec.DecodeToFit(in, 0, c.boxW, c.boxH, nullptr, true, true, nullptr));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->width, c.outW);
    EXPECT_EQ(p->height, c.outH);
    // A box side of zero is refused as a bad parameter before it can serve as a target size.
    EXPECT_EQ(codec.DecodeToFit(in, 0, 0, 120, nullptr, true, true, nullptr), nullptr);
    EXPECT_EQ(codec.GetLastError(), ZU_E_IMAGE_BAD_PARAM);
  }
  // The source is empty and the scale 3 is not allowed. Getting the parameter error shows that the
  // scale is checked before any data is read. The one-byte array only supplies a valid pointer.
  const uint8_t notRead[1] = {0};
  ZuMemoryByteSource none(static_cast<const void*>(notRead), 0);
  EXPECT_EQ(codec.Decode(none, 0, 3, nullptr, false, false, nullptr), nullptr);
  EXPECT_EQ(codec.GetLastError(), ZU_E_IMAGE_BAD_PARAM);
}

TEST(ZuJpegCodec, HelpersFollowTheirTables) {
  for (uint16_t o : {0, 1, 2, 4, 5, 7, 9}) EXPECT_EQ(ZuOrientationToQuarterTurns(o), 0u) << o;
  EXPECT_EQ(ZuOrientationToQuarterTurns(3), 2u);
  EXPECT_EQ(ZuOrientationToQuarterTurns(6), 3u);
  EXPECT_EQ(ZuOrientationToQuarterTurns(8), 1u);
  // Starting at -1 shows that ZuFitSize writes both results even when a side is zero.
  int32_t w = -1, h = -1;
  ZuFitSize(0, 100, 0, 120, &w, &h);
  EXPECT_EQ(w + h, 0);
  ZuFitSize(40000, 30000, 160, 120, &w, &h);  // products beyond 32 bits
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
  ZuTiffTagIFD ifd;
  ZuTiffSetShort(ifd, 0x112, 6);
  ZuTiffSetRational(ifd, 0x11A, 72, 1);
  uint32_t v = 99;
  // The tag is stored as a short. The tolerant reader accepts it, while ZuReadLongTag below
  // insists on a long and reports it as not found.
  EXPECT_EQ(ZuReadShortOrLongTag(ifd, 0x112, &v), ZU_OK);
  EXPECT_EQ(v, 6u);
  EXPECT_EQ(ZuReadLongTag(ifd, 0x112, &v), ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(ZuReadShortOrLongTag(ifd, 0x11A, &v), ZU_E_IMAGE_NOT_FOUND);
  // The rational was refused without touching the output, so v still holds the 6 from the first
  // read.
  EXPECT_EQ(v, 6u);
}

}  // namespace
