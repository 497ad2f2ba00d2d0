/*
 * Collects the drives that can be offered, carries the user's choice from one list to the next and
 * checks the chosen root again before handing it out. Refresh() builds a fresh list and, if it
 * differs from items_, moves names and choice across before replacing it. selected_ is an index
 * into items_, so the two change together, while chosenKey_ can outlast a drive that has gone.
 */
#include <DriveChoice.h>

#include <ZuVolume.h>

#include <win32/diskspace.h>
#include <win32ui/device_change.h>

#include <algorithm>

namespace {

ZuString VolumeKey(const ZuString& root) {
  char16_t label[1024] = {};
  DWORD serial = 0;
  if (!GetVolumeInformationW(root.GetString(), label, 1024, &serial, nullptr, nullptr, nullptr, 0) || serial == 0)
    return ZuString(u"");
  ZuString key;
  key.Format(u"%08x|%s|%s", serial, label, root.GetString());
  return key;
}

// label and volumeKey are left out because Refresh() compares fresh items before it has filled
// those two in.
bool SameDrive(const DriveItem& a, const DriveItem& b) {
  return a.slot == b.slot && a.identity.mountId == b.identity.mountId &&
         a.identity.uniqueMount == b.identity.uniqueMount && a.identity.generation == b.identity.generation &&
         a.identity.device == b.identity.device && a.identity.inode == b.identity.inode && a.root == b.root;
}

// Adding 0.5 before the cast rounds to nearest: 150 units at 120 DPI make 187.5 and so 188.
int Scaled(int units, int dpi) { return static_cast<int>(units * dpi / 96.0 + 0.5); }

}  // namespace

DWORD DriveChoice::GetAvailableDrives() {
  const DWORD drives = GetLogicalDrives();
  DWORD mask = 0;
  for (int slot = 0; slot < 26; ++slot) {
    if (!(drives & (1u << slot))) continue;
    const std::u16string root = win32::DriveRoot(slot);
    ULARGE_INTEGER free{};
    if (root.empty() || GetDriveTypeW(root.c_str()) == DRIVE_NO_ROOT_DIR ||
        ZuIsFloppyDrive(static_cast<char16_t>(u'A' + slot)) ||
        !GetDiskFreeSpaceExW(root.c_str(), &free, nullptr, nullptr))
      continue;
    mask |= 1u << slot;
  }
  return mask;
}

bool DriveChoice::Refresh() {
  const DWORD mask = GetAvailableDrives();
  std::vector<DriveItem> fresh;
  for (int slot = 0; slot < 26; ++slot) {
    if (!(mask & (1u << slot))) continue;
    DriveItem item;
    item.slot = slot;
    item.bit = 1u << slot;
    item.root = ZuString(win32::DriveRoot(slot).c_str());
    // A drive can go after the mask was read; it is then left out instead of listed with a default
    // identity.
    if (item.root.IsEmpty() || !win32::GetDriveIdentity(slot, &item.identity)) continue;
    fresh.push_back(item);
  }
  // The first call reports a change even with no drives, and the size test keeps std::equal()
  // within items_.
  const bool same =
      filled_ && fresh.size() == items_.size() && std::equal(fresh.begin(), fresh.end(), items_.begin(), SameDrive);
  if (same) return false;

  for (DriveItem& item : fresh) {
    // A drive already listed keeps its name; only new ones are asked.
    const auto known =
        std::find_if(items_.begin(), items_.end(), [&](const DriveItem& old) { return SameDrive(old, item); });
    if (known != items_.end()) {
      item.label = known->label;
      item.volumeKey = known->volumeKey;
    } else {
      item.label = ZuVolume(item.root).GetDisplayName();
      item.volumeKey = VolumeKey(item.root);
    }
  }

  int next = -1;
  // Only the full identity counts while something is chosen, and items_ must still be the old list
  // here because selected_ points into it. The saved key is tried only once nothing is chosen.
  if (selected_ >= 0) {
    const DriveItem& chosen = items_[selected_];
    for (size_t i = 0; i < fresh.size() && next < 0; ++i)
      if (SameDrive(fresh[i], chosen)) next = static_cast<int>(i);
  } else if (!chosenKey_.IsEmpty()) {
    for (size_t i = 0; i < fresh.size() && next < 0; ++i)
      if (fresh[i].volumeKey == chosenKey_) next = static_cast<int>(i);
  } else if (!filled_ && !fresh.empty()) {
    next = 0;
  }
  items_ = std::move(fresh);
  filled_ = true;
  selected_ = next;
  // With nothing chosen the old key stays, so that a later call can find the returning volume by
  // it.
  if (selected_ >= 0) chosenKey_ = items_[selected_].volumeKey;
  return true;
}

int DriveChoice::GetSelectedDrive() const { return selected_ >= 0 ? items_[selected_].slot : -1; }

void DriveChoice::Select(int index) {
  if (index < 0 || index >= static_cast<int>(items_.size())) {
    selected_ = -1;
    // Without this, the volume given up here could be chosen again by its key at a later change.
    chosenKey_ = u"";
    return;
  }
  selected_ = index;
  chosenKey_ = items_[index].volumeKey;
}

ZuString DriveChoice::GetTargetRoot() const {
  if (selected_ < 0) return ZuString(u"");
  const DriveItem& item = items_[selected_];
  if (!win32::IsSameDrive(std::u16string_view(item.root.GetString(), item.root.GetLength()), item.identity))
    return ZuString(u"");
  return item.root;
}

bool DriveChoice::NeedsRefresh(WPARAM event, bool driveAvailable) {
  if (event == DBT_DEVICEREMOVECOMPLETE) return true;
  return event == DBT_DEVICEARRIVAL && !driveAvailable;
}

ZuString DriveChoice::LongestLabel() const {
  ZuString longest;
  for (const DriveItem& item : items_)
    if (item.label.GetLength() > longest.GetLength()) longest = item.label;
  return longest + u"--";
}

int DriveChoice::FitWidth(int measuredWidth, int dpiY, int scrollBarWidth) {
  // The bar is added after clamping and so is not counted in the limits.
  return std::clamp(measuredWidth, Scaled(150, dpiY), Scaled(286, dpiY)) + scrollBarWidth;
}
