// How the job manager writes to the frame: the ITransport interface, the
// owner that names the chosen drive, and the factory.
#pragma once

#include <ZuFileOperation.h>
#include <ZuString.h>

#include <com/unknown.h>
#include <win32/types.h>
#include <win32/volume.h>

// The drive a transport writes to. root: the drive's root with its
// trailing '/'; empty while no drive is chosen.
struct TransportTarget {
  ZuString root;
  win32::DriveIdentity identity;
};

// Provides the chosen drive; called from the job manager's worker.
class ITransportOwner {
 public:
  virtual ~ITransportOwner() = default;
  virtual TransportTarget GetTransportTarget() const = 0;
};

class ITransport {
 public:
  virtual ~ITransport() = default;

  virtual bool Open() = 0;
  // The chosen drive is still the very volume that was chosen.
  virtual bool CheckDevice() = 0;
  virtual bool HasEnoughSpace(const char16_t* sourceFile) = 0;
  // Makes sure the folder and its missing parents exist on the device.
  [[nodiscard]] virtual HRESULT CreateFolder(const ZuString* folder, ZuString* createdFolder) = 0;
  // Note the order: the target on the device first, then the local source.
  [[nodiscard]] virtual HRESULT CopyFile(const ZuString* target, const ZuString* source) = 0;
  // 0: the photo folder, 1: the video folder.
  virtual bool ExploreFolder(int which) = 0;
  // 0: mass storage, 1: portable device.
  virtual bool GetKind(int* kind) = 0;
  virtual bool SetProgressObserver(IZuFileOpProgressObserver* observer) = 0;
  // Deletes the object.
  virtual bool Release() = 0;
  virtual bool FindCapabilityFile(ZuString* path) = 0;
  virtual bool FileExists(const ZuString* path) = 0;
  // Deletes a file of the folder last made sure by CreateFolder.
  virtual int DeleteFile(ZuString name) = 0;
};

// kind 0: mass storage, kind 1: portable device. Other kinds (and a null
// owner): false, *out NULL.
bool CreateTransport(ITransport** out, int kind, ITransportOwner* owner);

// A file of the folder last made sure, fetched from a portable device into
// the working folder (as "temp" + name) so that it can be compared. False
// for a transport that holds no device files (mass storage: its files are
// already local) and on any failure.
bool FetchDeviceFile(ITransport* transport, const ZuString& name, ZuString* localPath);
