/*
 * Loads a fixed-size record when its path is set and answers queries from the copy in memory, so
 * the file is open only during Load. Load sets valid and lastResult, and the queries build on
 * them. The group bits count from version 1.1 on, and a group must be present before its
 * capability bits are looked at.
 */
#include <Zu_MODELCFG_IND_File.h>

#include <cstring>

Zu_MODELCFG_IND_File::Zu_MODELCFG_IND_File(const ZuString& newPath) { (void)SetFilePath(newPath); }

ZuResult Zu_MODELCFG_IND_File::SetFilePath(const ZuString& newPath) {
  const ZuResult set = ZuFile::SetFilePath(newPath);
  if (set != ZU_OK) return set;
  return Load();
}

ZuResult Zu_MODELCFG_IND_File::Load() {
  valid = 0;
  lastResult = Open(1, 1);
  if (lastResult != ZU_OK) return lastResult;
  uint64_t done = 0;
  std::memset(record, 0, sizeof(record));
  lastResult = Read(record, sizeof(record), &done);
  // A short read or wrong leading bytes can leave lastResult at ZU_OK with valid 0, which
  // GetModelBytes then reports as ZU_E_FILE_INVALID.
  valid = lastResult == ZU_OK && done == sizeof(record) && record[0] == 'Q' && record[1] == 'D';
  const ZuResult closed = Close();
  if (lastResult == ZU_OK && closed != ZU_OK) {
    lastResult = closed;
    valid = 0;
  }
  return lastResult;
}

bool Zu_MODELCFG_IND_File::IsValid() { return valid != 0; }

uint16_t Zu_MODELCFG_IND_File::GetModelWord() {
  // The low byte comes first: 0x34, 0x12 gives 0x1234.
  return IsValid() ? static_cast<uint16_t>(record[4] | (record[5] << 8)) : 0;
}

ZuResult Zu_MODELCFG_IND_File::GetModelBytes(uint8_t* buffer, uint32_t size) {
  if (!buffer || size < 4) return ZU_E_INVALID_ARG;
  if (lastResult != ZU_OK) return lastResult;
  // A file that read but holds no record has no model bytes either.
  if (!IsValid()) return ZU_E_FILE_INVALID;
  std::memcpy(buffer, record + 8, 4);
  return ZU_OK;
}

bool Zu_MODELCFG_IND_File::IsVersionAtLeast(uint8_t major, uint8_t minor) {
  // The minor number matters only when the majors are equal: 2.0 passes a test for 1.1, 1.0 does
  // not.
  return IsValid() && (record[2] > major || (record[2] == major && record[3] >= minor));
}

// A clear bit means present: with record[12] at 0x3F, groups 1 and 2 are there and groups 3 and 4
// are not.
bool Zu_MODELCFG_IND_File::GroupPresent(int bit) { return IsVersionAtLeast(1, 1) && (record[12] & (1u << bit)) == 0; }

bool Zu_MODELCFG_IND_File::CapabilityPresent(bool group, int byte, int bit) {
  return group && (record[byte] & (1u << bit)) == 0;
}

bool Zu_MODELCFG_IND_File::HasCapabilityGroup1() { return GroupPresent(7); }
bool Zu_MODELCFG_IND_File::HasCapabilityGroup2() { return GroupPresent(6); }
bool Zu_MODELCFG_IND_File::HasCapabilityGroup3() { return GroupPresent(5); }
bool Zu_MODELCFG_IND_File::HasCapabilityGroup4() { return GroupPresent(4); }

// Unlike the capability bits, this one is returned as stored, with 2 for a missing group.
uint32_t Zu_MODELCFG_IND_File::GetFeatureState() {
  if (!HasCapabilityGroup1()) return 2;
  return (record[16] >> 7) & 1u;
}

bool Zu_MODELCFG_IND_File::HasCapability1() { return CapabilityPresent(HasCapabilityGroup2(), 17, 7); }
bool Zu_MODELCFG_IND_File::HasCapability2() { return CapabilityPresent(HasCapabilityGroup3(), 18, 7); }
bool Zu_MODELCFG_IND_File::HasCapability3() { return CapabilityPresent(HasCapabilityGroup3(), 18, 6); }
bool Zu_MODELCFG_IND_File::HasCapability4() { return CapabilityPresent(HasCapabilityGroup3(), 18, 5); }
bool Zu_MODELCFG_IND_File::HasCapability5() { return CapabilityPresent(HasCapabilityGroup4(), 19, 7); }
bool Zu_MODELCFG_IND_File::HasCapability6() { return CapabilityPresent(HasCapabilityGroup4(), 19, 6); }
bool Zu_MODELCFG_IND_File::HasCapability7() { return CapabilityPresent(HasCapabilityGroup4(), 19, 5); }
