/*
 * Checks how a file is classified from its name, its place on disk and its content. The content
 * tests write generated bytes to a temporary folder through Files and hand the path to
 * CheckFormat, while the damaged transport streams and AVI files go to the probes directly from
 * memory. The extension, quick and full checks can disagree, and the tests pin down where: an
 * empty .dnv is known by its extension but not by its content.
 */
#include <ZuAviProbe.h>
#include <ZuByteReader.h>
#include <ZuFormatChecker.h>
#include <ZuImageIoMPO.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <sys/stat.h>

#include "FormatFixtures.h"

namespace {

using testing_support::TempFolder;

struct Files {
  TempFolder folder;
  ZuString Put(const std::string& name, const Bytes& content) {
    WriteBytes(folder.Native(name), content);
    return Path(name);
  }
  // Only builds the path; a name that was not Put before stands for a missing file.
  ZuString Path(const std::string& name) const { return ZuString(folder.Wide(name).c_str()); }
};

// The top bits of the fifth byte tell the versions apart: 0x44 starts with 01 for MPEG-2, 0x21
// with 0010 for MPEG-1, and 0x80 with neither.
Bytes PackHeader(uint8_t fifth) { return {0x00, 0x00, 0x01, 0xBA, fifth, 0, 0, 0, 0, 0, 0, 0, 0, 0}; }

TEST(ZuFormatChecker, ByExtensionNeverOpensTheFile) {
  struct Case {
    const char* name;
    ZuFormatType code;
  } cases[] = {
      {"a.jpg", FormatType_Jpeg},
      {"a.JPEG", FormatType_Jpeg},
      {"a.Jpe", FormatType_Jpeg},
      {"a.thm", FormatType_Thm},
      {"a.MPO", FormatType_Mpo},
      {"a.qlw", FormatType_Qlw},
      {"a.qlt", FormatType_Qlt},
      {"a.dnv", FormatType_Dnv},
      {"a.tiff", FormatType_Tiff},
      {"a.TIF", FormatType_Tiff},
      {"a.gif", FormatType_Gif},
      {"a.mpg", FormatType_Mpeg},
      {"a.mpeg", FormatType_Mpeg},
      {"a.m2p", FormatType_Mpeg2},
      {"a.m2t", FormatType_Mpeg2},
      {"a.MTS", FormatType_Mpeg2},
      {"a.m2ts", FormatType_Mpeg2},
      {"a.mmv", FormatType_Mmv},
      {"a.mp4", FormatType_Mp4},
      {"a.avi", FormatType_Avi},
      {"a.wmv", FormatType_Wmv},
      {"a.modd", FormatType_Modd},
      {"a.rodd", FormatType_Modd},
      {"a.moff", FormatType_Moff},
      {"a.vmlp", FormatType_Vmlp},
      {"a.vmlt", FormatType_Vmlt},
      {"a.vmlf", FormatType_Vmlf},
      {"a.png", FormatType_Unknown},
      {"noext", FormatType_Unknown},
      {"a.jpg.txt", FormatType_Unknown},
      {"dir.jpg/file", FormatType_Unknown},
      {"a.jpgx", FormatType_Unknown},
  };
  for (const Case& c : cases) {
    // Nothing exists at this path, so the answer can come only from the name; the quick check must
    // then agree with the extension check.
    const std::u16string wide = win32::PathFromNative(std::string("/nonexistent/") + c.name);
    EXPECT_EQ(ZuFormatChecker::CheckFormatByExtension(ZuString(wide.c_str())), c.code) << c.name;
    EXPECT_EQ(ZuFormatChecker::CheckFormatQuick(ZuString(wide.c_str())), c.code) << c.name;
  }
}

TEST(ZuFormatChecker, FolderWinsOverItsExtension) {
  Files f;
  // The two checks that look at the disk see the folder; the extension check does not, and still
  // says AVI.
  ASSERT_EQ(::mkdir(f.folder.Native("clip.avi").c_str(), 0700), 0);
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Path("clip.avi")), FormatType_Folder);
  EXPECT_EQ(ZuFormatChecker::CheckFormatQuick(f.Path("clip.avi")), FormatType_Folder);
  EXPECT_EQ(ZuFormatChecker::CheckFormatByExtension(f.Path("clip.avi")), FormatType_Avi);
}

