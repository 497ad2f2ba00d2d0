// What the caller asked of one conversion and what the engine derived from
// it: the output property, folders and names, the flags, and the attribute
// maps; with the size rule and the composition of the output path.
#pragma once

#include "ConversionInput.h"
#include "LibraryState.h"
#include "OutputProfiles.h"

#include <tesvane/TesvaneEngine.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

namespace tesvane {

// The error of a source whose picture size is unknown (the graph's
// invalid-media-type code).
inline constexpr HRESULT kErrorNoSourceSize = static_cast<HRESULT>(0x80040200u);

// The last "(n)" tried for a free output name.
inline constexpr int kMaxOutputNumber = 9999;

class ConversionSettings {
 public:
  using StringMap = std::map<std::u16string, std::u16string, std::less<>>;
  using IntMap = std::map<std::u16string, int32_t, std::less<>>;

  OutputFileProperty requested = kDefaultOutputProperty;
  std::u16string outputFolder;  // empty: the input's folder
  std::u16string composedPath;
  OutputFileProperty effective = kDefaultOutputProperty;
  uint64_t targetFileSize = 0;  // bytes, 0 = none
  int64_t maxDuration = 0;      // 100 ns, 0 = none
  bool fallbackToLowestProfile = true;
  bool overwrite = false;
  bool keepAspectRatio = true;
  int32_t videoCodec = 2;
  int32_t decoderComplexityProfile = 1;
  int32_t sourceMode = 0;
  int32_t resizeMode = 0;
  bool fixedFrameRate = true;
  std::u16string tempFolder;
  bool usePluginControl = true;
  int32_t videoQuality = 70;
  std::u16string outputFileName;  // empty: the input's name
  StringMap stringAttributes;
  IntMap intAttributes;

  // Reads the default temp folder; E_FAIL when it cannot be read.
  [[nodiscard]] HRESULT Init();

  [[nodiscard]] HRESULT SetOutputFileProperty(const OutputFileProperty& property);
  [[nodiscard]] HRESULT SetOutputFolder(LPCWSTR folder);
  [[nodiscard]] HRESULT SetTempFolder(LPCWSTR folder);
  [[nodiscard]] HRESULT SetOutputFileName(LPCWSTR name);
  [[nodiscard]] HRESULT GetComposedPath(LPWSTR* out) const;

  [[nodiscard]] HRESULT SetAttributeString(std::u16string_view name, std::u16string_view value);
  [[nodiscard]] HRESULT SetAttributeInt(std::u16string_view name, int32_t value);
  [[nodiscard]] HRESULT GetAttributeString(std::u16string_view name, LPWSTR* value) const;
  [[nodiscard]] HRESULT GetAttributeInt(std::u16string_view name, LONG* value) const;

  // The size rule: writes effective from the requested box (or the target
  // size), the source size and the display aspect. S_OK,
  // CONV_E_SIZE_TOO_SMALL, or kErrorNoSourceSize.
  [[nodiscard]] HRESULT ComputeOutputSize(const ConversionInput& input);

  // Composes composedPath: "<stem>.avi", or "<stem>(n).avi" with the first
  // free n when the name is taken (or would be the input itself). False
  // after kMaxOutputNumber taken names (composedPath is then empty).
  bool ComposeOutputPath(const ConversionInput& input);
};

// The frame rate of the Motion-JPEG output as numerator and denominator:
// "_framerate" / "_framerate_base" when both are set, else 30000 / 1000.
void GetOutputFrameRate(const LibraryState& parameters, int* numerator, int* denominator);
// The encoder quality: "_quality" when it reads as a number, else 0.75.
double GetEncoderQuality(const LibraryState& parameters);

}  // namespace tesvane
