/*
 * Checks how mounted volumes become drives: which mounts get a slot, what type, label and serial
 * they report, and when a remembered drive stops being the same one. The fixture tests write a
 * mount table, sysfs tree and FAT images into a temporary folder and point the volume code at it.
 * The RealVolumes tests mount file systems for real and skip when the machine does not allow that.
 * Drive slots are bit positions in GetLogicalDrives, so slot 2 is 0x4.
 */
#include <win32/diskspace.h>
#include <win32/error.h>
#include <win32/volume.h>
#include <win32/unicode.h>

#include "../src/volume/volume_table.h"

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <fstream>
#include <sys/stat.h>

using testing_support::FatVolume;
using testing_support::MountPoint;
using testing_support::TempFolder;
using testing_support::TmpfsMount;

namespace {

std::u16string W(const std::string& s) { return win32::PathFromNative(s); }

// Gives -1 when no drive holds the path.
int SlotOf(const std::string& root) { return win32::DriveSlotOfPath(W(root)); }

// A failed query gives "?", which keeps it apart from a volume whose label is empty.
std::u16string Label(const std::string& root) {
  char16_t label[64] = {};
  if (!GetVolumeInformationW(W(root).c_str(), label, 64, nullptr, nullptr, nullptr, nullptr, 0)) return u"?";
  return label;
}

}  // namespace

// The first line has two optional fields before the lone dash and the third has none, so the
// fields after the dash cannot be found by a fixed position. The octal escape \040 stands for a
// space. The other three lines are dropped without ending the parse: one is no entry at all, one
// has a device number that is not numeric, and one lacks the dash.
TEST(MountInfo, ParsesEscapesOptionalFieldsAndSkipsBrokenLines) {
  const auto entries = win32::volume::ParseMountInfo(
      "36 35 98:0 /mnt1 /mnt/parent\\040dir rw,noatime master:1 shared:7 - ext3 /dev/root rw,errors=continue\n"
      "garbage line\n"
      "12 1 8:17 / /media/u/MY\\040FRAME rw - vfat /dev/sdb1 rw\n"
      "13 1 x:y / /bad rw - vfat /dev/sdc rw\n"
      "14 1 0:5 / /no-dash rw shared:1 vfat /dev/sdd rw\n");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].mountId, 36u);
  EXPECT_EQ(entries[0].major, 98u);
  EXPECT_EQ(entries[0].fsRoot, "/mnt1");
  EXPECT_EQ(entries[0].mountPoint, "/mnt/parent dir");
  EXPECT_EQ(entries[0].fsType, "ext3");
  EXPECT_EQ(entries[0].source, "/dev/root");
  EXPECT_EQ(entries[1].mountPoint, "/media/u/MY FRAME");
  EXPECT_EQ(entries[1].minor, 17u);
}

// A system described by files: the mount table, sysfs links and device
// nodes (FAT images standing in for partitions).
class VolumeFixture : public ::testing::Test {
 protected:
  // Links 8:17 to a partition below a USB bus and 8:1 to one on an ATA disk, the same device
  // numbers the mount tables below use. This runs before a test can skip, so without mkfs.vfat the
  // images are simply left unformatted.
  void SetUp() override {
    root_ = folder_.Path();
    std::system(("mkdir -p '" + root_ + "/proc/self' '" + root_ + "/dev' '" + root_ +
                 "/sys/devices/pci0/usb1/1-1/block/sdb/sdb1' '" + root_ + "/sys/devices/pci0/ata1/block/sda/sda1' '" +
                 root_ + "/sys/dev/block' '" + root_ + "/mnt/frame' '" + root_ + "/mnt/bind'")
                    .c_str());
    std::ofstream(root_ + "/sys/devices/pci0/ata1/block/sda/removable") << "0\n";
    // The USB disk also says 0 here, so a removable drive type has to come from its place below
    // usb1 in the device path.
    std::ofstream(root_ + "/sys/devices/pci0/usb1/1-1/block/sdb/removable") << "0\n";
    ::symlink("../../devices/pci0/usb1/1-1/block/sdb/sdb1", (root_ + "/sys/dev/block/8:17").c_str());
    ::symlink("../../devices/pci0/ata1/block/sda/sda1", (root_ + "/sys/dev/block/8:1").c_str());
    std::system(("truncate -s 2M '" + root_ + "/dev/sdb1' && mkfs.vfat -n FRAME -i 0a1b2c3d '" + root_ +
                 "/dev/sdb1' >/dev/null 2>&1 && cp '" + root_ + "/dev/sdb1' '" + root_ + "/dev/sda1'")
                    .c_str());
    win32::SetVolumeSystemRoot(root_);
  }
  void TearDown() override { win32::SetVolumeSystemRoot(""); }