TEST(ZuFormatChecker, ContentCases) {
  Files f;
  const Bytes jpeg = SmallJpeg();
  MakerNoteFixture flag;
  // The same flagged bytes give JpegMakerNote1000 under .JPG but JpegPlain under .jpeg and .jpe,
  // so the name matters here as well as the content.
  flag.flag1000 = true;
  const Bytes flagged = JpegWithExif(jpeg, BuildExifTiff(flag));
  MakerNoteFixture area;  // 64 x 48, stored sideways (orientation 6): the area counts stored pixels
  area.area1003 = {1, 64, 48, 0, 0, 0, 64, 48};
  area.orientation = 6;
  const Bytes withArea = JpegWithExif(jpeg, BuildExifTiff(area));
  // Swapped to 48 x 64, the size seen after turning the picture; it must not match the stored 64 x
  // 48.
  MakerNoteFixture badArea = area;
  badArea.area1003 = {1, 48, 64, 0, 0, 0, 48, 64};
  // Three values instead of eight: the right size alone does not count.
  MakerNoteFixture shortArea = area;
  shortArea.area1003 = {1, 64, 48};
  const Bytes wave = Riff("WAVE", Chunk("fmt ", Bytes(16, 0)));
  // Empty content shows which types the name settles, such as .thm or .wmv; for .dnv, .mpg and
  // .avi it gives Unknown. An AVI codec is accepted as MJPG or mjpg but not as Mjpg, and
  // short.m2ts is one byte less than five 192-byte packets.
  struct Case {
    const char* name;
    Bytes content;
    ZuFormatType code;
  } cases[] = {
      {"Photo.JPG", flagged, FormatType_JpegMakerNote1000},
      {"Photo.jpeg", flagged, FormatType_JpegPlain},
      {"Photo.jpe", flagged, FormatType_JpegPlain},
      {"plain.jpg", jpeg, FormatType_JpegPlain},
      {"area.jpg", withArea, FormatType_JpegMakerNote1003},
      {"badarea.jpg", JpegWithExif(jpeg, BuildExifTiff(badArea)), FormatType_JpegPlain},
      {"shortarea.jpg", JpegWithExif(jpeg, BuildExifTiff(shortArea)), FormatType_JpegPlain},
      {"broken.jpg", Bytes{0xFF, 0xD8, 0xFF}, FormatType_JpegPlain},
      {"a.thm", {}, FormatType_Thm},
      {"a.qlw", {}, FormatType_Qlw},
      {"a.qlt", {}, FormatType_Qlt},
      {"a.tif", {}, FormatType_Tiff},
      {"a.dnv", {}, FormatType_Unknown},
      {"a.modd", {}, FormatType_Modd},
      {"a.vmlf", {}, FormatType_Vmlf},
      {"clip.m2p", {}, FormatType_Mpeg2Ps},
      {"mpeg2.mpg", PackHeader(0x44), FormatType_Mpeg2Ps},
      {"mpeg1.mpg", PackHeader(0x21), FormatType_Mpeg1Ps},
      {"other.mpeg", PackHeader(0x80), FormatType_Unknown},
      {"empty.mpg", {}, FormatType_Unknown},
      {"short.mpg", {0x00, 0x00, 0x01, 0xBA}, FormatType_Unknown},
      {"hdmv.m2ts", BuildTs(192, 0x0100, Registration("HDMV")), FormatType_Mpeg2TsHdmv},
      {"hdmv188.mts", BuildTs(188, 0x0081, Registration("HDMV")), FormatType_Mpeg2TsHdmv},
      {"tshv.m2t", BuildTs(188, 0x0100, Registration("TSHV", 5, 11)), FormatType_Mpeg2TsTshv},
      {"hdpr.m2ts", BuildTs(188, 0x0100, Registration("HDPR", 0x88, 9)), FormatType_Mpeg2TsHdmv},
      {"twodesc.m2ts", BuildTs(188, 0x0100, Cat({Registration("ABCD", 9), Registration("HDMV")})),
       FormatType_Mpeg2TsHdmv},
      {"nodesc.m2ts", BuildTs(192, 0x0100, {}), FormatType_Unknown},
      {"otherpid.m2ts", BuildTs(188, 0x0200, Registration("HDMV")), FormatType_Unknown},
      {"hdmv-len5.m2ts", BuildTs(188, 0x0100, Registration("HDMV", 5, 5)), FormatType_Unknown},
      {"short.m2ts", Bytes(959, 0x47), FormatType_Unknown},
      {"a.mmv", {}, FormatType_Mmv},
      {"a.wmv", {}, FormatType_Wmv},
      {"mjpg.avi", BuildAvi({{"vids", "MJPG"}}), FormatType_AviMotionJpeg},
      {"lower.avi", BuildAvi({{"vids", "mjpg"}}), FormatType_AviMotionJpeg},
      {"mixed.avi", BuildAvi({{"vids", "Mjpg"}}), FormatType_Unknown},
      {"audiofirst.avi", BuildAvi({{"auds", "\1\0\0\0"}, {"vids", "MJPG"}}), FormatType_AviMotionJpeg},
      {"dv.avi", BuildAvi({{"iavs", "dvsd"}}), FormatType_AviDv},
      {"xvid.avi", BuildAvi({{"vids", "XVID"}}), FormatType_Unknown},
      {"wave.avi", wave, FormatType_Unknown},
      {"empty.avi", {}, FormatType_Unknown},
      {"a.png", jpeg, FormatType_Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Put(c.name, c.content)), c.code) << c.name;
  // Unreadable files never change the answer of the types that are not opened.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Path("missing.wmv")), FormatType_Wmv);
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Path("missing.mmv")), FormatType_Mmv);
  // An AVI is decided by its content, so a file that cannot be opened has no type.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Path("missing.avi")), FormatType_Unknown);
}

