/*
 * Stores tag trees and checks the bytes twice over: directly, by following offsets through a View,
 * and by loading them again and comparing the trees. The expected layout is an 8-byte header, then
 * each chain IFD followed by its data area and its sub-IFDs, with the next chain IFD after that.
 * Sizes from GetSize(true) are taken before Store and must match what is written. The last test
 * leaves the writer and checks the IFD built from a ZuGPSInfo.
 */
#include <ZuByteReader.h>
#include <ZuGPSInfo.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>
#include <ZuTiffTagManager.h>

#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "ExifFixture.h"

namespace {

bool Load(ZuTiffTagManager& m, const std::vector<uint8_t>& bytes, uint32_t mode = kZuMakerNoteBySignature) {
  ZuMemoryByteSource source(static_cast<const void*>(bytes.data()), bytes.size());
  return m.Load(source, 0, mode);
}

// Reads numbers of stored bytes in their order.
struct View {
  // A reference, so a View must not outlive the vector or be used for positions past its end.
  const std::vector<uint8_t>& b;
  bool big;
  // Bytes are widened to int before the shift, hence the cast back to 16 bits.
  uint16_t U16(size_t p) const { return big ? uint16_t(b[p] << 8 | b[p + 1]) : uint16_t(b[p] | b[p + 1] << 8); }
  uint32_t U32(size_t p) const {
    return big ? uint32_t(b[p]) << 24 | uint32_t(b[p + 1]) << 16 | uint32_t(b[p + 2]) << 8 | b[p + 3]
               : uint32_t(b[p + 3]) << 24 | uint32_t(b[p + 2]) << 16 | uint32_t(b[p + 1]) << 8 | b[p];
  }
  // Entry i of the IFD at pos: tag, type, count, value field.
  std::tuple<uint16_t, uint16_t, uint32_t, uint32_t> Entry(size_t pos, uint32_t i) const {
    // Skips the 2-byte entry count, then 12 bytes per entry.
    const size_t e = pos + 2 + 12 * i;
    // The value field is read as one 32-bit number, which suits offsets and LONGs. An inline SHORT
    // of 8 in big-endian order would come out as 0x00080000.
    return {U16(e), U16(e + 2), U32(e + 4), U32(e + 8)};
  }
};

// Two trees hold the same tags with the same bytes, IFD by IFD.
void ExpectSameIfd(const ZuTiffTagIFD* a, const ZuTiffTagIFD* b, int depth = 0) {
  // A failed ASSERT leaves only this call; the caller carries on with the next IFD.
  ASSERT_TRUE(a && b);
  ASSERT_EQ(a->GetTagCount(), b->GetTagCount()) << "depth " << depth;
  EXPECT_EQ(a->makerNote, b->makerNote);
  EXPECT_EQ(a->camVariant, b->camVariant);
  EXPECT_EQ(a->signatureByte, b->signatureByte);
  for (uint32_t i = 0; i < a->GetTagCount(); ++i) {
    const ZuTiffTagDataBase* x = a->GetTag(i);
    // Looked up by number, not by index, because the writer sorts tags and a tree that was never
    // stored may be in another order.
    const ZuTiffTagDataBase* y = b->FindTag(x->tag, false);
    ASSERT_NE(y, nullptr) << std::hex << x->tag;
    EXPECT_EQ(x->GetType(), y->GetType()) << std::hex << x->tag;
    if (x->GetType() == kZuTiffIfdHolder) {
      auto* hx = static_cast<const ZuTiffTagDataIFD*>(x);
      auto* hy = static_cast<const ZuTiffTagDataIFD*>(y);
      ASSERT_EQ(hx->GetIFDCount(), hy->GetIFDCount());
      for (uint32_t k = 0; k < hx->GetIFDCount(); ++k) ExpectSameIfd(hx->GetIFD(k), hy->GetIFD(k), depth + 1);
    } else {
      // The sizes must agree before memcmp, which reads that many bytes from both sides.
      ASSERT_EQ(x->GetDataSize(), y->GetDataSize()) << std::hex << x->tag;
      EXPECT_EQ(std::memcmp(x->GetDataPtr(), y->GetDataPtr(), x->GetDataSize()), 0) << std::hex << x->tag;
    }
  }
}

}  // namespace

