// An MTP device in memory, for tests: storages of a set capacity holding a
// folder tree, and faults on demand. Like a real device, an object being
// sent is listed from BeginUpload on, with the bytes received so far; an
// upload given up removes it, a device that goes away mid-transfer keeps it.
//
//   auto fake = std::make_shared<wpd::FakeMtpDevices>();
//   fake->Attach("\\\\?\\usb#vid_04a9&pid_1234#1", "Frame", "Maker");
//   fake->AddStorage(id, 0x00010001, 1 << 20);
//   wpd::WpdSetDeviceSource(fake);
#pragma once

#include <wpd/mtp_device.h>

#include <map>
#include <mutex>

namespace wpd {

class FakeMtpDevices final : public MtpDeviceSource, public std::enable_shared_from_this<FakeMtpDevices> {
 public:
  void Attach(const std::string& id, const std::string& friendlyName, const std::string& manufacturer);
  // Unplugs the device: it is no longer detected, and open devices answer Gone.
  void Detach(const std::string& id);
  void AddStorage(const std::string& id, uint32_t storage, uint64_t capacity);
  // A folder or a file of size bytes (filled with 'x'); returns its handle.
  uint32_t AddObject(const std::string& id, uint32_t storage, uint32_t parent, const std::string& name, uint64_t size,
                     uint16_t format);
  // Refuses read-write opens (a read-only open works; writes then fail).
  void SetRefuseWrite(const std::string& id, bool refuse);
  // The device goes away once this many more bytes were received in uploads.
  void VanishAfterBytes(const std::string& id, uint64_t bytes);
  // The next device call fails with status (once).
  void FailNextCall(const std::string& id, MtpStatus status);

  // What the device holds, to check from tests.
  std::vector<MtpObject> Objects(const std::string& id);
  std::string Data(const std::string& id, uint32_t handle);
  // Device calls made so far (opens included).
  int Calls(const std::string& id);

  std::vector<MtpDeviceEntry> Detect() override;
  [[nodiscard]] MtpStatus Open(const std::string& id, bool readOnly, std::unique_ptr<MtpDevice>* device) override;

  struct Node {
    MtpObject info;
    std::string data;
  };
  struct State {
    MtpDeviceEntry entry;
    bool attached = true;
    bool refuseWrite = false;
    uint64_t vanishAfter = UINT64_MAX;
    MtpStatus failNext = MtpStatus::Ok;
    int calls = 0;
    uint32_t nextHandle = 1;
    std::vector<MtpStorage> storages;
    std::map<uint32_t, Node> nodes;
  };

  // For the device objects: one lock over every fake device's state.
  std::mutex& Lock() { return m_lock; }
  State* Find(const std::string& id);

 private:
  std::mutex m_lock;
  std::map<std::string, State> m_devices;
};

}  // namespace wpd
