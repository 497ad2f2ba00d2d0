// Device-change notifications: one monitor thread per process watches the
// mount table (the kernel flags every change of proc/self/mountinfo with
// POLLPRI) and udev's device events, and sends WM_DEVICECHANGE to the
// registered windows. A rescan every second also catches the drive folders
// of RAVELIN_DRIVE_FOLDERS, which no kernel event announces.
#include <win32ui/device_change.h>
#include <win32ui/window.h>

#include <win32/error.h>
#include <win32/unicode.h>

#include "../../win32/src/volume/volume_table.h"

#include <libudev.h>

#include <array>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// One registration. Its address is the HDEVNOTIFY given to the caller, so the object has to stay
// on the heap at the same place until it is unregistered.
struct Registration {
  HWND window = nullptr;
  DWORD type = 0;
  GUID interfaceClass{};
};

// Guards registrations, monitorRunning and wakeFd. It is not recursive, so it must not be held
// while a message is sent: a window procedure may register or unregister from inside
// WM_DEVICECHANGE.
std::mutex lock;
std::vector<Registration*> registrations;
bool monitorRunning = false;
// Made by the first registration and then kept open for later monitor threads; -1 until then.
int wakeFd = -1;

bool SameGuid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

// What a slot held at the last scan: the same slot can go to another volume
// between two scans, which is a removal and an arrival.
struct SlotState {
  bool used = false;
  uint64_t mountId = 0;
  std::string root;
};
typedef std::array<SlotState, 26> SlotStates;

SlotStates Scan() {
  SlotStates states;
  for (const win32::volume::Drive& drive : win32::volume::CurrentDrives())
    states[drive.slot] = SlotState{true, drive.identity.mountId, drive.root};
  return states;
}

// Copies the recipients out under the lock so that the senders can work without it. With
// interfaceOnly false the registration type plays no part and interfaceClass may be null;
// otherwise just device-interface registrations of that class count.
std::vector<HWND> Windows(bool interfaceOnly, const GUID* interfaceClass) {
  std::lock_guard<std::mutex> hold(lock);
  std::vector<HWND> out;
  for (const Registration* r : registrations) {
    if (interfaceOnly && (r->type != DBT_DEVTYP_DEVICEINTERFACE || !SameGuid(r->interfaceClass, *interfaceClass)))
      continue;
    // A window with two registrations, say one for USB devices and one for disks, is listed once
    // and so gets one message for a volume change.
    bool seen = false;
    for (HWND w : out) seen = seen || w == r->window;
    if (!seen) out.push_back(r->window);
  }
  return out;
}

void SendVolume(UINT event, DWORD mask) {
  if (!mask) return;
  for (HWND window : Windows(false, nullptr)) {
    // SendMessageW returns after the message is handled, so a record on the stack lives long
    // enough. A fresh one per window keeps one recipient's edits from the next.
    DEV_BROADCAST_VOLUME record{};
    record.dbcv_size = sizeof(record);
    record.dbcv_devicetype = DBT_DEVTYP_VOLUME;
    record.dbcv_unitmask = mask;
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(&record));
  }
}

// Bit s of a mask stands for slot s. If slot 3 goes from one mount to another between two scans,
// both masks get 1 << 3 = 8 and the removal is sent before the arrival.
void SendVolumeChanges(const SlotStates& before, const SlotStates& after) {
  DWORD removed = 0, arrived = 0;
  for (size_t s = 0; s < before.size(); ++s) {
    const bool same =
        before[s].used && after[s].used && before[s].mountId == after[s].mountId && before[s].root == after[s].root;
    if (before[s].used && !same) removed |= 1u << s;
    if (after[s].used && !same) arrived |= 1u << s;
  }
  SendVolume(DBT_DEVICEREMOVECOMPLETE, removed);
  SendVolume(DBT_DEVICEARRIVAL, arrived);
}

void SendInterface(UINT event, const GUID& interfaceClass, const char* name) {
  const std::u16string wide = win32::Utf8ToUtf16(name ? name : "");
  // The record ends in a variable-length name: the size is the fixed part plus the characters and
  // their terminating zero, so a five-character name adds 6 * sizeof(WCHAR) = 12 bytes.
  const size_t size = offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name) + (wide.size() + 1) * sizeof(WCHAR);
  for (HWND window : Windows(true, &interfaceClass)) {
    std::vector<unsigned char> bytes(size);
    auto* record = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(bytes.data());
    record->dbcc_size = static_cast<DWORD>(size);
    record->dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    record->dbcc_classguid = interfaceClass;
    std::memcpy(record->dbcc_name, wide.c_str(), (wide.size() + 1) * sizeof(WCHAR));
    SendMessageW(window, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(record));
  }
}

void HandleDeviceEvent(struct udev_device* device) {
  const char* action = udev_device_get_action(device);
  const char* subsystem = udev_device_get_subsystem(device);
  const char* type = udev_device_get_devtype(device);
  if (!action || !subsystem || !type) return;
  UINT event = 0;
  if (std::strcmp(action, "add") == 0) event = DBT_DEVICEARRIVAL;
  if (std::strcmp(action, "remove") == 0) event = DBT_DEVICEREMOVECOMPLETE;
  if (!event) return;
  const char* name = udev_device_get_syspath(device);
  if (std::strcmp(subsystem, "usb") == 0 && std::strcmp(type, "usb_device") == 0)
    SendInterface(event, GUID_DEVINTERFACE_USB_DEVICE, name);
  if (std::strcmp(subsystem, "block") == 0 && std::strcmp(type, "disk") == 0)
    SendInterface(event, GUID_DEVINTERFACE_DISK, name);
}

