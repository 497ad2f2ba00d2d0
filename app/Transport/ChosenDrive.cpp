/*
 * Keeps one drive root and identity under a mutex, so a reader never sees the root of one choice
 * paired with the identity of another.
 */
#include "ChosenDrive.h"

void CChosenDrive::Set(const ZuString& root, const win32::DriveIdentity& identity) {
  std::lock_guard<std::mutex> guard(lock_);
  target_.root = root;
  target_.identity = identity;
}

void CChosenDrive::Clear() {
  std::lock_guard<std::mutex> guard(lock_);
  target_ = TransportTarget();
}

TransportTarget CChosenDrive::GetTransportTarget() const {
  TransportTarget target;
  {
    std::lock_guard<std::mutex> guard(lock_);
    target = target_;
  }
  // The volume check works on the copy, outside the lock, so it does not hold up Set or Clear.
  if (target.root.IsEmpty() || !win32::IsSameDrive(target.root.GetString(), target.identity)) return {};
  return target;
}
