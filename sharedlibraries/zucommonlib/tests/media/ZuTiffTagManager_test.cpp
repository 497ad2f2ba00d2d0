/*
 * Loads TIFF structures built in memory and checks the tree that ZuTiffTagManager makes of them.
 * Well-formed input in both byte orders is followed from the IFD chain to the Exif, GPS and
 * maker-note IFDs, while damaged or looping input must end with whatever could be read. Load wraps
 * the bytes in a source and passes on the base and the maker-note mode; the tests then query the
 * manager or walk its holders. Builder offsets count from the TIFF header, so IFDs are mostly
 * written before those that point to them, and SetFirstIfd then names the start.
 */
#include <ZuByteReader.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include "ExifFixture.h"
#include "IccBuilder.h"

namespace {

// The source lives only for this call, so the tests query the tree after it is gone. base is the
// position of the TIFF header within bytes.
bool Load(ZuTiffTagManager& m, const std::vector<uint8_t>& bytes, uint32_t mode = kZuMakerNoteBySignature,
          uint64_t base = 0) {
  ZuMemoryByteSource source(static_cast<const void*>(bytes.data()), bytes.size());
  return m.Load(source, base, mode);
}

// The holder at tag in ifd, or null.
ZuTiffTagDataIFD* Holder(const ZuTiffTagIFD* ifd, uint16_t tag) {
  // A null ifd gives null, so lookups can be nested without checks between them. The type is
  // tested before the cast because the same tag may hold plain data, as an unparsed maker note
  // does.
  ZuTiffTagDataBase* t = ifd ? ifd->FindTag(tag, false) : nullptr;
  return t && t->GetType() == kZuTiffIfdHolder ? static_cast<ZuTiffTagDataIFD*>(t) : nullptr;
}

}  // namespace

TEST(ZuTiffTagManager, EmptyIfdIsValid) {
  TiffBuilder b;
  b.Header();
  b.Ifd({});
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes));
  EXPECT_TRUE(m.IsValid());
  EXPECT_EQ(m.GetIFDCount(), 1u);
  EXPECT_EQ(m.GetIFD(0)->GetTagCount(), 0u);
  EXPECT_EQ(m.GetExifIFD(), nullptr);
  m.Close();
  EXPECT_FALSE(m.IsValid());
  EXPECT_TRUE(m.Create());
  // Create makes a root but no IFD, and IsValid wants at least one. An IFD without entries is
  // enough, as the load above shows.
  EXPECT_FALSE(m.IsValid());  // a root without IFDs
}

TEST(ZuTiffTagManager, BadHeadersLoadNothing) {
  struct Case {
    const char* what;
    // The headers contain zero bytes, so the cases give explicit lengths; a plain literal would
    // stop at the first NUL. In the "at the end" case the offset 0x0A equals the size of 10 bytes,
    // leaving no room for even an entry count.
    std::string header;
  } cases[] = {
      {"too short", std::string("II*\0\x08\0\0", 7)},
      {"mixed order", std::string("IM*\0\x08\0\0\0", 8)},
      {"not 42", std::string("II+\0\x08\0\0\0", 8)},
      {"big-endian 42 read little", std::string("II\0*\x08\0\0\0", 8)},
      {"first IFD at the end", std::string("II*\0\x0A\0\0\0\0\0", 10)},
      {"first IFD beyond", std::string("II*\0\xFF\xFF\xFF\xFF\0\0", 10)},
  };
  for (const Case& c : cases) {
    ZuTiffTagManager m;
    EXPECT_FALSE(Load(m, std::vector<uint8_t>(c.header.begin(), c.header.end()))) << c.what;
    // A failed load must not leave a half-built root behind.
    EXPECT_EQ(m.root, nullptr) << c.what;
  }
}

