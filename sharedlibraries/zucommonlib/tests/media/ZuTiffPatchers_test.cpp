/*
 * Checks the functions that patch TIFF and Exif tags directly in a byte source, without rewriting
 * the file. Most tests build a small file, keep a copy, run a patcher over a writable memory
 * source and compare the two byte by byte. The compare matters as much as the return code, since a
 * patcher must not touch bytes outside the fields it was asked to change. Fixture offsets count
 * from the TIFF header, so they shift by 12 once the data is wrapped in a JPEG.
 */
#include <ZuByteReader.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>

#include <set>

#include "ExifFixture.h"

namespace {

// Positions whose byte differs.
std::set<uint32_t> Changed(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  // Compares only the length both buffers share, so a change of size would not show here.
  std::set<uint32_t> out;
  for (uint32_t i = 0; i < a.size() && i < b.size(); ++i)
    if (a[i] != b[i]) out.insert(i);
  return out;
}

std::set<uint32_t> Range(uint32_t from, uint32_t n) {
  std::set<uint32_t> out;
  for (uint32_t i = 0; i < n; ++i) out.insert(from + i);
  return out;
}

// Every changed byte lies inside the allowed ranges.
bool Within(const std::set<uint32_t>& changed, const std::set<uint32_t>& allowed) {
  for (uint32_t p : changed)
    if (!allowed.count(p)) return false;
  return true;
}

// An IFD is a 2-byte entry count followed by 12-byte entries, whose last 4 bytes hold the value or
// its offset. Entry 1 of an IFD at 8 has its value field at 8 + 2 + 12 + 8 = 30.
uint32_t ValueField(const ExifFixture& f, uint32_t ifd, uint32_t entry) { return ifd + 2 + 12 * entry + 8; }

}  // namespace

TEST(ZuTiffPatchers, RotateOrientationTurnsBothIfds) {
  // One positive turn steps through 6, 1, 8, 3 and back to 6, and negative turns go the other way.
  // Turns count modulo 4, so -5 acts as -1 and takes 1 to 6. The mirrored value 2 gives the same
  // result as 1, so the mirroring is lost.
  struct Case {
    uint16_t before;
    int32_t turns;
    uint16_t after;
  } cases[] = {{6, 1, 1}, {1, 1, 8}, {3, 2, 1}, {2, 1, 8}, {8, 2, 6}, {6, -1, 3}, {1, -5, 6}, {1, 4, 1}};
  for (bool big : {false, true})
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << big << " " << c.before << " + " << c.turns);
      ExifFixture f = BuildExif(big);
      // The starting values go into the fixture before the copy is taken, so the later compare
      // sees only what the patcher did.
      f.b.Put16(ValueField(f, f.ifd0, 1), c.before);
      f.b.Put16(ValueField(f, f.ifd1, 0), c.before);
      std::vector<uint8_t> bytes = f.b.bytes;
      ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
      ASSERT_EQ(ZuTiffTagManager::RotateOrientationInFile(source, 0, c.turns), ZU_OK);
      // A second builder over the patched bytes serves to read them back in the file's own byte
      // order.
      TiffBuilder after(big);
      after.bytes = bytes;
      EXPECT_EQ(after.Get16(ValueField(f, f.ifd0, 1)), c.after);
      EXPECT_EQ(after.Get16(ValueField(f, f.ifd1, 0)), c.after);
      // A SHORT fills the first two bytes of its value field in either byte order; the two spare
      // bytes must stay as they are.
      std::set<uint32_t> allowed = Range(ValueField(f, f.ifd0, 1), 2);
      for (uint32_t p : Range(ValueField(f, f.ifd1, 0), 2)) allowed.insert(p);
      EXPECT_TRUE(Within(Changed(f.b.bytes, bytes), allowed));
    }
}

TEST(ZuTiffPatchers, OrientationMissing) {
  // IFD1 without Orientation: still a success.
  ExifFixture f = BuildExif(false);
  // The tag number is the first field of an entry, so this hits entry 0 of IFD1.
  f.b.Put16(f.ifd1 + 2, 0x0999);  // renames IFD1's Orientation
  std::vector<uint8_t> bytes = f.b.bytes;
  ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
  EXPECT_EQ(ZuTiffTagManager::RotateOrientationInFile(source, 0, 1), ZU_OK);
  // IFD0 without it: not found, although IFD1 was turned.
  ExifFixture g = BuildExif(false);
  g.b.Put16(g.ifd0 + 2 + 12, 0x0999);
  bytes = g.b.bytes;
  ZuMemoryByteSource source2(static_cast<void*>(bytes.data()), bytes.size());
  // The result follows IFD0 alone. An error here doesn't mean the file is unchanged, as the next
  // check shows.
  EXPECT_EQ(ZuTiffTagManager::RotateOrientationInFile(source2, 0, 1), ZU_E_IMAGE_NOT_FOUND);
  // The data is little-endian, so the first byte of the field holds the whole small value.
  EXPECT_EQ(bytes[ValueField(g, g.ifd1, 0)], 8);
}

