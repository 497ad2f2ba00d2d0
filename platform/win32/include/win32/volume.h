// Drives and volumes.
//
// Drives are the mounted volumes a user can send files to, kept in a slot
// table: each gets a slot 0..25 while it stays mounted (a new one takes the
// lowest free slot), so drive masks and unit masks keep bit n for slot n.
// A drive's root is its mount path with a trailing '/'.
//
// What counts as a drive:
// - mounts at /mnt, /mnt/X, /media/X, /media/U/X and /run/media/U/X, unless
//   they are pseudo file systems;
// - elsewhere, mounts of removable or USB block devices and of disk images
//   (a FUSE mount whose source names an image file), and network mounts;
// - the folders named in RAVELIN_DRIVE_FOLDERS (':'-separated absolute
//   paths), offered as removable drives while they exist.
// Never: "/", pseudo file systems, /boot, fixed system disks, and a second
// mount of a file system already listed (bind mounts).
//
// The mount table (proc/self/mountinfo), sysfs (sys/dev/block) and device
// nodes (dev/...) are read below a system root that tests may move.
#pragma once

#include <win32/types.h>

#include <string>

#define DRIVE_UNKNOWN 0u
#define DRIVE_NO_ROOT_DIR 1u
#define DRIVE_REMOVABLE 2u
#define DRIVE_FIXED 3u
#define DRIVE_REMOTE 4u
#define DRIVE_CDROM 5u
#define DRIVE_RAMDISK 6u

#define FILE_CASE_PRESERVED_NAMES 0x00000002u
#define FILE_UNICODE_ON_DISK 0x00000004u
#define FILE_READ_ONLY_VOLUME 0x00080000u

// Bit n set for every drive slot in use.
DWORD GetLogicalDrives();

// The drive whose root is lpRootPathName (the trailing '/' may be left out);
// DRIVE_NO_ROOT_DIR for any other path, including a folder that was a drive
// root before its volume went away.
UINT GetDriveTypeW(LPCWSTR lpRootPathName);

// Label, serial number and file-system name of the drive at a root. The
// serial is the FAT/exFAT volume id or the low 32 bits of the NTFS serial,
// 0 for file systems that have none. File-system names: "FAT", "FAT32",
// "exFAT", "NTFS", else the system's own type name ("ext4", "tmpfs").
// A path that is not a drive root: ERROR_PATH_NOT_FOUND. A buffer too small
// for its text: ERROR_BAD_LENGTH and nothing written to it.
[[nodiscard]] BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                                         LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength,
                                         LPDWORD lpFileSystemFlags, LPWSTR lpFileSystemNameBuffer,
                                         DWORD nFileSystemNameSize);

namespace win32 {

// What makes a mounted volume the one that was seen: its mount (a remount
// at the same folder is another mount, even where the system hands out the
// same mount number, device number and root inode again) and the device and
// inode of its root.
struct DriveIdentity {
  uint64_t mountId = 0;      // the mount table's number
  uint64_t uniqueMount = 0;  // the system's never-reused mount id, 0 if unknown
  uint64_t generation = 0;   // the slot table's: each new drive gets a new one
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The root of the drive in a slot ("/media/u/FRAME/"), empty when the slot
// is free.
std::u16string DriveRoot(int slot);
// The root a slot holds, or the one it held last while it is free again
// (what a removal message's unit mask refers to); empty when it never held one.
std::u16string LastDriveRoot(int slot);
// The slot of the drive whose root holds path (the longest root that is a
// prefix of it, at a separator), -1 when none does.
int DriveSlotOfPath(std::u16string_view path);
// The identity of the drive in a slot; false when the slot is free.
bool GetDriveIdentity(int slot, DriveIdentity* identity);
// True only while the drive at root is the very volume identity names: the
// same mount, the root still on the same device and inode. Check it before
// writing to a drive, so that a path on a pulled-out drive never reaches the
// folder left under its mount point.
bool IsSameDrive(std::u16string_view root, const DriveIdentity& identity);

// The name to show for a drive: "LABEL (/media/u/LABEL)", or a kind text
// ("Removable Disk", "Local Disk", "Network Drive", "CD Drive", "RAM Disk")
// for a volume without a label. Empty for a path that is not a drive root.
std::u16string DriveDisplayName(std::u16string_view root);

// The number of the whole disk behind a drive on a block device (the
// disk's major and minor as major << 8 | minor), 0 for any other drive.
uint32_t DriveDiskNumber(std::u16string_view root);

// A floppy-disk drive (the device is a floppy controller's, major 2).
bool IsFloppyDriveSlot(int slot);

// Moves the system root below which the mount table, sysfs and device nodes
// are read ("" or "/": the running system). For tests.
void SetVolumeSystemRoot(const std::string& root);

}  // namespace win32
