/*
 * Builds ICC profiles in memory, reads them back and checks what is kept, which error each kind of
 * damage gives and how single tag types are parsed. Whole profiles go through a byte source and a
 * reader into icc_profile, while one tag type at a time is read through a cursor over just its own
 * bytes. Numbers are written with the big-endian helpers, as ICC stores them. Damage is made
 * either by cutting a good profile short or by writing counts, offsets and sizes that do not fit
 * the data.
 */
#include <ZuByteReader.h>
#include <ZuIccProfile.h>

#include <gtest/gtest.h>

#include "IccBuilder.h"

namespace {

ZuResult Read(icc_profile& p, const std::string& bytes) {
  ZuMemoryByteSource source(static_cast<const void*>(bytes.data()), bytes.size());
  ZuByteReader reader(source);
  return p.Read(reader);
}

// One tag of the given type read from its bytes.
template <typename T>
ZuResult ReadType(T& t, const std::string& bytes) {
  // The tag is the whole source and its size is also passed as the tag length, so a count that is
  // too large runs past both limits at once.
  ZuMemoryByteSource source(static_cast<const void*>(bytes.data()), bytes.size());
  ZuByteReader reader(source, true);
  ZuByteCursor cursor(reader, 0);
  return t.Read(cursor, static_cast<uint32_t>(bytes.size()));
}

}  // namespace

TEST(ZuIccProfile, KeepsOnlyTheDescription) {
  const std::string bytes = MakeIcc({{"cprt", "text" + Be32(0) + "Free"},
                                     {"desc", DescType("sRGB IEC61966-2.1")},
                                     {"wtpt", "XYZ " + Be32(0) + Be32(1) + Be32(2) + Be32(3)}},
                                    "xxxx");
  icc_profile p;
  ASSERT_EQ(Read(p, bytes), ZU_OK);
  // Three tags were written, but the reader keeps only the description.
  ASSERT_EQ(p.tags.size(), 1u);
  EXPECT_EQ(p.header.fileSignature, icc_tools::SignatureFromText("xxxx"));  // not checked
  EXPECT_EQ(p.header.profileSize, bytes.size());
  EXPECT_EQ(p.GetTag("desc").textDescription.GetText(), ZuStringA("sRGB IEC61966-2.1"));
  // Asking for a tag that was not kept gives an entry with signature 0, not an error.
  EXPECT_EQ(p.GetTag("wtpt").signature, 0u);
  // A signature is its four ASCII letters, first letter highest: 64 65 73 63 is "desc".
  EXPECT_EQ(p.GetTag("desc").signature, 0x64657363u);
  // A text of three letters cannot form a signature and gives all ones.
  EXPECT_EQ(icc_tools::SignatureFromText("abc"), 0xFFFFFFFFu);
  EXPECT_EQ(icc_tools::TextFromSignature(0x64657363), ZuStringA("desc"));
}

TEST(ZuIccProfile, DescriptionForms) {
  icc_profile p;
  ASSERT_EQ(Read(p, MakeIcc({{"desc", MlucType(u"Caf\u00E9 RGB")}})), ZU_OK);
  // The UTF-16 unit 00E9 comes out as the two UTF-8 bytes C3 A9.
  EXPECT_EQ(p.GetTag("desc").textDescription.GetText(), ZuStringA("Caf\xC3\xA9 RGB"));
  icc_profile empty;
  // A character count of 0 is valid: the read succeeds and the text is empty.
  ASSERT_EQ(Read(empty, MakeIcc({{"desc", "desc" + Be32(0) + Be32(0) + std::string(80, '\0')}})), ZU_OK);
  EXPECT_EQ(empty.GetTag("desc").textDescription.GetText(), ZuStringA(""));
  icc_profile wrong;
  // The tag is called "desc" but its data is of type "text". The type inside the data decides, and
  // the refused tag is not added.
  EXPECT_EQ(Read(wrong, MakeIcc({{"desc", "text" + Be32(0) + "Adobe"}})), ZU_E_ICC_TYPE);
  EXPECT_TRUE(wrong.tags.empty());
}