TEST(ZuTiffTagWriter, OneOrientationTagIs26Bytes) {
  ZuTiffTagManager m;
  ASSERT_TRUE(m.Create());
  auto* ifd = new ZuTiffTagIFD;
  ZuTiffSetShort(*ifd, 0x0112, 1);
  m.root->AddIFD(ifd);
  std::vector<uint8_t> out;
  // 8 for the header, 2 for the count, 12 for the entry and 4 for the next offset make 26.
  ASSERT_EQ(m.Store(out), 26u);
  const uint8_t expected[26] = {'I', 'I', 42, 0, 8, 0, 0, 0, 1, 0, 0x12, 0x01, 3,
                                0,   1,   0,  0, 0, 1, 0, 0, 0, 0, 0,    0,    0};
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 26), out);

  ZuTiffTagManager none;
  // Without a root there is nothing to write, and Store returns 0.
  EXPECT_EQ(none.Store(out), 0u);
}

TEST(ZuTiffTagWriter, LayoutOfDataHoldersAndChain) {
  for (bool big : {false, true}) {
    SCOPED_TRACE(big ? "MM" : "II");
    ZuTiffTagManager m;
    ASSERT_TRUE(m.Create());
    m.bigEndian = big;
    auto* ifd0 = new ZuTiffTagIFD;
    auto* ifd1 = new ZuTiffTagIFD;
    auto* exif = new ZuTiffTagIFD;
    // A rational takes 8 bytes, too many for the value field, so the Exif IFD gets a data area of
    // its own.
    ZuTiffSetRational(*exif, 0x829A, 1, 250);
    auto* exifHolder = new ZuTiffTagDataIFD(0x8769, 1);
    exifHolder->AddIFD(exif);
    // Made with count 0 but given two IFDs below; the stored entry must say 2.
    auto* subs = new ZuTiffTagDataIFD(0x014A, 0);
    subs->AddIFD(new ZuTiffTagIFD);
    subs->AddIFD(new ZuTiffTagIFD);
    ifd0->AddOrReplace(exifHolder);
    ZuTiffSetAscii(*ifd0, 0x010F, "Kelm", -1);
    ifd0->AddOrReplace(subs);
    ZuTiffSetShort(*ifd1, 0x0112, 8);
    m.root->AddIFD(ifd0);
    m.root->AddIFD(ifd1);
    // Three entries take 42 bytes, the text 6, the offset array 8, the two empty IFDs 12 and the
    // Exif IFD 18 + 8, in total 94. IFD1 therefore starts at 102 and the output ends at 120.
    const uint32_t ifd0Size = ifd0->GetSize(true);

    std::vector<uint8_t> out;
    const uint32_t stored = m.Store(out);
    ASSERT_EQ(stored, out.size());
    View v{out, big};
    EXPECT_EQ(out[0], big ? 'M' : 'I');
    ASSERT_EQ(v.U16(8), 3u);  // sorted: 0x010F, 0x014A, 0x8769
    const auto [makeTag, makeType, makeCount, makeAt] = v.Entry(8, 0);
    EXPECT_EQ(makeTag, 0x010F);
    EXPECT_EQ(makeType, 2);
    EXPECT_EQ(makeCount, 5u);
    // The count is 5, but six bytes are compared so that the padding byte after the NUL is checked
    // too.
    EXPECT_EQ(std::string(out.begin() + makeAt, out.begin() + makeAt + 6), std::string("Kelm\0\0", 6));
    const auto [subTag, subType, subCount, arrayAt] = v.Entry(8, 1);
    EXPECT_EQ(subTag, 0x014A);
    EXPECT_EQ(subType, 4);
    EXPECT_EQ(subCount, 2u);
    EXPECT_EQ(arrayAt, makeAt + 6);  // the offset array follows the text in the data area
    const auto [exifTag, exifType, exifCount, exifAt] = v.Entry(8, 2);
    EXPECT_EQ(exifTag, 0x8769);
    EXPECT_EQ(exifType, 4);
    EXPECT_EQ(exifCount, 1u);
    // The sub-IFDs follow in entry order: the two SubIFDs, then the Exif IFD.
    EXPECT_EQ(v.U32(arrayAt), arrayAt + 8);
    // An empty IFD is 6 bytes long, so the second one starts 6 after the first.
    EXPECT_EQ(v.U32(arrayAt + 4), arrayAt + 8 + 6);
    EXPECT_EQ(exifAt, arrayAt + 8 + 12);
    EXPECT_EQ(v.U16(exifAt), 1u);
    const auto [etTag, etType, etCount, etAt] = v.Entry(exifAt, 0);
    EXPECT_EQ(etType, 5);
    EXPECT_EQ(v.U32(etAt), 1u);
    EXPECT_EQ(v.U32(etAt + 4), 250u);
    // IFD0's next offset: right after IFD0 and everything it owns.
    EXPECT_EQ(v.U32(8 + 2 + 12 * 3), 8 + ifd0Size);
    EXPECT_EQ(v.U16(8 + ifd0Size), 1u);
    EXPECT_EQ(out.size(), 8 + ifd0Size + 18);

    ZuTiffTagManager again;
    // The output must also load, in both byte orders, into the tree it came from.
    ASSERT_TRUE(Load(again, out));
    ExpectSameIfd(again.GetIFD(0), m.GetIFD(0));
    ExpectSameIfd(again.GetIFD(1), m.GetIFD(1));
  }
}