TEST(ZuTiffTagManager, NavigatesTheTree) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    ExifFixture f = BuildExif(big);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, f.b.bytes));
    EXPECT_EQ(m.IsBigEndian(), big);
    ASSERT_EQ(m.GetIFDCount(), 2u);
    EXPECT_EQ(m.GetIFD(0)->GetShort(0x0112, false), 6);
    // IFD0 holds 6 and IFD1 holds 1 under the same tag, so a mix-up of the two chain members would
    // show.
    EXPECT_EQ(m.GetIFD(1)->GetShort(0x0112, false), 1);
    EXPECT_EQ(ZuTiffGetAscii(*m.GetIFD(0), 0x010F, false), ZuStringA("Kelm"));
    ASSERT_NE(m.GetExifIFD(), nullptr);
    ASSERT_NE(m.GetGpsIFD(), nullptr);
    EXPECT_EQ(ZuTiffGetAscii(*m.GetGpsIFD(), 0x0001, false), ZuStringA("N"));

    const ZuTiffTagIFD* mn = m.GetMakerNoteIFD();
    ASSERT_NE(mn, nullptr);
    EXPECT_EQ(mn->makerNote, 1);
    EXPECT_EQ(mn->camVariant, 0);
    EXPECT_EQ(mn->GetTagCount(), 6u);
    EXPECT_EQ(m.GetMakerNoteB028IFD(), nullptr);
    EXPECT_TRUE(m.HasMakerNoteFlag1000());
    EXPECT_TRUE(m.HasMakerNoteImageArea());
    uint32_t count = 0;
    const uint32_t* area = m.GetMakerNoteImageArea(&count);
    ASSERT_NE(area, nullptr);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(area[0], 640u);
    EXPECT_EQ(area[1], 480u);
    EXPECT_EQ(m.GetMakerNoteValue200C(), 3u);
    bool equal = false;
    // The return value and the comparison result are separate: the date can be compared, and it is
    // equal.
    EXPECT_TRUE(m.CompareMakerNoteDate(&equal));
    EXPECT_TRUE(equal);
    EXPECT_EQ(m.makerNote2001Offset, f.data2001);
    EXPECT_EQ(m.makerNote2001Count, 16u);
    EXPECT_EQ(m.GetExifVersion(), 230);

    // The chain search reaches the Exif and GPS trees but not the maker note.
    EXPECT_NE(m.FindTagData(0x829D, true), nullptr);
    EXPECT_NE(m.FindTagData(0x0002, true), nullptr);
    // 0x829D lies in the Exif IFD, below IFD0, so a search that stays on the chain misses it.
    EXPECT_EQ(m.FindTagData(0x829D, false), nullptr);
    EXPECT_EQ(m.FindTagData(0x2001, true), nullptr);
    EXPECT_NE(m.FindTagData(0x8769, true), nullptr);  // a holder matches its own number

    std::unique_ptr<ZuTiffTagManager> copy(m.Clone());
    ASSERT_NE(copy, nullptr);
    // The original is closed before the copy is read, so a clone that shared nodes with it would
    // fail here.
    m.Close();
    ASSERT_NE(copy->GetMakerNoteIFD(), nullptr);
    EXPECT_EQ(copy->GetMakerNoteValue200C(), 3u);
    EXPECT_EQ(copy->IsBigEndian(), big);
  }
}

TEST(ZuTiffTagManager, MakerNoteModes) {
  struct Case {
    const char* what;
    std::string signature;
    uint32_t mode;
    bool ifd;  // becomes a maker-note IFD
    bool camera;
  } cases[] = {
      {"default signature", "KELM DSC ", kZuMakerNoteBySignature, true, false},
      {"camera signature", "KELM CAM ", kZuMakerNoteBySignature, true, true},
      {"picture signature", "KELM PIC", kZuMakerNoteBySignature, true, false},
      {"unknown bytes", "OTHER MAKE", kZuMakerNoteBySignature, false, false},
      {"raw mode", "KELM DSC ", kZuMakerNoteRaw, false, false},
      {"forced with signature", "KELM CAM ", kZuMakerNoteAlwaysIfd, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExifFixture f = BuildExif(false, 0, c.signature);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, f.b.bytes, c.mode));
    // The tag is present in each case; what differs is whether it is a holder with a parsed IFD or
    // the raw bytes.
    const ZuTiffTagDataBase* note = m.GetExifIFD()->FindTag(0x927C, false);
    ASSERT_NE(note, nullptr);
    if (c.ifd) {
      ASSERT_NE(m.GetMakerNoteIFD(), nullptr);
      // The camera flag comes from the signature even when the mode forces parsing.
      EXPECT_EQ(m.GetMakerNoteIFD()->camVariant, c.camera ? 1 : 0);
      EXPECT_EQ(m.GetMakerNoteValue200C(), 3u);
    } else {
      EXPECT_EQ(note->GetType(), kZuTiffUndefined);
      // Left unparsed, the note keeps its full byte count, signature included.
      EXPECT_EQ(note->m_count, f.makerNoteCount);
      EXPECT_EQ(m.GetMakerNoteIFD(), nullptr);
    }
  }
}

