/*
 * Answers questions about one volume, such as its type, label, file system, media kind and
 * identity. The constructor reduces the path to a root and records the drive's identity, which
 * IsPresent later compares with the drive now found at that path. DriveType and GetInformation
 * check IsPresent first, and the queries built on them inherit that check, so a missing drive
 * gives a default or negative answer. GetVolumeID looks through several sources in turn and may
 * write to the volume when none of them has an identity.
 */
#include <ZuVolume.h>

#include <ZuFileOperation.h>
#include <ZuSystem.h>
#include <ZuVIDFile.h>
#include <Zu_MODELCFG_IND_File.h>
#include <Zu_VOLUMEID_IND_File.h>

#include <win32/file.h>
#include <win32/shell.h>
#include <win32/errormode.h>
#include <win32/thread.h>
#include <win32/unicode.h>

#include <sys/stat.h>

namespace {

ZuString RootOf(const ZuString& drive) {
  const std::u16string_view text(drive.GetString(), drive.GetLength());
  const int slot = win32::DriveSlotOfPath(text);
  if (slot >= 0) return ZuString(win32::DriveRoot(slot).c_str());
  ZuString root = drive;
  // Marker appends names directly to path, so the root must end in a slash; an empty drive becomes
  // "/".
  if (root.IsEmpty() || root.GetAt(root.GetLength() - 1) != u'/') root += u"/";
  return root;
}

// A real folder (not a link) on the given device.
bool IsPlainFolderOn(const ZuString& path, uint64_t device) {
  struct stat st {};
  // lstat describes a link itself, so a link to a folder fails S_ISDIR, and the device number
  // gives away a folder that lies on another file system.
  return ::lstat(win32::PathToNative(path.GetString()).c_str(), &st) == 0 && S_ISDIR(st.st_mode) &&
         static_cast<uint64_t>(st.st_dev) == device;
}

}  // namespace

ZuVolume::ZuVolume(const ZuString& drive) : ZuDir(RootOf(drive)) {
  const int slot = win32::DriveSlotOfPath(std::u16string_view(path.GetString(), path.GetLength()));
  // For a path that belongs to no drive slot onDrive_ is false, and IsPresent then reports false.
  onDrive_ = slot >= 0 && win32::GetDriveIdentity(slot, &identity_) && win32::DriveRoot(slot) == path.GetString();
}

bool ZuVolume::IsPresent() {
  return onDrive_ && win32::IsSameDrive(std::u16string_view(path.GetString(), path.GetLength()), identity_);
}

ZuString ZuVolume::Marker(const char16_t* name) const { return path + name; }

