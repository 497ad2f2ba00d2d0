/*
 * Checks device change notifications against a live window. The fixture's handler turns each
 * WM_DEVICECHANGE into an Event, and the tests then pump the thread's messages until the Event
 * they wait for is there or the time is up. The window belongs to the test thread, so the handler
 * runs on that same thread and events_ needs no lock. A test has to call RegisterDisks before it
 * makes the change it wants to see.
 */
#include <win32ui/device_change.h>

#include <win32/error.h>
#include <win32/unicode.h>
#include <win32/volume.h>

#include "ui_test_support.h"

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <chrono>
#include <sys/stat.h>
#include <thread>

namespace {

// mask has one bit per drive and stays 0 for a broadcast that is not about a volume, so Saw cannot
// match such an entry.
struct Event {
  WPARAM event;
  DWORD type;
  DWORD mask;
  GUID interfaceClass;
};

// Pumps the calling thread's messages until pred holds or the time is up.
template <typename Pred>
bool PumpUntil(Pred pred, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  // pred is tested before the clock, so a condition that already holds passes whatever the limit.
  // PeekMessageW is used because GetMessageW would block past the limit when no message comes.
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class DeviceChange : public ::testing::Test {
 protected:
  void SetUp() override {
    handler_ = [this](HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) -> LRESULT {
      if (msg != WM_DEVICECHANGE) return DefWindowProcW(hwnd, msg, wParam, lParam);
      const auto* header = reinterpret_cast<const DEV_BROADCAST_HDR*>(lParam);
      Event e{wParam, header->dbch_devicetype, 0, {}};
      // Only a volume broadcast carries dbcv_unitmask. Under another device type the same cast
      // would read the bytes of a different structure.
      if (header->dbch_devicetype == DBT_DEVTYP_VOLUME)
        e.mask = reinterpret_cast<const DEV_BROADCAST_VOLUME*>(lParam)->dbcv_unitmask;
      events_.push_back(e);
      return TRUE;
    };
    window_ = uitest::MakeWindow(&handler_);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    // The registration names window_ as its recipient, so it is dropped before the window goes. It
    // is null in a test that never registered.
    if (registration_) {
      EXPECT_TRUE(UnregisterDeviceNotification(registration_));
    }
    DestroyWindow(window_);
  }
  void RegisterDisks() {
    // The filter names the disk interface class, while the tests look for the volume events that
    // follow.
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_DISK;
    registration_ = RegisterDeviceNotificationW(window_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    ASSERT_NE(registration_, nullptr);
  }
  bool Saw(WPARAM event, DWORD bit) const {
    // Any shared bit is a match, and events_ is never cleared, so an event that came in during an
    // earlier pump still counts.
    for (const Event& e : events_)
      if (e.event == event && e.type == DBT_DEVTYP_VOLUME && (e.mask & bit)) return true;
    return false;
  }

  uitest::Handler handler_;
  HWND window_ = nullptr;
  HDEVNOTIFY registration_ = nullptr;
  std::vector<Event> events_;
};

}  // namespace

TEST_F(DeviceChange, RefusesFiltersItCannotRead) {
  DEV_BROADCAST_VOLUME volume{};
  volume.dbcv_size = sizeof(volume);
  volume.dbcv_devicetype = DBT_DEVTYP_VOLUME;
  // Each row breaks one thing and keeps the rest valid: a size of 8, shorter than the structure,
  // then an unknown type, then other flags, then a recipient that is no window. The error can thus
  // be traced to that one field.
  struct Case {
    HANDLE recipient;
    DWORD size;
    DWORD type;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {window_, 8, DBT_DEVTYP_VOLUME, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {window_, sizeof(volume), 99, DEVICE_NOTIFY_WINDOW_HANDLE, ERROR_INVALID_PARAMETER},
      {window_, sizeof(volume), DBT_DEVTYP_VOLUME, 1, ERROR_INVALID_PARAMETER},
      {reinterpret_cast<HANDLE>(0x7777), sizeof(volume), DBT_DEVTYP_VOLUME, DEVICE_NOTIFY_WINDOW_HANDLE,
       ERROR_INVALID_WINDOW_HANDLE},
  };
  for (const Case& c : cases) {
    volume.dbcv_size = c.size;
    volume.dbcv_devicetype = c.type;
    EXPECT_EQ(RegisterDeviceNotificationW(c.recipient, &volume, c.flags), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(RegisterDeviceNotificationW(window_, nullptr, DEVICE_NOTIFY_WINDOW_HANDLE), nullptr);
  // The address of a local is a handle that is not null but that no registration ever returned.
  int notRegistered = 0;
  EXPECT_FALSE(UnregisterDeviceNotification(&notRegistered));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// Bound: the monitor sees a mount-table change at once and rescans at least
// every second; two seconds leave room for a loaded machine.
TEST_F(DeviceChange, MountingAndUnmountingAFatVolumeAreAnArrivalAndARemoval) {
  // A text that is not empty is the reason this machine cannot run the test, and becomes the skip
  // message.
  const std::string why = testing_support::FatSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  RegisterDisks();
  testing_support::TempFolder folder;
  testing_support::MountPoint point("notify");
  testing_support::FatVolume fat(folder.Native("frame.img"), "FRAME", "12345678");
  ASSERT_TRUE(fat.Mount(point.Path()));
  const int slot = win32::DriveSlotOfPath(win32::PathFromNative(point.Root()));
  ASSERT_GE(slot, 0);
  // Slot n is bit n of the unit mask, so slot 3 gives 8. The check above keeps a negative slot out
  // of the shift, which would be undefined.
  const DWORD bit = 1u << slot;
  EXPECT_TRUE(PumpUntil([&] { return Saw(DBT_DEVICEARRIVAL, bit); }, std::chrono::seconds(2)));
  fat.Unmount();
  EXPECT_TRUE(PumpUntil([&] { return Saw(DBT_DEVICEREMOVECOMPLETE, bit); }, std::chrono::seconds(2)));
}

TEST_F(DeviceChange, ADriveFolderThatAppearsIsAnArrivalToo) {
  testing_support::TempFolder folder;
  const std::string drive = folder.Native("frame");
  ::setenv("RAVELIN_DRIVE_FOLDERS", drive.c_str(), 1);
  // The folder is named in the environment but does not exist yet when the registration is made,
  // so the mkdir below is the change to be noticed.
  RegisterDisks();
  ::mkdir(drive.c_str(), 0700);
  // The test does not know which letter the folder gets, so it accepts any of the 26 low bits, A
  // to Z.
  EXPECT_TRUE(PumpUntil([&] { return Saw(DBT_DEVICEARRIVAL, 0x3FFFFFFu); }, std::chrono::seconds(3)));
  ::rmdir(drive.c_str());
  EXPECT_TRUE(PumpUntil([&] { return Saw(DBT_DEVICEREMOVECOMPLETE, 0x3FFFFFFu); }, std::chrono::seconds(3)));
  ::unsetenv("RAVELIN_DRIVE_FOLDERS");
}