TEST(ZuTiffTagManager, ForcedMakerNoteWithoutSignature) {
  TiffBuilder b;
  b.Header();
  // A bare IFD with no signature in front: 2 + 12 + 4 = 18 bytes, the count given in the 0x927C
  // entry below.
  const uint32_t good = b.Ifd({b.Long(0x200C, 9)});
  const uint32_t bad = b.Data(std::string("\xFF\xFF\0\0\0\0", 6));  // 65535 entries that are not there
  const uint32_t exifGood = b.Ifd({b.At(0x927C, 7, 18, good)});
  const uint32_t exifBad = b.Ifd({b.At(0x927C, 7, 6, bad)});
  for (const auto& [exif, readable] : {std::pair{exifGood, true}, std::pair{exifBad, false}}) {
    // Both cases start from a copy of the same builder, so the offsets taken above stay right and
    // just the Exif pointer differs.
    TiffBuilder c = b;
    const uint32_t ifd0 = c.Ifd({c.Long(0x8769, exif)});
    c.SetFirstIfd(ifd0);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, c.bytes, kZuMakerNoteAlwaysIfd));
    ZuTiffTagDataIFD* holder = Holder(m.GetExifIFD(), 0x927C);
    ASSERT_NE(holder, nullptr);
    if (readable) {
      EXPECT_EQ(m.GetMakerNoteValue200C(), 9u);
    } else {
      // When forced parsing fails, the entry stays as a holder without IFDs and does not fall back
      // to raw bytes. Code that walks holders must expect a count of 0.
      EXPECT_EQ(holder->GetIFDCount(), 0u);
      EXPECT_EQ(m.GetMakerNoteIFD(), nullptr);
    }
  }
}

TEST(ZuTiffTagManager, EmptyMakerNoteDisappears) {
  TiffBuilder b;
  b.Header();
  // The 0x927C entry has count 0. It is dropped on load, so of the two entries only 0xA001
  // remains.
  const uint32_t exif = b.Ifd({b.At(0x927C, 7, 0, 0), b.Short(0xA001, 1)});
  b.SetFirstIfd(b.Ifd({b.Long(0x8769, exif)}));
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes));
  EXPECT_EQ(m.GetExifIFD()->GetTagCount(), 1u);
  EXPECT_FALSE(m.GetExifIFD()->HasTag(0x927C, false));
}

TEST(ZuTiffTagManager, ChainEndsAtSelfPointerAndKeepsDamagedIfd) {
  TiffBuilder b;
  b.Header();
  const uint32_t self = b.Ifd({b.Short(0x0112, 1)});
  // The next offset leads back to the IFD itself; the chain must end there with that IFD counted
  // once.
  b.SetNext(self, self);
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes));
  EXPECT_EQ(m.GetIFDCount(), 1u);

  // IFD1 claims three entries, of which the second has a bad type.
  TiffBuilder d;
  d.Header();
  const uint32_t ifd1 = d.Ifd({d.Short(0x0112, 3), d.Inline(0x0100, 99, 1, ""), d.Short(0x0101, 4)});
  const uint32_t ifd0 = d.Ifd({d.Short(0x0112, 1)}, ifd1);
  d.SetFirstIfd(ifd0);
  // The same manager is loaded again, and the new tree replaces the old one.
  ASSERT_TRUE(Load(m, d.bytes));
  ASSERT_EQ(m.GetIFDCount(), 2u);
  // Reading of this IFD stops at the bad type: the entry before it is kept, and the good 0x0101
  // after it is not reached.
  EXPECT_EQ(m.GetIFD(1)->GetTagCount(), 1u);
  EXPECT_EQ(m.GetIFD(1)->GetShort(0x0112, false), 3);
}

TEST(ZuTiffTagManager, RepeatedTagKeepsTheLaterValueInPlace) {
  TiffBuilder b;
  b.Header();
  b.Ifd({b.Short(0x0110, 1), b.Short(0x0112, 2), b.Short(0x0110, 3)});
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes));
  // Three entries give two tags: the second 0x0110 takes the slot of the first, index 0, with its
  // value 3.
  ASSERT_EQ(m.GetIFD(0)->GetTagCount(), 2u);
  EXPECT_EQ(m.GetIFD(0)->GetTag(0)->tag, 0x0110);
  EXPECT_EQ(m.GetIFD(0)->GetShort(0x0110, false), 3);
}

