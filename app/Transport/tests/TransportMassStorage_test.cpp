/*
 * Exercises the drive transport on real file systems: a FAT image that is mounted, chosen by its
 * volume identity and written through CTransportMassStorage, and a small tmpfs for
 * CopyFileIntoFolder called directly. The fixture mounts first, then chooses the drive, then makes
 * the transport. A test has the transport make a folder before it copies into it, and reads the
 * outcome back through the mount point instead of asking the transport. Beside the results, the
 * tests look for what must not be there, such as a partial file or one on the disk under the mount
 * point. Where mounting is not possible, the tests that need it are skipped.
 */
#include <ChosenDrive.h>
#include <DeviceCopy.h>
#include <DeviceName.h>
#include <TransportMassStorage.h>

#include <win32/unicode.h>

#include "RecordingObserver.h"

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using testing_support::TempFolder;

ZuString Z(const std::string& native) { return ZuString(win32::PathFromNative(native).c_str()); }

// The i / 4093 term shifts the 26-letter cycle by one every 4093 bytes, so a block that is lost,
// doubled or out of place shows when two files are compared. A different seed gives other content
// at the same length.
void WriteFile(const std::string& path, size_t size, char seed = 'a') {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + (i * 7 + i / 4093) % 26));
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat does not follow links, so a link whose target is gone still counts as existing.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// ls -A lists hidden entries too, so a leftover under a dotted name would be counted. A folder
// that cannot be listed also gives 0, and the path must hold no single quote because it is quoted
// for the shell.
int CountEntries(const std::string& folder) {
  std::string out;
  FILE* p = ::popen(("ls -A '" + folder + "' | wc -l").c_str(), "r");
  char line[64] = {};
  if (p != nullptr && std::fgets(line, sizeof line, p) != nullptr) out = line;
  if (p != nullptr) ::pclose(p);
  return std::atoi(out.c_str());
}

using Observer = RecordingObserver;

// A FAT image mounted under /mnt (a drive to the drive layer) and chosen.
class FrameDrive : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = testing_support::FatSupport();
    // The skip returns from SetUp and keeps the test body from running, so no test sees the null
    // members.
    if (!why.empty()) GTEST_SKIP() << why;
    point_ = std::make_unique<testing_support::MountPoint>("transport");
    volume_ =
        std::make_unique<testing_support::FatVolume>(folder_.Native("frame.img"), "FRAME", "0badf00d", Megabytes());
    ASSERT_TRUE(volume_->Mount(point_->Path()));
    root_ = point_->Root();
    // The identity is read from the mounted volume, so this can only come after the mount.
    ASSERT_TRUE(Choose());
    transport_ = std::make_unique<CTransportMassStorage>(&chosen_);
  }
  virtual int Megabytes() const { return 8; }
  // Records the identity of the volume mounted at this moment. After the image has been mounted
  // again it has to be called again.
  bool Choose() {
    const std::u16string root = win32::PathFromNative(root_);
    const int slot = win32::DriveSlotOfPath(root);
    win32::DriveIdentity identity;
    if (slot < 0 || !win32::GetDriveIdentity(slot, &identity)) return false;
    chosen_.Set(ZuString(root.c_str()), identity);
    return true;
  }
  std::string Local(const std::string& name, size_t size, char seed = 'a') {
    const std::string path = folder_.Native(name);
    WriteFile(path, size, seed);
    return path;
  }
  HRESULT Copy(const std::string& target, const std::string& source) {
    const ZuString t = Z(target), s = Z(source);
    return transport_->CopyFile(&t, &s);
  }

  // Members are destroyed from the last to the first: the transport goes before the chosen drive
  // it points to, the volume before its mount point, and the folder holding the image goes last.
  TempFolder folder_;
  std::unique_ptr<testing_support::MountPoint> point_;
  std::unique_ptr<testing_support::FatVolume> volume_;
  std::string root_;
  CChosenDrive chosen_;
  std::unique_ptr<CTransportMassStorage> transport_;
};

// One megabyte, so that a 2 MiB source cannot fit while a small one still does.
class SmallFrameDrive : public FrameDrive {
  int Megabytes() const override { return 1; }
};

}  // namespace

