/*
 * Checks that ZuFilePathConverter turns paths on fixed drives into keys built from the volume
 * serial, and back again. The fixture writes its own proc, sys and dev trees into a temporary
 * folder and points the volume code at them, so the real disks of the machine play no part. The
 * converter's table pairs drive roots with keys, and volume arrivals and removals change it.
 */
#include <ZuFilePathConverter.h>

#include <win32/volume.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <fstream>
#include <unistd.h>

namespace {

// Gives gtest a string that compares by content with a literal.
std::u16string S(const ZuString& s) { return s.GetString(); }

// A fixed FAT disk at /mnt and a USB stick beside it, described by files.
class ConverterFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::HaveCommand("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat missing";
    const std::string r = folder_.Path();
    std::system(("mkdir -p '" + r + "/proc/self' '" + r + "/dev' '" + r + "/sys/devices/ata1/block/sda/sda1' '" + r +
                 "/sys/devices/usb1/block/sdb/sdb1' '" + r + "/sys/dev/block' '" + r + "/stick'")
                    .c_str());
    std::ofstream(r + "/sys/devices/ata1/block/sda/removable") << "0\n";
    ::symlink("../../devices/ata1/block/sda/sda1", (r + "/sys/dev/block/8:1").c_str());
    ::symlink("../../devices/usb1/block/sdb/sdb1", (r + "/sys/dev/block/8:17").c_str());
    // The second image is a plain copy, so both volumes have the serial 0000abcd. The stick is
    // therefore left out for being removable and not for lacking a serial.
    std::system(("truncate -s 2M '" + r + "/dev/sda1' && mkfs.vfat -i 0000abcd '" + r +
                 "/dev/sda1' >/dev/null 2>&1 && cp '" + r + "/dev/sda1' '" + r + "/dev/sdb1'")
                    .c_str());
    // The numbers 8:1 and 8:17 lead to the links made above, and through them to the ata1 and usb1
    // device folders.
    std::ofstream(r + "/proc/self/mountinfo") << "50 1 8:1 / /mnt rw - vfat /dev/sda1 rw\n"
                                                 "51 1 8:17 / " +
                                                     r + "/stick rw - vfat /dev/sdb1 rw\n";
    win32::SetVolumeSystemRoot(r);
  }
  // The root is shared by the whole process and would otherwise still point into this fixture's
  // folder.
  void TearDown() override { win32::SetVolumeSystemRoot(""); }
  testing_support::TempFolder folder_;
};

}  // namespace

TEST_F(ConverterFixture, OnlyFixedDrivesWithASerialGetAKey) {
  ZuFilePathConverter converter(ZuString(u"%08x-%u"));
  auto table = converter.GetTable();
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(S(table[0].first), u"/mnt/");
  // The format receives the serial as eight hex digits and then a number, here 0.
  EXPECT_EQ(S(table[0].second), u"0000abcd-0");

  const ZuString key = converter.ToKeyPath(ZuString(u"/mnt/photos/a.jpg"));
  // The drive root /mnt/ is cut off, and the key and a colon take its place.
  EXPECT_EQ(S(key), u"0000abcd-0:photos/a.jpg");
  EXPECT_EQ(S(converter.FromKeyPath(key)), u"/mnt/photos/a.jpg");
  // A path or key with no entry in the table gives an empty string, in both directions.
  EXPECT_TRUE(converter.ToKeyPath(ZuString(u"/elsewhere/a.jpg")).IsEmpty());
  EXPECT_TRUE(converter.FromKeyPath(ZuString(u"ffffffff-0:a.jpg")).IsEmpty());

  // A second arrival replaces the pair; a removal of a drive without one
  // changes nothing; arrivals of removable drives or non-drives add none.
  converter.OnVolumeArrived(ZuString(u"/mnt/"));
  converter.OnVolumeArrived(win32::DriveRoot(1).c_str());
  converter.OnVolumeArrived(ZuString(u"/not/a/drive/"));
  converter.OnVolumeRemoved(ZuString(u"/nothing/"));
  EXPECT_EQ(converter.GetTable().size(), 1u);
  EXPECT_TRUE(converter.OnVolumeRemoveQuery(ZuString(u"/mnt/")));
  converter.OnVolumeRemoved(ZuString(u"/mnt/"));
  EXPECT_TRUE(converter.GetTable().empty());
  // A key made earlier stops resolving once its drive is removed.
  EXPECT_TRUE(converter.FromKeyPath(key).IsEmpty());
  converter.StopWatching();
}