TEST(ZuTiffTagWriter, MakerNoteIsUndefinedBytesWithItsSignature) {
  ZuTiffTagManager m;
  ASSERT_TRUE(m.Create());
  auto* ifd0 = new ZuTiffTagIFD;
  auto* exif = new ZuTiffTagIFD;
  auto* maker = new ZuTiffTagIFD;
  maker->makerNote = 1;
  // Ten LONGs, each inside its entry, make an IFD of 2 + 120 + 4 = 126 bytes.
  for (uint16_t t = 1; t <= 10; ++t) ZuTiffSetLong(*maker, t, t);
  auto* note = new ZuTiffTagDataIFD(0x927C, 1);
  note->AddIFD(maker);
  exif->AddOrReplace(note);
  auto* pointer = new ZuTiffTagDataIFD(0x8769, 1);
  pointer->AddIFD(exif);
  ifd0->AddOrReplace(pointer);
  m.root->AddIFD(ifd0);
  std::vector<uint8_t> out;
  m.Store(out);
  View v{out, false};
  const uint32_t exifAt = std::get<3>(v.Entry(8, 0));
  const auto [tag, type, count, at] = v.Entry(exifAt, 0);
  EXPECT_EQ(tag, 0x927C);
  EXPECT_EQ(type, 7);
  // Unlike other holders, whose count is their number of IFDs, a maker note counts bytes: 12 of
  // signature and 126 of IFD, 138 in all.
  EXPECT_EQ(count, 12u + 126u);
  EXPECT_EQ(std::string(out.begin() + at, out.begin() + at + 12), std::string("KELM DSC \0\0\0", 12));
  // The note is the last thing written, so its end is the end of the output.
  EXPECT_EQ(at + count, out.size());
  // The IFD's entry count comes directly after the 12-byte signature.
  EXPECT_EQ(v.U16(at + 12), 10u);
}

