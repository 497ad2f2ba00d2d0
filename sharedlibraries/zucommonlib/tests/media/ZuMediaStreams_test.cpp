// The media layer on ZuAbstractFile streams: every stream form on a memory
// file and on a disk file, with a round trip and a failure each.
#include <ZuFile.h>
#include <ZuIccProfile.h>
#include <ZuImageIoJpeg.h>
#include <ZuMemoryFile.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "ExifFixture.h"
#include "IccBuilder.h"
#include "JpegTestSupport.h"

namespace {

// A stream holding given bytes, open for reading and writing, standing at 0:
// a memory file, or a file on disk.
class TestStream {
 public:
  // A constructor cannot use ASSERT, so the result of opening is kept and tests ask for it through
  // OpenResult().
  TestStream(bool onDisk, const std::vector<uint8_t>& bytes) : onDisk(onDisk) {
    if (onDisk) {
      WriteBytes(folder.Native("stream.bin"), bytes);
      file = std::make_unique<ZuFile>(Path());
      opened = file->Open(ZuOpenMode_ReadWrite, ZuShare_Read);
    } else {
      memory = std::make_unique<ZuMemoryFile>();
      opened = memory->Write(bytes.data(), bytes.size(), nullptr);
      // Writing leaves the position behind the last byte, so it is moved back to 0 as the class
      // promises. This happens only if the write succeeded, in which case the result tests as
      // false.
      if (!opened) opened = memory->Seek(0, ZuSeek_Begin);
    }
  }

  // The cast gives both branches a common type; a ZuFile and a ZuMemoryFile have none that the
  // conditional operator could find by itself.
  ZuAbstractFile& Stream() { return onDisk ? static_cast<ZuAbstractFile&>(*file) : *memory; }
  ZuResult OpenResult() const { return opened; }
  // Names an existing file only for a disk stream.
  ZuString Path() const { return ZuString(win32::PathFromNative(folder.Native("stream.bin")).c_str()); }

  // The bytes now; a disk file is closed for that (its held-back times land).
  std::vector<uint8_t> Bytes() {
    if (onDisk) {
      // After this the disk stream can no longer be used, so a test calls Bytes() when it is done
      // with Stream().
      file->Close();
      return ReadBytes(folder.Native("stream.bin"));
    }
    return std::vector<uint8_t>(memory->GetData(), memory->GetData() + memory->GetSize());
  }

 private:
  bool onDisk;
  // Declared before file and therefore destroyed after it, so the stream is gone before its folder
  // is.
  TempFolder folder;
  std::unique_ptr<ZuFile> file;
  std::unique_ptr<ZuMemoryFile> memory;
  ZuResult opened = ZU_OK;
};

// The prefix is filled with 0xAB rather than 0, so code that counts from the start of the stream
// instead of the given position reads nonsense and fails.
std::vector<uint8_t> Prefixed(size_t n, const std::vector<uint8_t>& bytes) {
  std::vector<uint8_t> out(n + bytes.size(), 0xAB);
  std::copy(bytes.begin(), bytes.end(), out.begin() + static_cast<ptrdiff_t>(n));
  return out;
}

ZuDateTime Date(int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi, int32_t s) {
  ZuDateTime date;
  date.SetDateTime(y, mo, d, h, mi, s);
  return date;
}

// The length is explicit, so a closing NUL can be part of the comparison. The range must lie
// within the bytes, which is not checked.
std::string Text(const std::vector<uint8_t>& bytes, uint64_t at, size_t n) {
  return std::string(bytes.begin() + static_cast<ptrdiff_t>(at), bytes.begin() + static_cast<ptrdiff_t>(at + n));
}

// Positions whose byte differs (same sizes expected).
std::vector<uint64_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint64_t> out;
  for (uint64_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.push_back(i);
  return out;
}

// No tags are handed in, yet the codec writes EXIF of its own, which other tests here read back.
std::vector<uint8_t> SmallJpeg() {
  ZuImageIoJpeg codec(90, u"Ravelin test");
  auto pattern = MakePattern(64, 48);
  ZuVectorByteSink sink;
  EXPECT_EQ(codec.Write(pattern.get(), {}, sink, nullptr, ZuRect(), false, true, false), ZU_OK);
  return sink.bytes;
}

// The parameter is true for a disk file and false for a memory file. Some tests also use it to
// pick the byte order.
class ZuMediaStreams : public testing::TestWithParam<bool> {};

}  // namespace

