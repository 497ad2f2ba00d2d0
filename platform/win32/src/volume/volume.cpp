// The Win32 volume queries over the drive slot table.
#include "volume_table.h"

#include <win32/error.h>
#include <win32/unicode.h>

#include <cctype>
#include <cstdlib>
#include <sys/statvfs.h>

namespace {

using win32::volume::Drive;
using win32::volume::Medium;

// A null root fails like an unknown one. The path must name the root of a drive, not something
// inside it.
bool DriveOf(LPCWSTR root, Drive* drive) {
  if (!root) return false;
  return win32::volume::FindDrive(win32::PathToNative(root), drive);
}

// "ABCD-1234" (FAT, exFAT) or 16 hex digits (NTFS, low 32 bits).
DWORD SerialFromUuid(const win32::volume::Probe& probe) {
  std::string hex;
  for (char c : probe.uuid)
    if (c != '-') hex.push_back(c);
  const bool fat = probe.type == "vfat" || probe.type == "exfat";
  // Any other type or length has no serial and gives 0.
  if (!((fat && hex.size() == 8) || (probe.type == "ntfs" && hex.size() == 16))) return 0;
  // strtoull would stop at a bad character and return a partial number, so every digit is checked
  // first.
  for (char c : hex)
    if (!std::isxdigit(static_cast<unsigned char>(c))) return 0;
  // "ABCD-1234" becomes 0xABCD1234, and the NTFS value "0123456789ABCDEF" keeps its last eight
  // digits, 0x89ABCDEF.
  return static_cast<DWORD>(std::strtoull(hex.substr(hex.size() - 8).c_str(), nullptr, 16));
}

// The probed type goes before the mounted one, since a FUSE mount may only say "fuseblk" where the
// probe says "ntfs". Without a probe the version is empty, so vfat is reported as "FAT". Types
// with no Windows name are passed on as they are.
std::string FileSystemName(const Drive& drive, const win32::volume::Probe& probe) {
  const std::string& type = probe.found ? probe.type : drive.fsType;
  if (type == "vfat" || type == "msdos") return probe.version == "FAT32" ? "FAT32" : "FAT";
  if (type == "exfat") return "exFAT";
  if (type == "ntfs" || type == "ntfs3") return "NTFS";
  return type;
}

// The size counts the terminating NUL, so five characters need room for six. A null buffer means
// the caller does not want the text and counts as success.
bool CopyOut(const std::u16string& text, LPWSTR buffer, DWORD size) {
  if (!buffer) return true;
  if (text.size() + 1 > size) return false;
  text.copy(buffer, text.size());
  buffer[text.size()] = u'\0';
  return true;
}

// A folder drive has no file system label of its own and uses its last path component:
// "/srv/share/" gives "share".
std::string Label(const Drive& drive, const win32::volume::Probe& probe) {
  if (drive.folder) {
    const std::string bare = drive.root.substr(0, drive.root.size() - 1);
    return bare.substr(bare.rfind('/') + 1);
  }
  return probe.label;
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  // Slots run from 0 to 25, so each fits a bit of the mask; slot 2 sets the value 4.
  for (const Drive& drive : win32::volume::CurrentDrives()) mask |= 1u << drive.slot;
  ::SetLastError(ERROR_SUCCESS);
  return mask;
}

UINT GetDriveTypeW(LPCWSTR lpRootPathName) {
  Drive drive;
  if (!DriveOf(lpRootPathName, &drive)) return DRIVE_NO_ROOT_DIR;
  switch (drive.medium) {
    case Medium::Removable:
    case Medium::Floppy: return DRIVE_REMOVABLE;
    case Medium::Fixed: return DRIVE_FIXED;
    case Medium::Remote: return DRIVE_REMOTE;
    case Medium::CdRom: return DRIVE_CDROM;
    case Medium::RamDisk: return DRIVE_RAMDISK;
    case Medium::Unknown: break;
  }
  // Reached for a drive whose medium is Unknown; a root that is no drive at all has already
  // returned DRIVE_NO_ROOT_DIR.
  return DRIVE_UNKNOWN;
}

BOOL GetVolumeInformationW(LPCWSTR lpRootPathName, LPWSTR lpVolumeNameBuffer, DWORD nVolumeNameSize,
                           LPDWORD lpVolumeSerialNumber, LPDWORD lpMaximumComponentLength, LPDWORD lpFileSystemFlags,
                           LPWSTR lpFileSystemNameBuffer, DWORD nFileSystemNameSize) {
  Drive drive;
  if (!DriveOf(lpRootPathName, &drive)) {
    ::SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  struct statvfs st {};
  // The drive is in the table but its file system gives no answer, hence "not ready" rather than
  // "not found".
  if (::statvfs(drive.root.c_str(), &st) != 0) {
    ::SetLastError(ERROR_NOT_READY);
    return FALSE;
  }
  // Without a source the empty probe stands in: the label is empty unless the drive is a folder,
  // the serial is 0 and the type comes from the mount.
  const win32::volume::Probe probe =
      drive.source.empty() ? win32::volume::Probe() : win32::volume::ProbeFileSystem(drive.source);
  const std::u16string label = win32::Utf8ToUtf16(Label(drive, probe));
  const std::u16string fsName = win32::Utf8ToUtf16(FileSystemName(drive, probe));
  // Both sizes are checked before either copy, so a failing call leaves both buffers untouched and
  // the results of CopyOut below need no check.
  if ((lpVolumeNameBuffer && label.size() + 1 > nVolumeNameSize) ||
      (lpFileSystemNameBuffer && fsName.size() + 1 > nFileSystemNameSize)) {
    ::SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  CopyOut(label, lpVolumeNameBuffer, nVolumeNameSize);
  CopyOut(fsName, lpFileSystemNameBuffer, nFileSystemNameSize);
  if (lpVolumeSerialNumber) *lpVolumeSerialNumber = probe.found ? SerialFromUuid(probe) : 0;
  if (lpMaximumComponentLength) *lpMaximumComponentLength = static_cast<DWORD>(st.f_namemax);
  if (lpFileSystemFlags) {
    DWORD flags = FILE_CASE_PRESERVED_NAMES | FILE_UNICODE_ON_DISK;
    // Either the mount option or the file system's own flag is enough to report a read-only
    // volume.
    if (drive.readOnly || (st.f_flag & ST_RDONLY)) flags |= FILE_READ_ONLY_VOLUME;
    *lpFileSystemFlags = flags;
  }
  ::SetLastError(ERROR_SUCCESS);
  return TRUE;
}

// Builds the label followed by the root in brackets. A volume labelled BACKUP at "/mnt/usb/" gives
// "BACKUP (/mnt/usb)" before PathFromNative converts it. The result is empty when root is no
// drive.
std::u16string win32::DriveDisplayName(std::u16string_view root) {
  Drive drive;
  if (!volume::FindDrive(PathToNative(root), &drive)) return {};
  const volume::Probe probe = drive.source.empty() ? volume::Probe() : volume::ProbeFileSystem(drive.source);
  std::string name = Label(drive, probe);
  if (name.empty()) {
    switch (drive.medium) {
      case Medium::Fixed: name = "Local Disk"; break;
      case Medium::Remote: name = "Network Drive"; break;
      case Medium::CdRom: name = "CD Drive"; break;
      case Medium::RamDisk: name = "RAM Disk"; break;
      case Medium::Floppy: name = "Floppy Disk Drive"; break;
      // Covers Medium::Unknown as well as Medium::Removable.
      default: name = "Removable Disk"; break;
    }
  }
  const std::string bare = drive.root.size() > 1 ? drive.root.substr(0, drive.root.size() - 1) : drive.root;
  return PathFromNative(name + " (" + bare + ")");
}
