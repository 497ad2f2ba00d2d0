// The drives the main window offers as a job's target, and which one is
// chosen. The dialog owns the drop-down list; it asks this class what to
// show and tells it what the user picked:
//
//   if (choice.Refresh()) { reset the list to Items(); select SelectedIndex(); }
//   on the user's pick:      choice.Select(index);
//   before every copy:       root = choice.GetTargetRoot();  // empty: gone
//
// Offered: every drive with a root, readable free space, and not a floppy,
// in drive-slot order, under the name the desktop shows for it.
//
// The choice follows the user, never the list: a chosen drive that is
// still there stays chosen (even when other drives come and go around it).
// A chosen drive that is pulled out leaves nothing chosen, rather than the
// next drive in the list taking its place unseen, and a drive that arrives
// is not chosen for the user, with one exception: the very volume that
// was chosen (same serial number and label, same folder) coming back. Only
// the first filling of the list chooses by itself, its first drive, which
// the user then sees as the list's selection.
#pragma once

#include <ZuString.h>

#include <win32/types.h>
#include <win32/volume.h>

#include <cstdint>
#include <vector>

struct DriveItem {
  int slot = -1;
  DWORD bit = 0;  // the item data: the drive's single-bit mask
  ZuString label;
  ZuString root;
  win32::DriveIdentity identity;
  ZuString volumeKey;  // serial, label and root; empty without a serial
};

class DriveChoice {
 public:
  // The mask of the drives that can be offered.
  static DWORD GetAvailableDrives();

  // Re-reads the drives; true when the list or the choice changed (the
  // dialog then refills its list and tells the job manager).
  bool Refresh();

  const std::vector<DriveItem>& Items() const { return items_; }
  // -1 when nothing is chosen.
  int SelectedIndex() const { return selected_; }
  // The lowest slot of the chosen item, or -1.
  int GetSelectedDrive() const;
  // The user's pick (-1 or an index out of range: nothing).
  void Select(int index);
  bool IsDriveAvailable() const { return selected_ >= 0; }

  // The chosen drive's root with its trailing '/', but only while it is the
  // very volume that was chosen; empty otherwise. Ask before every use.
  ZuString GetTargetRoot() const;

  // Whether a device-change event calls for a refresh: arrivals while no
  // drive is chosen, and removals.
  static bool NeedsRefresh(WPARAM event, bool driveAvailable);

  // The list's width: the measured width of the longest label followed by
  // "--" (LongestLabel), kept between 150 and 286 units scaled by the
  // vertical DPI, plus the scroll bar's width.
  ZuString LongestLabel() const;
  static int FitWidth(int measuredWidth, int dpiY, int scrollBarWidth);

 private:
  std::vector<DriveItem> items_;
  int selected_ = -1;
  bool filled_ = false;
  ZuString chosenKey_;  // the volume the user chose, to know it again
};
