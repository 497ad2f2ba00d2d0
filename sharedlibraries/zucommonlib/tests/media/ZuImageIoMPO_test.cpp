/*
 * Builds multi-picture JPEG files in memory and checks how their index is found, how pictures are
 * counted and located, and how dates and GPS data are edited in every picture. The reading tests
 * work on a byte source, and the editing test works on real files whose bytes are searched
 * afterwards. The attributes given to each picture decide whether it counts and whether it is the
 * one shown. Wrong offsets, lengths and counts are written into otherwise good files to check the
 * limits.
 */
#include <ZuImageIoMPO.h>
#include <ZuTiffTagIFD.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include "FormatFixtures.h"

namespace {

using testing_support::TempFolder;

// Keeps the bytes together with the source that reads them. Members are built in the order they
// are declared, so bytes must stay above source, whose constructor takes a pointer into them.
// Changing the size of bytes later could move the data away from that pointer.
struct Source {
  explicit Source(const Bytes& b) : bytes(b), source(static_cast<void*>(bytes.data()), bytes.size()) {}
  Bytes bytes;
  ZuMemoryByteSource source;
};

Bytes WithDate(const std::string& date, int32_t w = 64, int32_t h = 48) {
  MakerNoteFixture fixture;
  fixture.dateOriginal = date;
  return JpegWithExif(SmallJpeg(w, h), BuildExifTiff(fixture));
}

TEST(ZuImageIoMPO, LocatesPictures) {
  const Bytes first = WithDate("2001:01:01 00:00:00"), second = SmallJpeg(32, 24), third = SmallJpeg(16, 8);
  Source s(BuildMpo(
      {{first, kMpDependentParent | 0x020002}, {second, kMpRepresentative | 0x020002}, {third, kMpDependentChild}}));
  ZuImageIoMPO mpo;
  // Three pictures are in the file, but the dependent child is not counted.
  EXPECT_EQ(mpo.GetImageCount(s.source, 0), 2u);
  // A start value no answer can have, so that the 0 below proves the position was really written.
  uint64_t pos = 99;
  EXPECT_EQ(mpo.SeekToImage(s.source, 0, 0, ZuTiffTagManagerPtr(), &pos), ZU_OK);
  EXPECT_EQ(pos, 0u);
  EXPECT_EQ(mpo.SeekToImage(s.source, 0, 1, ZuTiffTagManagerPtr(), &pos), ZU_OK);
  // The pictures lie end to end, so the second starts at the total size less the second and third.
  EXPECT_EQ(pos, s.bytes.size() - second.size() - third.size());
  // Index 2 is refused because the count is 2, though a third picture follows in the file. A
  // negative index gets an error of its own.
  EXPECT_EQ(mpo.SeekToImage(s.source, 0, 2, ZuTiffTagManagerPtr(), &pos), ZU_E_IMAGE_DECODER);
  EXPECT_EQ(mpo.SeekToImage(s.source, 0, -1, ZuTiffTagManagerPtr(), &pos), ZU_E_IMAGE_BAD_PARAM);
  // The representative picture is what Decode shows.
  std::unique_ptr<ZuPixmapBase> p(mpo.Decode(s.source, 0, 1, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  // The second picture, 32 wide, carries the representative flag and is decoded instead of the
  // first.
  EXPECT_EQ(p->width, 32);
  ZuSize size;
  EXPECT_EQ(mpo.GetImageSize(s.source, 0, &size), ZU_OK);
  // The size, unlike Decode, is that of the first picture.
  EXPECT_EQ(size.width, 64);
  // An entry that points past the end.
  Source bad(BuildMpo({{first, 0x020002}, {second, 0x020002}}, 1));
  EXPECT_EQ(mpo.SeekToImage(bad.source, 0, 1, ZuTiffTagManagerPtr(), &pos), ZU_E_OUT_OF_RANGE);
  // No representative entry: picture 0 is decoded.
  Source plain(BuildMpo({{first, 0x020002}, {second, 0x020002}}));
  // The direct search reports that no entry is flagged; it is Decode that falls back to picture 0.
  EXPECT_EQ(mpo.SeekToRepresentativeImage(plain.source, 0, ZuTiffTagManagerPtr(), &pos), ZU_E_IMAGE_DECODER);
  p.reset(mpo.Decode(plain.source, 0, 1, nullptr, false, false, nullptr));
  ASSERT_TRUE(p);
  EXPECT_EQ(p->width, 64);
}

TEST(ZuImageIoMPO, FindsTheIndexOnlyAmongLeadingAppSegments) {
  ZuImageIoMPO mpo;
  uint64_t header = 0;
  uint16_t length = 0;
  // APP0, APP1 and then DQT before any "MPF" segment.
  Source none(InsertSegment(InsertSegment(SmallJpeg(), 0xE1, ToBytes("Exif")), 0xE0, ToBytes("JFIF")));
  EXPECT_EQ(mpo.FindMpfSegment(none.source, 0, &header, &length), ZU_E_IMAGE_NOT_FOUND);
  Source one(BuildMpo({{SmallJpeg(), 0x020002}, {SmallJpeg(), 0x020002}}));
  ASSERT_EQ(mpo.FindMpfSegment(one.source, 0, &header, &length), ZU_OK);
  // The position is 2 bytes of start marker, 2 of segment marker, 2 of length and 4 of "MPF\0", 10
  // in all. Offsets in the index are counted from here.
  EXPECT_EQ(header, 10u);  // FF E2, the length, "MPF\0"
  // Hostile segment lengths and index counts.
  Bytes shortLength = one.bytes;
  // Bytes 4 and 5 are the segment length, high byte first. The length includes its own two bytes,
  // so 1 is less than the smallest valid value.
  shortLength[4] = 0;
  shortLength[5] = 1;
  Source s1(shortLength);
  EXPECT_NE(mpo.FindMpfSegment(s1.source, 0, &header, &length), ZU_OK);
  // Cuts inside the first segment marker, right after "MPF\0", further on and in the middle of the
  // file. The answers are ignored; the calls only have to return.
  for (size_t cut : {size_t(3), size_t(10), size_t(40), one.bytes.size() / 2}) {
    Source s(Bytes(one.bytes.begin(), one.bytes.begin() + static_cast<ptrdiff_t>(cut)));
    (void)mpo.ClassifyFormat(s.source);
    (void)mpo.GetImageCount(s.source, 0);
  }
}

TEST(ZuImageIoMPO, CountsNoMoreEntriesThanTheTagHolds) {
  // The count says 1000; the entries tag holds two.
  Bytes bytes = BuildMpo({{SmallJpeg(), 0x020002}, {SmallJpeg(), 0x020002}});
  const std::string text(bytes.begin(), bytes.end());
  // Finds the 12-byte index entry that holds the picture count, tag B001 with the value 2. The
  // explicit length is needed because the pattern contains zero bytes.
  const size_t count = text.find(std::string("\x01\xB0\x04\x00\x01\x00\x00\x00\x02\x00\x00\x00", 12));
  ASSERT_NE(count, std::string::npos);
  // The value sits in the last four bytes of the entry, low byte first: E8 03 is 0x03E8, or 1000.
  bytes[count + 8] = 0xE8;
  bytes[count + 9] = 0x03;
  Source s(bytes);
  ZuImageIoMPO mpo;
  EXPECT_EQ(mpo.GetImageCount(s.source, 0), 2u);
}

TEST(ZuImageIoMPO, DatesEveryPictureAndRemovesGps) {
  TempFolder folder;
  // The second picture has no Exif: the first and third are still dated.
  const Bytes mpo = BuildMpo({{WithDate("2001:01:01 00:00:00"), 0x020002},
                              {SmallJpeg(32, 24), 0x020002},
                              {WithDate("2001:01:01 00:00:00", 16, 8), 0x020002}});
  WriteBytes(folder.Native("a.mpo"), mpo);
  ZuDateTime date;
  ASSERT_TRUE(date.ComposeDate(2015, 10, 21, 16, 29, 0));
  ZuImageIoMPO reader;
  const ZuString path(folder.Wide("a.mpo").c_str());
  EXPECT_EQ(reader.SetDateTimeOriginal(path, date), ZU_OK);
  const std::string text = folder.Read("a.mpo");
  size_t found = 0;
  // Counts matches in the raw file, starting each search one byte after the last hit, so a date in
  // any picture is found.
  for (size_t at = text.find("2015:10:21 16:29:00"); at != std::string::npos;
       at = text.find("2015:10:21 16:29:00", at + 1))
    ++found;
  // One for each picture with Exif; the plain picture in the middle neither gains a date nor stops
  // the edit.
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(text.find("2001:01:01 00:00:00"), std::string::npos);
  // GPS removal stops at the first picture it cannot edit (the second).
  EXPECT_EQ(reader.RemoveGps(path), ZU_E_IMAGE_NOT_FOUND);
  WriteBytes(folder.Native("b.mpo"), BuildMpo({{WithDate("2001:01:01 00:00:00"), 0x020002},
                                               {WithDate("2001:01:01 00:00:00", 16, 8), 0x020002}}));
  // With Exif in every picture the removal runs through to the end.
  EXPECT_EQ(reader.RemoveGps(ZuString(folder.Wide("b.mpo").c_str())), ZU_OK);
  EXPECT_EQ(reader.RemoveGps(ZuString(folder.Wide("missing.mpo").c_str())), ZU_E_FILE_NOT_FOUND);
  // A failed edit must not create the file by opening it for writing.
  EXPECT_FALSE(folder.Exists("missing.mpo"));
}

}  // namespace