TEST(ZuIccProfile, DamagedProfilesFail) {
  const std::string good = MakeIcc({{"desc", DescType("Adobe RGB 1998 (Kelm Corporation)")}});
  // The header takes 128 bytes, the tag count 4 and each directory entry 12. So 100 cuts the
  // header, and 136 cuts the first entry right after its signature. In the case past the end,
  // 0xFFFFFF00 + 0x200 would wrap to 0x100 in 32 bits and look like a valid position. The mluc
  // string starts at 28, after 16 bytes of tag header and one 12-byte record, so only its length
  // is wrong.
  struct Case {
    const char* what;
    std::string bytes;
    ZuResult expected;
  } cases[] = {
      {"truncated header", good.substr(0, 100), ZU_E_EOF},
      {"truncated directory", good.substr(0, 136), ZU_E_EOF},
      {"truncated tag", good.substr(0, good.size() - 60), ZU_E_EOF},
      {"desc count wraps", MakeIcc({{"desc", "desc" + Be32(0) + Be32(0xFFFFFFFF) + "abc"}}), ZU_E_EOF},
      {"desc count beyond its tag", MakeIcc({{"desc", "desc" + Be32(0) + Be32(200) + std::string(100, 'a')}}),
       ZU_E_EOF},
      {"tag past the end", good.substr(0, 132) + "desc" + Be32(0xFFFFFF00) + Be32(0x200), ZU_E_EOF},
      {"directory too large", std::string(128, '\0') + Be32(0xFFFFFFFF), ZU_E_ICC_TYPE},
      {"mluc record outside",
       MakeIcc({{"desc", "mluc" + Be32(0) + Be32(1) + Be32(12) + "enUS" + Be32(0x7FFFFFFF) + Be32(28)}}),
       ZU_E_ICC_TYPE},
  };
  for (const Case& c : cases) {
    icc_profile p;
    EXPECT_EQ(Read(p, c.bytes), c.expected) << c.what;
  }
  // One directory entry ends at 128 + 4 + 12 = 144, which is also the end of the data. The tag
  // therefore starts exactly there, with no byte of its huge size present.
  std::string bytes = good.substr(0, 132);
  bytes.replace(128, 4, Be32(1));
  bytes += "desc" + Be32(144) + Be32(0x7FFFFFFF);
  icc_profile p;
  EXPECT_EQ(Read(p, bytes), ZU_E_EOF);
}

TEST(ZuIccProfile, TagTypes) {
  parametricCurveType byDefault;
  ASSERT_EQ(byDefault.parameters.size(), 1u);
  // In 16.16 fixed point 0x00023333 is 2 + 13107/65536, about 2.2, so a curve that was never read
  // is a plain gamma.
  EXPECT_EQ(byDefault.parameters[0].value, 0x00023333u);

  // The number of parameters for each function type. Type 5, one past the last type ICC defines,
  // is expected to read seven like type 4. The 28 bytes below are enough for seven values of four
  // bytes.
  const int counts[] = {1, 3, 4, 5, 7, 7};
  for (uint16_t type = 0; type < 6; ++type) {
    parametricCurveType curve;
    ASSERT_EQ(ReadType(curve, "para" + Be32(0) + Be16(type) + Be16(0) + std::string(28, '\1')), ZU_OK);
    EXPECT_EQ(curve.parameters.size(), static_cast<size_t>(counts[type])) << type;
  }
  parametricCurveType shortCurve;
  // Type 3 needs five parameters, 20 bytes, and only 8 are there.
  EXPECT_EQ(ReadType(shortCurve, "para" + Be32(0) + Be16(3) + Be16(0) + std::string(8, '\1')), ZU_E_EOF);

  curveType curve;
  ASSERT_EQ(ReadType(curve, "curv" + Be32(0) + Be32(2) + Be16(7) + Be16(9)), ZU_OK);
  EXPECT_EQ(curve.entries, (std::vector<uint16_t>{7, 9}));
  curveType hugeCurve;
  // 0x80000000 entries of two bytes make 2^32 bytes, which is 0 in 32 bits. The read must still
  // fail and not pass as an empty curve.
  EXPECT_EQ(ReadType(hugeCurve, "curv" + Be32(0) + Be32(0x80000000) + Be16(7)), ZU_E_EOF);

  XYZType xyz;
  // One XYZ number takes 12 bytes; the 3 bytes left over are too few for another and are ignored.
  ASSERT_EQ(ReadType(xyz, "XYZ " + Be32(0) + Be32(1) + Be32(2) + Be32(3) + "pad"), ZU_OK);
  ASSERT_EQ(xyz.numbers.size(), 1u);
  EXPECT_EQ(xyz.numbers[0].Z.value, 3u);
  XYZType tiny;
  // Four bytes hold the type but not the reserved word after it, so the end of data is reported.
  // With all eight bytes present, the next check gets the type error.
  EXPECT_EQ(ReadType(tiny, "XYZ "), ZU_E_EOF);
  EXPECT_EQ(ReadType(tiny, "curv" + Be32(0)), ZU_E_ICC_TYPE);

  s15Fixed16ArrayType sf32;
  ASSERT_EQ(ReadType(sf32, "sf32" + Be32(0) + Be32(0x10000) + Be32(5)), ZU_OK);
  // This type has no count field: 16 bytes less the 8 of the tag header leave two values of four
  // bytes.
  EXPECT_EQ(sf32.values.size(), 2u);

  textType text;
  ASSERT_EQ(ReadType(text, "text" + Be32(0) + "Copyright"), ZU_OK);
  // The text has no closing zero, so its end comes from the tag size.
  EXPECT_EQ(text.text, ZuStringA("Copyright"));

  multiLocalizedUnicodeType mluc;
  ASSERT_EQ(ReadType(mluc, MlucType(u"sRGB")), ZU_OK);
  EXPECT_EQ(mluc.recordCount, 1u);
  EXPECT_EQ(mluc.text, ZuStringA("sRGB"));
  // The country code is two ASCII letters, 55 53 for "US".
  EXPECT_EQ(mluc.country, 0x5553);
}