TEST(ZuTiffTagWriter, RoundTripKeepsTheTree) {
  struct Case {
    bool big;
    uint8_t layout;
    std::string signature;
  } cases[] = {{false, 0, "KELM DSC "}, {true, 0, "KELM CAM "}, {false, 2, "KELM DSC "}, {true, 3, "KELM CAM "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.big << " layout " << int(c.layout));
    ExifFixture f = BuildExif(c.big, c.layout, c.signature);
    ZuTiffTagManager first;
    ASSERT_TRUE(Load(first, f.b.bytes));
    std::vector<uint8_t> stored;
    ASSERT_GT(first.Store(stored), 0u);
    ZuTiffTagManager second;
    ASSERT_TRUE(Load(second, stored));
    EXPECT_EQ(second.IsBigEndian(), c.big);
    ASSERT_EQ(second.GetIFDCount(), 2u);
    // Includes the maker note with its camera flag and signature byte, so these must survive the
    // way through the file as well.
    ExpectSameIfd(first.GetIFD(0), second.GetIFD(0));
    ExpectSameIfd(first.GetIFD(1), second.GetIFD(1));
    EXPECT_EQ(second.GetMakerNoteValue200C(), 3u);
    EXPECT_EQ(second.GetMakerNoteImageArea()[1], 480u);
    // The 0x2001 block is found again where the writer put it.
    ASSERT_EQ(second.makerNote2001Count, 16u);
    EXPECT_EQ(
        std::string(stored.begin() + second.makerNote2001Offset, stored.begin() + second.makerNote2001Offset + 16),
        std::string(16, 'x'));
    // Written again, the bytes are the same.
    std::vector<uint8_t> again;
    second.Store(again);
    // Storing a tree that was itself read from stored bytes must change nothing: order, padding
    // and placement have settled after the first pass.
    EXPECT_EQ(again, stored);
  }
}

TEST(ZuTiffTagWriter, FailedForcedMakerNoteIsWrittenEmpty) {
  TiffBuilder b;
  b.Header();
  const uint32_t bad = b.Data(std::string("\xFF\xFF\0\0\0\0", 6));
  const uint32_t exif = b.Ifd({b.At(0x927C, 7, 6, bad), b.Short(0xA001, 1)});
  b.SetFirstIfd(b.Ifd({b.Long(0x8769, exif)}));
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes, kZuMakerNoteAlwaysIfd));
  std::vector<uint8_t> out;
  // Measured from the tree before Store, so GetSize must also be right for a holder without IFDs.
  const uint32_t expected = 8 + m.GetIFD(0)->GetSize(true);
  ASSERT_EQ(m.Store(out), expected);
  View v{out, false};
  const uint32_t exifAt = std::get<3>(v.Entry(8, 0));
  const auto [tag, type, count, at] = v.Entry(exifAt, 0);
  EXPECT_EQ(tag, 0x927C);
  EXPECT_EQ(type, 7);
  // The entry stays, as type 7 with count 0; the six unreadable bytes of the input are not carried
  // over.
  EXPECT_EQ(count, 0u);
}

TEST(ZuTiffTagWriter, HolderWithUnparsedOffsetsWritesOnlyItsIfds) {
  // SubIFDs with three offsets: zero, one good IFD, one past the end.
  TiffBuilder b;
  b.Header();
  const uint32_t sub = b.Ifd({b.Short(0x0100, 16)});
  // Three offsets take 12 bytes, so the entry points to this array and does not hold them itself.
  const uint32_t array = b.Data32({0, sub, 0x7FFFFFF0});
  b.SetFirstIfd(b.Ifd({b.At(0x014A, 4, 3, array)}));
  ZuTiffTagManager m;
  ASSERT_TRUE(Load(m, b.bytes));
  std::vector<uint8_t> out;
  // Measured before the writer syncs the counts: size and output agree.
  const uint32_t expected = 8 + m.GetIFD(0)->GetSize(true);
  // IFD0 with one entry and the sub-IFD with one entry take 18 bytes each: 8 + 18 + 18 = 44.
  ASSERT_EQ(m.Store(out), expected);
  View v{out, false};
  const auto [tag, type, count, at] = v.Entry(8, 0);
  EXPECT_EQ(count, 1u);
  // With a single IFD the value field is its offset, not that of an array, so the number found
  // there is the IFD's entry count.
  EXPECT_EQ(v.U16(at), 1u);
}

