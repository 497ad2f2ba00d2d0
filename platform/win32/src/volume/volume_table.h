// Inside the volume layer: the mount table, the facts of a mounted volume,
// and the drive slot table built from them.
#pragma once

#include <win32/volume.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace win32::volume {

// One line of proc/self/mountinfo, escapes decoded.
struct MountEntry {
  uint64_t mountId = 0;
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string fsRoot;      // the folder of the file system that is mounted
  std::string mountPoint;  // no trailing '/', except for "/" itself
  std::string options;     // per-mount options ("rw,nosuid,...")
  std::string fsType;      // "fuse.sshfs", "vfat"
  std::string source;      // "/dev/sdb1", "server:/export"
};

// Parses mountinfo text; lines that do not parse are skipped.
std::vector<MountEntry> ParseMountInfo(std::string_view text);

// The system root ("" for the running system) and a system path below it.
std::string SystemRoot();
std::string SystemPath(std::string_view absolute);

enum class Medium { Unknown, Removable, Fixed, Remote, CdRom, RamDisk, Floppy };

// Facts of a block device or image file found through libblkid and sysfs.
struct Probe {
  bool found = false;  // a file system was recognised
  std::string label;
  std::string uuid;
  std::string type;     // blkid's: "vfat", "exfat", "ntfs", "ext4"
  std::string version;  // blkid's: "FAT12", "FAT16", "FAT32"
};
Probe ProbeFileSystem(const std::string& nativeDevicePath);
// From sys/dev/block/MAJ:MIN: removable disk or one on a USB bus.
bool IsRemovableBlockDevice(uint32_t major, uint32_t minor);

// The whole disk behind a block device, see win32::DriveDiskNumber.
uint32_t DiskNumber(uint32_t major, uint32_t minor);

struct Drive {
  int slot = -1;
  DriveIdentity identity;
  std::string root;  // native, trailing '/'
  Medium medium = Medium::Unknown;
  std::string fsType;
  std::string source;  // device or image path below the system root, or ""
  bool readOnly = false;
  bool folder = false;  // from RAVELIN_DRIVE_FOLDERS
  uint32_t major = 0, minor = 0;
};

// Device, inode and unique mount id of a root as it is now.
bool RootIdentity(const std::string& root, DriveIdentity* identity);

// Re-reads the mount table and the drive folders, updates the slot table and
// returns the drives in slot order.
std::vector<Drive> CurrentDrives();
// The drive whose root is root (with or without the trailing '/').
bool FindDrive(std::string_view nativeRoot, Drive* out);

}  // namespace win32::volume