// Hostile structures end quickly with what could be read.
TEST(ZuTiffTagManager, HostileStructuresEnd) {
  {  // IFD0 -> IFD1 -> IFD0
    TiffBuilder b;
    b.Header();
    const uint32_t ifd1 = b.Ifd({b.Short(0x0112, 1)});
    const uint32_t ifd0 = b.Ifd({b.Short(0x0112, 6)}, ifd1);
    // An IFD's own offset is known only once it is written, so the link back from IFD1 is patched
    // in afterwards.
    b.SetNext(ifd1, ifd0);
    b.SetFirstIfd(ifd0);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, b.bytes));
    EXPECT_EQ(m.GetIFDCount(), 2u);
  }
  {  // the Exif pointer points at IFD0 itself, and the Exif IFD back at IFD0
    TiffBuilder b;
    b.Header();
    // The Exif entry needs IFD0's offset before IFD0 exists. It is known in advance because IFD0
    // directly follows the 8-byte header, and the assertion below confirms it.
    const uint32_t ifd0Pos = 8 + 0;  // IFD0 comes first
    const uint32_t ifd0 = b.Ifd({b.Long(0x8769, ifd0Pos), b.Long(0x8825, 0)});
    ASSERT_EQ(ifd0, ifd0Pos);
    const uint32_t exif = b.Ifd({b.Long(0x014A, ifd0)});
    // Fills in entry 1, the GPS pointer, which was written as 0 until the offset of the second IFD
    // was known.
    b.SetValue(ifd0, 1, exif);  // GPS -> exif -> SubIFDs -> IFD0
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, b.bytes));
    EXPECT_EQ(m.GetExifIFD(), nullptr);
    ASSERT_NE(m.GetGpsIFD(), nullptr);
    // The GPS IFD itself is new and is read, but its pointer back to IFD0 is not followed, which
    // leaves an empty holder.
    EXPECT_EQ(Holder(m.GetGpsIFD(), 0x014A)->GetIFDCount(), 0u);
  }
  {  // SubIFDs nested 40 deep
    TiffBuilder b;
    b.Header();
    uint32_t inner = b.Ifd({b.Short(0x0112, 1)});
    // Built from the inside out, as each level stores the offset of the one below it.
    for (int i = 0; i < 40; ++i) inner = b.Ifd({b.Long(0x014A, inner)});
    b.SetFirstIfd(inner);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, b.bytes));
    uint32_t depth = 0;
    for (const ZuTiffTagIFD* ifd = m.GetIFD(0); Holder(ifd, 0x014A) && Holder(ifd, 0x014A)->GetIFD(0);
         ifd = Holder(ifd, 0x014A)->GetIFD(0))
      ++depth;
    // Counts the links that were followed, at most 40 here. If kZuTiffMaxDepth is raised above 40,
    // the nesting must grow with it.
    EXPECT_EQ(depth, kZuTiffMaxDepth);
  }
  {  // a chain of many IFDs stops at the cap
    TiffBuilder b;
    b.Header();
    uint32_t next = 0;
    // Starts from next = 0, the end of the chain, and works forward to its head. The 3000 links
    // must stay at or above kZuTiffMaxIfds for the cap to be reached.
    for (int i = 0; i < 3000; ++i) next = b.Ifd({b.Short(0x0112, 1)}, next);
    b.SetFirstIfd(next);
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, b.bytes));
    EXPECT_EQ(m.GetIFDCount(), kZuTiffMaxIfds);
  }
  {  // an entry count far beyond the data, an offset past the end, count 0xFFFFFFFF
    // The value fields are little-endian bytes: F0 FF 00 00 is offset 65520. The last entry claims
    // 4294967295 LONGs, or 17179869180 bytes, a size that does not fit in 32 bits.
    const std::vector<TiffEntry> damaged[] = {
        {TiffEntry{0x0112, 3, 1, {1, 0, 0, 0}}},
        {TiffEntry{0x010F, 2, 8, {0xF0, 0xFF, 0, 0}}},
        {TiffEntry{0x0111, 4, 0xFFFFFFFF, {8, 0, 0, 0}}},
    };
    for (size_t i = 0; i < 3; ++i) {
      TiffBuilder b;
      b.Header();
      const uint32_t ifd = b.Ifd(damaged[i]);
      // Overwrites the entry count, the first two bytes of the IFD, with 65535.
      if (i == 0) b.Put16(ifd, 0xFFFF);
      ZuTiffTagManager m;
      ASSERT_TRUE(Load(m, b.bytes)) << i;
      EXPECT_EQ(m.GetIFDCount(), 1u);
      // The false entry count still yields the one entry that is there; the other two cases lose
      // their entry but keep the IFD.
      EXPECT_EQ(m.GetIFD(0)->GetTagCount(), i == 0 ? 1u : 0u) << i;
    }
  }
  {  // thousands of entries that all claim the same megabyte
    TiffBuilder b;
    b.Header();
    const uint32_t block = b.Data(std::string(1 << 20, 'a'));
    std::vector<TiffEntry> entries;
    // The tag numbers 0 to 4999 are distinct, so none replaces another. Copied in full, the values
    // would take nearly 5 GiB from a file of little over 1 MiB.
    for (uint32_t i = 0; i < 5000; ++i) entries.push_back(b.At(static_cast<uint16_t>(i), 7, 1 << 20, block));
    b.SetFirstIfd(b.Ifd(entries));
    ZuTiffTagManager m;
    ASSERT_TRUE(Load(m, b.bytes));
    // Shifting by 20 turns the byte limit into whole megabytes, and so into the number of these
    // values that fit.
    EXPECT_LE(m.GetIFD(0)->GetTagCount(), kZuTiffMaxTreeBytes >> 20);
  }
}

