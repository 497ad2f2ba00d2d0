// The drive slot table over the mount table and the drive folders.
#include "volume_table.h"

#include <win32/unicode.h>

#include <array>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace win32::volume {
namespace {

// Mount ids that are never handed out again (newer kernels).
constexpr unsigned kStatxUniqueMountId = 0x4000u;

// A mount of one of these types is dropped by Classify before any other test, so even one placed
// under /mnt gets no slot.
const std::set<std::string, std::less<>> kPseudoTypes = {
    "proc",        "sysfs",           "cgroup",       "cgroup2",  "devpts",    "devtmpfs",    "mqueue",   "debugfs",
    "tracefs",     "securityfs",      "pstore",       "bpf",      "fusectl",   "binfmt_misc", "configfs", "hugetlbfs",
    "autofs",      "rpc_pipefs",      "nsfs",         "efivarfs", "selinuxfs", "overlay",     "squashfs", "fuse.lxcfs",
    "fuse.portal", "fuse.gvfsd-fuse", "fuse.snapfuse"};
// A mount of one of these types becomes a drive wherever it is mounted, except at / and in /boot.
const std::set<std::string, std::less<>> kNetworkTypes = {"nfs",   "nfs4",       "cifs", "smb3",
                                                          "smbfs", "fuse.sshfs", "afs",  "ncpfs"};

// Counts the slashes that have something after them, so "/mnt/usb" and "/mnt/usb/" both give 2 and
// "/" gives 0.
size_t Components(std::string_view path) {
  size_t n = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == '/' && i + 1 < path.size()) ++n;
  return n;
}

