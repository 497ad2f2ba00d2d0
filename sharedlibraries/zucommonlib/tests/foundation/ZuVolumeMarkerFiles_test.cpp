/*
 * Writes small marker files byte by byte into a temporary folder and checks what three reader
 * classes make of them. Record builds a model record and Read collects the reader's answers, so
 * one table can vary version and bits together. The identity tests cover the byte counts on both
 * sides of the accepted size, and a write followed by a read.
 */
#include <ZuVIDFile.h>
#include <Zu_MODELCFG_IND_File.h>
#include <Zu_VOLUMEID_IND_File.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <string>

using testing_support::TempFolder;

namespace {

// Lays out the magic at bytes 0 and 1, the version at 2 and 3, the model word at 4, the model
// bytes at 8, the group bits at 12 and the capability bytes at 16 to 19. Byte 12 is written
// unconditionally, so size must be at least 13.
std::string Record(uint8_t major, uint8_t minor, uint8_t groups, uint8_t b16, uint8_t b17, uint8_t b18, uint8_t b19,
                   size_t size = 32) {
  std::string r(size, '\0');
  r[0] = 'Q';
  r[1] = 'D';
  r[2] = static_cast<char>(major);
  r[3] = static_cast<char>(minor);
  r[4] = 0x34;
  r[5] = 0x12;
  r[8] = 'M';
  r[9] = 'D';
  r[10] = 'L';
  r[11] = '1';
  r[12] = static_cast<char>(groups);
  if (size > 19) {
    r[16] = static_cast<char>(b16);
    r[17] = static_cast<char>(b17);
    r[18] = static_cast<char>(b18);
    r[19] = static_cast<char>(b19);
  }
  return r;
}

struct Capabilities {
  bool groups[4];
  bool caps[7];
  uint32_t feature;
};

Capabilities Read(Zu_MODELCFG_IND_File& f) {
  return {{f.HasCapabilityGroup1(), f.HasCapabilityGroup2(), f.HasCapabilityGroup3(), f.HasCapabilityGroup4()},
          {f.HasCapability1(), f.HasCapability2(), f.HasCapability3(), f.HasCapability4(), f.HasCapability5(),
           f.HasCapability6(), f.HasCapability7()},
          f.GetFeatureState()};
}

}  // namespace

// A clear bit means present, but only from version 1.1 on: 1.0 and 0.9 report nothing although
// their bits are clear. In the last row 0xF0 sets the four group bits, and the capabilities go
// with them even though bytes 17 to 19 are zero. The feature state is 0 or 1 by bit 7 of byte 16,
// and 2 when it does not apply.
TEST(ModelFile, CapabilitiesFollowTheVersionAndTheClearBits) {
  TempFolder folder;
  struct Case {
    uint8_t major, minor, groups, b16;
    bool present;
    uint32_t feature;
  } cases[] = {
      {1, 1, 0x00, 0x00, true, 0},  {2, 0, 0x00, 0x80, true, 1},  {1, 0, 0x00, 0x00, false, 2},
      {0, 9, 0x00, 0x00, false, 2}, {1, 1, 0xF0, 0x80, false, 2},
  };
  for (const Case& c : cases) {
    folder.Write("MODELCFG.IND", Record(c.major, c.minor, c.groups, c.b16, 0, 0, 0));
    Zu_MODELCFG_IND_File file(folder.Wide("MODELCFG.IND").c_str());
    ASSERT_TRUE(file.IsValid());
    const Capabilities got = Read(file);
    for (bool g : got.groups) EXPECT_EQ(g, c.present) << int(c.major) << "." << int(c.minor);
    for (bool cap : got.caps) EXPECT_EQ(cap, c.present) << int(c.major) << "." << int(c.minor);
    EXPECT_EQ(got.feature, c.feature);
  }
  // Single bits: group 3 present, capability 3 (byte 18 bit 6) absent.
  folder.Write("MODELCFG.IND", Record(1, 1, 0xD0, 0, 0xFF, 0x40, 0xFF));
  // 0xD0 is 1101 0000, so bit 5, the one for group 3, is the only clear one of the upper four.
  Zu_MODELCFG_IND_File file(folder.Wide("MODELCFG.IND").c_str());
  const Capabilities got = Read(file);
  EXPECT_FALSE(got.groups[0]);
  EXPECT_TRUE(got.groups[2]);
  EXPECT_FALSE(got.caps[0]);
  EXPECT_TRUE(got.caps[1]);
  EXPECT_FALSE(got.caps[2]);
  EXPECT_TRUE(got.caps[3]);
  EXPECT_FALSE(got.caps[4]);
  EXPECT_TRUE(file.IsVersionAtLeast(1, 1));
  EXPECT_FALSE(file.IsVersionAtLeast(1, 2));
  // The major number decides first: 1.1 is at least 0.200 although its minor number is smaller.
  EXPECT_TRUE(file.IsVersionAtLeast(0, 200));
}

