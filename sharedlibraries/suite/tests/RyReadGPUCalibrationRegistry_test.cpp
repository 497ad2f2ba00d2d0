/*
 * Fills two registry keys in a temporary store and reads capability values through
 * RyReadGPUCalibrationRegistry, which looks in a primary key first and in a fallback key second.
 * SetUp points the registry at the test's own folder, so it has to run before any key is opened.
 * Put and PutDword write through the plain registry API, which keeps the reader's own code out of
 * the fixture.
 */
#include <RyReadGPUCalibrationRegistry.h>

#include <win32/registry.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace {

constexpr const char16_t* kPrimary = u"Software\\Kelm Corporation\\QVL\\GPUCalibration";
constexpr const char16_t* kFallback = u"Software\\Kelm Corporation\\QVL\\GPUCalibrationDefaults";

class GpuCalibration : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("RAVELIN_REGISTRY_DIR", temp_.Native("registry").c_str(), 1); }
  void TearDown() override { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  // The size is in bytes, and for a text it includes the terminator. The key is created when
  // missing, so tests can write in any order.
  static void Put(const char16_t* path, const char16_t* name, DWORD type, const void* data, DWORD size) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
  }
  static void PutDword(const char16_t* path, const char16_t* name, DWORD value) {
    Put(path, name, REG_DWORD, &value, 4);
  }

  testing_support::TempFolder temp_;
};

}  // namespace

TEST_F(GpuCalibration, PrimaryKeyFirstThenTheFallback) {
  PutDword(kPrimary, u"DXVA2CAPABILITY_CanDShowPlayback", 1);
  // One stored number holds two values: 0x12345678 splits into the high half 0x1234 and the low
  // half 0x5678.
  PutDword(kPrimary, u"HardwareAssistType_TransBitrate", 0x12345678);
  const char16_t text[] = u"7";
  // The primary holds a text where a number belongs, and the fallback a proper 5. The reader is
  // expected to report 0 as found: a value of the wrong type still hides the fallback.
  Put(kPrimary, u"HardwareAssistType_TransCodec", REG_SZ, text, sizeof text);
  PutDword(kFallback, u"HardwareAssistType_TransCodec", 5);
  PutDword(kFallback, u"DXVA2CAPABILITY_CanDShowPlayback", 9);
  PutDword(kFallback, u"HardwareAssistType_TransScanning", 0xFFFF0001);
  PutDword(kFallback, u"HardwareAssistType_EditingEngine_Preview", 2);

  RyReadGPUCalibrationRegistry reader(ZuRegistry::CreateAndOpen(kPrimary, ZuRegistry_CurrentUser, ZuRegistry_Read),
                                      ZuRegistry::CreateAndOpen(kFallback, ZuRegistry_CurrentUser, ZuRegistry_Read));
  EXPECT_TRUE(reader.IsOpen());
  using Getter = bool (RyReadGPUCalibrationRegistry::*)(uint32_t*);
  struct Case {
    const char* what;
    Getter getter;
    bool found;
    uint32_t value;
  };
  const Case cases[] = {
      {"in both: the primary wins", &RyReadGPUCalibrationRegistry::CanDShowPlayback, true, 1},
      {"only in the fallback", &RyReadGPUCalibrationRegistry::EditingEnginePreview, true, 2},
      {"a text in the primary reads as 0", &RyReadGPUCalibrationRegistry::TransCodec, true, 0},
      {"in neither", &RyReadGPUCalibrationRegistry::TransCodecHighSpeed, false, 0xAAAA},
      {"low half", &RyReadGPUCalibrationRegistry::TransBitrateLow, true, 0x5678},
      {"high half", &RyReadGPUCalibrationRegistry::TransBitrateHigh, true, 0x1234},
      {"low half from the fallback", &RyReadGPUCalibrationRegistry::TransScanningLow, true, 0x0001},
      {"high half from the fallback", &RyReadGPUCalibrationRegistry::TransScanningHigh, true, 0xFFFF},
  };
  for (const Case& c : cases) {
    // The start value shows whether a getter writes when it finds nothing; the "in neither" case
    // expects 0xAAAA back untouched.
    uint32_t value = 0xAAAA;
    EXPECT_EQ((reader.*c.getter)(&value), c.found) << c.what;
    EXPECT_EQ(value, c.value) << c.what;
  }
}

TEST_F(GpuCalibration, MissingKeys) {
  PutDword(kFallback, u"HardwareAssistType_TransCodec_HighSpeed", 3);
  // Null keys are accepted and simply find nothing.
  RyReadGPUCalibrationRegistry none(nullptr, nullptr);
  uint32_t value = 7;
  EXPECT_FALSE(none.IsOpen());
  EXPECT_FALSE(none.TransCodecHighSpeed(&value));
  EXPECT_EQ(value, 7u);
  RyReadGPUCalibrationRegistry fallbackOnly(
      nullptr, ZuRegistry::CreateAndOpen(kFallback, ZuRegistry_CurrentUser, ZuRegistry_Read));
  // IsOpen speaks for the primary key alone: it is false here, although the lookup below succeeds
  // through the fallback.
  EXPECT_FALSE(fallbackOnly.IsOpen());
  EXPECT_TRUE(fallbackOnly.TransCodecHighSpeed(&value));
  EXPECT_EQ(value, 3u);
}