// Follows one 5 MiB file from source to drive, then tries names and places that must be refused,
// and checks at the end that the folder still holds only that file.
TEST_F(FrameDrive, ACopyIsWholeKeepsItsTimeAndNeverReplacesAFile) {
  ASSERT_TRUE(transport_->CheckDevice());
  ZuString made;
  const ZuString folder = Z(root_ + "QVL/sub");  // no trailing '/'
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  EXPECT_TRUE(made == folder);
  ASSERT_TRUE(Exists(root_ + "QVL/sub"));

  const std::string source = Local("clip.avi", 5u << 20);
  const struct timespec times[2] = {{1577934246, 0}, {1577934246, 0}};  // an even second: FAT keeps 2 s
  ASSERT_EQ(::utimensat(AT_FDCWD, source.c_str(), times, 0), 0);
  Observer observer;
  transport_->SetProgressObserver(&observer);
  ASSERT_EQ(Copy(root_ + "QVL/sub/clip.avi", source), S_OK);
  EXPECT_EQ(ReadFile(root_ + "QVL/sub/clip.avi"), ReadFile(source));
  struct stat st {};
  ASSERT_EQ(::stat((root_ + "QVL/sub/clip.avi").c_str(), &st), 0);
  // FAT's coarse time stamps allow a difference of up to two seconds.
  EXPECT_LE(std::abs(st.st_mtime - 1577934246), 2);
  ASSERT_GE(observer.seen.size(), 2u);
  EXPECT_EQ(observer.seen.front(), 0.0);
  EXPECT_EQ(observer.seen.back(), 100.0);
  // The percentages may repeat but never go back; the first is 0 and the last 100.
  EXPECT_TRUE(std::is_sorted(observer.seen.begin(), observer.seen.end()));
  EXPECT_TRUE(observer.currentDestination == Z(root_ + "QVL/sub/clip.avi"));

  // A taken name (in any case: FAT matches names without case) is left
  // alone.
  const std::string other = Local("other.avi", 1000, 'k');
  EXPECT_EQ(Copy(root_ + "QVL/sub/clip.avi", other), E_FAIL);
  EXPECT_EQ(Copy(root_ + "QVL/sub/CLIP.AVI", other), E_FAIL);
  EXPECT_EQ(ReadFile(root_ + "QVL/sub/clip.avi"), ReadFile(source));

  // Not a file to copy, or not a place on the drive: nothing is written.
  EXPECT_EQ(Copy(root_ + "QVL/sub/folder.avi", folder_.Native("")), E_FAIL);
  // A missing folder is not made on the way: only CreateFolder makes folders. A path with ".." is
  // refused even though it would stay on the drive.
  EXPECT_EQ(Copy(root_ + "QVL/nowhere/x.avi", other), E_FAIL);
  EXPECT_EQ(Copy(root_ + "QVL/../x.avi", other), E_FAIL);
  EXPECT_EQ(Copy(folder_.Native("outside.avi"), other), E_FAIL);
  EXPECT_FALSE(Exists(folder_.Native("outside.avi")));
  // Still only clip.avi: none of the refused copies left an entry, hidden or not.
  EXPECT_EQ(CountEntries(root_ + "QVL/sub"), 1);

  const ZuString there = Z(root_ + "QVL/sub/clip.avi"), outside = Z(other);
  EXPECT_TRUE(transport_->FileExists(&there));
  EXPECT_FALSE(transport_->FileExists(&outside));  // not on the drive
}

