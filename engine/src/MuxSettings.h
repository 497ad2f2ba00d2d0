// How the AVI multiplexer writes the output: its interleaving mode, period,
// preroll and master stream from the engine parameters, and the input's
// shooting date as the INFO/ICRD entry.
#pragma once

#include "ConversionInput.h"
#include "LibraryState.h"

#include <dshow/dshow.h>

#include <optional>
#include <string>

namespace tesvane {

// The ICRD text of a date: "YYYY-MM-DD\n". None for an invalid date, and
// none for the OLE zero date (30 December 1899), which callers pass when
// they know no date.
std::optional<std::u16string> CreationDateText(const ZuDateTime& date);

// Interleaving, master stream and creation date on the muxer. A muxer
// without IConfigInterleaving or IPersistMediaPropertyBag: E_FAIL.
[[nodiscard]] HRESULT ConfigureAviMux(IBaseFilter* muxer, const ConversionInput& input, LibraryState& parameters);

// Adds "Avi Muxer" and configures it.
[[nodiscard]] HRESULT AddAviMuxer(IFilterGraph* graph, const ConversionInput& input, IBaseFilter** out);

}  // namespace tesvane
