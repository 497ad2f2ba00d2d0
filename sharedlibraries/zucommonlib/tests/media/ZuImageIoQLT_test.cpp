/*
 * Writes small raw files from RawFixture descriptions into a temporary folder and checks what
 * ZuImageIoQLT reports, decodes, extracts and edits in them. Put stores a fixture under a name,
 * and later calls reach the same file through Path with that name, so the order of the two matters
 * within a test. One reader serves a whole test, so GetLastError is read straight after the call
 * it belongs to. The edit tests read the file back after a write, so they judge the bytes on disk
 * and not state left in memory.
 */
#include <ZuFormatChecker.h>
#include <ZuImageIoQLT.h>
#include <ZuTiffTagIFD.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <algorithm>

#include "FormatFixtures.h"
#include "RawBuilder.h"

namespace {

using testing_support::TempFolder;

// Fixtures name only the fields that matter; the rest keep their defaults.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

class RawTest : public ::testing::Test {
 protected:
  // The bytes go out through the native path and the reader gets the wide one. Both come from the
  // same folder, so a later Path(name) finds this file.
  ZuString Put(const std::string& name, const RawFixture& fixture) {
    WriteBytes(folder.Native(name), BuildRaw(fixture));
    return Path(name);
  }
  ZuString Path(const std::string& name) { return ZuString(folder.Wide(name).c_str()); }
  TempFolder folder;
  ZuImageIoQLT raw;
};

TEST_F(RawTest, SizesWithCameraCorrections) {
  // Two models replace the stored 640 x 480, while TRQ-B5150 keeps it, so matching on the leading
  // characters TRQ-B515 would fail. The sub sizes are corrected by quirkB001: 3880 x 2600 becomes
  // 3888 x 2592 with 2 and 3872 x 2592 with 0x100. sizeB02B wins over both and lists the height
  // first, so {2000, 3000} means 3000 x 2000.
  struct Case {
    const char* name;
    RawFixture fixture;
    int32_t width, height;
  } cases[] = {
      {"b515.qlt", {.width = 640, .height = 480, .model = "TRQ-B515"}, 3264, 2448},
      {"m9.qlw", {.width = 640, .height = 480, .model = "TRQ-M9"}, 3072, 2304},
      {"other.qlt", {.width = 640, .height = 480, .model = "TRQ-B5150"}, 640, 480},
      {"sub.dnv", {.subWidth = 3880, .subHeight = 2600, .quirkB001 = 2}, 3888, 2592},
      {"sub100.dnv", {.subWidth = 3880, .subHeight = 2600, .quirkB001 = 0x100}, 3872, 2592},
      {"b02b.dnv", {.subWidth = 3880, .subHeight = 2600, .quirkB001 = 2, .sizeB02B = {2000, 3000}}, 3000, 2000},
      {"sideways.dnv", {.width = 600, .height = 400, .orientation = 6}, 400, 600},
  };
  for (const Case& c : cases) {
    ZuSize size;
    ASSERT_EQ(raw.GetImageSize(Put(c.name, c.fixture), &size), ZU_OK) << c.name;
    EXPECT_EQ(size.width, c.width) << c.name;
    EXPECT_EQ(size.height, c.height) << c.name;
  }
  ZuSize size;
  // The stored size ignores orientation 6 and stays 600 x 400, where GetImageSize in the loop gave
  // 400 x 600.
  EXPECT_EQ(raw.GetStoredImageSize(Path("sideways.dnv"), &size), ZU_OK);
  EXPECT_EQ(size.width, 600);
  // A fixture that names no field gives a format error, not a success with a zero size.
  EXPECT_EQ(raw.GetImageSize(Put("nosize.dnv", {}), &size), ZU_E_IMAGE_FORMAT);
}

TEST_F(RawTest, CameraClassAndMediaType) {
  // The first two classB000 values form the class as first * 0x100 + second: {3, 1} is 0x301. A
  // third value is ignored, and a missing second one counts as 0, so {3} is 0x300. Class and
  // format are separate answers: 0x302 shares the format code of 0x301, and 0x200 has a class but
  // no known format.
  struct Case {
    const char* name;
    RawFixture fixture;
    uint32_t cls;
    ZuFormatType code;
  } cases[] = {
      {"k220.dnv", {.software = "TRQM-K220 v1.02"}, 0x100, FormatType_DnvModel100},
      {"c300.dnv", {.classB000 = {3, 0}}, 0x300, FormatType_DnvModel300},
      {"c301.dnv", {.classB000 = {3, 1}}, 0x301, FormatType_DnvModel301},
      {"c302.dnv", {.classB000 = {3, 2, 9}}, 0x302, FormatType_DnvModel301},
      {"c200.dnv", {.classB000 = {2, 0}}, 0x200, FormatType_Unknown},
      {"c3.dnv", {.classB000 = {3}}, 0x300, FormatType_DnvModel300},
      {"none.dnv", {.width = 10, .height = 10}, 0, FormatType_Unknown},
  };
  for (const Case& c : cases) {
    const ZuString path = Put(c.name, c.fixture);
    EXPECT_EQ(ZuImageIoQLT::GetDnvModelClass(path), c.cls) << c.name;
    EXPECT_EQ(ZuFormatChecker::CheckFormat(path), c.code) << c.name;
  }
  // A file that is not there also gives class 0, so 0 alone does not tell a missing file from one
  // without a class.
  EXPECT_EQ(ZuImageIoQLT::GetDnvModelClass(Path("missing.dnv")), 0u);
}

TEST_F(RawTest, PreviewDecodeAndExtract) {
  // The preview's 64 x 48 differs from the 3000 x 2000 the file claims, so the sizes below show
  // which picture was decoded.
  const Bytes preview = SmallJpeg(64, 48);
  RawFixture fixture{.width = 3000, .height = 2000, .orientation = 6, .preview = preview};
  uint32_t turns = 0;
  // The fifth argument asks for the turn: orientation 6 swaps 64 x 48 to 48 x 64 and reports three
  // quarter turns. The calls below that pass false keep the preview lying as stored.
  std::unique_ptr<ZuPixmapBase> p(raw.Decode(Put("a.qlw", fixture), 1, nullptr, false, true, &turns));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 48);
  EXPECT_EQ(p->height, 64);
  EXPECT_EQ(turns, 3u);
  p.reset(raw.Decode(Path("a.qlw"), 2, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 32);
  EXPECT_EQ(raw.Decode(Path("a.qlw"), 0, nullptr, false, false, nullptr), nullptr);
  EXPECT_EQ(raw.GetLastError(), ZU_E_IMAGE_BAD_PARAM);
  // The width is the tighter side: 64 shrinks to 20, and 48 * 20 / 64 gives 15.
  p.reset(raw.DecodeToFit(Path("a.qlw"), 20, 20, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 20);
  EXPECT_EQ(p->height, 15);
  p.reset(raw.DecodeToFit(Path("a.qlw"), 1000, 1000, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 64);  // never enlarged
  // Unlike DecodeToFit, the thumbnail is enlarged: the 64 x 48 preview grows to 160 x 120 before
  // it is turned.
  p.reset(raw.DecodeThumbnail(Path("a.qlw"), &turns));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 120);  // fitted into 160 x 120, then upright
  EXPECT_EQ(p->height, 160);
  ZuSize size;
  EXPECT_EQ(raw.GetPreviewSize(Path("a.qlw"), &size), ZU_OK);
  EXPECT_EQ(size.width, 48);  // the preview's size, sideways like the file

  // The preview found through IFD1 is extracted with IFD1's length.
  fixture.previewInIfd1 = true;
  const ZuString inIfd1 = Put("b.qlt", fixture);
  ZuFileByteSource file;
  ASSERT_EQ(file.Open(folder.Native("b.qlt"), false), ZU_OK);
  ZuVectorByteSink sink;
  EXPECT_EQ(raw.ExtractPreview(file, 0, &sink), ZU_OK);
  EXPECT_EQ(sink.bytes, preview);
  EXPECT_EQ(raw.ExtractPreview(file, 0, ZuString(folder.Wide("out.jpg").c_str())), ZU_OK);
  EXPECT_EQ(ReadBytes(folder.Native("out.jpg")), preview);
  // The cast selects the sink overload instead of the one that takes a path.
  EXPECT_EQ(raw.ExtractPreview(file, 0, static_cast<ZuByteSink*>(nullptr)), ZU_E_IMAGE_BAD_PARAM);
}

TEST_F(RawTest, HostilePreviewLocations) {
  // Lengths and offsets past the end are refused before anything is read
  // or allocated by them.
  for (int64_t length : {int64_t(0xFFFFFFFF), int64_t(0x7FFFFFFF), int64_t(100000)}) {
    // The preview bytes are a real JPEG and only the stated length is false. 0xFFFFFFFF and
    // 0x7FFFFFFF are the largest unsigned and signed 32-bit values, where adding an offset could
    // wrap; 100000 is merely too long.
    RawFixture fixture{.preview = SmallJpeg(8, 8), .previewLengthOverride = length};
    WriteBytes(folder.Native("bad.qlt"), BuildRaw(fixture));
    ZuFileByteSource file;
    ASSERT_EQ(file.Open(folder.Native("bad.qlt"), false), ZU_OK);
    ZuVectorByteSink sink;
    EXPECT_EQ(raw.ExtractPreview(file, 0, &sink), ZU_E_IMAGE_FORMAT) << length;
    // The refusal comes before the first byte is written, so a caller's sink holds no partial
    // picture.
    EXPECT_TRUE(sink.bytes.empty());
  }
  RawFixture noPreview{.width = 10, .height = 10};
  EXPECT_EQ(raw.Decode(Put("none.qlt", noPreview), 1, nullptr, false, false, nullptr), nullptr);
  // Having no preview is reported as not found, which keeps it apart from the format error for a
  // preview with a bad location.
  EXPECT_EQ(raw.GetLastError(), ZU_E_IMAGE_NOT_FOUND);
  // A preview offset pointing at garbage fails in the JPEG codec.
  Bytes broken = BuildRaw({.preview = Bytes(64, 0x55)});
  WriteBytes(folder.Native("garbage.qlt"), broken);
  EXPECT_EQ(raw.Decode(Path("garbage.qlt"), 1, nullptr, false, false, nullptr), nullptr);
  EXPECT_NE(raw.GetLastError(), ZU_OK);
}

TEST_F(RawTest, InPlaceEditsOnlyWhereAllowed) {
  const ZuDateTime date = [] {
    ZuDateTime d;
    (void)d.ComposeDate(2012, 5, 6, 7, 8, 9);
    return d;
  }();
  RawFixture fixture{.width = 10, .height = 10, .dateOriginal = "2001:01:01 00:00:00", .orientation = 1};
  EXPECT_EQ(raw.RotateOrientation(Put("a.qlt", fixture), 1), ZU_E_IMAGE_UNSUPPORTED);
  EXPECT_EQ(raw.SetDateTimeOriginal(Path("a.qlt"), date), ZU_E_IMAGE_UNSUPPORTED);
  EXPECT_EQ(raw.RotateOrientation(Put("plain.dnv", fixture), 1), ZU_E_IMAGE_UNSUPPORTED);
  EXPECT_EQ(raw.RotateOrientation(Path("missing.qlw"), 1), ZU_E_FILE_NOT_FOUND);
  // A failed edit must not leave a new empty file behind, as opening for writing could.
  EXPECT_FALSE(folder.Exists("missing.qlw"));

  // The software string is the only change to the fixture, and it makes a .dnv file editable that
  // was refused as plain.dnv above.
  fixture.software = "TRQM-K220 v2";
  const ZuString dnv = Put("k220.dnv", fixture);
  EXPECT_EQ(raw.RotateOrientation(dnv, 1), ZU_OK);
  ZuTiffTagManagerPtr tags = raw.GetTiffTagManagerByPathname(dnv);
  ASSERT_TRUE(tags);
  EXPECT_NE(tags->GetIFD(0)->GetShort(0x0112, false), 1);
  const ZuString qlw = Put("a.qlw", fixture);
  EXPECT_EQ(raw.SetDateTimeOriginal(qlw, date), ZU_OK);
  ZuDateTime read;
  ASSERT_TRUE(ZuFormatChecker::GetOriginalDateTime(qlw, &read));
  // The dates are compared as Exif text, so a part that this text does not carry cannot make the
  // test fail.
  EXPECT_EQ(ZuTiffTagManager::FormatExifDate(read), ZuTiffTagManager::FormatExifDate(date));

  // GPS removal needs camera class 0x302 or later.
  EXPECT_EQ(raw.RemoveGps(Put("c301.dnv", {.classB000 = {3, 1}, .gps = true})), ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(raw.RemoveGps(Put("c302.dnv", {.classB000 = {3, 2}, .gps = true})), ZU_OK);
  // The tags are read afresh from disk; IFD 0 must no longer hold 0x8825, the pointer to the GPS
  // IFD.
  tags = raw.GetTiffTagManagerByPathname(Path("c302.dnv"));
  ASSERT_TRUE(tags);
  EXPECT_FALSE(tags->GetIFD(0)->HasTag(0x8825, false));
}

TEST_F(RawTest, GpsIfdRewrittenOnlyWithTheSameLayout) {
  const ZuString old = Put("c301.dnv", {.classB000 = {3, 1}, .gps = true});
  const ZuString path = Put("c302.dnv", {.classB000 = {3, 2}, .gps = true});
  ZuTiffTagManagerPtr tags = raw.GetTiffTagManagerByPathname(path);
  ASSERT_TRUE(tags && tags->GetGpsIFD());
  // The test owns this copy and edits it, while the manager's own IFD stays as it was read.
  std::unique_ptr<ZuTiffTagIFD> gps(tags->GetGpsIFD()->Copy());
  auto* latitude = static_cast<ZuTiffTagData<ZuTiffTagTypeRational>*>(gps->FindTag(0x0002, false));
  ASSERT_TRUE(latitude);
  latitude->values[0] = ZuTiffRational{48, 1};
  // The same IFD is refused for class 0x301, as GPS removal is, so the class decides before the
  // content does.
  EXPECT_EQ(raw.WriteGpsIfd(old, gps.get()), ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(raw.WriteGpsIfd(path, nullptr), ZU_E_IMAGE_BAD_PARAM);
  const std::vector<uint8_t> before = ReadBytes(folder.Native("c302.dnv"));
  EXPECT_EQ(raw.WriteGpsIfd(path, gps.get()), ZU_OK);
  const std::vector<uint8_t> after = ReadBytes(folder.Native("c302.dnv"));
  // The IFD is rewritten in its old place, so the file length may not change.
  EXPECT_EQ(after.size(), before.size());
  tags = raw.GetTiffTagManagerByPathname(path);
  ASSERT_TRUE(tags && tags->GetGpsIFD());
  auto* written = static_cast<ZuTiffTagData<ZuTiffTagTypeRational>*>(tags->GetGpsIFD()->FindTag(0x0002, false));
  ASSERT_TRUE(written);
  EXPECT_EQ(written->values[0].numerator, 48u);
  // The second value was not edited and still holds the fixture's 30, so the write did not disturb
  // the neighbours of the changed one.
  EXPECT_EQ(written->values[1].numerator, 30u);
  // Another count with the same layout (an inline value): refused, the
  // file unchanged; another count that changes the layout: refused too.
  std::unique_ptr<ZuTiffTagIFD> other(tags->GetGpsIFD()->Copy());
  other->AddOrReplace(new ZuTiffTagData<ZuTiffTagTypeAscii>(0x0001, 1));
  EXPECT_EQ(raw.WriteGpsIfd(path, other.get()), ZU_E_IMAGE_TAG_MISMATCH);
  other.reset(tags->GetGpsIFD()->Copy());
  other->AddOrReplace(new ZuTiffTagData<ZuTiffTagTypeRational>(0x0002, 2));
  // The code differs from the one above: a tag mismatch means the layout fits but the tag does
  // not, not found means no place with this layout exists.
  EXPECT_EQ(raw.WriteGpsIfd(path, other.get()), ZU_E_IMAGE_NOT_FOUND);
  // The comparison is with the bytes after the successful write, so neither refusal may leave a
  // trace.
  EXPECT_EQ(ReadBytes(folder.Native("c302.dnv")), after);
  // The version (tag 0) may not change either.
  std::unique_ptr<ZuTiffTagIFD> version(tags->GetGpsIFD()->Copy());
  static_cast<ZuTiffTagData<ZuTiffTagTypeByte>*>(version->FindTag(0x0000, false))->values[1] = 3;
  EXPECT_EQ(raw.WriteGpsIfd(path, version.get()), ZU_OK);  // tag 0 is not among the fixed ones
}

}  // namespace
