// What the demux and decode core reports and delivers: stream descriptions,
// the uncompressed picture layouts the graph carries, and its result codes.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>
#include <dshow/video_layout.h>

#include <cstddef>
#include <string>

namespace ffsource {

// Success codes besides S_OK.
constexpr HRESULT kNeedMoreInput = S_FALSE;                // send the next packet
constexpr HRESULT kEndOfStream = static_cast<HRESULT>(2);  // nothing more in this segment

// Failures. Values follow the platform's media error numbers.
constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(2);                  // ERROR_FILE_NOT_FOUND
constexpr HRESULT kPathNotFound = HRESULT_FROM_WIN32(3);                  // ERROR_PATH_NOT_FOUND
constexpr HRESULT kUnknownFileType = static_cast<HRESULT>(0x80040240);    // not a movie
constexpr HRESULT kInvalidFileFormat = static_cast<HRESULT>(0x8004022F);  // damaged or cut short
constexpr HRESULT kUnsupportedStream = static_cast<HRESULT>(0x80040265);  // no decoder for it

// Uncompressed picture layouts (shared with the frame converter and the encoder).
using dshow::BitCount;
using dshow::VideoLayout;

constexpr DWORD RowBytes(VideoLayout layout, int width) { return dshow::LayoutRowBytes(layout, width); }
constexpr size_t FrameBytes(VideoLayout layout, int width, int height) {
  return dshow::LayoutFrameBytes(layout, width, height);
}

// The largest picture the core accepts (pixels per side and in all).
constexpr int kMaxPictureSide = 16384;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 8192;

struct VideoStreamInfo {
  int streamIndex = -1;  // index in the file
  std::string codec;     // decoder name, for logs
  int width = 0;
  int height = 0;
  DWORD aspectX = 0;  // display aspect ratio, reduced (16:9, 4:3, ...)
  DWORD aspectY = 0;
  bool interlaced = false;             // known to be interlaced
  REFERENCE_TIME avgTimePerFrame = 0;  // nominal; 0 when unknown
};

struct AudioStreamInfo {
  int streamIndex = -1;
  std::string codec;
  int sourceRate = 0;
  int sourceChannels = 0;
  // What the decoder delivers: 16-bit PCM, interleaved.
  int rate = 0;
  int channels = 0;
};

// Output format of an audio stream as a wave format record.
WAVEFORMATEX PcmFormat(const AudioStreamInfo& info);

}  // namespace ffsource