// The folder itself is not below itself, and the check for '/' right after the prefix keeps
// "/mnt2" from passing as something below "/mnt".
bool Below(std::string_view path, std::string_view folder) {
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

// Where desktops, users and mount tools put removable and extra volumes.
bool IsMediaPlace(std::string_view point) {
  if (point == "/mnt") return true;
  // The depth limit takes "/mnt/usb" (2) but not a mount nested inside it, such as
  // "/mnt/usb/inner" (3).
  if (Below(point, "/mnt")) return Components(point) == 2;
  // The expected form is /run/media/user/volume, which has four components.
  if (Below(point, "/run/media")) return Components(point) == 4;
  // Both /media/volume (2) and /media/user/volume (3) are accepted.
  if (Below(point, "/media")) return Components(point) <= 3;
  return false;
}

// Sets image only once stat has succeeded, so the caller must initialise it. A name without a
// leading '/', such as "tmpfs", is refused first, because stat would look it up in the working
// directory.
bool IsDeviceOrImage(const std::string& nativePath, bool* image) {
  struct stat st {};
  if (nativePath.empty() || nativePath[0] != '/' || ::stat(nativePath.c_str(), &st) != 0) return false;
  *image = S_ISREG(st.st_mode);
  return S_ISBLK(st.st_mode) || S_ISREG(st.st_mode);
}

// Only the first option counts: "ro,nosuid" is read-only, while "rw,errors=remount-ro" is not.
bool IsReadOnly(const std::string& options) { return options == "ro" || options.rfind("ro,", 0) == 0; }

struct Candidate {
  Drive drive;
  // Compared with the key of a slot, so another mount at the same root does not pass for the old
  // one.
  uint64_t key = 0;  // mount id, or 0 for a folder
};

// Decides whether a mount is a drive and fills in its facts. Drive is written only after the last
// refusal, so a false result leaves it as it was. Slot and generation are left for CurrentDrives
// to assign.
bool Classify(const MountEntry& entry, Drive* drive) {
  if (kPseudoTypes.count(entry.fsType) || entry.mountPoint == "/") return false;
  if (entry.mountPoint == "/boot" || Below(entry.mountPoint, "/boot")) return false;
  const bool mediaPlace = IsMediaPlace(entry.mountPoint);
  const bool network = kNetworkTypes.count(entry.fsType) > 0;
  bool image = false;
  // An empty source stays empty; SystemPath would turn it into the system root itself.
  const std::string device = entry.source.empty() ? std::string() : SystemPath(entry.source);
  const bool backed = IsDeviceOrImage(device, &image);
  const bool fuse = entry.fsType == "fuse" || entry.fsType == "fuseblk" || entry.fsType.rfind("fuse.", 0) == 0;
  // Major 0 marks a file system with no block device of its own, so sysfs has no entry to ask
  // about.
  bool removable = false;
  // A FUSE mount that names an image file is a disk image; anything else
  // backed by a device (or a file standing for one) asks sysfs.
  if (backed && image && fuse)
    removable = ProbeFileSystem(device).found;
  else if (backed && entry.major != 0)
    removable = IsRemovableBlockDevice(entry.major, entry.minor);

  // A fixed disk mounted at /home stops here, while the same disk at /mnt/data goes on and becomes
  // Medium::Fixed.
  if (!mediaPlace && !network && !removable) return false;
  drive->identity.mountId = entry.mountId;
  drive->root = entry.mountPoint + "/";
  drive->fsType = entry.fsType;
  // Stays empty for sources such as "server:/export", which tells the volume queries that there is
  // nothing to probe.
  drive->source = backed ? device : std::string();
  drive->readOnly = IsReadOnly(entry.options);
  drive->major = entry.major;
  drive->minor = entry.minor;
  // The first match wins, so the order matters: a floppy that sysfs also calls removable stays
  // Floppy, and an iso9660 volume on a USB stick is reported as CdRom.
  if (network)
    drive->medium = Medium::Remote;
  else if (entry.major == 2 && backed)
    drive->medium = Medium::Floppy;
  else if (entry.fsType == "iso9660" || entry.fsType == "udf" || entry.major == 11)
    drive->medium = Medium::CdRom;
  else if (entry.fsType == "tmpfs" || entry.fsType == "ramfs")
    drive->medium = Medium::RamDisk;
  else if (removable)
    drive->medium = Medium::Removable;
  else if (backed)
    drive->medium = Medium::Fixed;
  else
    drive->medium = Medium::Unknown;
  return true;
}

// Reads through the stream buffer because files in proc report a size of 0. A file that can't be
// opened gives an empty string, which then parses to no mounts.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Lists the mounts in mountinfo order and then the folders from the environment. CurrentDrives
// hands out free slots in this order, so it decides which new volume gets the lower slot.
std::vector<Candidate> Candidates() {
  std::vector<Candidate> out;
  const auto entries = ParseMountInfo(ReadAll(SystemPath("/proc/self/mountinfo")));
  std::set<std::pair<uint32_t, uint32_t>> devicesSeen;
  for (const MountEntry& entry : entries) {
    // The first mount of a file system stands for it; later ones are binds.
    const bool first = devicesSeen.insert({entry.major, entry.minor}).second;
    Candidate candidate;
    // The device pair is recorded even when Classify refuses the mount, so a disk first mounted at
    // / does not come back as a drive through a bind under /mnt.
    if (!first || !Classify(entry, &candidate.drive)) continue;
    candidate.key = entry.mountId;
    out.push_back(std::move(candidate));
  }
  if (const char* folders = std::getenv("RAVELIN_DRIVE_FOLDERS")) {
    std::string_view list(folders);
    while (!list.empty()) {
      const size_t colon = list.find(':');
      std::string folder(list.substr(0, colon));
      // With "/srv/a/:rel:/srv/b" the passes see "/srv/a/", "rel" and "/srv/b"; the first loses
      // its slash, and "rel" is skipped as not absolute.
      list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
      while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
      struct stat st {};
      // The length test drops empty entries and "/" itself; entries that are missing or not
      // directories are skipped without an error.
      if (folder.size() < 2 || folder[0] != '/' || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
      Candidate candidate;
      candidate.drive.root = folder + "/";
      candidate.drive.medium = Medium::Removable;
      candidate.drive.folder = true;
      // The key of a folder stays 0, so device and inode are what tells Matches that the directory
      // is still the same one.
      candidate.drive.identity.device = st.st_dev;
      candidate.drive.identity.inode = st.st_ino;
      out.push_back(std::move(candidate));
    }
  }
  return out;
}

struct Slot {
  bool used = false;
  // Taken from nextGeneration whenever the slot is filled, so two occupants of one slot never
  // share a value.
  uint64_t generation = 0;
  uint64_t key = 0;
  std::string root;
  uint64_t folderDevice = 0, folderInode = 0;
};

// Guards slots, lastRoots and nextGeneration. It is not recursive, so code that holds it must not
// call CurrentDrives.
std::mutex tableLock;
std::array<Slot, 26> slots;
// Not cleared when a slot is freed, so the root of a drive that has gone can still be asked for.
std::array<std::string, 26> lastRoots;
uint64_t nextGeneration = 1;

bool Matches(const Slot& slot, const Candidate& c) {
  if (!slot.used || slot.root != c.drive.root || slot.key != c.key) return false;
  return !c.drive.folder ||
         (slot.folderDevice == c.drive.identity.device && slot.folderInode == c.drive.identity.inode);
}

}  // namespace

// Writes only device, inode and uniqueMount; callers rely on the mount id and generation already
// in identity being kept. Nothing is written on failure.
bool RootIdentity(const std::string& root, DriveIdentity* identity) {
  struct statx st {};
  if (::statx(AT_FDCWD, root.c_str(), AT_NO_AUTOMOUNT, STATX_INO | kStatxUniqueMountId, &st) != 0) return false;
  identity->device = makedev(st.stx_dev_major, st.stx_dev_minor);
  identity->inode = st.stx_ino;
  // Kernels that don't know the flag leave its bit out of the mask. The 0 stored then compares
  // equal on both sides, and the other fields decide.
  identity->uniqueMount = (st.stx_mask & kStatxUniqueMountId) ? st.stx_mnt_id : 0;
  return true;
}

// Collects the candidates before taking the lock, then keeps matching slots, frees stale ones and
// fills the gaps. A volume therefore keeps its slot for as long as it stays, whatever else comes
// or goes.
std::vector<Drive> CurrentDrives() {
  std::vector<Candidate> candidates = Candidates();
  std::lock_guard<std::mutex> hold(tableLock);
  // Maps each slot to the index of its candidate, with -1 for a slot that has no drive.
  std::array<int, 26> owner;
  owner.fill(-1);
  // Slots whose volume is gone are freed first, so that a new volume can
  // take the lowest free one.
  for (size_t s = 0; s < slots.size(); ++s) {
    bool present = false;
    for (size_t c = 0; c < candidates.size() && !present; ++c)
      if (Matches(slots[s], candidates[c])) {
        owner[s] = static_cast<int>(c);
        candidates[c].drive.slot = static_cast<int>(s);
        present = true;
      }
    // The generation goes too, so a volume that leaves and is seen again later counts as a new
    // drive even in the same slot.
    if (!present) slots[s] = Slot();
  }
  // When all 26 slots are taken, a remaining candidate keeps slot -1 and is missing from the
  // result.
  for (Candidate& c : candidates) {
    if (c.drive.slot >= 0) continue;
    for (size_t s = 0; s < slots.size(); ++s)
      if (!slots[s].used) {
        slots[s] = Slot{true, nextGeneration++, c.key, c.drive.root, c.drive.identity.device, c.drive.identity.inode};
        lastRoots[s] = c.drive.root;
        c.drive.slot = static_cast<int>(s);
        owner[s] = static_cast<int>(&c - candidates.data());
        break;
      }
  }
  std::vector<Drive> drives;
  for (size_t s = 0; s < slots.size(); ++s)
    if (owner[s] >= 0) {
      drives.push_back(candidates[owner[s]].drive);
      // The generation lives only in the slot, so it is copied in here for both kept and new
      // drives.
      drives.back().identity.generation = slots[s].generation;
    }
  return drives;
}

// Matches whole roots only: "/mnt/usb" finds the drive "/mnt/usb/", but "/mnt/usb/docs" finds
// nothing. Out is untouched on failure.
bool FindDrive(std::string_view nativeRoot, Drive* out) {
  std::string root(nativeRoot);
  if (root.empty() || root[0] != '/') return false;
  if (root.back() != '/') root.push_back('/');
  for (Drive& drive : CurrentDrives())
    if (drive.root == root) {
      *out = std::move(drive);
      return true;
    }
  return false;
}

}  // namespace win32::volume

