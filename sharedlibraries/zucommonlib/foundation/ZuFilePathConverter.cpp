/*
 * Translates paths between a drive root and a key formatted from the volume's serial and disk
 * number. The constructor registers for volume events and then passes the drives already present
 * through the same arrival handler. Arrivals and removals update one table of root and key pairs,
 * which the two path conversions search from the front; the lock guards it throughout.
 */
#include <ZuFilePathConverter.h>

#include <win32/volume.h>

ZuFilePathConverter::ZuFilePathConverter(const ZuString& format)
    : keyFormat(format), watchDog(std::make_unique<ZuVolumeWatchDogEx>()) {
  // Listening begins before the scan, so that a drive turning up in between is not missed.
  watchDog->AddListener(this);
  (void)watchDog->Start();
  const DWORD mask = GetLogicalDrives();
  for (int slot = 0; slot < 26; ++slot)
    if (mask & (1u << slot)) OnVolumeArrived(ZuString(win32::DriveRoot(slot).c_str()));
}

ZuFilePathConverter::~ZuFilePathConverter() {
  // The watch dog goes first, while the table and lock its callbacks use still exist.
  StopWatching();
  watchDog.reset();
}

void ZuFilePathConverter::StopWatching() {
  if (watchDog) (void)watchDog->Stop();
}

void ZuFilePathConverter::OnVolumeArrived(const ZuString& root) {
  if (GetDriveTypeW(root.GetString()) != DRIVE_FIXED) return;
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.GetString(), nullptr, 0, &serial, nullptr, nullptr, nullptr, 0)) return;
  const uint32_t disk = win32::DriveDiskNumber(std::u16string_view(root.GetString(), root.GetLength()));
  ZuString key;
  key.Format(keyFormat.GetString(), serial, disk);
  // Drops an older entry for this root. It takes the lock itself, so it is called before the lock
  // is taken here.
  OnVolumeRemoved(root);
  ZuSingleLock hold(&lock);
  table.emplace_back(root, key);
}

void ZuFilePathConverter::OnVolumeRemoved(const ZuString& root) {
  ZuSingleLock hold(&lock);
  std::erase_if(table, [&](const auto& pair) { return pair.first == root; });
}

bool ZuFilePathConverter::OnVolumeRemoveQuery(const ZuString&) { return true; }

void ZuFilePathConverter::OnVolumeRemoveQueryFailed(const ZuString&) {}

std::vector<std::pair<ZuString, ZuString>> ZuFilePathConverter::GetTable() {
  ZuSingleLock hold(&lock);
  return table;
}

// Gives an empty string when no root matches. With a root of 3 units, a path of 10 becomes the
// key, a colon and the last 7 units.
ZuString ZuFilePathConverter::ToKeyPath(const ZuString& path) {
  ZuSingleLock hold(&lock);
  for (const auto& [root, key] : table) {
    const int32_t n = root.GetLength();
    if (path.GetLength() >= n && path.Left(n) == root) return key + u":" + path.Right(path.GetLength() - n);
  }
  return ZuString(u"");
}

ZuString ZuFilePathConverter::FromKeyPath(const ZuString& keyPath) {
  ZuSingleLock hold(&lock);
  for (const auto& [root, key] : table) {
    const int32_t n = key.GetLength();
    // The length test keeps GetAt(n) inside the string. The colon test stops key "12" from
    // matching "123:a"; for "12:a" the remainder is 4 - 2 - 1 = 1 unit, "a".
    if (keyPath.GetLength() > n && keyPath.Left(n) == key && keyPath.GetAt(n) == u':')
      return root + keyPath.Right(keyPath.GetLength() - n - 1);
  }
  return ZuString(u"");
}