TEST(ZuFormatChecker, TransportStreamLimits) {
  Files f;
  // A PMT that starts at byte 409600 or later is not seen; just before it is.
  const uint32_t before = 409600 / 188 - 2;
  // 409600 / 188 is 2178 in whole numbers, so the near file is built with 2176 and the far one
  // with 2178, close on either side of the limit.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Put("near.m2ts", BuildTs(188, 0x100, Registration("HDMV"), before))),
            FormatType_Mpeg2TsHdmv);
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Put("far.m2ts", BuildTs(188, 0x100, Registration("HDMV"), 409600 / 188))),
            FormatType_Unknown);
  // Leading garbage: the probe finds the first sync byte that has two more behind it.
  Bytes shifted = Cat({Bytes(100, 0x47), BuildTs(192, 0x100, Registration("HDMV"))});
  // The garbage is itself made of sync bytes, so a single 0x47 proves nothing; the two at packet
  // distance behind it decide.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Put("shifted.m2ts", shifted)), FormatType_Mpeg2TsHdmv);
}

TEST(ZuFormatChecker, HostileProgramMapPackets) {
  // Adaptation fields, pointers and lengths that point past the packet must
  // never be read beyond the kept bytes.
  uint8_t packet[192];
  // A 188-byte packet has 183 bytes left after its four header bytes and the length byte, so these
  // values lie below, at and beyond what fits.
  for (uint32_t adaptation : {0u, 100u, 182u, 183u, 200u, 255u}) {
    for (uint32_t pointer : {0u, 7u, 150u, 255u}) {
      Bytes p = TsPacket(0x100, true, 3, {static_cast<uint8_t>(pointer), 0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF},
                         188, static_cast<uint8_t>(std::min(adaptation, 183u)));
      // The builder is given at most 183, a length that fits; the raw value goes in afterwards.
      p[4] = static_cast<uint8_t>(adaptation);
      Bytes ts = Cat({p, p, p, p, p, p});
      ZuMemoryByteSource source(static_cast<const void*>(ts.data()), ts.size());
      ZuByteReader reader(source);
      uint32_t offset = 0;
      if (ZuFormatChecker::FindTsPmtPacket(reader, 0, 188, packet, &offset)) {
        // Byte 17 + offset is where the descriptors start, and it must still lie inside the
        // 192-byte buffer that CheckTsRegistration reads.
        EXPECT_LT(17 + offset, 192u);
        EXPECT_EQ(ZuFormatChecker::CheckTsRegistration(packet, offset), FormatType_Unknown);
      }
      EXPECT_EQ(ZuFormatChecker::CheckTransportStream(reader), FormatType_Unknown);
    }
  }
  // A descriptor loop whose length runs past the kept bytes stops there.
  uint8_t kept[192] = {};
  // Table id of a program map, right behind the four-byte header and the pointer byte.
  kept[5] = 2;
  // A twelve-bit length of 0xFFF = 4095, while only 175 bytes are kept from byte 17 on.
  kept[15] = 0x0F;
  kept[16] = 0xFF;
  // Empty descriptors of two bytes each lead the walk up to the end of the buffer.
  for (int i = 17; i + 1 < 192; i += 2) kept[i] = 9, kept[i + 1] = 0;
  // The walk reaches 189, for which this is the length byte: that descriptor would end at 195 and
  // the next start at 196, past the 192 kept bytes.
  kept[190] = 5;
  kept[191] = 4;
  EXPECT_EQ(ZuFormatChecker::CheckTsRegistration(kept, 0), FormatType_Unknown);
}