TEST_F(FrameDrive, DeletesInItsFolderAndFindsTheHighestCapabilityFile) {
  EXPECT_EQ(transport_->DeleteFile(Z("a.jpg")), 0);  // no folder made yet
  ZuString made;
  const ZuString folder = Z(root_ + "QVL/");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  // A file that is already absent counts as deleted here, while the portable transport answers 0
  // in that case.
  EXPECT_EQ(transport_->DeleteFile(Z("missing.jpg")), 1);
  ASSERT_EQ(Copy(root_ + "QVL/a.jpg", Local("a.jpg", 10)), S_OK);
  EXPECT_EQ(transport_->DeleteFile(Z("a.jpg")), 1);
  EXPECT_FALSE(Exists(root_ + "QVL/a.jpg"));
  // Only a plain name is taken; one that leads out of the folder answers 0.
  EXPECT_EQ(transport_->DeleteFile(Z("../x")), 0);

  ZuString path;
  EXPECT_FALSE(transport_->FindCapabilityFile(&path));
  WriteFile(root_ + "capability_05.xml", 3);
  WriteFile(root_ + "capability_1a.xml", 3);
  ASSERT_TRUE(transport_->FindCapabilityFile(&path));
  // The two digits are hexadecimal: 1a is 26 and wins over 05.
  EXPECT_TRUE(path == Z(root_ + "capability_1a.xml"));
  int kind = -1;
  EXPECT_TRUE(transport_->GetKind(&kind));
  EXPECT_EQ(kind, 0);
}

// After the unmount the same path leads to an ordinary folder on the local disk. A check of the
// path alone would pass there, so each call has to notice that the chosen volume is gone.
TEST_F(FrameDrive, ADrivePulledOutFailsAndNothingLandsUnderItsMountPoint) {
  ZuString made;
  const ZuString folder = Z(root_ + "QVL");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  ASSERT_EQ(Copy(root_ + "QVL/one.jpg", Local("one.jpg", 4000)), S_OK);

  // Pulled out between two files: the mount point is an empty folder again.
  volume_->Unmount();
  ASSERT_TRUE(Exists(point_->Path()));
  EXPECT_FALSE(transport_->CheckDevice());
  EXPECT_EQ(Copy(root_ + "QVL/two.jpg", Local("two.jpg", 4000)), E_FAIL);
  EXPECT_EQ(Copy(root_ + "two.jpg", Local("two.jpg", 4000)), E_FAIL);
  EXPECT_EQ(transport_->CreateFolder(&folder, &made), E_FAIL);
  const ZuString one = Z(root_ + "QVL/one.jpg");
  EXPECT_FALSE(transport_->FileExists(&one));
  // Had one of the copies or CreateFolder gone ahead, its entry would now lie in the bare mount
  // folder.
  EXPECT_EQ(CountEntries(point_->Path()), 0);

  // Back in: the first file is there, whole.
  ASSERT_TRUE(volume_->Mount(point_->Path()));
  ASSERT_TRUE(Choose());
  EXPECT_EQ(ReadFile(root_ + "QVL/one.jpg"), ReadFile(folder_.Native("one.jpg")));
  EXPECT_FALSE(Exists(root_ + "QVL/two.jpg"));
}

TEST_F(FrameDrive, ADrivePulledOutMidCopyFailsTheCopyAndLeavesNoPart) {
  ZuString made;
  const ZuString folder = Z(root_ + "QVL");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  Observer observer;
  // Detached while the copy holds the file open: the volume lives on
  // unseen until the copy lets go, as a drive pulled during a write.
  observer.onProgress = [&](double p) {
    // Only between the first and the last percentage, when the target file is open and partly
    // written.
    if (p > 0 && p < 100) ::umount2(point_->Path().c_str(), MNT_DETACH);
  };
  transport_->SetProgressObserver(&observer);
  EXPECT_EQ(Copy(root_ + "QVL/big.avi", Local("big.avi", 6u << 20)), E_FAIL);
  // With the volume detached, this path shows the bare folder again, so the part is neither there
  // nor moved there.
  EXPECT_EQ(CountEntries(point_->Path()), 0);
  volume_->Unmount();  // forget the detached mount
  ::sleep(1);          // let the detached volume write its image back
  // The image is looked at under a second mount point, to see what the copy left on the volume
  // itself.
  testing_support::MountPoint again("transport-again");
  ASSERT_TRUE(volume_->Mount(again.Path()));
  EXPECT_TRUE(Exists(again.Path() + "/QVL"));
  EXPECT_FALSE(Exists(again.Path() + "/QVL/big.avi"));
  // Has to happen before the end of the test: the local mount point is destroyed before the
  // fixture's volume is.
  volume_->Unmount();
}

