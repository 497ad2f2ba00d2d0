// The Windows Media output profile for a filter that accepts one (an ASF
// writer): audio and video streams from the effective output property.
#pragma once

#include "ConversionInput.h"
#include "ConversionSettings.h"

struct IBaseFilter;

namespace tesvane {

// Not available in this build: E_NOTIMPL, after a failure line in the log.
// The Motion-JPEG route never reaches it (its encoder offers no video type
// on its input).
[[nodiscard]] HRESULT ApplyWindowsMediaProfile(IBaseFilter* filter, const ConversionInput& input,
                                 const ConversionSettings& settings);

}  // namespace tesvane
