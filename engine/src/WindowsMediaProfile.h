// The Windows Media output profile for a filter that accepts one (an ASF
// writer): one Windows Media Audio stream chosen by bit rate, one Windows
// Media Video stream of the chosen codec, the writer's input settings, the
// pixel aspect and the caller's attributes in the header.
#pragma once

#include "ConversionInput.h"
#include "ConversionSettings.h"

#include <wmf/wmsdk.h>

struct IBaseFilter;

namespace tesvane {

// The highest audio bit rate the profile takes for an output bit rate.
DWORD AudioBitrateCeiling(int32_t outputBitrate);

// Adds stream 1: the best stereo 44.1 kHz 16-bit format of the first Windows
// Media Audio codec within the ceiling; *audioBitrate gets its bit rate.
[[nodiscard]] HRESULT AddAudioStream(IWMProfileManager* manager, IWMProfile* profile,
                                     const ConversionSettings& settings, DWORD* audioBitrate);
// Adds stream 2: the chosen video codec with what is left of the bit rate.
[[nodiscard]] HRESULT AddVideoStream(IWMProfile* profile, DWORD audioBitrate, const ConversionSettings& settings);
// A new profile with both streams.
[[nodiscard]] HRESULT BuildWindowsMediaProfile(const ConversionSettings& settings, IWMProfile** profile);

// Builds the profile and configures the filter with it, its input settings
// and header attributes. E_NOINTERFACE for a filter that is no ASF writer.
[[nodiscard]] HRESULT ApplyWindowsMediaProfile(IBaseFilter* filter, const ConversionInput& input,
                                               const ConversionSettings& settings);

}  // namespace tesvane
