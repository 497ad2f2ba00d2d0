/*
 * Checks how single TIFF tags are read from bytes, turned into text and copied. The tests build a
 * one-entry IFD at offset 8, in one or both byte orders, and ReadEntry passes its fields to the
 * factory, which picks the class by tag and type or returns null. The last test builds an IFD
 * holder directly, to check its deep copy and the link between its count and its sub-IFDs.
 */
#include <ZuByteReader.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <gtest/gtest.h>

#include <memory>

#include "TiffBuilder.h"

namespace {

std::u16string Text(const ZuTiffTagDataBase* t, uint32_t index = 0) {
  ZuString s;
  // ToString must hand back the very string it was given, so calls can be chained.
  EXPECT_EQ(t->ToString(&s, index), &s);
  return s.GetString();
}

// Reads entry 0 of an IFD at 8 of the built bytes.
std::unique_ptr<ZuTiffTagDataBase> ReadEntry(TiffBuilder& b) {
  ZuMemoryByteSource source(static_cast<const void*>(b.bytes.data()), b.bytes.size());
  ZuByteReader reader(source, b.big);
  // The entry starts at 10, after the IFD's 2-byte count: tag at 10, type at 12, count at 14 and
  // the value field at 18.
  uint16_t tag = 0, type = 0;
  uint32_t count = 0;
  reader.ReadU16(10, &tag);
  reader.ReadU16(12, &type);
  reader.ReadU32(14, &count);
  return std::unique_ptr<ZuTiffTagDataBase>(
      ZuTiffTagDataBase::CreateFromReader(tag, type, count, 0, reader, 18, b.big));
}

}  // namespace

TEST(ZuTiffTagData, ReadsValuesInlineAndAtOffsets) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    {  // SHORT x 2 sits in the value field.
      TiffBuilder b(big);
      b.Header();
      TiffEntry e{0x0102, 3, 2, {}};
      b.Ifd({e});
      b.Put16(18, 8);
      b.Put16(20, 0xFFFE);
      auto t = ReadEntry(b);
      ASSERT_NE(t, nullptr);
      auto* s = static_cast<ZuTiffTagDataShort*>(t.get());
      EXPECT_EQ(s->values[0], 8);
      EXPECT_EQ(s->values[1], 0xFFFE);
      // The array is one element longer than the count, and the extra element is zero.
      EXPECT_EQ(s->values[2], 0);  // the spare element
    }
    {  // SHORT x 3 lies at its offset.
      TiffBuilder b(big);
      b.Header();
      b.Ifd({b.At(0x0102, 3, 3, 0)});
      // The data goes in after the IFD, so its offset is known only now and is patched into the
      // entry.
      b.SetValue(8, 0, b.Data16({8, 9, 10}));
      auto t = ReadEntry(b);
      ASSERT_NE(t, nullptr);
      auto* s = static_cast<ZuTiffTagDataShort*>(t.get());
      EXPECT_EQ(s->values[0], 8);
      EXPECT_EQ(s->values[2], 10);
      EXPECT_EQ(Text(t.get(), 1), u"9");
    }
    {  // RATIONAL swaps its halves apart.
      TiffBuilder b(big);
      b.Header();
      b.Ifd({b.At(0x829A, 5, 1, 0)});
      // Each half is a 32-bit number of its own. Reversing all eight bytes at once would also
      // exchange them and give 250/1.
      b.SetValue(8, 0, b.Data32({1, 250}));
      auto t = ReadEntry(b);
      ASSERT_NE(t, nullptr);
      auto* r = static_cast<ZuTiffTagDataRational*>(t.get());
      EXPECT_EQ(r->values[0].numerator, 1u);
      EXPECT_EQ(r->values[0].denominator, 250u);
      EXPECT_EQ(Text(t.get()), u"1/250");
    }
  }
}

