/*
 * Checks the drive choice and the player matching against drives and devices the tests set up
 * themselves. Folders named in an environment variable serve as drives, FAT images are mounted
 * where the machine supports it, and a made-up sysfs tree holds the USB devices. The drive tests
 * change what is attached, call Refresh() and then look at the choice, since nothing moves in the
 * list before that call. The player tests need a probe library that reports two players, the first
 * being 0x054C0A1B.
 */
#include <DriveChoice.h>
#include <PortablePlayer.h>

#include <win32/unicode.h>
#include <win32ui/device_change.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::u16string S(const ZuString& s) { return s.GetString(); }

// Plain folders offered as drives through the setting.
class FolderDrives : public ::testing::Test {
 protected:
  // Only the paths are set up here, joined with ':'. None of the folders exists until Plug() makes
  // it, so a test starts with no folder drive on offer.
  void SetUp() override {
    for (const char* name : {"a", "b", "c"}) paths_.push_back(folder_.Native(std::string("FRAME-") + name));
    std::string list;
    for (const std::string& p : paths_) list += (list.empty() ? "" : ":") + p;
    ::setenv("RAVELIN_DRIVE_FOLDERS", list.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("RAVELIN_DRIVE_FOLDERS"); }
  void Plug(int i) { ::mkdir(paths_[i].c_str(), 0700); }
  // rmdir() removes only an empty folder, so a test must leave nothing inside a drive it wants to
  // pull.
  void Pull(int i) { ::rmdir(paths_[i].c_str()); }
  std::u16string Root(int i) const { return win32::PathFromNative(paths_[i] + "/"); }
  // The name expected for a folder drive is its last path part with the full path in brackets, as
  // in "FRAME-a (/tmp/x/FRAME-a)".
  std::u16string Name(int i) const {
    const std::string& p = paths_[i];
    return win32::PathFromNative(p.substr(p.rfind('/') + 1) + " (" + p + ")");
  }
  // Finds a drive by its root because its place in the list can shift as others come and go; -1
  // means it is not listed.
  int IndexOf(const DriveChoice& choice, int i) const {
    for (size_t k = 0; k < choice.Items().size(); ++k)
      if (S(choice.Items()[k].root) == Root(i)) return static_cast<int>(k);
    return -1;
  }

  testing_support::TempFolder folder_;
  std::vector<std::string> paths_;
};

}  // namespace

TEST_F(FolderDrives, TheChoiceFollowsTheUserAndNeverMovesToADriveUnseen) {
  DriveChoice choice;
  Plug(0);
  Plug(1);
  ASSERT_TRUE(choice.Refresh());
  // Asserted rather than expected, because the next line indexes the list.
  ASSERT_EQ(choice.Items().size(), 2u);
  EXPECT_EQ(S(choice.Items()[0].label), Name(0));
  // The first filling chooses its first drive, which the user sees.
  EXPECT_EQ(choice.SelectedIndex(), 0);
  EXPECT_FALSE(choice.Refresh());  // nothing changed

  choice.Select(IndexOf(choice, 1));
  EXPECT_EQ(S(choice.GetTargetRoot()), Root(1));
  EXPECT_EQ(choice.GetSelectedDrive(), choice.Items()[IndexOf(choice, 1)].slot);

  // Others come and go around the chosen drive: it stays chosen.
  Plug(2);
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), IndexOf(choice, 1));
  Pull(0);
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), IndexOf(choice, 1));
  EXPECT_EQ(S(choice.GetTargetRoot()), Root(1));

  // The chosen drive is pulled out: before the refresh the target is
  // already refused; after it nothing is chosen, although drive c is there.
  Pull(1);
  EXPECT_TRUE(choice.GetTargetRoot().IsEmpty());
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), -1);
  EXPECT_FALSE(choice.IsDriveAvailable());
  EXPECT_EQ(choice.Items().size(), 1u);
  // Another plugged in is not chosen for the user either.
  Plug(0);
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), -1);
  // A folder drive has no serial: one made anew at b's place is not taken
  // for the drive that was chosen.
  Plug(1);
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), -1);
  // Only three folders can be listed, so 7 is out of range and counts as no pick.
  choice.Select(7);
  EXPECT_EQ(choice.SelectedIndex(), -1);
}

TEST_F(FolderDrives, AListThatStartsEmptyChoosesNothingLater) {
  DriveChoice choice;
  // True although no drive is found, because the first call always reports a change. It also uses
  // up the one filling that chooses by itself, so the drive plugged in below stays unchosen.
  EXPECT_TRUE(choice.Refresh());
  EXPECT_TRUE(choice.Items().empty());
  EXPECT_EQ(choice.GetSelectedDrive(), -1);
  Plug(2);
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), -1);
  EXPECT_NE(DriveChoice::GetAvailableDrives() & choice.Items()[0].bit, 0u);
}

TEST(DriveChoice, DeviceEventsAndTheListWidth) {
  EXPECT_TRUE(DriveChoice::NeedsRefresh(DBT_DEVICEREMOVECOMPLETE, true));
  EXPECT_TRUE(DriveChoice::NeedsRefresh(DBT_DEVICEARRIVAL, false));
  EXPECT_FALSE(DriveChoice::NeedsRefresh(DBT_DEVICEARRIVAL, true));
  // A removal query only asks for permission; the drive is still there, so the list need not be
  // read again.
  EXPECT_FALSE(DriveChoice::NeedsRefresh(DBT_DEVICEQUERYREMOVE, false));
  // At 96 DPI the limits are 150 and 286: 40 is raised to 150 and makes 167 with the bar, 200
  // passes unchanged, and 900 is cut to 286 and makes 303. At 144 DPI the lower limit is 225, and
  // at 120 DPI the upper one is 357.5, rounded to 358.
  struct Case {
    int measured, dpi, scroll, width;
  } cases[] = {{40, 96, 17, 167}, {200, 96, 17, 217}, {900, 96, 17, 303}, {40, 144, 25, 250}, {900, 120, 0, 358}};
  for (const Case& c : cases) EXPECT_EQ(DriveChoice::FitWidth(c.measured, c.dpi, c.scroll), c.width);
}

