// A library that reports its version through DllGetVersion: 0.9.42.
#include <cstdint>

// The caller sets cbSize first; the exported function checks it, then fills in the other four
// fields.
struct VersionInfo {
  uint32_t cbSize, dwMajorVersion, dwMinorVersion, dwBuildNumber, dwPlatformID;
};

extern "C" __attribute__((visibility("default"))) int32_t DllGetVersion(VersionInfo* info) {
  // Five 32-bit fields take 20 bytes, so a cbSize of 16 returns E_INVALIDARG with nothing written.
  if (info == nullptr || info->cbSize < sizeof(VersionInfo)) return static_cast<int32_t>(0x80070057);
  info->dwMajorVersion = 0;
  info->dwMinorVersion = 9;
  info->dwBuildNumber = 42;
  info->dwPlatformID = 1;
  return 0;
}