TEST(ZuTiffTagData, TextOfEachType) {
  // ASCII needs its NUL: without one the text is empty, while UNDEFINED gives all its bytes. Bytes
  // that don't form UTF-8 are taken as Latin-1, so a lone E9 and the pair C3 A9 both become the
  // same accented letter.
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t count;
    std::string bytes;  // little-endian value bytes
    std::u16string text;
  } cases[] = {
      {"LONG as signed", 4, 1, std::string("\x00\x00\x00\x80", 4), u"-2147483648"},
      {"BYTE", 1, 1, "\xFF", u"255"},
      {"SBYTE", 6, 1, "\xFF", u"-1"},
      {"SSHORT", 8, 1, "\xFE\xFF", u"-2"},
      {"SLONG", 9, 1, "\xFD\xFF\xFF\xFF", u"-3"},
      {"SRATIONAL", 10, 1, std::string("\xFF\xFF\xFF\xFF\x03\x00\x00\x00", 8), u"-1/3"},
      {"FLOAT", 11, 1, std::string("\x00\x00\x20\x40", 4), u"2.500000"},
      {"DOUBLE", 12, 1, std::string("\x00\x00\x00\x00\x00\x00\x04\xC0", 8), u"-2.500000"},
      {"ASCII", 2, 5, std::string("Kelm\0", 5), u"Kelm"},
      {"ASCII without NUL", 2, 4, "Kelm", u""},
      {"ASCII Latin-1", 2, 5, std::string("Caf\xE9\0", 5), u"Caf\u00E9"},
      {"ASCII UTF-8", 2, 6, std::string("Caf\xC3\xA9\0", 6), u"Caf\u00E9"},
      {"ASCII stray byte", 2, 6, std::string("Caf\xE9!\0", 6), u"Caf\u00E9!"},
      {"UNDEFINED", 7, 5, std::string("ab\0cd", 5), u"ab"},
      {"UNDEFINED without NUL", 7, 4, "0230", u"0230"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TiffBuilder b(false);
    b.Header();
    // Up to four bytes live in the value field itself, so "Kelm" without a NUL is inline and with
    // one goes to an offset.
    if (c.bytes.size() <= 4) {
      b.Ifd({b.Inline(0x0100, c.type, c.count, c.bytes)});
    } else {
      b.Ifd({b.At(0x0100, c.type, c.count, 0)});
      b.SetValue(8, 0, b.Data(c.bytes));
    }
    auto t = ReadEntry(b);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->GetType(), c.type);
    EXPECT_EQ(Text(t.get()), c.text);
    // An index at or past the count reads nothing.
    if (c.type != 2 && c.type != 7) {
      EXPECT_EQ(Text(t.get(), c.count), u"");
    }
  }
}

TEST(ZuTiffTagData, AsciiKeepsASpareNul) {
  TiffBuilder b;
  b.Header();
  b.Ifd({b.At(0x010F, 2, 5, 0)});
  b.SetValue(8, 0, b.Data(std::string("Kelm\0", 5)));
  auto t = ReadEntry(b);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->m_count, 5u);
  EXPECT_EQ(t->GetDataSize(), 5u);
  // The fifth byte is the stored NUL; values[5] is an extra one beyond the count, so text that
  // lacks its own NUL still ends inside the array.
  EXPECT_EQ(static_cast<ZuTiffTagDataAscii*>(t.get())->values[5], '\0');
}

TEST(ZuTiffTagData, HolderOnlyForPointerTags) {
  // The tag decides, not the type: type 13 under 0x0111 becomes a plain LONG, while 0x8769 gives a
  // holder with type 4 as well as 13.
  struct Case {
    uint16_t tag, type;
    uint16_t expected;
  } cases[] = {{0x8769, 13, kZuTiffIfdHolder}, {0x8769, 4, kZuTiffIfdHolder}, {0x0111, 13, kZuTiffLong},
               {0x8825, 4, kZuTiffIfdHolder},  {0x014A, 4, kZuTiffIfdHolder}, {0xA005, 13, kZuTiffIfdHolder},
               {0x927C, 7, kZuTiffUndefined},  {0xB028, 4, kZuTiffIfdHolder}};
  for (const Case& c : cases) {
    TiffBuilder b;
    b.Header();
    // Offset 26 is the end of this file (8 + 2 + 12 + 4), so a holder is made without its target
    // being read.
    b.Ifd({b.Long(c.tag, 26, c.type)});
    auto t = ReadEntry(b);
    ASSERT_NE(t, nullptr) << c.tag;
    EXPECT_EQ(t->GetType(), c.expected) << std::hex << c.tag;
    EXPECT_EQ(t->GetComponentSize(), c.expected == kZuTiffUndefined ? 1u : 4u);
  }
}