INSTANTIATE_TEST_SUITE_P(MemoryAndDisk, ZuMediaStreams, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Disk" : "Memory"; });

TEST_P(ZuMediaStreams, TagManagerLoadsAtThePositionAndStoresThere) {
  ExifFixture f = BuildExif(true);
  // The header lies at 12, so Load has to start at the stream's position and add 12 to each offset
  // it follows.
  TestStream in(GetParam(), Prefixed(12, f.b.bytes));
  ASSERT_EQ(in.OpenResult(), ZU_OK);
  ASSERT_EQ(in.Stream().Seek(12, ZuSeek_Begin), ZU_OK);
  ZuTiffTagManager m;
  ASSERT_TRUE(m.Load(in.Stream(), kZuMakerNoteBySignature));
  EXPECT_TRUE(m.IsBigEndian());
  EXPECT_EQ(m.GetMakerNoteValue200C(), 3u);
  EXPECT_EQ(m.GetExifVersion(), 230);
  EXPECT_EQ(m.makerNote2001Offset, f.data2001);  // counted from the header, not the stream

  // Stored behind 5 bytes that stay, and loaded back from there.
  TestStream out(GetParam(), std::vector<uint8_t>(5, 0x11));
  ASSERT_EQ(out.Stream().Seek(5, ZuSeek_Begin), ZU_OK);
  // The stream form returns the number of bytes it wrote, without the 5 that were there. The
  // vector form below appends behind the same 5 bytes, so both results can be compared whole.
  const uint32_t n = m.Store(out.Stream());
  std::vector<uint8_t> expected(5, 0x11);
  ASSERT_GT(m.Store(expected), 0u);
  EXPECT_EQ(n, expected.size() - 5);
  EXPECT_EQ(out.Bytes(), expected);
  ZuTiffTagManager again;
  ZuMemoryFile stored;
  // Loaded back without the 5 bytes in front: this works only if the stored offsets count from the
  // TIFF header and not from the start of the stream.
  ASSERT_EQ(stored.Write(expected.data() + 5, expected.size() - 5, nullptr), ZU_OK);
  ASSERT_EQ(stored.Seek(0, ZuSeek_Begin), ZU_OK);
  ASSERT_TRUE(again.Load(stored, kZuMakerNoteBySignature));
  EXPECT_EQ(again.GetMakerNoteValue200C(), 3u);
  EXPECT_EQ(again.GetIFDCount(), m.GetIFDCount());
}

TEST_P(ZuMediaStreams, TagManagerFailures) {
  ExifFixture f = BuildExif(false);
  // The header lies within the stream, but its first IFD beyond the end.
  std::vector<uint8_t> cut(f.b.bytes.begin(), f.b.bytes.begin() + 8);
  // Eight bytes are just the TIFF header: byte order, magic number and the offset of an IFD that
  // is not there.
  TestStream in(GetParam(), cut);
  ZuTiffTagManager m;
  EXPECT_FALSE(m.Load(in.Stream(), kZuMakerNoteBySignature));
  EXPECT_FALSE(m.IsValid());
  // Nothing to store: nothing written.
  TestStream out(GetParam(), {1, 2, 3});
  // The manager whose load failed is the one stored here. It reports 0 bytes and leaves the
  // stream's three bytes alone.
  EXPECT_EQ(m.Store(out.Stream()), 0u);
  EXPECT_EQ(out.Bytes(), (std::vector<uint8_t>{1, 2, 3}));
}

TEST_P(ZuMediaStreams, ValueFromTheEntryAtThePosition) {
  ExifFixture f = BuildExif(false);
  TestStream in(GetParam(), f.b.bytes);
  // IFD0's first entry is Make, ASCII of 5 bytes behind an offset.
  const uint64_t valueField = f.ifd0 + 2 + 8;
  // An IFD starts with a two-byte count, and an entry has tag, type and count in its first 8
  // bytes, so the value field of the first entry is at ifd0 + 10.
  ASSERT_EQ(in.Stream().Seek(static_cast<int64_t>(valueField), ZuSeek_Begin), ZU_OK);
  // "Kelm" with its NUL takes 5 bytes and does not fit into the four of the value field, so the
  // field holds an offset that has to be followed.
  std::unique_ptr<ZuTiffTagDataBase> make(ZuTiffTagDataBase::CreateFromStream(0x010F, 2, 5, 0, in.Stream(), false));
  ASSERT_NE(make, nullptr);
  ZuString text;
  make->ToString(&text, 0);
  EXPECT_EQ(text, ZuString(u"Kelm"));
  // Data said to reach past the stream's end.
  ASSERT_EQ(in.Stream().Seek(static_cast<int64_t>(valueField), ZuSeek_Begin), ZU_OK);
  // The count is the size of the whole stream while the data starts somewhere behind the header,
  // so its end must lie beyond the last byte. The result is null, not a shortened value.
  EXPECT_EQ(
      ZuTiffTagDataBase::CreateFromStream(0x010F, 2, static_cast<uint32_t>(f.b.bytes.size()), 0, in.Stream(), false),
      nullptr);
}

TEST_P(ZuMediaStreams, IccProfileFromTheStream) {
  const std::string icc = MakeIcc({{"desc", DescType("Adobe RGB 1998 (Kelm Corporation)")}});
  TestStream in(GetParam(), std::vector<uint8_t>(icc.begin(), icc.end()));
  ASSERT_EQ(in.Stream().Seek(40, ZuSeek_Begin), ZU_OK);  // read from 0 whatever the position
  icc_profile profile;
  ASSERT_EQ(profile.Read(in.Stream()), ZU_OK);
  EXPECT_EQ(profile.GetTag("desc").textDescription.GetText(), ZuStringA("Adobe RGB 1998 (Kelm Corporation)"));

  // An ICC header has 128 bytes and the tag count 4, so 140 bytes end after 8 of the 12 bytes of
  // the first tag entry.
  TestStream cut(GetParam(), std::vector<uint8_t>(icc.begin(), icc.begin() + 140));
  icc_profile broken;
  EXPECT_EQ(broken.Read(cut.Stream()), ZU_E_EOF);
}

TEST_P(ZuMediaStreams, PatchersChangeOnlyTheirBytes) {
  // The parameter also sets the byte order here: the disk run patches big-endian data, the memory
  // run little-endian data.
  ExifFixture f = BuildExif(GetParam());
  const std::vector<uint8_t> before = Prefixed(20, f.b.bytes);
  TestStream s(GetParam(), before);
  ZuAbstractFile& stream = s.Stream();
  EXPECT_NE(
      ZuTiffTagManager::FindEntryInFile(stream, 20 + f.ifd0, GetParam(), 20, 0x0132, 2, 0, 20, 20, false, nullptr), 0u);
  // This form changes DateTimeOriginal alone. The path form of the codec, tested at the end, sets
  // the modification stamps too.
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(stream, 20, Date(2031, 12, 30, 22, 58, 57)), ZU_OK);
  EXPECT_EQ(ZuTiffTagManager::RotateOrientationInFile(stream, 20, 1), ZU_OK);
  const std::vector<uint8_t> after = s.Bytes();
  // Checked first, because Changed() compares only the part that both have in common.
  ASSERT_EQ(after.size(), before.size());
  // 19 characters and the closing NUL make the 20 bytes of an EXIF date.
  EXPECT_EQ(Text(after, 20 + f.dateTimeOriginal, 20), std::string("2031:12:30 22:58:57", 20));
  // Orientation 6 turned once becomes 1, and IFD1's 1 becomes 8: only the
  // low byte of each value.
  const uint64_t orientation0 = 20 + f.ifd0 + 2 + 12 * 1 + 8 + (GetParam() ? 1 : 0);
  // A SHORT fills the first two bytes of the value field, and in big-endian order its low byte is
  // the second, hence the 1. Orientation is the first entry of IFD1 but the second of IFD0, which
  // is why only the line above steps over 12 bytes.
  const uint64_t orientation1 = 20 + f.ifd1 + 2 + 8 + (GetParam() ? 1 : 0);
  EXPECT_EQ(after[orientation0], 1);
  EXPECT_EQ(after[orientation1], 8);
  // The date's range is 19 bytes and not 20, since its NUL was there before and stays.
  for (uint64_t at : Changed(before, after))
    EXPECT_TRUE(at == orientation0 || at == orientation1 ||
                (at >= 20 + f.dateTimeOriginal && at < 20 + f.dateTimeOriginal + 19))
        << "byte " << at << " changed";
}