TEST(ZuTiffPatchers, HeaderFailures) {
  // A valid byte-order mark and magic number, but the first IFD is said to lie at 200 in a buffer
  // of 10 bytes.
  const std::vector<uint8_t> junk = {'I', 'I', 42, 0, 200, 0, 0, 0, 0, 0};
  std::vector<uint8_t> bytes = junk;
  ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
  const ZuStringA date("2024:02:09 07:05:03");
  const uint32_t value = 1;
  EXPECT_EQ(ZuTiffTagManager::RotateOrientationInFile(source, 0, 1), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeInFile(source, 0, date), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(source, 0, date), ZU_E_IMAGE_FORMAT);
  // The maker-note date setter reports a broken header as not found, where the other setters
  // report a format error.
  EXPECT_EQ(ZuTiffTagManager::SetMakerNoteDateInFile(source, 0, date), ZU_E_IMAGE_NOT_FOUND);
  EXPECT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 0, &value, false), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(ZuTiffTagManager::SetMakerNote2001InFile(source, 0, 0), ZU_E_IMAGE_FORMAT);
  EXPECT_EQ(ZuTiffTagManager::RemoveGpsPointerInFile(source, 0), ZU_E_IMAGE_FORMAT);
  // Starts as true to show that the compare clears its output even when it fails.
  bool equal = true;
  EXPECT_FALSE(ZuTiffTagManager::CompareMakerNoteDateInFile(source, 0, &equal));
  EXPECT_FALSE(equal);
  EXPECT_EQ(bytes, junk);
}

TEST(ZuTiffPatchers, DatesAreWrittenOnlyIntoExactFields) {
  const ZuStringA date("2024:02:09 07:05:03");
  ExifFixture f = BuildExif(true);
  std::vector<uint8_t> bytes = f.b.bytes;
  ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
  bool equal = false;
  // The return value says whether both dates could be read, and the output says whether they
  // match. The fixture starts with matching dates, which the next step relies on.
  EXPECT_TRUE(ZuTiffTagManager::CompareMakerNoteDateInFile(source, 0, &equal));
  EXPECT_TRUE(equal);
  // DateTime in IFD0 and IFD1, and the maker-note date that equalled it.
  ASSERT_EQ(ZuTiffTagManager::SetDateTimeInFile(source, 0, date), ZU_OK);
  // A date is 19 characters plus a NUL. The NUL is there already, so just 19 bytes may differ.
  std::set<uint32_t> allowed = Range(f.dateTime0, 19);
  for (uint32_t p : Range(f.dateTime1, 19)) allowed.insert(p);
  // The maker-note date text starts 6 bytes into its data block.
  for (uint32_t p : Range(f.data3000 + 6, 19)) allowed.insert(p);
  const std::set<uint32_t> changed = Changed(f.b.bytes, bytes);
  EXPECT_TRUE(Within(changed, allowed));
  // Takes 20 bytes, so the closing NUL is compared as well.
  EXPECT_EQ(std::string(bytes.begin() + f.dateTime1, bytes.begin() + f.dateTime1 + 20),
            std::string(date.GetString(), 20));
  EXPECT_EQ(std::string(bytes.begin() + f.data3000 + 6, bytes.begin() + f.data3000 + 25), date.GetString());

  ASSERT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(source, 0, date), ZU_OK);
  EXPECT_EQ(std::string(bytes.begin() + f.dateTimeOriginal, bytes.begin() + f.dateTimeOriginal + 19), date.GetString());

  // Once they differ, a new DateTime leaves the maker-note date alone.
  std::vector<uint8_t> before = bytes;
  // Makes the maker-note year start with 1 instead of 2. The same edit goes into the reference
  // copy, so that it doesn't count as a change by the patcher.
  bytes[f.data3000 + 6] = '1';
  before[f.data3000 + 6] = '1';
  ASSERT_EQ(ZuTiffTagManager::SetDateTimeInFile(source, 0, ZuStringA("2030:01:01 00:00:00")), ZU_OK);
  EXPECT_TRUE(Within(Changed(before, bytes), [&] {
    std::set<uint32_t> a = Range(f.dateTime0, 19);
    for (uint32_t p : Range(f.dateTime1, 19)) a.insert(p);
    return a;
  }()));
}