TEST(ZuTiffTagData, RefusesBadTypesAndDataOutside) {
  // The file has 34 bytes. Two cases would pass if the sums wrapped in 32 bits: 8 + 0xFFFFFFFF
  // gives 7, and 0x20000001 elements of 8 bytes give a size of 8.
  struct Case {
    const char* what;
    uint16_t type;
    uint32_t count;
    uint32_t offset;
  } cases[] = {
      {"type 0", 0, 1, 0},
      {"type 14", 14, 1, 0},
      {"past the end", 2, 8, 30},
      {"offset wraps", 2, 64, 0xFFFFFFF0},
      {"count 0xFFFFFFFF", 1, 0xFFFFFFFF, 8},
      {"count times size wraps", 12, 0x20000001, 8},
  };
  for (const Case& c : cases) {
    TiffBuilder b;
    b.Header();
    b.Ifd({b.At(0x0100, c.type, c.count, c.offset)});
    b.Raw("12345678");
    EXPECT_EQ(ReadEntry(b), nullptr) << c.what;
  }
  // A value field cut off by the end of the data.
  TiffBuilder b;
  b.Header();
  b.Ifd({b.Long(0x0100, 1)});
  // Tag, type and count end at 18 and can still be read, but the value field needs bytes up to 22.
  b.bytes.resize(20);
  EXPECT_EQ(ReadEntry(b), nullptr);
}

TEST(ZuTiffTagDataIFD, CloneAndSync) {
  ZuTiffTagDataIFD holder(0x8769, 2);
  holder.values[0] = 100;
  holder.values[1] = 200;
  std::unique_ptr<ZuTiffTagDataBase> empty(holder.Clone());
  ASSERT_EQ(empty->GetType(), kZuTiffIfdHolder);
  auto* e = static_cast<ZuTiffTagDataIFD*>(empty.get());
  // Without sub-IFDs the clone keeps the raw offsets and their count, although GetIFDCount is 0.
  EXPECT_EQ(e->m_count, 2u);
  EXPECT_EQ(e->values[1], 200u);
  EXPECT_EQ(e->GetIFDCount(), 0u);

  auto* sub = new ZuTiffTagIFD;
  sub->makerNote = 1;
  sub->camVariant = 1;
  sub->signatureByte = 3;
  sub->AddOrReplace(new ZuTiffTagDataShort(0x0112, 1));
  // The holder takes the IFD over, and the test doesn't delete it. After RemoveIFD(0) below, sub
  // must not be used again.
  holder.AddIFD(sub);
  std::unique_ptr<ZuTiffTagDataBase> copy(holder.Clone());
  auto* c = static_cast<ZuTiffTagDataIFD*>(copy.get());
  ASSERT_EQ(c->GetIFDCount(), 1u);
  // A different address shows that the sub-IFD was copied and not shared; its maker-note fields
  // and tags have to come along.
  EXPECT_NE(c->GetIFD(0), sub);
  EXPECT_EQ(c->GetIFD(0)->signatureByte, 3);
  EXPECT_EQ(c->GetIFD(0)->camVariant, 1);
  EXPECT_NE(c->FindTagData(0x0112, false), nullptr);
  EXPECT_EQ(c->GetIFD(1), nullptr);

  // Brings the count from 2 down to the one IFD really held and clears the old offset, which no
  // longer applies.
  holder.SyncCount();
  EXPECT_EQ(holder.m_count, 1u);
  EXPECT_EQ(holder.values[0], 0u);
  // An index out of range is ignored.
  holder.RemoveIFD(5);
  holder.RemoveIFD(0);
  EXPECT_EQ(holder.GetIFDCount(), 0u);
}