// The frame itself: pulled out and plugged in again, the very volume that
// was chosen is chosen again; a different card is not.
TEST(DriveChoice, TheChosenFrameComingBackIsChosenAgain) {
  const std::string why = testing_support::FatSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  testing_support::TempFolder folder;
  testing_support::MountPoint point("choice"), other("other");
  // The frame and the lookalike share a label and later a mount point, so only the serial can tell
  // them apart. The card stays mounted throughout, so there is another drive the choice could
  // wrongly slide to.
  testing_support::FatVolume frame(folder.Native("frame.img"), "FRAME", "0badcafe");
  testing_support::FatVolume card(folder.Native("card.img"), "CARD", "12121212");
  testing_support::FatVolume lookalike(folder.Native("look.img"), "FRAME", "34343434");
  ASSERT_TRUE(card.Mount(other.Path()));
  ASSERT_TRUE(frame.Mount(point.Path()));
  DriveChoice choice;
  ASSERT_TRUE(choice.Refresh());
  // Searched by label, since the test does not fix the order of the list or what else is in it.
  int index = -1;
  for (size_t k = 0; k < choice.Items().size(); ++k)
    if (S(choice.Items()[k].label) == win32::PathFromNative("FRAME (" + point.Path() + ")"))
      index = static_cast<int>(k);
  ASSERT_GE(index, 0);
  choice.Select(index);
  frame.Unmount();
  ASSERT_TRUE(choice.Refresh());
  EXPECT_EQ(choice.SelectedIndex(), -1);
  ASSERT_TRUE(lookalike.Mount(point.Path()));
  ASSERT_TRUE(choice.Refresh());
  // Label and root agree with the saved key, but the serial at its front does not.
  EXPECT_EQ(choice.SelectedIndex(), -1);
  // No Refresh() runs between this and the next mount, so one call sees the swap. Nothing is
  // chosen at that point, so the frame is found by its key.
  lookalike.Unmount();
  ASSERT_TRUE(frame.Mount(point.Path()));
  ASSERT_TRUE(choice.Refresh());
  ASSERT_GE(choice.SelectedIndex(), 0);
  EXPECT_EQ(S(choice.GetTargetRoot()), win32::PathFromNative(point.Root()));
}

TEST(PortablePlayer, HardwareIdsMatchByTheirNumbersInEitherCase) {
  // Both fields must match in their own places: swapped ids fail, a missing PID_ fails, and
  // "054CX" fails because it is longer than four characters.
  struct Case {
    const char* id;
    uint32_t player;
    bool match;
  } cases[] = {
      {"USB\\VID_054C&PID_0A1B&REV_0100", 0x054C0A1B, true},  {"USB\\VID_054c&PID_0a1b", 0x054C0A1B, true},
      {"USB\\VID_054C&PID_0A1C&REV_0A1B", 0x054C0A1B, false},  // the numbers only in the revision
      {"USB\\VID_0A1B&PID_054C", 0x054C0A1B, false},          {"USB\\VID_054C", 0x054C0A1B, false},
      {"USB\\VID_054CX&PID_0A1B", 0x054C0A1B, false},
  };
  for (const Case& c : cases) EXPECT_EQ(MatchesPortablePlayer(c.id, c.player), c.match) << c.id;
}

TEST(PortablePlayer, TheProbesPlayersAgainstTheAttachedDevices) {
  std::vector<uint32_t> players;
  ASSERT_EQ(EnumPortablePlayers(&players), 2u);
  EXPECT_EQ(players[0], 0x054C0A1Bu);
  testing_support::TempFolder sys;
  const std::string bus = sys.Path() + "/sys/bus/usb/devices";
  // The folder 1-1:1.0 never gets id files, as with a USB interface, and 1-1 gets its own only
  // further down. Until then 2-3 is the one device counted.
  std::system(("mkdir -p '" + bus + "/1-1' '" + bus + "/1-1:1.0' '" + bus + "/2-3'").c_str());
  auto write = [&](const std::string& dev, const char* file, const char* value) {
    std::ofstream(bus + "/" + dev + "/" + file) << value << "\n";
  };
  write("2-3", "idVendor", "1d6b");
  write("2-3", "idProduct", "0002");
  const auto devices = EnumUsbDevices(sys.Path());
  ASSERT_EQ(devices.size(), 1u);
  // The ids were written in lower case and come back in upper case; no bcdDevice was written for
  // 2-3, hence the zero revision.
  EXPECT_EQ(devices[0].hardwareId, "USB\\VID_1D6B&PID_0002&REV_0000");
  // 1D6B and 0002 match neither of the probe's two players.
  EXPECT_FALSE(IsPortablePlayerAttached(sys.Path()));
  write("1-1", "idVendor", "054c");
  write("1-1", "idProduct", "0a1b");
  write("1-1", "bcdDevice", "0100");
  // Now 1-1 has both ids, and they equal the two halves of 0x054C0A1B.
  EXPECT_TRUE(IsPortablePlayerAttached(sys.Path()));
}
