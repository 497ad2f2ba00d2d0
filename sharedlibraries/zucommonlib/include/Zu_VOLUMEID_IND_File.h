// The identity marker "VOLUMEID.IND" in a volume's root: its first 9 bytes
// are the identity, shown as 18 lower-case hex digits; loaded when the path
// is set. A file of fewer than 9 bytes is invalid.
#pragma once

#include <ZuFile.h>

class Zu_VOLUMEID_IND_File : public ZuFile {
 public:
  explicit Zu_VOLUMEID_IND_File(const ZuString& path);

  // Close, SetPath, then Load when that succeeded; the first error.
  [[nodiscard]] ZuResult SetFilePath(const ZuString& newPath) override;
  virtual bool IsValid();
  // Empty when no identity was loaded.
  virtual ZuString GetID();
  [[nodiscard]] virtual ZuResult Load();

 private:
  ZuString id;
  ZuResult lastResult = ZU_OK;
  bool valid = false;
};
