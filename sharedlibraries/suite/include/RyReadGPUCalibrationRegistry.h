// RyReadGPUCalibrationRegistry: the results of the suite's GPU calibration
// (which kinds of hardware assistance the video card offers), read from a
// primary registry key with a fallback key for values it lacks.
#pragma once

#include <ZuRegistry.h>
#include <ZuString.h>

#include <cstdint>

class RyReadGPUCalibrationRegistry {
 public:
  // Takes both keys (either may be NULL); they are closed and deleted with
  // the reader.
  RyReadGPUCalibrationRegistry(ZuRegistry* primary, ZuRegistry* fallback);
  virtual ~RyReadGPUCalibrationRegistry();
  RyReadGPUCalibrationRegistry(const RyReadGPUCalibrationRegistry&) = delete;
  RyReadGPUCalibrationRegistry& operator=(const RyReadGPUCalibrationRegistry&) = delete;

  // The primary key exists.
  virtual bool IsOpen();

  // Each: true with the value (or its stated half) when either key has it.
  virtual bool CanDShowPlayback(uint32_t* out);      // "DXVA2CAPABILITY_CanDShowPlayback"
  virtual bool EditingEnginePreview(uint32_t* out);  // "HardwareAssistType_EditingEngine_Preview"
  virtual bool TransCodec(uint32_t* out);            // "HardwareAssistType_TransCodec"
  virtual bool TransCodecHighSpeed(uint32_t* out);   // "HardwareAssistType_TransCodec_HighSpeed"
  virtual bool TransBitrateLow(uint32_t* out);       // "HardwareAssistType_TransBitrate", low 16 bits
  virtual bool TransBitrateHigh(uint32_t* out);      // the same, high 16 bits
  virtual bool TransScanningLow(uint32_t* out);      // "HardwareAssistType_TransScanning", low 16 bits
  virtual bool TransScanningHigh(uint32_t* out);     // the same, high 16 bits

  // The DWORD of the first key (primary, then fallback) that has the value;
  // a value of another type reads as 0. False when neither has it.
  virtual bool GetDWORD(const ZuString& name, uint32_t* out);

 private:
  bool GetHalf(const char16_t* name, bool high, uint32_t* out);

  ZuRegistry* primary_;
  ZuRegistry* fallback_;
};