TEST(ZuTiffPatchers, DateFieldsOfTheWrongShapeAreLeftAlone) {
  const ZuStringA date("2024:02:09 07:05:03");
  {  // DateTime of count 19 in both IFDs
    ExifFixture f = BuildExif(false);
    // The count sits 4 bytes into an entry; DateTime is entry 3 in IFD0 and entry 1 in IFD1. A
    // count of 19 leaves no room for the NUL, so neither field is accepted.
    f.b.Put32(f.ifd0 + 2 + 12 * 3 + 4, 19);
    f.b.Put32(f.ifd1 + 2 + 12 + 4, 19);
    std::vector<uint8_t> bytes = f.b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    EXPECT_EQ(ZuTiffTagManager::SetDateTimeInFile(source, 0, date), ZU_E_IMAGE_NOT_FOUND);
    EXPECT_EQ(bytes, f.b.bytes);
  }
  {  // a DateTime whose 20 bytes would reach past the end is not written
    ExifFixture f = BuildExif(false);
    // The offset leaves 10 bytes before the end of the data, half of what a date needs.
    f.b.Put32(ValueField(f, f.ifd0, 3), f.b.Size() - 10);
    std::vector<uint8_t> bytes = f.b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    EXPECT_NE(ZuTiffTagManager::SetDateTimeInFile(source, 0, date), ZU_OK);
    // The call fails, yet IFD1's date may or may not have been written; the test accepts both.
    EXPECT_TRUE(Within(Changed(f.b.bytes, bytes), Range(f.dateTime1, 19)));
  }
  {  // without an Exif IFD there is no DateTimeOriginal to set
    TiffBuilder b;
    b.Header();
    b.Ifd({b.Short(0x0112, 1)});
    std::vector<uint8_t> bytes = b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    // A missing Exif IFD counts as success with nothing written, unlike the unreadable header
    // above.
    EXPECT_EQ(ZuTiffTagManager::SetDateTimeOriginalInFile(source, 0, date), ZU_OK);
    EXPECT_EQ(bytes, b.bytes);
  }
}

TEST(ZuTiffPatchers, MakerNoteValues) {
  for (uint8_t layout : {0, 1, 2}) {
    SCOPED_TRACE(int(layout));
    ExifFixture f = BuildExif(false, layout);
    // A JPEG: SOI, APP1 marker and length, "Exif\0\0", then the TIFF header at 12.
    std::vector<uint8_t> bytes = {0xFF, 0xD8, 0xFF, 0xE1, 0, 0, 'E', 'x', 'i', 'f', 0, 0};
    bytes.insert(bytes.end(), f.b.bytes.begin(), f.b.bytes.end());
    const std::vector<uint8_t> original = bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    const uint32_t value = 0x11223344;
    ASSERT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 12, &value, false), ZU_OK);
    // Tag 2002 is entry 3 of the maker-note IFD. The 12 added in front is the length of the JPEG
    // prefix.
    const uint32_t field2002 = 12 + f.makerIfd + 2 + 12 * 3 + 8;
    // An exact match is possible here because the new value differs from the old one in each of
    // its four bytes.
    EXPECT_EQ(Changed(original, bytes), Range(field2002, 4));
    EXPECT_EQ(bytes[field2002], 0x44);

    // This setter takes no header position and has to find the TIFF data inside the JPEG itself.
    // Its last argument goes into the entry's count and the one before it into the value field,
    // both low byte first.
    ASSERT_EQ(ZuTiffTagManager::SetMakerNote2001InFile(source, 0x0A0B0C0D, 0x20), ZU_OK);
    const uint32_t entry2001 = 12 + f.makerIfd + 2 + 12 * 2;
    // The reference is still the untouched file, so the bytes of the earlier patch stay in the
    // allowed set.
    std::set<uint32_t> allowed = Range(field2002, 4);
    for (uint32_t p : Range(entry2001 + 4, 8)) allowed.insert(p);
    EXPECT_TRUE(Within(Changed(original, bytes), allowed));
    EXPECT_EQ(bytes[entry2001 + 4], 0x20);
    EXPECT_EQ(bytes[entry2001 + 8], 0x0D);

    ASSERT_EQ(ZuTiffTagManager::SetMakerNoteDateInFile(source, 12, ZuStringA("2024:02:09 07:05:03")), ZU_OK);
    EXPECT_EQ(bytes[12 + f.data3000 + 6], '2');
    // The fourth character of the date, the last digit of 2024.
    EXPECT_EQ(bytes[12 + f.data3000 + 9], '4');
  }
}

