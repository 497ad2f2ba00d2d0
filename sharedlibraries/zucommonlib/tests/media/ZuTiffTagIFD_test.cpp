/*
 * Checks the in-memory tag tree of a TIFF directory: its computed byte size, how tags are found,
 * replaced, sorted and copied, and what the typed getters give for a wrong type or index. The
 * tests fill a ZuTiffTagIFD through the ZuTiffSet functions or with tags made by new and handed to
 * AddOrReplace. The expected sizes rest on 2 bytes of entry count, 12 per entry and 4 of next
 * offset, so n entries take 6 + 12n before out-of-line data.
 */
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <gtest/gtest.h>

#include <memory>

namespace {

// The stored count starts at 1 even when sub is null and the holder stays empty. The returned
// pointer lets a test add further IFDs to a holder already in the tree.
ZuTiffTagDataIFD* AddHolder(ZuTiffTagIFD& ifd, uint16_t tag, ZuTiffTagIFD* sub) {
  auto* h = new ZuTiffTagDataIFD(tag, 1);
  if (sub) h->AddIFD(sub);
  ifd.AddOrReplace(h);
  return h;
}

}  // namespace

TEST(ZuTiffTagIFD, SizeOfEntriesDataAndMakerNote) {
  ZuTiffTagIFD ifd;
  ZuTiffSetShort(ifd, 0x0112, 1);
  ZuTiffSetLong(ifd, 0x0100, 640);
  ZuTiffSetShort(ifd, 0x0128, 2);
  // 2 + 3 * 12 + 4 = 42: a single SHORT or LONG fits its entry's value field and adds no data.
  EXPECT_EQ(ifd.GetSize(false), 42u);
  ZuTiffSetAscii(ifd, 0x010F, "Kelm", -1);  // 5 bytes, padded to 6
  EXPECT_EQ(ifd.GetSize(false), 12u * 4 + 6 + 6);
  ifd.makerNote = 1;
  EXPECT_EQ(ifd.GetSize(false), 12u * 4 + 6 + 6 + 12);
}

TEST(ZuTiffTagIFD, RecursiveSizeAndSearchSkipTheMakerNote) {
  auto* maker = new ZuTiffTagIFD;
  maker->makerNote = 1;
  ZuTiffSetLong(*maker, 0x2001, 5);
  auto* exif = new ZuTiffTagIFD;
  ZuTiffSetShort(*exif, 0xA001, 1);
  AddHolder(*exif, 0x927C, maker);
  ZuTiffTagIFD ifd0;
  ZuTiffSetShort(ifd0, 0x0112, 1);
  AddHolder(ifd0, 0x8769, exif);
  EXPECT_EQ(ifd0.GetSize(false), 30u);
  // IFD0 and the Exif IFD have two entries each, 6 + 24 = 30. The maker note has one, 18, plus 12
  // for the signature.
  EXPECT_EQ(ifd0.GetSize(true), 30u + 30u + 30u);  // the maker note with its signature included
  EXPECT_NE(ifd0.FindTag(0xA001, true), nullptr);
  EXPECT_EQ(ifd0.FindTag(0xA001, false), nullptr);
  EXPECT_EQ(ifd0.FindTag(0x2001, true), nullptr);
  EXPECT_TRUE(ifd0.HasTag(0x927C, true));
  EXPECT_EQ(ifd0.FindTag(0x8769, false)->GetType(), kZuTiffIfdHolder);

  // The copy keeps flags and its own objects.
  std::unique_ptr<ZuTiffTagIFD> copy(ifd0.Copy());
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->GetSize(true), ifd0.GetSize(true));
  // Different addresses show that the tags were duplicated, not shared.
  EXPECT_NE(copy->GetTag(0), ifd0.GetTag(0));
}

TEST(ZuTiffTagIFD, HolderSizeFollowsItsIfdsNotItsCount) {
  // A holder read with three offsets of which one parsed: no offset array.
  ZuTiffTagIFD ifd;
  auto* h = new ZuTiffTagDataIFD(0x014A, 3);
  h->AddIFD(new ZuTiffTagIFD);
  ifd.AddOrReplace(h);
  // A lone IFD's offset fits the value field: 6 + 12 = 18. Going by the count of 3 would add a
  // 12-byte array.
  EXPECT_EQ(ifd.GetSize(false), 18u);
  EXPECT_EQ(ifd.GetSize(true), 18u + 6u);
  h->AddIFD(new ZuTiffTagIFD);
  EXPECT_EQ(ifd.GetSize(false), 18u + 8u);  // two IFDs: an 8-byte offset array
}

