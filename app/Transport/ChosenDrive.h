// The drive the user chose, as the transport sees it: set by the dialog
// thread when the choice changes, read by the worker before every write.
// The root is handed out only while the drive at it is the very volume that
// was chosen, so a path on a pulled-out drive never reaches the folder left
// under its mount point.
#pragma once

#include "Transport.h"

#include <mutex>

class CChosenDrive : public ITransportOwner {
 public:
  void Set(const ZuString& root, const win32::DriveIdentity& identity);
  void Clear();
  TransportTarget GetTransportTarget() const override;

 private:
  mutable std::mutex lock_;
  TransportTarget target_;
};
