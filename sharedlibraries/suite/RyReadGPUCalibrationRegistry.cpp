/*
 * Reads graphics calibration values from two registry keys, asking the primary first and the
 * fallback only for values the primary lacks. The named readers all end in GetDWORD, some through
 * GetHalf, which takes one 16-bit half of the value. They return false when neither key has the
 * value, and out is then left unchanged.
 */
#include <RyReadGPUCalibrationRegistry.h>

RyReadGPUCalibrationRegistry::RyReadGPUCalibrationRegistry(ZuRegistry* primary, ZuRegistry* fallback)
    : primary_(primary), fallback_(fallback) {}

// Both keys were handed over; the fallback is ours to close as well.
RyReadGPUCalibrationRegistry::~RyReadGPUCalibrationRegistry() {
  ZuRegistry::CloseAndDelete(primary_);
  ZuRegistry::CloseAndDelete(fallback_);
}

// Only the primary key counts here, although a read may still be answered by the fallback.
bool RyReadGPUCalibrationRegistry::IsOpen() { return primary_ != nullptr; }

bool RyReadGPUCalibrationRegistry::GetDWORD(const ZuString& name, uint32_t* out) {
  for (ZuRegistry* key : {primary_, fallback_}) {
    // Either key may be null and is then skipped.
    if (key != nullptr && key->HasValue(name)) {
      *out = key->IsOpen() ? key->GetDWORD(name) : 0;
      return true;
    }
  }
  return false;
}

// Two numbers share one stored value: 0x00280014 gives 40 as the high half and 20 as the low one.
bool RyReadGPUCalibrationRegistry::GetHalf(const char16_t* name, bool high, uint32_t* out) {
  uint32_t value = 0;
  if (!GetDWORD(name, &value)) return false;
  *out = high ? value >> 16 : value & 0xFFFF;
  return true;
}

bool RyReadGPUCalibrationRegistry::CanDShowPlayback(uint32_t* out) {
  return GetDWORD(u"DXVA2CAPABILITY_CanDShowPlayback", out);
}
bool RyReadGPUCalibrationRegistry::EditingEnginePreview(uint32_t* out) {
  return GetDWORD(u"HardwareAssistType_EditingEngine_Preview", out);
}
bool RyReadGPUCalibrationRegistry::TransCodec(uint32_t* out) { return GetDWORD(u"HardwareAssistType_TransCodec", out); }
bool RyReadGPUCalibrationRegistry::TransCodecHighSpeed(uint32_t* out) {
  return GetDWORD(u"HardwareAssistType_TransCodec_HighSpeed", out);
}
bool RyReadGPUCalibrationRegistry::TransBitrateLow(uint32_t* out) {
  return GetHalf(u"HardwareAssistType_TransBitrate", false, out);
}
bool RyReadGPUCalibrationRegistry::TransBitrateHigh(uint32_t* out) {
  return GetHalf(u"HardwareAssistType_TransBitrate", true, out);
}
bool RyReadGPUCalibrationRegistry::TransScanningLow(uint32_t* out) {
  return GetHalf(u"HardwareAssistType_TransScanning", false, out);
}
bool RyReadGPUCalibrationRegistry::TransScanningHigh(uint32_t* out) {
  return GetHalf(u"HardwareAssistType_TransScanning", true, out);
}