// A copy can be stopped in two ways: the observer answers true to a percentage, or another party
// sets cancelRequested. Both must end in the same state.
TEST_F(FrameDrive, ACancelledCopyLeavesNothing) {
  ZuString made;
  const ZuString folder = Z(root_ + "QVL");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  const std::string source = Local("big.avi", 6u << 20);
  for (const bool byAnswer : {true, false}) {
    Observer observer;
    if (byAnswer)
      observer.cancelFrom = 1;
    else
      observer.onProgress = [&](double p) {
        if (p > 0) observer.cancelRequested.store(1);
      };
    transport_->SetProgressObserver(&observer);
    EXPECT_EQ(Copy(root_ + "QVL/big.avi", source), E_FAIL) << byAnswer;
    // The second way sets the flag itself; with the first it is the copy that stores the answer
    // there.
    EXPECT_EQ(observer.cancelRequested.load(), 1u);
    EXPECT_LT(observer.seen.back(), 100.0);
    EXPECT_FALSE(Exists(root_ + "QVL/big.avi")) << byAnswer;
  }
  // The observers lived inside the loop, so the transport must let go of the last one before it
  // copies again. The copy that follows shows that the name is free.
  transport_->SetProgressObserver(nullptr);
  EXPECT_EQ(Copy(root_ + "QVL/big.avi", source), S_OK);
}

TEST_F(FrameDrive, NamesMadeValidAreTakenAndRawOnesFailCleanly) {
  ZuString made;
  const ZuString folder = Z(root_ + "QVL");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  const std::string source = Local("x.jpg", 100);
  // Each raw name breaks a FAT rule, and its valid form is a different name: what?.jpg arrives as
  // what_.jpg, and "trailing. " loses its last two characters.
  for (const char* raw : {"what?.jpg", "a:b*c.jpg", "quote\".jpg", "trailing. "}) {
    const ZuString valid = MakeDeviceFileName(Z(raw));
    const std::string name = win32::PathToNative(valid.GetString());
    EXPECT_EQ(Copy(root_ + "QVL/" + name, source), S_OK) << raw << " as " << name;
    EXPECT_TRUE(Exists(root_ + "QVL/" + name)) << name;
  }
  const int before = CountEntries(root_ + "QVL");
  // The transport does not repair names itself; a caller has to pass them through
  // MakeDeviceFileName first.
  EXPECT_EQ(Copy(root_ + "QVL/what?.jpg", source), E_FAIL);
  EXPECT_EQ(CountEntries(root_ + "QVL"), before);
}

TEST_F(SmallFrameDrive, AFullDriveIsSeenAheadAndAFailedCopyLeavesNothing) {
  ZuString made;
  const ZuString folder = Z(root_ + "QVL");
  ASSERT_EQ(transport_->CreateFolder(&folder, &made), S_OK);
  const std::string big = Local("big.avi", 2u << 20);
  const std::u16string bigPath = win32::PathFromNative(big);
  // The space check is only a forecast. The copy below is tried all the same and has to fail by
  // itself without leaving its part behind.
  EXPECT_FALSE(transport_->HasEnoughSpace(bigPath.c_str()));
  EXPECT_TRUE(transport_->HasEnoughSpace(win32::PathFromNative(Local("small.jpg", 1000)).c_str()));
  EXPECT_TRUE(transport_->HasEnoughSpace(u"/nonexistent/source"));  // unreadable size: try the copy
  EXPECT_EQ(Copy(root_ + "QVL/big.avi", big), E_FAIL);
  EXPECT_EQ(CountEntries(root_ + "QVL"), 0);
  EXPECT_EQ(Copy(root_ + "QVL/small.jpg", folder_.Native("small.jpg")), S_OK);
}

// The size plus a tenth, rounded down, must be free: 1000 needs 1100, 10 needs 11, and 9 needs
// just 9 because its tenth is 0. Exactly the needed amount is enough.
TEST(TransportMassStorage, TheSpaceRuleWantsATenthMore) {
  struct Case {
    uint64_t free, size;
    bool enough;
  } cases[] = {{1100, 1000, true}, {1099, 1000, false}, {0, 0, true}, {9, 9, true}, {10, 10, false}, {11, 10, true}};
  for (const Case& c : cases)
    EXPECT_EQ(CTransportMassStorage::IsEnoughSpace(c.free, c.size), c.enough) << c.free << " " << c.size;
}