TEST(ZuGPSInfo, BuildsTheGpsIfd) {
  ZuGPSInfo info;
  info.versionID.present = 1;
  info.latitudeRef.present = 1;
  info.latitudeRef.value = 'N';
  info.latitude.present = 1;
  info.latitude.num[0] = 35;
  info.latitude.num[1] = 30;
  info.latitude.den[2] = 100;
  info.altitudeRef.present = 1;
  info.altitudeRef.value = 1;
  info.altitude.present = 1;
  info.altitude.num = 1234;
  info.altitude.den = 10;
  info.mapDatum.present = 1;
  info.mapDatum.value = "WGS-84";
  info.processingMethod.present = 1;
  ASSERT_EQ(info.processingMethod.value.Write("GPS", 3, nullptr), ZU_OK);
  info.dateStamp.present = 1;
  // Fills the 12 bytes to the last one, so the text has no terminator of its own.
  std::memcpy(info.dateStamp.value, "2024:02:09XY", 12);  // no NUL inside
  info.differential.present = 1;
  info.differential.value = 1;
  info.longitude.num[0] = 139;  // not present: left out

  ZuTiffTagIFD gps;
  ASSERT_EQ(BuildGpsIfd(info, gps), ZU_OK);
  // Nine elements are marked present. The longitude has a number but no present flag, and it is
  // the flag that decides.
  EXPECT_EQ(gps.GetTagCount(), 9u);
  const ZuTiffTagDataBase* ref = gps.FindTag(0x01, false);
  ASSERT_NE(ref, nullptr);
  EXPECT_EQ(ref->GetType(), kZuTiffAscii);
  // The letter is stored with its NUL, hence 2.
  EXPECT_EQ(ref->m_count, 2u);
  EXPECT_EQ(std::memcmp(ref->GetDataPtr(), "N\0", 2), 0);
  auto* lat = static_cast<const ZuTiffTagDataRational*>(gps.FindTag(0x02, false));
  ASSERT_EQ(lat->m_count, 3u);
  EXPECT_EQ(lat->values[1].numerator, 30u);
  EXPECT_EQ(lat->values[2].denominator, 100u);
  EXPECT_EQ(gps.FindTag(0x00, false)->GetType(), kZuTiffByte);
  EXPECT_EQ(gps.FindTag(0x05, false)->GetType(), kZuTiffByte);
  EXPECT_EQ(gps.FindTag(0x06, false)->GetType(), kZuTiffRational);
  EXPECT_EQ(ZuTiffGetAscii(gps, 0x12, false), ZuStringA("WGS-84"));
  EXPECT_EQ(gps.FindTag(0x1B, false)->GetType(), kZuTiffUndefined);
  // Three bytes in, three out: undefined data gets no terminator.
  EXPECT_EQ(gps.FindTag(0x1B, false)->m_count, 3u);
  // The twelfth byte, Y, gives way to the terminator, and eleven characters read back.
  EXPECT_EQ(ZuTiffGetAscii(gps, 0x1D, false), ZuStringA("2024:02:09X"));
  EXPECT_EQ(gps.GetShort(0x1E, false), 1);
  EXPECT_EQ(gps.FindTag(0x04, false), nullptr);

  ZuResult error = ZU_E_OUT_OF_MEMORY;  // an earlier failure skips the element
  // info.latitude is present and was accepted above, so only the earlier error can keep 0x14 out.
  ZuTiffSetGpsTriplet(gps, 0x14, info.latitude, &error);
  EXPECT_EQ(gps.FindTag(0x14, false), nullptr);
}