namespace win32 {

std::u16string DriveRoot(int slot) {
  for (const volume::Drive& drive : volume::CurrentDrives())
    if (drive.slot == slot) return PathFromNative(drive.root);
  return {};
}

std::u16string LastDriveRoot(int slot) {
  if (slot < 0 || slot >= 26) return {};
  // Called for its effect of bringing lastRoots up to date. It takes and releases tableLock
  // itself, so the lock below must come after it.
  volume::CurrentDrives();
  std::lock_guard<std::mutex> hold(volume::tableLock);
  return PathFromNative(volume::lastRoots[slot]);
}

// Drives can be nested, so the longest matching root wins: with "/mnt/" and "/mnt/usb/", the path
// "/mnt/usb/a" matches lengths 5 and 9 and gets the second. Returns -1 outside every drive.
int DriveSlotOfPath(std::u16string_view path) {
  const std::string native = PathToNative(path);
  int best = -1;
  size_t bestLength = 0;
  for (const volume::Drive& drive : volume::CurrentDrives()) {
    // Lets the root match when it is given without its trailing slash.
    const std::string_view bare(drive.root.data(), drive.root.size() - 1);
    const bool inside = native.compare(0, drive.root.size(), drive.root) == 0 || native == bare;
    if (inside && drive.root.size() > bestLength) {
      best = drive.slot;
      bestLength = drive.root.size();
    }
  }
  return best;
}

bool GetDriveIdentity(int slot, DriveIdentity* identity) {
  for (const volume::Drive& drive : volume::CurrentDrives())
    if (drive.slot == slot) {
      // Starts from the table's identity to keep the mount id and generation, which RootIdentity
      // does not fill in.
      DriveIdentity found = drive.identity;
      if (!volume::RootIdentity(drive.root, &found)) return false;
      *identity = found;
      return true;
    }
  return false;
}

// Compares the table's view first and then the root as it is on disk now. Either a new generation
// or a changed device, inode or mount makes the answer false.
bool IsSameDrive(std::u16string_view root, const DriveIdentity& identity) {
  volume::Drive drive;
  if (!volume::FindDrive(PathToNative(root), &drive) || drive.identity.mountId != identity.mountId ||
      drive.identity.generation != identity.generation)
    return false;
  DriveIdentity now = drive.identity;
  return volume::RootIdentity(drive.root, &now) && now.device == identity.device && now.inode == identity.inode &&
         now.uniqueMount == identity.uniqueMount;
}

uint32_t DriveDiskNumber(std::u16string_view root) {
  volume::Drive drive;
  if (!volume::FindDrive(PathToNative(root), &drive) || drive.source.empty()) return 0;
  struct stat st {};
  // An image file also has a source but is no disk, so it gives 0 like a missing device.
  if (::stat(drive.source.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return 0;
  return volume::DiskNumber(drive.major, drive.minor);
}

bool IsFloppyDriveSlot(int slot) {
  for (const volume::Drive& drive : volume::CurrentDrives())
    if (drive.slot == slot) return drive.medium == volume::Medium::Floppy;
  return false;
}

}  // namespace win32
