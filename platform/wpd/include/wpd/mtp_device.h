// The one seam between the portable-device interfaces and a device: an MTP
// device seen as storages holding a tree of objects. Two implementations:
// libmtp for real devices, and FakeMtpDevice (fake_mtp_device.h) for tests.
//
// Names are UTF-8. Handles and storage ids are the device's own; a parent of
// kMtpRootParent is a storage's top level. Every call answers at once or
// within the device's own time-outs; a device that went away answers
// MtpStatus::Gone from then on.
#pragma once

#include <win32/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace wpd {

enum class MtpStatus {
  Ok,
  NotFound,
  StorageFull,
  Busy,
  Gone,
  ReadOnly,  // the device refuses writes
  Cancelled,
  Failed,
};

inline constexpr uint32_t kMtpRootParent = 0;

// Object format codes of the device protocol.
inline constexpr uint16_t kMtpFormatUndefined = 0x3000;
inline constexpr uint16_t kMtpFormatAssociation = 0x3001;  // a folder

struct MtpStorage {
  uint32_t id = 0;
  uint64_t capacity = 0;
  uint64_t freeBytes = 0;
  std::string description;
};

struct MtpObject {
  uint32_t handle = 0;
  uint32_t storage = 0;
  uint32_t parent = kMtpRootParent;
  std::string name;
  uint64_t size = 0;
  uint16_t format = kMtpFormatUndefined;
};

// One object being sent. The device holds it once Finish succeeded; an
// upload destroyed before that leaves no object behind.
class MtpUpload {
 public:
  virtual ~MtpUpload() = default;
  // The next bytes; never more in all than the size given to BeginUpload.
  [[nodiscard]] virtual MtpStatus Write(const void* data, size_t size) = 0;
  // Ends the upload once every byte was written; *handle is the new object.
  [[nodiscard]] virtual MtpStatus Finish(uint32_t* handle) = 0;
};

class MtpDevice {
 public:
  virtual ~MtpDevice() = default;
  [[nodiscard]] virtual MtpStatus ListStorages(std::vector<MtpStorage>* storages) = 0;
  // The objects directly under parent in storage.
  [[nodiscard]] virtual MtpStatus ListObjects(uint32_t storage, uint32_t parent, std::vector<MtpObject>* objects) = 0;
  [[nodiscard]] virtual MtpStatus GetObject(uint32_t handle, MtpObject* object) = 0;
  [[nodiscard]] virtual MtpStatus CreateFolder(uint32_t storage, uint32_t parent, const std::string& name,
                                               uint32_t* handle) = 0;
  // Starts sending a file of object.size bytes named object.name under
  // object.parent in object.storage, with object.format; object.handle is
  // ignored. StorageFull when the storage cannot take the size.
  [[nodiscard]] virtual MtpStatus BeginUpload(const MtpObject& object, std::unique_ptr<MtpUpload>* upload) = 0;
  // The object's data, in pieces, to sink; a sink answering false stops the
  // read with Cancelled.
  [[nodiscard]] virtual MtpStatus ReadObject(uint32_t handle, const std::function<bool(const void*, size_t)>& sink) = 0;
  [[nodiscard]] virtual MtpStatus DeleteObject(uint32_t handle) = 0;
};

struct MtpDeviceEntry {
  std::string id;  // stable while attached: "\\?\usb#vid_xxxx&pid_xxxx#..."
  std::string friendlyName;
  std::string manufacturer;
};

// Where devices come from: detection and opening.
class MtpDeviceSource {
 public:
  virtual ~MtpDeviceSource() = default;
  // The attached devices; bounded in time, empty when there are none.
  virtual std::vector<MtpDeviceEntry> Detect() = 0;
  // ReadOnly when the device refuses a read-write open (then try readOnly).
  [[nodiscard]] virtual MtpStatus Open(const std::string& id, bool readOnly, std::unique_ptr<MtpDevice>* device) = 0;
};

// The source the device manager and devices use: libmtp's unless one was
// set. Returns the one it replaces; NULL goes back to libmtp's.
std::shared_ptr<MtpDeviceSource> WpdSetDeviceSource(std::shared_ptr<MtpDeviceSource> source);
std::shared_ptr<MtpDeviceSource> WpdGetDeviceSource();

// The source over libmtp. Detection gives up after kLibmtpDetectBoundMs
// (and answers no devices); libmtp's own messages on stderr are silenced.
inline constexpr int kLibmtpDetectBoundMs = 3000;
std::shared_ptr<MtpDeviceSource> LibmtpDeviceSource();

}  // namespace wpd