TEST(ZuTiffPatchers, MakerNoteNavigationFailures) {
  const uint32_t value = 5;
  {  // no signature
    ExifFixture f = BuildExif(false, 0, "OTHER MAKE");
    std::vector<uint8_t> bytes = f.b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    EXPECT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 0, &value, false), ZU_E_IMAGE_NOT_FOUND);
    EXPECT_EQ(ZuTiffTagManager::SetMakerNoteDateInFile(source, 0, ZuStringA("2024:02:09 07:05:03")),
              ZU_E_IMAGE_NOT_FOUND);
    EXPECT_EQ(bytes, f.b.bytes);
    // Allowed without one, the IFD is looked for at the maker note itself.
    EXPECT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 0, &value, true), ZU_E_IMAGE_NOT_FOUND);
  }
  {  // a maker-note IFD that claims more entries than the maker note holds
    ExifFixture f = BuildExif(false);
    // 60 entries would take 722 bytes with their count. The claim has to be checked against the
    // maker note's own size, not just the file's.
    f.b.Put16(f.makerIfd, 60);
    std::vector<uint8_t> bytes = f.b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    EXPECT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 0, &value, false), ZU_E_IMAGE_NOT_FOUND);
    EXPECT_EQ(bytes, f.b.bytes);
  }
  {  // no Exif IFD at all
    TiffBuilder b;
    b.Header();
    b.Ifd({b.Short(0x0112, 1)});
    std::vector<uint8_t> bytes = b.bytes;
    ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
    // Waiving the signature doesn't help when there is no Exif IFD to lead to a maker note.
    EXPECT_EQ(ZuTiffTagManager::SetMakerNote2002InFile(source, 0, &value, true), ZU_E_IMAGE_NOT_FOUND);
    bool equal = true;
    EXPECT_FALSE(ZuTiffTagManager::CompareMakerNoteDateInFile(source, 0, &equal));
    EXPECT_FALSE(equal);
  }
}

TEST(ZuTiffPatchers, RemoveGpsPointer) {
  TiffBuilder b(true);
  b.Header();
  std::vector<TiffEntry> entries;
  // Twelve entries with tags 0x0100 to 0x010B, where number 6 is replaced by the GPS pointer. That
  // leaves entries on both sides, so the move can be checked.
  for (uint16_t i = 0; i < 12; ++i) entries.push_back(i == 6 ? b.Long(0x8825, 200) : b.Short(0x0100 + i, i));
  const uint32_t ifd0 = b.Ifd(entries, 0x12345678);
  b.Raw(std::string(40, 'z'));
  std::vector<uint8_t> bytes = b.bytes;
  ZuMemoryByteSource source(static_cast<void*>(bytes.data()), bytes.size());
  ASSERT_EQ(ZuTiffTagManager::RemoveGpsPointerInFile(source, 0), ZU_OK);
  TiffBuilder after(true);
  after.bytes = bytes;
  EXPECT_EQ(after.Get16(ifd0), 11u);
  EXPECT_EQ(after.Get16(ifd0 + 2 + 12 * 6), 0x0107);  // the later entries moved up
  // The link to the next IFD follows the last entry, so it has to move up by 12 bytes with them.
  // Otherwise readers would take stale entry bytes for the link.
  EXPECT_EQ(after.Get32(ifd0 + 2 + 12 * 11), 0x12345678u);
  // The 12 bytes freed at the old end of the IFD are cleared.
  for (uint32_t p = ifd0 + 2 + 12 * 11 + 4; p < ifd0 + 2 + 12 * 12 + 4; ++p) EXPECT_EQ(bytes[p], 0) << p;
  EXPECT_TRUE(Within(Changed(b.bytes, bytes), Range(ifd0, 2 + 12 * 12 + 4)));
  const std::vector<uint8_t> once = bytes;
  // With no pointer left the call succeeds and changes nothing, so repeating it does no harm.
  EXPECT_EQ(ZuTiffTagManager::RemoveGpsPointerInFile(source, 0), ZU_OK);
  EXPECT_EQ(bytes, once);

  TiffBuilder many;
  many.Header();
  // There is no GPS pointer among these 1001 entries, so the error comes from the size of the IFD
  // and not from a failed search.
  many.Ifd(std::vector<TiffEntry>(1001, many.Short(0x0100, 1)));
  bytes = many.bytes;
  ZuMemoryByteSource manySource(static_cast<void*>(bytes.data()), bytes.size());
  EXPECT_EQ(ZuTiffTagManager::RemoveGpsPointerInFile(manySource, 0), ZU_E_IMAGE_FORMAT);
}