  // Replaces the whole table. The temporary stream is closed at the end of the statement, so the
  // next volume call sees the complete text.
  void Table(const std::string& text) { std::ofstream(root_ + "/proc/self/mountinfo") << text; }

  TempFolder folder_;
  std::string root_;
};

TEST_F(VolumeFixture, OffersRemovableAndMediaMountsButNeverSystemPseudoOrBindMounts) {
  if (!testing_support::HaveCommand("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat missing";
  const std::string frame = root_ + "/mnt/frame";
  Table(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
      "2 1 0:21 / /proc rw - proc proc rw\n"
      "3 1 8:2 / /boot rw - ext4 /dev/sda2 rw\n"
      "4 1 8:17 / " +
      frame +
      " rw - vfat /dev/sdb1 rw\n"
      "5 1 8:17 /DCIM " +
      root_ +
      "/mnt/bind rw - vfat /dev/sdb1 rw\n"
      "6 1 8:1 /home /mnt/home rw - ext4 /dev/sda1 rw\n"
      "7 1 0:40 / /mnt rw - tmpfs tmpfs rw\n"
      "8 1 0:41 / /mnt/sandbox/deep/folder ro - tmpfs tmpfs ro\n"
      "9 1 0:42 / /srv/share rw - fuse.sshfs me@host:/x rw\n"
      "10 1 0:43 / /media/u/cgroup rw - cgroup2 cgroup2 rw\n"
      "11 1 0:44 / " +
      root_ + "/dev rw - devtmpfs udev rw\n");
  EXPECT_EQ(GetLogicalDrives(), 0x7u);  // frame, /mnt, the network share
  EXPECT_EQ(win32::DriveRoot(0), W(frame + "/"));
  EXPECT_EQ(win32::DriveRoot(1), u"/mnt/");
  EXPECT_EQ(win32::DriveRoot(2), u"/srv/share/");
  EXPECT_EQ(GetDriveTypeW(W(frame).c_str()), DRIVE_REMOVABLE);  // on a USB bus
  EXPECT_EQ(GetDriveTypeW(u"/mnt/"), DRIVE_RAMDISK);
  EXPECT_EQ(GetDriveTypeW(u"/srv/share"), DRIVE_REMOTE);
  // Both paths are mounted in the table, yet a mount that is not offered as a drive has no drive
  // root either.
  EXPECT_EQ(GetDriveTypeW(u"/"), DRIVE_NO_ROOT_DIR);
  EXPECT_EQ(GetDriveTypeW(u"/mnt/home/"), DRIVE_NO_ROOT_DIR);

  char16_t label[32] = {}, fs[16] = {};
  DWORD serial = 0, flags = 0;
  // Label and serial match what SetUp gave mkfs.vfat for sdb1, so they are read from the image and
  // not from the mount table.
  ASSERT_TRUE(GetVolumeInformationW(W(frame + "/").c_str(), label, 32, &serial, nullptr, &flags, fs, 16));
  EXPECT_EQ(std::u16string(label), u"FRAME");
  EXPECT_EQ(serial, 0x0a1b2c3du);
  EXPECT_EQ(std::u16string(fs), u"FAT");
  EXPECT_EQ(flags & FILE_READ_ONLY_VOLUME, 0u);
  EXPECT_EQ(win32::DriveDisplayName(W(frame)), W("FRAME (" + frame + ")"));
  EXPECT_EQ(win32::DriveDisplayName(u"/mnt"), u"RAM Disk (/mnt)");
  // Buffers too small get nothing.
  char16_t tiny[3] = {u'x', 0, 0};
  // FRAME needs 6 units with its terminator and the buffer has 3. The call must fail as a whole,
  // without leaving a cut label behind.
  EXPECT_FALSE(GetVolumeInformationW(W(frame).c_str(), tiny, 3, nullptr, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_BAD_LENGTH);
  EXPECT_EQ(tiny[0], u'x');
}

TEST_F(VolumeFixture, SlotsStayWhileMountedAndNewVolumesTakeTheLowestFree) {
  Table("20 1 0:50 / /mnt/a rw - tmpfs a rw\n21 1 0:51 / /mnt/b rw - tmpfs b rw\n22 1 0:52 / /mnt/c rw - tmpfs c rw\n");
  ASSERT_EQ(GetLogicalDrives(), 0x7u);
  Table("21 1 0:51 / /mnt/b rw - tmpfs b rw\n22 1 0:52 / /mnt/c rw - tmpfs c rw\n");
  // Slot 0 is now empty, and b and c keep bits 1 and 2: 2 + 4 = 6. Slots do not close up, so a
  // slot number stays valid while its volume is mounted.
  EXPECT_EQ(GetLogicalDrives(), 0x6u);
  EXPECT_EQ(win32::DriveRoot(2), u"/mnt/c/");
  // The root of the volume that left can still be asked for while its slot is empty.
  EXPECT_EQ(win32::LastDriveRoot(0), u"/mnt/a/");
  // A remount at the same folder is another volume: it takes the free slot.
  Table(
      "23 1 0:53 / /mnt/d rw - tmpfs d rw\n21 1 0:51 / /mnt/b rw - tmpfs b rw\n"
      "24 1 0:54 / /mnt/c rw - tmpfs c rw\n");
  // The new /mnt/c has mount id 24 and device 0:54 where the old one had 22 and 0:52, so slot 2
  // was given up. Volume d comes first in the table and takes slot 0, then the new c takes slot 2.
  EXPECT_EQ(GetLogicalDrives(), 0x7u);
  EXPECT_EQ(win32::DriveRoot(0), u"/mnt/d/");
  EXPECT_EQ(win32::DriveRoot(1), u"/mnt/b/");
  EXPECT_EQ(win32::DriveRoot(2), u"/mnt/c/");
  Table("");
  EXPECT_EQ(GetLogicalDrives(), 0u);
}

TEST_F(VolumeFixture, FixedDiskFileSystemNamesAndTheDiskNumber) {
  if (!testing_support::HaveCommand("mkfs.vfat")) GTEST_SKIP() << "mkfs.vfat missing";
  std::ofstream(root_ + "/sys/devices/pci0/ata1/block/sda/dev") << "8:0\n";
  std::ofstream(root_ + "/sys/devices/pci0/ata1/block/sda/sda1/partition") << "1\n";
  // The commands are joined by semicolons, so the image is grown to 40 MB and formatted again
  // whatever the first formatting did. The second formatting is the one the test reads.
  std::system(("mkfs.vfat -F 32 -n BIG -i 00c0ffee '" + root_ + "/dev/sda1' >/dev/null 2>&1; truncate -s 40M '" +
               root_ + "/dev/sda1'; mkfs.vfat -F 32 -n BIG -i 00c0ffee '" + root_ + "/dev/sda1' >/dev/null 2>&1")
                  .c_str());
  Table("30 1 8:1 / " + root_ + "/mnt/frame rw - vfat /dev/sda1 rw\n");
  // A fixed disk outside the media folders is the system's own.
  EXPECT_EQ(GetLogicalDrives(), 0u);
  // The same partition becomes a drive once it is mounted at /mnt, this time read-only so that the
  // volume flag can be checked.
  Table("30 1 8:1 / /mnt ro - vfat /dev/sda1 ro\n");
  ASSERT_EQ(GetLogicalDrives(), 1u);
  EXPECT_EQ(GetDriveTypeW(u"/mnt"), DRIVE_FIXED);
  char16_t fs[16] = {};
  DWORD serial = 0, flags = 0;
  // A null label buffer of size 0 is accepted, and the other values are still filled in.
  ASSERT_TRUE(GetVolumeInformationW(u"/mnt/", nullptr, 0, &serial, nullptr, &flags, fs, 16));
  EXPECT_EQ(std::u16string(fs), u"FAT32");
  EXPECT_EQ(serial, 0x00c0ffeeu);
  EXPECT_NE(flags & FILE_READ_ONLY_VOLUME, 0u);
  // Image files are not block devices: no disk number.
  EXPECT_EQ(win32::DriveDiskNumber(u"/mnt/"), 0u);
}

TEST(DriveFolders, ASettingOffersFoldersAsRemovableDrivesWhileTheyExist) {
  TempFolder folder;
  const std::string a = folder.Native("FRAME A"), b = folder.Native("b");
  ::mkdir(a.c_str(), 0700);
  ::setenv("RAVELIN_DRIVE_FOLDERS", (a + ":relative:" + b + "/").c_str(), 1);
  // Nothing exists at x/y.jpg; the slot is found from the folder above it.
  const int slot = SlotOf(a + "/x/y.jpg");
  ASSERT_GE(slot, 0);
  EXPECT_EQ(win32::DriveRoot(slot), W(a + "/"));
  EXPECT_EQ(GetDriveTypeW(W(a).c_str()), DRIVE_REMOVABLE);
  EXPECT_EQ(Label(a), u"FRAME A");
  // Folder b is listed in the setting but was never created, so it gets no slot.
  EXPECT_EQ(SlotOf(b), -1);
  win32::DriveIdentity identity;
  ASSERT_TRUE(win32::GetDriveIdentity(slot, &identity));
  EXPECT_TRUE(win32::IsSameDrive(W(a), identity));
  // A folder made anew at the same place is another drive.
  ::rmdir(a.c_str());
  EXPECT_EQ(SlotOf(a), -1);
  ::mkdir(a.c_str(), 0700);
  // The path is the same as before, so the identity must hold more than the path.
  EXPECT_FALSE(win32::IsSameDrive(W(a), identity));
  ::unsetenv("RAVELIN_DRIVE_FOLDERS");
}

TEST(RealVolumes, AMountedFatVolumeIsADriveUntilUnmounted) {
  const std::string why = testing_support::FatSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  TempFolder folder;
  MountPoint point("fat");
  FatVolume fat(folder.Native("frame.img"), "MY FRAME", "0a1b2c3d");
  ASSERT_TRUE(fat.Mount(point.Path()));
  // Present as soon as the mount returns, gone as soon as the unmount does.
  const int slot = SlotOf(point.Root());
  // Must stop the test on failure, because the slot is used as a shift count below and -1 would be
  // undefined.
  ASSERT_GE(slot, 0);
  EXPECT_NE(GetLogicalDrives() & (1u << slot), 0u);
  EXPECT_EQ(GetDriveTypeW(W(point.Root()).c_str()), DRIVE_REMOVABLE);
  EXPECT_EQ(Label(point.Root()), u"MY FRAME");
  EXPECT_EQ(win32::DriveDisplayName(W(point.Root())), W("MY FRAME (" + point.Path() + ")"));
  win32::DriveIdentity identity;
  ASSERT_TRUE(win32::GetDriveIdentity(slot, &identity));
  EXPECT_TRUE(win32::IsSameDrive(W(point.Root()), identity));
  ULARGE_INTEGER free{};
  EXPECT_TRUE(GetDiskFreeSpaceExW(W(point.Root()).c_str(), &free, nullptr, nullptr));
  // The system's own mounts are never drives.
  EXPECT_EQ(SlotOf("/"), -1);
  EXPECT_EQ(SlotOf("/proc/self"), -1);
  EXPECT_EQ(SlotOf("/dev/shm"), -1);

  fat.Unmount();
  EXPECT_EQ(SlotOf(point.Root()), -1);
  // Tests the slot number taken before the unmount, since the path no longer leads to one.
  EXPECT_EQ(GetLogicalDrives() & (1u << slot), 0u);
  // The folder left behind is no drive, whatever its free space says.
  EXPECT_EQ(GetDriveTypeW(W(point.Root()).c_str()), DRIVE_NO_ROOT_DIR);
  EXPECT_FALSE(win32::IsSameDrive(W(point.Root()), identity));
  EXPECT_FALSE(GetVolumeInformationW(W(point.Root()).c_str(), nullptr, 0, nullptr, nullptr, nullptr, nullptr, 0));
}

TEST(RealVolumes, ARemountAtTheSameFolderIsNotTheSameDrive) {
  const std::string why = testing_support::MountSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  MountPoint point("ram");
  // Declared outside the block so that it outlives the first mount, whose object is destroyed
  // before the second one is made.
  win32::DriveIdentity identity;
  {
    TmpfsMount ram(point.Path());
    ASSERT_TRUE(ram.Mounted());
    const int slot = SlotOf(point.Root());
    ASSERT_GE(slot, 0);
    EXPECT_EQ(GetDriveTypeW(W(point.Root()).c_str()), DRIVE_RAMDISK);
    EXPECT_EQ(win32::DriveDisplayName(W(point.Root())), W("RAM Disk (" + point.Path() + ")"));
    ASSERT_TRUE(win32::GetDriveIdentity(slot, &identity));
  }
  TmpfsMount again(point.Path());
  ASSERT_TRUE(again.Mounted());
  EXPECT_GE(SlotOf(point.Root()), 0);
  // The folder has a drive again, so finding a slot is not enough to know a drive; callers that
  // remember one have to compare identities.
  EXPECT_FALSE(win32::IsSameDrive(W(point.Root()), identity));
}