TEST(ModelFile, SizeMagicAndModelData) {
  TempFolder folder;
  // Bytes after the 32nd do not make a record invalid.
  folder.Write("long", Record(1, 1, 0, 0, 0, 0, 0, 40));
  Zu_MODELCFG_IND_File longer(folder.Wide("long").c_str());
  EXPECT_TRUE(longer.IsValid());
  // The word is stored low byte first, so 0x34 0x12 reads as 0x1234.
  EXPECT_EQ(longer.GetModelWord(), 0x1234);
  uint8_t bytes[4] = {};
  EXPECT_EQ(longer.GetModelBytes(bytes, 4), ZU_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "MDL1");
  EXPECT_EQ(longer.GetModelBytes(bytes, 3), ZU_E_INVALID_ARG);
  EXPECT_EQ(longer.GetModelBytes(nullptr, 4), ZU_E_INVALID_ARG);

  // A short file whose bytes look like a full record is still no record.
  folder.Write("short", Record(1, 1, 0, 0, 0, 0, 0, 31));
  Zu_MODELCFG_IND_File shorter(folder.Wide("short").c_str());
  EXPECT_FALSE(shorter.IsValid());
  EXPECT_EQ(shorter.GetModelWord(), 0);
  EXPECT_FALSE(shorter.HasCapabilityGroup1());
  // An invalid record gives the same state as a version that is too old, not 0.
  EXPECT_EQ(shorter.GetFeatureState(), 2u);

  std::string wrong = Record(1, 1, 0, 0, 0, 0, 0);
  wrong[1] = 'X';
  folder.Write("wrong", wrong);
  Zu_MODELCFG_IND_File bad(folder.Wide("wrong").c_str());
  EXPECT_FALSE(bad.IsValid());
  EXPECT_FALSE(bad.HasCapability1());
  EXPECT_EQ(bad.GetModelBytes(bytes, 4), ZU_E_FILE_INVALID);

  Zu_MODELCFG_IND_File missing(folder.Wide("none").c_str());
  EXPECT_FALSE(missing.IsValid());
  // The error code tells a missing file from one that is there but holds no valid record.
  EXPECT_EQ(missing.GetModelBytes(bytes, 4), ZU_E_FILE_NOT_FOUND);
}

TEST(VolumeIdFile, NineBytesAsEighteenHexDigits) {
  TempFolder folder;
  // The explicit length, 9 identity bytes and 5 extra, keeps the leading NUL from ending the
  // string. The literal is split because the e of "extra" would otherwise be read as a further hex
  // digit of \xFF.
  folder.Write("id", std::string("\x00\x01\x02\x03\x04\x05\x06\x07\xFF"
                                 "extra",
                                 14));
  Zu_VOLUMEID_IND_File id(folder.Wide("id").c_str());
  EXPECT_TRUE(id.IsValid());
  EXPECT_EQ(std::u16string(id.GetID().GetString()), u"0001020304050607ff");
  folder.Write("short", std::string(8, '\x11'));
  Zu_VOLUMEID_IND_File shorter(folder.Wide("short").c_str());
  EXPECT_FALSE(shorter.IsValid());
  EXPECT_TRUE(shorter.GetID().IsEmpty());
}

TEST(IdentityFile, ReadsExactly128BytesAndRewritesWholly) {
  TempFolder folder;
  ZuString id;
  folder.Write(".KelmVID", std::string(127, 'a'));
  ZuVIDFile shortFile(folder.Wide(".KelmVID").c_str());
  EXPECT_EQ(shortFile.ReadID(id), ZU_E_FILE_INVALID);
  EXPECT_TRUE(id.IsEmpty());
  folder.Write("long", std::string(129, 'a'));
  ZuVIDFile longFile(folder.Wide("long").c_str());
  EXPECT_EQ(longFile.ReadID(id), ZU_E_FILE_INVALID);

  // No NUL at all: all 128 characters, and nothing beyond them.
  folder.Write("full", std::string(128, 'z'));
  ZuVIDFile full(folder.Wide("full").c_str());
  ASSERT_EQ(full.ReadID(id), ZU_OK);
  EXPECT_EQ(id.GetLength(), 128);

  // WriteID puts a new identity into its argument: the 128 letters passed in come back as 38
  // characters in braces.
  ASSERT_EQ(shortFile.WriteID(id), ZU_OK);
  EXPECT_EQ(id.GetLength(), 38);
  EXPECT_EQ(id.GetAt(0), u'{');
  const std::string written = folder.Read(".KelmVID");
  ASSERT_EQ(written.size(), 128u);
  // The text takes one byte per character and NULs follow it, so the first NUL is at 38 while the
  // file keeps its 128 bytes.
  EXPECT_EQ(written.find('\0'), 38u);
  EXPECT_FALSE(folder.Exists(".KelmVID.new"));
  ZuString again;
  ASSERT_EQ(shortFile.ReadID(again), ZU_OK);
  EXPECT_TRUE(again == id);
}
