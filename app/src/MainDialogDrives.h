// The main window's drive list: which drive a job writes to, kept in step
// with the drives that come and go (see DriveChoice for the rules).
#pragma once

#include <win32/types.h>

#include <vector>

// Enables or disables the drive list of the main window; the list stays
// disabled while a dropped list is read and while a job writes.
void EnableDriveList(HWND dialog, bool enable);

// The window's registrations for USB-device and disk notifications,
// withdrawn when the holder goes.
class DeviceNotifications {
 public:
  DeviceNotifications() = default;
  ~DeviceNotifications();
  DeviceNotifications(const DeviceNotifications&) = delete;
  DeviceNotifications& operator=(const DeviceNotifications&) = delete;

  // Registers window for both interface classes; false at the first that
  // fails (the rest is then not registered).
  bool RegisterDeviceNotifications(HWND window);

 private:
  std::vector<void*> handles_;
};
