// ZuVolume: the folder at a drive's root, with the questions the system asks
// about a drive: the name to show, label and file system, removable, remote
// or optical, which kind of the maker's media it holds (marker files in its
// root) and a stable identity string.
//
// A volume is bound to the drive it was made on: once that drive is pulled
// out (or another volume is mounted at the same folder), every query answers
// as for a missing drive and nothing is written, so that the folder left
// under the mount point on the system disk is never taken for the volume.
#pragma once

#include <ZuDir.h>

#include <win32/volume.h>

#include <cstdint>

enum ZuMediaKind : uint32_t {
  ZuMediaKind_DeviceConfig = 0,
  ZuMediaKind_MemoryCard = 1,
  ZuMediaKind_CompactFlash = 2,
  ZuMediaKind_BuiltInOrOther = 3,
};

// GetFileSystemType's answers.
enum : uint32_t {
  ZuFileSystem_Other = 0,
  ZuFileSystem_FAT = 1,
  ZuFileSystem_FAT32 = 2,
  ZuFileSystem_NTFS = 3,
  ZuFileSystem_exFAT = 5,
};

class ZuVolume : public ZuDir {
 public:
  // The volume of the drive that holds drive (a root or any path on it);
  // a path on no drive is taken as a root as it stands.
  explicit ZuVolume(const ZuString& drive);

  // The name the desktop shows ("LABEL (/media/u/LABEL)"): up to 10 attempts
  // 100 ms apart while the name is not ready; the root path when it never is.
  ZuString GetDisplayName() override;
  // The serial as "%08x", else VOLUMEID.IND's identity, else the identity
  // file (PRIVATE/KELM/.KelmVID, then .KelmVID), else a new identity file
  // written under PRIVATE/KELM. Empty when none can be read or made.
  virtual ZuString GetVolumeID();
  virtual ZuString GetLabel();
  // Every drive type but a fixed disk; a fixed disk only when it is FAT and
  // holds the memory-card marker.
  virtual bool IsRemovable();
  virtual bool IsRemote();
  virtual bool IsCDROM();
  virtual bool IsWritableCD();
  virtual uint32_t GetFileSystemType();
  virtual uint32_t GetMediaKind();
  virtual bool HasDBFilesFolder();
  virtual bool HasCameraVideoIndex();

  // The drive is still the one the volume was made on.
  bool IsPresent();

 private:
  ZuString Marker(const char16_t* name) const;
  bool IsFileInRoot(const char16_t* name) const;
  bool GetInformation(ZuString* label, uint32_t* serial, uint32_t* flags, ZuString* fsName);
  UINT DriveType();
  ZuString CreateIdentityFile();

  bool onDrive_ = false;
  win32::DriveIdentity identity_;
};

// A floppy-disk drive; letter 'A'+n names drive slot n.
bool ZuIsFloppyDrive(char16_t driveLetter);
