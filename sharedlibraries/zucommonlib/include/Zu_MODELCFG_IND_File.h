// The device model file "MODELCFG.IND" in a volume's root: a 32-byte record
// that a device writes to its memory, loaded when the path is set.
//
// Layout: 0-1 magic "QD", 2 version major, 3 version minor, 4-5 model word
// (little-endian), 8-11 model bytes, 12 capability groups (bits 7..4 =
// groups 1..4, a clear bit means present), 16 bit 7 feature state of group
// 1, 17 bit 7 capability 1, 18 bits 7..5 capabilities 2..4, 19 bits 7..5
// capabilities 5..7 (clear = present). The groups exist from version 1.1.
// Every query of a record that did not load with its magic answers false
// (0 for the model word, 2 for the feature state).
#pragma once

#include <ZuFile.h>

#include <cstdint>

class Zu_MODELCFG_IND_File : public ZuFile {
 public:
  explicit Zu_MODELCFG_IND_File(const ZuString& path);

  // Close, SetPath, then Load when that succeeded; the first error.
  [[nodiscard]] ZuResult SetFilePath(const ZuString& newPath) override;
  virtual bool IsValid();
  virtual uint16_t GetModelWord();
  // ZU_E_INVALID_ARG for a null buffer or size below 4; the four model bytes
  // of a valid record, else the load's error (ZU_E_FILE_INVALID when the
  // file read but is no model record).
  [[nodiscard]] virtual ZuResult GetModelBytes(uint8_t* buffer, uint32_t size);
  // 2 when group 1 is absent, else bit 7 of byte 16.
  virtual uint32_t GetFeatureState();
  virtual bool HasCapability1();
  virtual bool HasCapability2();
  virtual bool HasCapability3();
  virtual bool HasCapability4();
  virtual bool HasCapability5();
  virtual bool HasCapability6();
  virtual bool HasCapability7();
  [[nodiscard]] virtual ZuResult Load();
  virtual bool IsVersionAtLeast(uint8_t major, uint8_t minor);
  virtual bool HasCapabilityGroup1();
  virtual bool HasCapabilityGroup2();
  virtual bool HasCapabilityGroup3();
  virtual bool HasCapabilityGroup4();

 private:
  bool GroupPresent(int bit);
  bool CapabilityPresent(bool group, int byte, int bit);

  uint8_t record[32] = {};
  uint8_t valid = 0;
  ZuResult lastResult = ZU_OK;
};
