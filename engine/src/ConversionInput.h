// What one conversion converts, and what the graph found out about it.
#pragma once

#include <tesvane/TesvaneEngine.h>

#include <ZuDateTime.h>

#include <cstdint>
#include <string>

namespace tesvane {

// Both terms divided by their greatest common divisor; when either is 0 both
// become 1.
void ReduceRatio(int32_t& x, int32_t& y);

struct ConversionInput {
  std::u16string path;  // fully qualified
  int32_t fileType = 0;
  int64_t duration = 0;  // 100 ns units
  int32_t sourceWidth = 0;
  int32_t sourceHeight = 0;
  int32_t aspectX = 0;  // display aspect; 0 = from the source
  int32_t aspectY = 0;
  int32_t pixelAspectX = 1;
  int32_t pixelAspectY = 1;
  bool interlaced = true;
  bool halfWidth = false;
  int64_t start = 0;
  int64_t end = -1;  // below 0: to the end of the input
  int64_t effectiveDuration = 0;
  ZuDateTime date;

  // Qualifies and checks the path (E_INVALIDARG when it cannot be qualified
  // or does not exist, nothing changed), then stores path, type, date and
  // aspect, and logs them when the log is open.
  [[nodiscard]] HRESULT SetFileInfo(const InputFileInfo& info);
  // A task-memory copy of the path and the type; nothing else is touched.
  [[nodiscard]] HRESULT GetFileInfo(InputFileInfo* info) const;
  // The pixel aspect from the display aspect and the source size, halved
  // horizontally for half-width sources.
  void ComputePixelAspect();
  // What every Start and Prepare forgets of the previous conversion.
  void ResetSourceValues();
};

}  // namespace tesvane
