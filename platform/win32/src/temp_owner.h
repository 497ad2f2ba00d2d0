// Temporary files that name the process writing them, so that those a
// crashed or killed process left behind can be told from those still being
// written, and removed.
//
// A tag is "<boot>-<pid>-<start>": the first eight digits of the boot id,
// the process id and the process's start time in clock ticks since boot. A
// temporary file's name carries it after the marker ".~rv".
#pragma once

#include <string>
#include <string_view>

namespace win32 {

inline constexpr std::string_view kTempOwnerMarker = ".~rv";

// This process's tag.
std::string TempOwnerTag();

// True when the process a tag names is no longer running: another boot, no
// such process, or a process of that id started at another time. A tag that
// cannot be read, or a process that cannot be looked at, counts as running.
bool TempOwnerGone(std::string_view tag);

// Removes the files in folder for which isTemporary holds and whose name's
// tag names a process that is gone. Failures are ignored: this only tidies.
void RemoveAbandonedTemporaries(const std::string& folder, bool (*isTemporary)(std::string_view name));

}  // namespace win32
