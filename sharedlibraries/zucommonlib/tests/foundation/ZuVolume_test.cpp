/*
 * Asks ZuVolume about FAT images, RAM mounts and plain folders posing as drives, and checks that
 * its answers follow what is on the volume at that moment. One object is often questioned again
 * while markers are added or the volume is pulled out, so the steps of a test build on each other
 * and their order matters. Tests that need real mounts skip themselves when the support helper
 * returns a reason.
 */
#include <ZuVolume.h>

#include <win32/unicode.h>
#include <win32/volume.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <chrono>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

using testing_support::FatVolume;
using testing_support::MountPoint;
using testing_support::TempFolder;
using testing_support::TmpfsMount;

namespace {

ZuString Z(const std::string& native) { return ZuString(win32::PathFromNative(native).c_str()); }
std::u16string S(const ZuString& s) { return std::u16string(s.GetString()); }

// lstat does not follow links, so a link counts as existing even when its target does not.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates the file or empties an existing one. The temporary stream closes at the end of the
// statement, so the content is written before the next check.
void Touch(const std::string& path, const std::string& content = "") { std::ofstream(path) << content; }

}  // namespace

TEST(ZuVolume, AFatVolumeByItsRootOrAnyPathOnIt) {
  const std::string why = testing_support::FatSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  TempFolder folder;
  MountPoint point("vol");
  FatVolume fat(folder.Native("card.img"), "CARD", "0a1b2c3d");
  ASSERT_TRUE(fat.Mount(point.Path()));
  ::mkdir((point.Path() + "/DCIM").c_str(), 0755);

  // x.jpg is never created: a path to a file that does not exist still leads to the root of its
  // volume.
  ZuVolume volume(Z(point.Path() + "/DCIM/x.jpg"));
  EXPECT_EQ(S(volume.GetPath()), win32::PathFromNative(point.Root()));
  EXPECT_TRUE(volume.IsPresent());
  EXPECT_EQ(S(volume.GetDisplayName()), win32::PathFromNative("CARD (" + point.Path() + ")"));
  EXPECT_EQ(S(volume.GetLabel()), u"CARD");
  EXPECT_EQ(volume.GetFileSystemType(), ZuFileSystem_FAT);
  // The leading zero of the serial stays.
  EXPECT_EQ(S(volume.GetVolumeID()), u"0a1b2c3d");
  EXPECT_TRUE(volume.IsRemovable());
  EXPECT_FALSE(volume.IsRemote());
  EXPECT_FALSE(volume.IsCDROM());
  EXPECT_FALSE(volume.IsWritableCD());
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_BuiltInOrOther);
  EXPECT_FALSE(volume.HasDBFilesFolder());

  // Markers: the memory card, then built-in memory winning over it.
  Touch(point.Path() + "/TAVILDEK.IND");
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_MemoryCard);
  Touch(point.Path() + "/BLTINMEM.IND");
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_BuiltInOrOther);
  ::mkdir((point.Path() + "/DBFILES").c_str(), 0755);
  EXPECT_TRUE(volume.HasDBFilesFolder());
  ::mkdir((point.Path() + "/QMV_INFO").c_str(), 0755);
  Touch(point.Path() + "/QMV_INFO/QMVI0001.INP");
  Touch(point.Path() + "/QMV_INFO/QMVI0001.INT");
  // The INP and INT files are not enough; the answer changes once the BNP file joins them.
  EXPECT_FALSE(volume.HasCameraVideoIndex());
  Touch(point.Path() + "/QMV_INFO/QMVI0001.BNP");
  EXPECT_TRUE(volume.HasCameraVideoIndex());

  // Pulled out: every answer is that of a missing drive, and the folder
  // under the mount point is never taken for the volume.
  fat.Unmount();
  EXPECT_FALSE(volume.IsPresent());
  EXPECT_TRUE(volume.GetLabel().IsEmpty());
  EXPECT_TRUE(volume.GetVolumeID().IsEmpty());
  EXPECT_EQ(volume.GetFileSystemType(), ZuFileSystem_Other);
  EXPECT_FALSE(volume.HasCameraVideoIndex());
  // Asking for the identity above must not have created the folder for an identity file under the
  // empty mount point.
  EXPECT_FALSE(Exists(point.Path() + "/PRIVATE"));
  // Ten attempts have nine gaps between them, 900 ms together, so the limit of 850 ms leaves a
  // little room.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(S(volume.GetDisplayName()), win32::PathFromNative(point.Root()));
  // Ten attempts 100 ms apart before giving the root path.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(850));
}