bool ZuVolume::IsFileInRoot(const char16_t* name) const {
  const DWORD attributes = GetFileAttributesW(Marker(name).GetString());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

UINT ZuVolume::DriveType() { return IsPresent() ? GetDriveTypeW(path.GetString()) : DRIVE_NO_ROOT_DIR; }

bool ZuVolume::GetInformation(ZuString* label, uint32_t* serial, uint32_t* flags, ZuString* fsName) {
  if (!IsPresent()) return false;
  char16_t labelBuffer[1024] = {};
  char16_t fsBuffer[32] = {};
  DWORD serialNumber = 0, maxComponent = 0, fsFlags = 0;
  if (!GetVolumeInformationW(path.GetString(), labelBuffer, 1024, &serialNumber, &maxComponent, &fsFlags, fsBuffer, 32))
    return false;
  if (label) *label = labelBuffer;
  if (serial) *serial = serialNumber;
  if (flags) *flags = fsFlags;
  if (fsName) *fsName = fsBuffer;
  return true;
}

ZuString ZuVolume::GetDisplayName() {
  ZuString name = path;
  // Makes up to ten tries 100 ms apart, so a volume that shows no name of its own holds the caller
  // for about 0.9 seconds before the path is returned.
  for (int attempt = 0; attempt < 10; ++attempt) {
    const std::u16string shown = IsPresent()
                                     ? win32::DriveDisplayName(std::u16string_view(path.GetString(), path.GetLength()))
                                     : std::u16string();
    name = shown.empty() ? path : ZuString(shown.c_str());
    if (!(name == path)) return name;
    if (attempt < 9) Sleep(100);
  }
  return name;
}

ZuString ZuVolume::GetLabel() {
  ZuString label;
  if (!GetInformation(&label, nullptr, nullptr, nullptr)) return ZuString(u"");
  return label;
}

// A drive of another type than fixed counts as removable, and so does an absent one, whose type is
// DRIVE_NO_ROOT_DIR. A fixed drive needs both the marker file and plain FAT; FAT32 does not
// qualify.
bool ZuVolume::IsRemovable() {
  if (DriveType() != DRIVE_FIXED) return true;
  return IsFileInRoot(u"TAVILDEK.IND") && GetFileSystemType() == ZuFileSystem_FAT;
}

bool ZuVolume::IsRemote() { return DriveType() == DRIVE_REMOTE; }

bool ZuVolume::IsCDROM() { return DriveType() == DRIVE_CDROM; }

bool ZuVolume::IsWritableCD() {
  if (!IsCDROM()) return false;
  uint32_t platform = 0, major = 0, minor = 0;
  // Requires version 5.1 or later: 5.0 is refused, while 5.1 and 6.0 pass.
  if (ZuGetOSVersion(&platform, &major, &minor) != ZU_OK || major < 5 || (major == 5 && minor < 1)) return false;
  uint32_t flags = 0;
  return GetInformation(nullptr, nullptr, &flags, nullptr) && !(flags & FILE_READ_ONLY_VOLUME);
}

uint32_t ZuVolume::GetFileSystemType() {
  ZuString name;
  if (!GetInformation(nullptr, nullptr, nullptr, &name)) return ZuFileSystem_Other;
  if (name == u"NTFS") return ZuFileSystem_NTFS;
  if (name == u"FAT") return ZuFileSystem_FAT;
  if (name == u"FAT32") return ZuFileSystem_FAT32;
  if (name == u"exFAT") return ZuFileSystem_exFAT;
  return ZuFileSystem_Other;
}

uint32_t ZuVolume::GetMediaKind() {
  if (!IsPresent()) return ZuMediaKind_BuiltInOrOther;
  // The tests run in order and the first match wins, so this marker overrides a card marker in the
  // same root.
  if (IsFileInRoot(u"BLTINMEM.IND")) return ZuMediaKind_BuiltInOrOther;
  {
    ZuFile data(path + u"sysref/DATA");
    if (data.Open(1, 1) == ZU_OK) {
      char head[5] = {};
      uint64_t done = 0;
      const bool flash = data.Read(head, 5, &done) == ZU_OK && done == 5 && std::string_view(head, 5) == "Flash";
      (void)data.Close();
      if (flash) return ZuMediaKind_BuiltInOrOther;
    }
  }
  if (IsFileInRoot(u"TAVILDEK.IND")) return ZuMediaKind_MemoryCard;
  if (IsFileInRoot(u"KELMCF.IND")) return ZuMediaKind_CompactFlash;
  Zu_MODELCFG_IND_File model(Marker(u"MODELCFG.IND"));
  return model.IsValid() ? ZuMediaKind_DeviceConfig : ZuMediaKind_BuiltInOrOther;
}

bool ZuVolume::HasDBFilesFolder() {
  if (!IsPresent()) return false;
  // Keeps a drive without a readable medium from raising a critical-error dialog; the previous
  // mode comes back at the end of the scope.
  _ZuSetErrorModeWin quiet(SEM_FAILCRITICALERRORS);
  return PathIsDirectoryW(Marker(u"DBFILES").GetString()) != FALSE;
}

bool ZuVolume::HasCameraVideoIndex() {
  if (!IsPresent()) return false;
  return IsFileInRoot(u"QMV_INFO/QMVI0001.INP") && IsFileInRoot(u"QMV_INFO/QMVI0001.INT") &&
         IsFileInRoot(u"QMV_INFO/QMVI0001.BNP");
}

ZuString ZuVolume::GetVolumeID() {
  uint32_t serial = 0;
  if (GetInformation(nullptr, &serial, nullptr, nullptr) && serial != 0) {
    ZuString id;
    // A serial of zero counts as none. Padding to eight digits keeps the length fixed: 0x1a2b
    // gives 00001a2b.
    id.Format(u"%08x", serial);
    return id;
  }
  if (!IsPresent()) return ZuString(u"");
  {
    Zu_VOLUMEID_IND_File marker(Marker(u"VOLUMEID.IND"));
    const ZuString id = marker.GetID();
    if (!id.IsEmpty()) return id;
  }
  // The first name is where CreateIdentityFile writes, so an identity created once can be found
  // here on the next call.
  for (const char16_t* name : {u"PRIVATE/KELM/.KelmVID", u".KelmVID"}) {
    ZuVIDFile file(Marker(name));
    ZuString id;
    if (file.ReadID(id) == ZU_OK && !id.IsEmpty()) return id;
  }
  return CreateIdentityFile();
}

ZuString ZuVolume::CreateIdentityFile() {
  const ZuString folder = Marker(u"PRIVATE/KELM");
  const ZuResult made = ZuFileOperation::CreateDirectoryTree(folder);
  if (made != ZU_OK && made != ZU_E_ALREADY_EXISTS) return ZuString(u"");
  // Removable media are not to be trusted: a link in place of a folder would
  // have the identity written somewhere else on the system.
  if (!IsPresent() || !IsPlainFolderOn(Marker(u"PRIVATE"), identity_.device) ||
      !IsPlainFolderOn(folder, identity_.device))
    return ZuString(u"");
  ZuVIDFile file(folder + u"/.KelmVID");
  ZuString id;
  // The identity stands once WriteID succeeds; a failure to hide the file is ignored.
  if (file.WriteID(id) != ZU_OK) return ZuString(u"");
  (void)ZuFileOperation::SetHidden(file.GetFilePath());
  return id;
}

bool ZuIsFloppyDrive(char16_t driveLetter) {
  if (driveLetter >= u'a' && driveLetter <= u'z') driveLetter = static_cast<char16_t>(driveLetter - u'a' + u'A');
  if (driveLetter < u'A' || driveLetter > u'Z') return false;
  // Slots count from zero, so the letter b becomes B and then slot 1.
  return win32::IsFloppyDriveSlot(driveLetter - u'A');
}