TEST_P(ZuMediaStreams, DateTimeAndFileTime) {
  ExifFixture f = BuildExif(false);
  TestStream s(GetParam(), f.b.bytes);
  const ZuDateTime date = Date(2019, 6, 7, 8, 9, 10);
  // The last argument asks for the file's own time to be set as well. Only the disk run can check
  // that below, but the memory run must succeed too.
  ASSERT_EQ(ZuTiffTagManager::SetDateTimeInFile(s.Stream(), 0, date, true), ZU_OK);
  const std::vector<uint8_t> after = s.Bytes();
  EXPECT_EQ(Text(after, f.dateTime0, 20), std::string("2019:06:07 08:09:10", 20));
  EXPECT_EQ(Text(after, f.dateTime1, 20), std::string("2019:06:07 08:09:10", 20));
  // The maker-note date matched the old DateTime, so it follows.
  EXPECT_EQ(Text(after, f.data3000 + 6, 19), "2019:06:07 08:09:10");
  if (GetParam()) {
    // Read through the path and only after Bytes() has closed the stream, because the time takes
    // effect with the close.
    ZuFile file(s.Path());
    const ZuDateTime written = file.GetLastWriteTime();
    EXPECT_EQ(written.GetDATE(), date.GetDATE());
  }

  // Refused before anything is read or written.
  TestStream t(GetParam(), f.b.bytes);
  // A default ZuDateTime holds no date, so there is nothing that could be written.
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeInFile(t.Stream(), 0, ZuDateTime(), true), ZU_E_INVALID_ARG);
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(t.Stream(), 0, ZuDateTime()), ZU_E_INVALID_ARG);
  // The date is good here but no TIFF header starts at byte 3, so the call ends with a format
  // error.
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeInFile(t.Stream(), 3, date, false), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(t.Bytes(), f.b.bytes);
}