TEST(ZuVolume, MarkersThatAreFoldersDoNotCountAndModelFilesDo) {
  TempFolder folder;
  const std::string root = folder.Native("drive");
  ::mkdir(root.c_str(), 0700);
  ::setenv("RAVELIN_DRIVE_FOLDERS", root.c_str(), 1);
  // The variable set above makes the plain folder count as a drive, so it has to be set before the
  // volume is asked anything.
  ZuVolume volume(Z(root));
  ASSERT_TRUE(volume.IsPresent());
  ::mkdir((root + "/TAVILDEK.IND").c_str(), 0700);
  // The marker's name is right, but it is a folder, so the volume is not taken for a memory card.
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_BuiltInOrOther);
  Touch(root + "/KELMCF.IND");
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_CompactFlash);
  ::unlink((root + "/KELMCF.IND").c_str());
  // The two magic bytes and the full length of 32 are enough here; the version may be zero.
  std::string model(32, '\0');
  model[0] = 'Q';
  model[1] = 'D';
  Touch(root + "/MODELCFG.IND", model);
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_DeviceConfig);
  ::mkdir((root + "/sysref").c_str(), 0700);
  Touch(root + "/sysref/DATA", "Flash memory");
  // MODELCFG.IND is still there, so the sysref/DATA file wins over it.
  EXPECT_EQ(volume.GetMediaKind(), ZuMediaKind_BuiltInOrOther);
  // A folder drive is removable and has no serial: its identity comes
  // from the identity marker when there is one.
  EXPECT_TRUE(volume.IsRemovable());
  // Nine bytes give eighteen hex digits, two for each byte with leading zeros kept.
  Touch(root + "/VOLUMEID.IND", std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09", 9));
  EXPECT_EQ(S(volume.GetVolumeID()), u"010203040506070809");
  ::unsetenv("RAVELIN_DRIVE_FOLDERS");
}

TEST(ZuVolume, AVolumeWithoutSerialGetsAnIdentityFileOnce) {
  const std::string why = testing_support::MountSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  MountPoint point("ident");
  TmpfsMount ram(point.Path());
  ASSERT_TRUE(ram.Mounted());
  ZuVolume volume(Z(point.Root()));
  // The RAM mount has no serial and no marker, so this first question creates the identity file;
  // 38 characters is the length of the braced form.
  const ZuString id = volume.GetVolumeID();
  ASSERT_EQ(id.GetLength(), 38);
  EXPECT_TRUE(Exists(point.Path() + "/PRIVATE/KELM/.KelmVID"));
  // A new object has no earlier answer to fall back on, so an equal identity shows that it came
  // from the file and was not made afresh.
  EXPECT_TRUE(ZuVolume(Z(point.Root())).GetVolumeID() == id);
}

TEST(ZuVolume, NoIdentityIsWrittenThroughALinkOnTheVolume) {
  const std::string why = testing_support::MountSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  TempFolder elsewhere;
  MountPoint point("link");
  TmpfsMount ram(point.Path());
  ASSERT_TRUE(ram.Mounted());
  // The link must be in place before the first question about the identity. It leads PRIVATE off
  // the volume, so the answer stays empty and the folder it points to stays untouched.
  ASSERT_EQ(::symlink(elsewhere.Path().c_str(), (point.Path() + "/PRIVATE").c_str()), 0);
  ZuVolume volume(Z(point.Root()));
  EXPECT_TRUE(volume.GetVolumeID().IsEmpty());
  EXPECT_FALSE(Exists(elsewhere.Native("KELM/.KelmVID")));
}

TEST(ZuVolume, FloppyDrivesAreOnlyThoseOfAFloppyController) {
  // Neither a digit nor a lower-case letter is accepted as a drive.
  EXPECT_FALSE(ZuIsFloppyDrive(u'1'));
  EXPECT_FALSE(ZuIsFloppyDrive(u'a'));
  TempFolder folder;
  ::setenv("RAVELIN_DRIVE_FOLDERS", folder.Path().c_str(), 1);
  // Finds the slot that the folder drive was given and turns it into a letter: slot 2 would be C.
  const int slot = win32::DriveSlotOfPath(win32::PathFromNative(folder.Path()));
  ASSERT_GE(slot, 0);
  EXPECT_FALSE(ZuIsFloppyDrive(static_cast<char16_t>(u'A' + slot)));
  ::unsetenv("RAVELIN_DRIVE_FOLDERS");
}