TEST(ZuFormatChecker, RiffWalkIsBounded) {
  // Sizes that point far past the end, zero sizes and lists shorter than
  // their type end the walk without a read outside the data.
  const Bytes cases[] = {
      Riff("AVI ", Chunk("JUNK", Bytes(4, 0))),
      Riff("AVI ", Cat({ToBytes("LIST"), {0xFF, 0xFF, 0xFF, 0xFF}, ToBytes("hdrl")})),
      Riff("AVI ", Cat({ToBytes("LIST"), {2, 0, 0, 0}, ToBytes("abcd"), List("hdrl", Chunk("avih", {}))})),
      Riff("AVI ", List("hdrl", Cat({Chunk("avih", Bytes(8, 0)), ToBytes("LIST"), {0, 0, 0, 0}}))),
      Riff("AVI ", List("hdrl", Cat({ToBytes("avih"), {0xF0, 0xFF, 0xFF, 0xFF}}))),
      Riff("AVI ", List("hdrl", Cat({Chunk("avih", {}), List("strl", Cat({ToBytes("strh"), {200, 0, 0, 0}}))}))),
  };
  // None of these holds a complete video stream header, so Unknown is expected. A size of
  // 0xFFFFFFF0 added to a position would wrap in 32-bit arithmetic and send the walk backwards.
  for (const Bytes& avi : cases) {
    ZuMemoryByteSource source(static_cast<const void*>(avi.data()), avi.size());
    ZuByteReader reader(source);
    EXPECT_EQ(GetAviFormatType(reader), FormatType_Unknown);
  }
}

// Multi-picture files: classification by maker value, representative type,
// picture count and the image-area flag.
TEST(ZuFormatChecker, MultiPictureKinds) {
  Files f;
  const Bytes second = SmallJpeg(32, 24);
  auto mpo = [&](int64_t value200C, uint32_t representativeType, int pictures, bool flag1003, bool makerNote = true,
                 int badEntry = -1) {
    MakerNoteFixture fixture;
    fixture.value200C = value200C;
    fixture.makerNote = makerNote;
    if (flag1003) fixture.area1003 = {1, 64, 48, 0, 0, 0, 64, 48};
    // Only the first picture carries Exif data and the parent and representative flags; the others
    // add just the type.
    std::vector<MpoPicture> list{{JpegWithExif(SmallJpeg(), BuildExifTiff(fixture)),
                                  kMpDependentParent | kMpRepresentative | representativeType}};
    for (int i = 1; i < pictures; ++i) list.push_back({second, representativeType});
    return BuildMpo(list, badEntry);
  };
  // Values 1, 2 and 5 choose the variant themselves. With 7 the rest decides: two pictures with
  // the 1003 area give Variant02, three pictures give Variant03, and the other cases count as a
  // JPEG. Another type, no maker note or a bad entry gives MpoAsJpeg even with value 1.
  struct Case {
    const char* name;
    Bytes content;
    ZuFormatType code;
  } cases[] = {
      {"v1.mpo", mpo(1, kMpTypeDisparity, 2, false), FormatType_MpoVariant02},
      {"v2.mpo", mpo(2, kMpTypeDisparity, 2, false), FormatType_MpoVariant04},
      {"v5.mpo", mpo(5, kMpTypeDisparity, 2, false), FormatType_MpoVariant03},
      {"v7flag.mpo", mpo(7, kMpTypeDisparity, 2, true), FormatType_MpoVariant02},
      {"v7.mpo", mpo(7, kMpTypeDisparity, 2, false), FormatType_MpoAsJpeg},
      {"three.mpo", mpo(7, kMpTypeDisparity, 3, false), FormatType_MpoVariant03},
      {"one.mpo", mpo(7, kMpTypeDisparity, 1, true), FormatType_MpoAsJpeg},
      {"angle.mpo", mpo(1, 0x020003, 2, true), FormatType_MpoAsJpeg},
      {"nomaker.mpo", mpo(1, kMpTypeDisparity, 2, true, false), FormatType_MpoAsJpeg},
      {"badoffset.mpo", mpo(1, kMpTypeDisparity, 2, false, true, 1), FormatType_MpoAsJpeg},
      {"plainjpeg.mpo", SmallJpeg(), FormatType_MpoAsJpeg},
  };
  for (const Case& c : cases) EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Put(c.name, c.content)), c.code) << c.name;
  // A readable file without multi-picture data is MpoAsJpeg, as plainjpeg.mpo shows; one that
  // cannot be opened is Unknown.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(f.Path("missing.mpo")), FormatType_Unknown);
}

}  // namespace
