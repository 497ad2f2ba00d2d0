// ZuFilePathConverter keeps, for every fixed drive that is present, its root
// and a key that names the volume behind it (its serial number and its
// disk's number, through keyFormat), kept current by a volume watchdog. A
// path converts to a key path that still names the file after the volume is
// mounted elsewhere, and back to the path where it is now.
#pragma once

#include <ZuString.h>
#include <ZuSyncObject.h>
#include <ZuVolumeWatchDogEx.h>

#include <memory>
#include <utility>
#include <vector>

class ZuFilePathConverter : public IZuVolumeWatchDogCallback {
 public:
  // keyFormat takes two unsigned numbers: the serial, then the disk number.
  // Starts watching and takes in the drives present now.
  explicit ZuFilePathConverter(const ZuString& keyFormat = ZuString(u"%08x-%u"));
  ZuFilePathConverter(const ZuFilePathConverter&) = delete;
  ZuFilePathConverter& operator=(const ZuFilePathConverter&) = delete;

  void OnVolumeArrived(const ZuString& root) override;
  void OnVolumeRemoved(const ZuString& root) override;
  bool OnVolumeRemoveQuery(const ZuString& root) override;
  void OnVolumeRemoveQueryFailed(const ZuString& root) override;
  virtual ~ZuFilePathConverter();
  virtual void StopWatching();

  // "<key>:rest" for a path on a drive of the table, else empty.
  ZuString ToKeyPath(const ZuString& path);
  // The path of a key path on the drive that now has the key, else empty.
  ZuString FromKeyPath(const ZuString& keyPath);
  // The table's pairs (root, key).
  std::vector<std::pair<ZuString, ZuString>> GetTable();

 private:
  std::vector<std::pair<ZuString, ZuString>> table;
  ZuCriticalSection lock;
  ZuString keyFormat;
  std::unique_ptr<ZuVolumeWatchDogEx> watchDog;
};