TEST(ZuTiffTagIFD, AddOrReplaceKeepsThePlace) {
  ZuTiffTagIFD ifd;
  EXPECT_EQ(ifd.AddOrReplace(nullptr), -1);
  ZuTiffSetShort(ifd, 0x0110, 1);
  ZuTiffSetShort(ifd, 0x0112, 1);
  auto* replacement = new ZuTiffTagDataShort(0x0110, 1);
  replacement->values[0] = 9;
  // The tag number is already at index 0, so the new object takes that slot and the count stays 2.
  EXPECT_EQ(ifd.AddOrReplace(replacement), 1);
  EXPECT_EQ(ifd.GetTagCount(), 2u);
  EXPECT_EQ(ifd.GetTag(0), replacement);
  EXPECT_EQ(ifd.GetTag(2), nullptr);
  // An index past the end changes nothing.
  ifd.RemoveTagAt(7);
  ifd.RemoveTagAt(0);
  EXPECT_EQ(ifd.GetTagCount(), 1u);
  EXPECT_EQ(ifd.GetTag(0)->tag, 0x0112);
}

TEST(ZuTiffTagIFD, SortOrdersAndSyncsHolders) {
  ZuTiffTagIFD ifd;
  ZuTiffTagDataIFD* exif = AddHolder(ifd, 0x8769, new ZuTiffTagIFD);
  exif->AddIFD(new ZuTiffTagIFD);
  ZuTiffSetShort(ifd, 0x010F, 1);
  ZuTiffSetShort(ifd, 0x0110, 1);
  ifd.Sort();
  ASSERT_EQ(ifd.GetTagCount(), 3u);
  EXPECT_EQ(ifd.GetTag(0)->tag, 0x010F);
  EXPECT_EQ(ifd.GetTag(1)->tag, 0x0110);
  EXPECT_EQ(ifd.GetTag(2)->tag, 0x8769);
  // The holder was made with count 1; Sort brings it up to the two IFDs it holds.
  EXPECT_EQ(exif->m_count, 2u);
}

TEST(ZuTiffTagIFD, TypedGetters) {
  ZuTiffTagIFD ifd;
  ZuTiffSetLong(ifd, 0x0100, 640);
  ZuTiffSetShort(ifd, 0x0112, 6);
  ifd.AddOrReplace(new ZuTiffTagDataShort(0x0128, 0));
  const uint8_t bytes[] = {7, 8};
  ZuTiffSetUndefined(ifd, 0x9000, bytes, 2);
  auto* b000 = new ZuTiffTagDataByte(0xB000, 2);
  b000->values[1] = 42;
  ifd.AddOrReplace(b000);
  EXPECT_EQ(ifd.GetLong(0x0100, false, 0), 640u);
  EXPECT_EQ(ifd.GetLong(0x0100, false, 1), 0u);
  EXPECT_EQ(ifd.GetLong(0x0112, false, 0), 0u);  // a SHORT is not a LONG
  EXPECT_EQ(ifd.GetShort(0x0112, false), 6);
  EXPECT_EQ(ifd.GetShort(0x0128, false), 0);  // count 0
  EXPECT_EQ(ifd.GetUndefinedByte(0x9000, false, 1), 8);
  EXPECT_EQ(ifd.GetUndefinedByte(0x9000, false, 2), 0);
  EXPECT_EQ(ifd.GetB000Byte(1), 42);
  EXPECT_EQ(ifd.GetB000Byte(2), 0);
}

TEST(ZuTiffSetters, AsciiIsPaddedOrCut) {
  ZuTiffTagIFD ifd;
  ZuTiffSetAscii(ifd, 0x010F, "Kelm", 8);
  ZuTiffSetAscii(ifd, 0x0110, "A long model name", 5);
  ZuTiffSetAscii(ifd, 0x0131, "v1", -1);
  EXPECT_EQ(ifd.FindTag(0x010F, false)->m_count, 8u);
  EXPECT_EQ(ZuTiffGetAscii(ifd, 0x010F, false), ZuStringA("Kelm"));
  EXPECT_EQ(ifd.FindTag(0x0110, false)->m_count, 5u);
  // The count of 5 includes the closing NUL, which leaves four characters.
  EXPECT_EQ(ZuTiffGetAscii(ifd, 0x0110, false), ZuStringA("A lo"));
  EXPECT_EQ(ifd.FindTag(0x0131, false)->m_count, 3u);
  EXPECT_EQ(ZuTiffGetAscii(ifd, 0x9999, false), ZuStringA(""));
}
