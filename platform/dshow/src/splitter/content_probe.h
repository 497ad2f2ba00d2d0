// Tells from a file's first bytes whether it is one of the movie containers
// the splitter opens, whatever its name: AVI (DV and Motion-JPEG included),
// MPEG program and transport streams (and MPEG-1/2 video elementary
// streams), MP4/QuickTime, and Windows Media (ASF).
#pragma once

#include <com/unknown.h>

#include <cstddef>
#include <string_view>

namespace dshow {

enum class MovieContainer { Unknown, Avi, MpegProgram, MpegTransport, MpegVideo, IsoMedia, Asf };

// From the start of a file (at least kProbeBytes when the file is that long).
MovieContainer ProbeMovieBytes(const unsigned char* data, size_t size);

constexpr size_t kProbeBytes = 4096;

// Reads the start of the file. S_OK with a known container;
// VFW_E_UNKNOWN_FILE_TYPE for anything else (an empty file, a directory, a
// still picture, a text); the file-system error when it cannot be read.
[[nodiscard]] HRESULT ProbeMovieFile(std::u16string_view path, MovieContainer* out);

}  // namespace dshow