TEST(TransportMassStorage, TheFactoryMakesOnlyTheDriveKindAndNeedsAnOwner) {
  CChosenDrive chosen;
  // Starts as a non-null value, so the null seen after the refusal must have been written by the
  // factory.
  ITransport* out = reinterpret_cast<ITransport*>(1);
  EXPECT_FALSE(CreateTransport(&out, 0, nullptr));
  EXPECT_EQ(out, nullptr);
  // 0 is the drive and 1 the portable device, so 2 is the first number above the known kinds.
  EXPECT_FALSE(CreateTransport(&out, 2, &chosen));
  ASSERT_TRUE(CreateTransport(&out, 0, &chosen));
  ASSERT_NE(out, nullptr);
  EXPECT_FALSE(out->CheckDevice());  // nothing chosen
  EXPECT_TRUE(out->Release());
}

// The copy itself on a small tmpfs, where a full disk says ENOSPC, and on a
// folder with a planted link.
TEST(DeviceCopy, FullDiskLinksAndUnreadableSources) {
  const std::string why = testing_support::MountSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  TempFolder folder;
  const std::string place = folder.Native("tmpfs");
  ::mkdir(place.c_str(), 0755);
  testing_support::TmpfsMount tmpfs(place);  // 4 MiB
  ASSERT_TRUE(tmpfs.Mounted());
  // Opened after the mount; a descriptor taken earlier would still refer to the folder beneath the
  // tmpfs.
  const int dir = ::open(place.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  const std::string big = folder.Native("big");
  WriteFile(big, 6u << 20);
  // 6 MiB cannot fit into 4 MiB, so the error comes in the middle of writing, and the part written
  // so far must be gone afterwards. The 0 asks for no particular device.
  EXPECT_EQ(CopyFileIntoFolder(big, dir, "big", 0, nullptr), ENOSPC);
  EXPECT_EQ(CountEntries(place), 0);

  const std::string victim = folder.Native("victim");
  WriteFile(victim, 10);
  ASSERT_EQ(::symlink(victim.c_str(), (place + "/link").c_str()), 0);
  const std::string small = folder.Native("small");
  WriteFile(small, 100, 'q');
  // A link under the target name counts as a taken name and is not followed, so the 10 bytes it
  // leads to stay as they are.
  EXPECT_EQ(CopyFileIntoFolder(small, dir, "link", 0, nullptr), EEXIST);
  EXPECT_EQ(ReadFile(victim).size(), 10u);
  EXPECT_EQ(CopyFileIntoFolder(small, dir, "../escape", 0, nullptr), EINVAL);
  struct stat st {};
  ASSERT_EQ(::fstat(dir, &st), 0);
  // The fourth argument names the device the folder must be on. One more than the real number
  // stands for a different volume, and the copy ends before a file is made.
  EXPECT_EQ(CopyFileIntoFolder(small, dir, "elsewhere", st.st_dev + 1, nullptr), ENODEV);
  EXPECT_FALSE(Exists(place + "/elsewhere"));

  // A source the user cannot read (root reads everything: ask as nobody).
  ::chmod(place.c_str(), 0777);
  ::chmod(small.c_str(), 0000);
  // The target folder was opened to everyone first, so that it gives no reason for a refusal. A
  // child process gives up root, since the test itself could not take it back.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: once the user is no longer root, setgid would be refused. The child
    // leaves by _exit, so it does not run the destructors that would unmount the parent's tmpfs.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(99);
    const int r = CopyFileIntoFolder(small, dir, "unread", 0, nullptr);
    ::_exit(r == EACCES && ::faccessat(dir, "unread", F_OK, 0) != 0 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // 0 means EACCES and no file named "unread"; 1 means another outcome, and 99 that root could not
  // be given up.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::close(dir);
}