void Monitor(int wake, SlotStates known) {
  const int mounts = ::open(win32::volume::SystemPath("/proc/self/mountinfo").c_str(), O_RDONLY | O_CLOEXEC);
  struct udev* udev = udev_new();
  struct udev_monitor* devices = nullptr;
  if (udev) {
    // Without a udev daemon the kernel's own events still tell of devices.
    devices = udev_monitor_new_from_netlink(udev, ::access("/run/udev/control", F_OK) == 0 ? "udev" : "kernel");
    if (devices && (udev_monitor_filter_add_match_subsystem_devtype(devices, "usb", "usb_device") < 0 ||
                    udev_monitor_filter_add_match_subsystem_devtype(devices, "block", "disk") < 0 ||
                    udev_monitor_enable_receiving(devices) < 0)) {
      udev_monitor_unref(devices);
      devices = nullptr;
    }
  }
  for (;;) {
    // poll skips negative descriptors, so if mountinfo or udev could not be opened the loop still
    // runs and the one-second timeout still leads to a scan.
    pollfd fds[3] = {{wake, POLLIN, 0}, {mounts, POLLPRI, 0}, {devices ? udev_monitor_get_fd(devices) : -1, POLLIN, 0}};
    const int ready = ::poll(fds, 3, 1000);
    if (fds[0].revents & POLLIN) {
      // Resets the eventfd counter; left unread, it would make every later poll return at once.
      uint64_t count = 0;
      (void)!::read(wake, &count, sizeof(count));
    }
    {
      std::lock_guard<std::mutex> hold(lock);
      // Testing for the last registration and clearing monitorRunning happen under one hold of the
      // lock. A concurrent registration thus either is seen here and keeps this thread, or finds
      // the flag false and starts a new one.
      if (registrations.empty()) {
        monitorRunning = false;
        break;
      }
    }
    // Takes one event per pass; further ones keep the descriptor readable, so the next poll
    // returns without waiting.
    if (ready > 0 && (fds[2].revents & POLLIN))
      if (struct udev_device* device = udev_monitor_receive_device(devices)) {
        HandleDeviceEvent(device);
        udev_device_unref(device);
      }
    SlotStates now = Scan();
    SendVolumeChanges(known, now);
    known = std::move(now);
  }
  if (devices) udev_monitor_unref(devices);
  if (udev) udev_unref(udev);
  if (mounts >= 0) ::close(mounts);
}

// The smallest dbch_size accepted for a type; 0 marks a type that cannot be registered.
size_t MinimumSize(DWORD type) {
  switch (type) {
    case DBT_DEVTYP_VOLUME: return offsetof(DEV_BROADCAST_VOLUME, dbcv_flags) + sizeof(WORD);
    case DBT_DEVTYP_HANDLE: return offsetof(DEV_BROADCAST_HANDLE, dbch_hdevnotify);
    case DBT_DEVTYP_DEVICEINTERFACE: return offsetof(DEV_BROADCAST_DEVICEINTERFACE_W, dbcc_name);
  }
  return 0;
}

}  // namespace

HDEVNOTIFY RegisterDeviceNotificationW(HANDLE hRecipient, LPVOID NotificationFilter, DWORD Flags) {
  const auto* header = static_cast<const DEV_BROADCAST_HDR*>(NotificationFilter);
  if (!header || Flags != DEVICE_NOTIFY_WINDOW_HANDLE || !MinimumSize(header->dbch_devicetype) ||
      header->dbch_size < MinimumSize(header->dbch_devicetype)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HWND window = static_cast<HWND>(hRecipient);
  if (!IsWindow(window)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto* registration = new Registration{window, header->dbch_devicetype, {}};
  // The size check above covers dbcc_classguid, which lies before dbcc_name, so a filter without a
  // name is enough here.
  if (header->dbch_devicetype == DBT_DEVTYP_DEVICEINTERFACE)
    registration->interfaceClass =
        static_cast<const DEV_BROADCAST_DEVICEINTERFACE_W*>(NotificationFilter)->dbcc_classguid;
  std::lock_guard<std::mutex> hold(lock);
  registrations.push_back(registration);
  if (!monitorRunning) {
    if (wakeFd < 0) wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // Detached: it ends by itself once the last registration is gone, and a
    // window procedure that unregisters never waits for it.
    // What is there now is no news; the first scan is made before returning.
    std::thread(Monitor, wakeFd, Scan()).detach();
    monitorRunning = true;
  }
  return registration;
}

// Handle is compared by address before anything is dereferenced, so an unknown handle just gives
// ERROR_INVALID_HANDLE.
BOOL UnregisterDeviceNotification(HDEVNOTIFY Handle) {
  std::lock_guard<std::mutex> hold(lock);
  for (auto it = registrations.begin(); it != registrations.end(); ++it)
    if (*it == Handle) {
      delete *it;
      registrations.erase(it);
      // Wakes the monitor so that it sees the empty list now and not at its next timeout.
      if (registrations.empty() && wakeFd >= 0) {
        const uint64_t one = 1;
        (void)!::write(wakeFd, &one, sizeof(one));
      }
      return TRUE;
    }
  SetLastError(ERROR_INVALID_HANDLE);
  return FALSE;
}
