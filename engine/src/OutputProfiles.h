// The output profiles a target file size chooses from, in ascending bit rate.
#pragma once

#include <tesvane/TesvaneEngine.h>

#include <array>

namespace tesvane {

inline constexpr std::array<OutputFileProperty, 7> kOutputProfileTable = {{
    // bitrate, width, height, framerate (per 1000 s)
    {150000, 160, 120, 15000},
    {250000, 320, 240, 15000},
    {350000, 320, 240, 15000},
    {500000, 320, 240, 30000},
    {700000, 320, 240, 30000},
    {1500000, 320, 240, 30000},
    {3000000, 640, 480, 30000},
}};

inline constexpr OutputFileProperty kDefaultOutputProperty = {350000, 320, 240, 15000};

}  // namespace tesvane
