// The drive list of the main window over DriveChoice: filling and selecting
// the list, its width, device notifications and the portable-player check.
#include "MainDialogDrives.h"

#include "AppHelpers.h"
#include "CLogger.h"
#include "MainDialog.h"
#include "UiStrings.h"

#include <PortablePlayer.h>

#include <win32/unicode.h>
#include <win32ui/device_change.h>
#include <win32ui/gdi.h>
#include <win32ui/messagebox.h>
#include <win32ui/ui_messages.h>
#include <win32ui/window_pos.h>

#include <string>

namespace {

// Keeps the drive list, the drive model and the target a job writes to in agreement.
// RefreshDriveList rebuilds the list from drives_ and ends in OnDriveSelected, which turns the
// selected row into driveAvailable, targetRoot and chosenDrive_ and then tells the job manager.
// Rows are tied to drives by their item data, a drive bit, and not by their position. A device
// event starts in OnDeviceChange, which polls and, when no drive is left to choose, goes on to the
// portable-player check that can close the window.
std::string Native(const ZuString& text) {
  return win32::Utf16ToUtf8(std::u16string(text.GetString(), static_cast<size_t>(text.GetLength())));
}

}  // namespace

void EnableDriveList(HWND dialog, bool enable) { EnableWindow(GetDlgItem(dialog, kIdDrives), enable ? TRUE : FALSE); }

DeviceNotifications::~DeviceNotifications() {
  for (void* handle : handles_) (void)UnregisterDeviceNotification(handle);
}

bool DeviceNotifications::RegisterDeviceNotifications(HWND window) {
  for (const GUID& kind : {GUID_DEVINTERFACE_USB_DEVICE, GUID_DEVINTERFACE_DISK}) {
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = sizeof(filter);
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = kind;
    HDEVNOTIFY handle = RegisterDeviceNotificationW(window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    if (handle == nullptr) return false;
    // Kept at once, so that if the second class fails the first handle is still withdrawn by the
    // destructor.
    handles_.push_back(handle);
  }
  return true;
}

// Leaves the list alone when drives_ reports no change, so a poll does not reset it under the
// user's hand.
void MainAppState::RefreshDriveList() {
  HWND list = GetDlgItem(window_, kIdDrives);
  if (list == nullptr || !drives_.Refresh()) return;
  SendMessageW(list, CB_RESETCONTENT, 0, 0);
  // CB_ERR (-1) stays when no row matches the chosen drive; CB_SETCURSEL then clears the selection
  // and OnDriveSelected finds no drive.
  LRESULT selectAt = CB_ERR;
  std::string names;
  for (size_t i = 0; i < drives_.Items().size(); ++i) {
    const DriveItem& item = drives_.Items()[i];
    const LRESULT at = SendMessageW(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.label.GetString()));
    if (at == CB_ERR) break;
    // A row without memory is left out and the next one tried, so rows and drive indexes can
    // differ: if drive 1 of 0, 1, 2 is skipped, drive 2 sits in row 1.
    if (at == CB_ERRSPACE) continue;
    if (SendMessageW(list, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(item.bit)) == CB_ERR) break;
    if (static_cast<int>(i) == drives_.SelectedIndex()) selectAt = at;
    names += (names.empty() ? "" : " | ") + Native(item.label);
  }
  SendMessageW(list, CB_SETCURSEL, static_cast<WPARAM>(selectAt), 0);
  RAVELIN_LOG("drive list: %s", names.empty() ? "(none)" : names.c_str());
  // CB_SETCURSEL sends no selection notice to the dialog, so the new choice is taken over by hand.
  OnDriveSelected();
  FitDriveListWidth();
}

void MainAppState::OnDriveSelected() {
  HWND list = GetDlgItem(window_, kIdDrives);
  // The list's selection, found among the drives by its item data.
  int index = -1;
  const LRESULT current = list != nullptr ? SendMessageW(list, CB_GETCURSEL, 0, 0) : CB_ERR;
  if (current != CB_ERR) {
    const LRESULT bit = SendMessageW(list, CB_GETITEMDATA, static_cast<WPARAM>(current), 0);
    for (size_t i = 0; i < drives_.Items().size() && bit != CB_ERR && bit != 0; ++i)
      if (drives_.Items()[i].bit == static_cast<DWORD>(bit)) index = static_cast<int>(i);
  }
  if (index != drives_.SelectedIndex()) drives_.Select(index);

  const ZuString root = drives_.GetTargetRoot();
  // The root decides, and all three values change together. The subscript below relies on a
  // non-empty root meaning that a drive is selected.
  if (!root.IsEmpty()) {
    driveAvailable = true;
    targetRoot.assign(root.GetString(), static_cast<size_t>(root.GetLength()));
    chosenDrive_.Set(root, drives_.Items()[static_cast<size_t>(drives_.SelectedIndex())].identity);
  } else {
    driveAvailable = false;
    targetRoot.clear();
    chosenDrive_.Clear();
  }
  RAVELIN_LOG("drive chosen: %s", driveAvailable ? Native(root).c_str() : "(none)");
  // Called last, so that a callback reading the window's state finds the new drive there. It is
  // also called when the choice stayed the same.
  if (parts_.driveChosen) parts_.driveChosen(driveAvailable);
}

void MainAppState::FitDriveListWidth() {
  HWND list = GetDlgItem(window_, kIdDrives);
  if (list == nullptr) return;
  const ZuString longest = drives_.LongestLabel();
  const RECT place = ChildRect(window_, kIdDrives);
  // Starts as the list's present rectangle: without a device context the width is worked out from
  // that.
  RECT text = place;
  if (HDC dc = GetDC(window_)) {
    MeasureText(dc, GetUiFont(), std::u16string(longest.GetString(), static_cast<size_t>(longest.GetLength())), &text,
                false);
    ReleaseDC(window_, dc);
  }
  const int width = DriveChoice::FitWidth(text.right - text.left, dpi_, GetSystemMetrics(SM_CXVSCROLL));
  // The height stays the list's own: the text's would leave no room for
  // the dropped list.
  MoveWindow(list, place.left, place.top, width, place.bottom - place.top, FALSE);
  InvalidateRect(window_, nullptr, TRUE);
}

void MainAppState::OnDeviceChange(WPARAM event) {
  if (!DriveChoice::NeedsRefresh(event, driveAvailable)) return;
  Poll(1);  // as the drive poll's timer does
  // driveAvailable is read again because the poll may have changed it.
  if (!driveAvailable) CheckPortablePlayer();
}

void MainAppState::CheckPortablePlayer() {
  if (!IsPortablePlayerAttached() || GetWmRuntimeMajorVersion() >= 11) return;
  // Set before the message box opens, because the box runs its own message loop and timers still
  // arrive during it.
  pollSuspended = true;
  RAVELIN_LOG("a portable player is attached and the media runtime is too old");
  if (!closing) {
    MessageBoxW(window_, UiString(Str_DiaNoWmRuntime11).c_str(), UiString(Str_MainTitle).c_str(), MB_ICONHAND);
  }
  SendMessageW(window_, WM_CLOSE, 0, 0);
}
