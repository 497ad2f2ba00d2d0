// The readable form of a graph in the engine log: its chains from source to
// sink, one block per source filter, with the pins of every link.
#pragma once

#include "GraphUtilities.h"

#include <string>
#include <vector>

namespace tesvane {

// The lines in the dump's format (without title and count).
std::u16string FormatFilterLines(const std::vector<FilterLine>& lines);

// The whole dump message: "-- title --", the lines (or "no filters
// found") and the number of filters seen.
std::u16string FormatGraphDump(IFilterGraph* graph, const char16_t* title);

// Writes FormatGraphDump to the engine log.
void DumpGraph(IFilterGraph* graph, const char16_t* title);

}  // namespace tesvane