TEST(ZuMediaStreamsText, ExifDateOfADateTime) {
  // Month, day and time are padded to two digits, so every text has the 19 characters that the
  // patchers write over an old date.
  EXPECT_EQ(ZuTiffTagManager::FormatExifDate(Date(2024, 2, 9, 7, 5, 3)), ZuStringA("2024:02:09 07:05:03"));
  EXPECT_EQ(ZuTiffTagManager::FormatExifDate(Date(9999, 12, 31, 23, 59, 59)), ZuStringA("9999:12:31 23:59:59"));
  // Without a valid date the text is empty, not a row of zeros.
  EXPECT_EQ(ZuTiffTagManager::FormatExifDate(ZuDateTime()), ZuStringA());
}

TEST_P(ZuMediaStreams, JpegWrittenAndReadAtAnOffset) {
  // A JPEG written behind 7 bytes into the stream, then read at that offset.
  TestStream s(GetParam(), std::vector<uint8_t>(7, 0x5A));
  // Write starts at the stream's position, whereas the readers below are given the offset 7 and do
  // not depend on where the stream stands.
  ASSERT_EQ(s.Stream().Seek(7, ZuSeek_Begin), ZU_OK);
  ZuImageIoJpeg codec(90, u"Ravelin test");
  auto pattern = MakePattern(64, 48);
  ASSERT_EQ(codec.Write(pattern.get(), {}, s.Stream(), nullptr, ZuRect(), false, true, false), ZU_OK);

  ZuSize size;
  EXPECT_EQ(codec.GetImageSize(s.Stream(), 7, &size), ZU_OK);
  EXPECT_EQ(size.width, 64);
  EXPECT_EQ(size.height, 48);
  // The 2 is a divisor: 64 by 48 becomes 32 by 24.
  std::unique_ptr<ZuPixmapBase> decoded(codec.Decode(s.Stream(), 7, 2, nullptr, false, true, nullptr));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->width, 32);
  EXPECT_EQ(decoded->height, 24);
  // The picture is fitted into 16 by 16 with its proportions kept: the width needs a quarter, so
  // the height becomes 48 / 4 = 12.
  std::unique_ptr<ZuPixmapBase> fitted(codec.DecodeToFit(s.Stream(), 7, 16, 16, nullptr, false, true, nullptr));
  ASSERT_NE(fitted, nullptr);
  EXPECT_EQ(fitted->width, 16);
  EXPECT_EQ(fitted->height, 12);
  std::unique_ptr<ZuPixmapBase> thumbnail(codec.DecodeThumbnail(s.Stream(), 7, nullptr));
  EXPECT_NE(thumbnail, nullptr);
  // Write was given no tags, so what is read here is the EXIF that the codec made itself.
  ZuTiffTagManagerPtr tags = codec.GetTiffTagManager(s.Stream(), 7);
  ASSERT_TRUE(tags.Get() && tags->IsValid());

  // The header is where the stream is left.
  ASSERT_EQ(codec.FindTiffHeader(s.Stream(), 7), ZU_OK);
  // Either byte order will do. What counts is that the next two bytes read are the start of a TIFF
  // header.
  char order[2] = {};
  ASSERT_EQ(s.Stream().Read(order, 2, nullptr), ZU_OK);
  EXPECT_TRUE((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'));

  const ZuDateTime date = Date(2022, 3, 4, 5, 6, 7);
  EXPECT_EQ(codec.SetDateTime(s.Stream(), 7, date, false), ZU_OK);
  EXPECT_EQ(codec.RotateOrientation(s.Stream(), 7, 1), ZU_OK);
  // Loaded anew, since the tags read earlier were taken before the two patches.
  tags = codec.GetTiffTagManager(s.Stream(), 7);
  ASSERT_TRUE(tags.Get());
  uint32_t orientation = 0;
  EXPECT_EQ(ZuReadShortOrLongTag(*tags->GetIFD(0), 0x0112, &orientation), ZU_OK);
  // A new picture is upright, orientation 1, and one turn makes that 8, the same step as for IFD1
  // in the patch test above.
  EXPECT_EQ(orientation, 8u);
  const std::vector<uint8_t> bytes = s.Bytes();
  // The 7 bytes in front are untouched by writing and patching, and the SOI marker FF D8 follows
  // them directly.
  EXPECT_EQ(Text(bytes, 0, 7), std::string(7, 0x5A));
  EXPECT_EQ(bytes[7], 0xFF);
  EXPECT_EQ(bytes[8], 0xD8);
}

TEST_P(ZuMediaStreams, JpegFailuresOnStreams) {
  ZuImageIoJpeg codec(90, u"Ravelin test");
  // 300 equal bytes without an SOI marker, so each call has to give up at the start.
  TestStream junk(GetParam(), std::vector<uint8_t>(300, 0x42));
  EXPECT_EQ(codec.Decode(junk.Stream(), 0, 1, nullptr, false, false, nullptr), nullptr);
  EXPECT_NE(codec.GetLastError(), ZU_OK);
  ZuSize size;
  EXPECT_NE(codec.GetImageSize(junk.Stream(), 0, &size), ZU_OK);
  // The failed call leaves no size that a caller could take for a real one.
  EXPECT_EQ(size.width, 0);
  EXPECT_FALSE(codec.GetTiffTagManager(junk.Stream(), 0).Get());
  EXPECT_NE(codec.RotateOrientation(junk.Stream(), 0, 1), ZU_OK);
  // The refused rotation must not have written anything.
  EXPECT_EQ(junk.Bytes(), std::vector<uint8_t>(300, 0x42));

  // An offset beyond the stream's end.
  const std::vector<uint8_t> jpeg = SmallJpeg();
  TestStream s(GetParam(), jpeg);
  // The offset lies 10 bytes behind the end, so there is nothing to read and the result is null.
  EXPECT_EQ(codec.Decode(s.Stream(), jpeg.size() + 10, 1, nullptr, false, false, nullptr), nullptr);
  EXPECT_EQ(codec.SetDateTime(s.Stream(), 0, ZuDateTime(), false), ZU_E_INVALID_ARG);
  EXPECT_EQ(s.Bytes(), jpeg);
}

TEST(ZuMediaStreamsFile, PatchOnARealFileChangesOnlyTheNamedBytes) {
  // Through the path form: open, patch, close; the DateTimeOriginal text and
  // the modification stamp (DateTime of IFD0 and IFD1, and the maker-note
  // date that equalled it) are the only bytes that change.
  TempFolder dir;
  const std::vector<uint8_t> jpeg = SmallJpeg();
  ExifFixture f = BuildExif(false);
  // The first 6 bytes are only room for the EXIF id, which is copied over them further down.
  const std::vector<uint8_t> exif = Prefixed(6, f.b.bytes);
  // SOI, then an APP1 with "Exif\0\0" and the fixture, then the rest.
  std::vector<uint8_t> app1(4 + exif.size());
  app1[0] = 0xFF;
  app1[1] = 0xE1;
  // The length field is big-endian and counts itself and the payload, but not the marker. A
  // payload of 1000 bytes gives 1002, stored as 03 EA. Payload and field together must stay below
  // 65536.
  app1[2] = static_cast<uint8_t>((exif.size() + 2) >> 8);
  app1[3] = static_cast<uint8_t>(exif.size() + 2);
  std::copy(exif.begin(), exif.end(), app1.begin() + 4);
  static const uint8_t kExifId[6] = {'E', 'x', 'i', 'f', 0, 0};
  std::copy(kExifId, kExifId + 6, app1.begin() + 4);
  std::vector<uint8_t> file(jpeg.size() + app1.size());
  std::copy(jpeg.begin(), jpeg.begin() + 2, file.begin());
  std::copy(app1.begin(), app1.end(), file.begin() + 2);
  // The EXIF that the codec wrote into the small JPEG follows as a second one. The patch must take
  // the first and leave the other as it is, which the check of changed bytes would show.
  std::copy(jpeg.begin() + 2, jpeg.end(), file.begin() + 2 + static_cast<ptrdiff_t>(app1.size()));
  WriteBytes(dir.Native("photo.jpg"), file);

  ZuImageIoJpeg codec(90, u"Ravelin test");
  ASSERT_EQ(codec.SetDateTimeOriginal(ZuString(win32::PathFromNative(dir.Native("photo.jpg")).c_str()),
                                      Date(2001, 2, 3, 4, 5, 6)),
            ZU_OK);
  const std::vector<uint8_t> after = ReadBytes(dir.Native("photo.jpg"));
  ASSERT_EQ(after.size(), file.size());
  // SOI (2), marker and length (4) and "Exif\0\0" (6) put the TIFF header at 12. The fixture's
  // offsets count from there.
  const uint64_t header = 2 + 4 + 6;
  EXPECT_EQ(Text(after, header + f.dateTimeOriginal, 20), std::string("2001:02:03 04:05:06", 20));
  for (uint64_t at : Changed(file, after)) {
    // Turns an offset of the fixture into a position in the file. The end is exclusive, so a range
    // of 19 covers the date text without its NUL.
    const auto inside = [&](uint64_t from, uint64_t n) { return at >= header + from && at < header + from + n; };
    EXPECT_TRUE(inside(f.dateTimeOriginal, 19) || inside(f.dateTime0, 19) || inside(f.dateTime1, 19) ||
                inside(f.data3000 + 6, 19))
        << "byte " << at << " changed";
  }
}