TEST(ZuTiffTagManager, LoadsAtABase) {
  ExifFixture f = BuildExif(true);
  // Twelve bytes of something else in front of the TIFF data.
  std::vector<uint8_t> bytes(12 + f.b.bytes.size(), 0xFF);
  std::copy(f.b.bytes.begin(), f.b.bytes.end(), bytes.begin() + 12);
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, bytes, kZuMakerNoteBySignature, 12));
  EXPECT_EQ(m.GetMakerNoteValue200C(), 3u);
  EXPECT_EQ(m.makerNote2001Offset, f.data2001);  // still counted from the header
}

TEST(ZuTiffTagManager, RelativeMakerNoteLayout) {
  ExifFixture f = BuildExif(false, 2);
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, f.b.bytes));
  ASSERT_NE(m.GetMakerNoteIFD(), nullptr);
  // The 2 passed to BuildExif comes back as signatureByte. The values behind offsets in the note
  // must read as they do in the default layout.
  EXPECT_EQ(m.GetMakerNoteIFD()->signatureByte, 2);
  uint32_t count = 0;
  ASSERT_NE(m.GetMakerNoteImageArea(&count), nullptr);
  EXPECT_EQ(m.GetMakerNoteImageArea()[1], 480u);
  EXPECT_EQ(m.makerNote2001Offset, f.data2001);
}

TEST(ZuTiffTagManager, IsAdobeRgb) {
  const std::string adobe = "Adobe RGB 1998 (Kelm Corporation)";
  struct Case {
    const char* what;
    uint16_t colorSpace;
    std::string profile;  // empty: none embedded
    bool expected;
  } cases[] = {
      {"sRGB colour space", 1, MakeIcc({{"desc", DescType(adobe)}}), false},
      {"uncalibrated, no profile", 0xFFFF, "", true},
      {"uncalibrated, Adobe profile", 0xFFFF, MakeIcc({{"desc", DescType("adobe rgb 1998 (kelm corporation)")}}), true},
      {"uncalibrated, sRGB profile", 0xFFFF, MakeIcc({{"desc", DescType("sRGB IEC61966-2.1")}}), false},
      {"profile without desc", 0xFFFF, MakeIcc({{"wtpt", "XYZ " + std::string(16, '\0')}}), false},
      {"newer profile, Adobe", 0xFFFF, MakeIcc({{"desc", MlucType(u"Adobe RGB 1998 (Kelm Corporation)")}}), true},
      {"newer profile, other", 0xFFFF, MakeIcc({{"desc", MlucType(u"Display P3")}}), false},
      {"unreadable profile", 0xFFFF, MakeIcc({{"desc", DescType(adobe)}}).substr(0, 150), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZuTiffTagManager m;
    ASSERT_TRUE(m.Create());
    auto* ifd0 = new ZuTiffTagIFD;
    auto* exif = new ZuTiffTagIFD;
    ZuTiffSetShort(*exif, 0xA001, c.colorSpace);
    auto* pointer = new ZuTiffTagDataIFD(0x8769, 1);
    pointer->AddIFD(exif);
    ifd0->AddOrReplace(pointer);
    if (!c.profile.empty())
      ZuTiffSetUndefined(*ifd0, 0x8773, c.profile.data(), static_cast<uint32_t>(c.profile.size()));
    // Create left the root empty; IsAdobeRGB reads its tags from the IFD added here.
    m.root->AddIFD(ifd0);
    EXPECT_EQ(m.IsAdobeRGB(), c.expected);
  }
  EXPECT_FALSE(ZuTiffTagManager::IsAdobeRGB(nullptr));
}

TEST(ZuTiffTagManager, ExifDates) {
  EXPECT_EQ(ZuTiffTagManager::FormatExifDate(2024, 2, 9, 7, 5, 3), ZuStringA("2024:02:09 07:05:03"));
  // The current time cannot be compared, so only the length is: 10 for the date, 1 for the space
  // and 8 for the time.
  EXPECT_EQ(ZuTiffTagManager::GetNowExifDate().GetLength(), 19);
}
