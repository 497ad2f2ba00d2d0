// Decoding helpers shared by the decode core's tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <win32/unicode.h>

#include "clip_maker.h"
#include "decoders/media_reader.h"

namespace cliptest {

using namespace ffsource;

// REFERENCE_TIME counts units of 100 ns, so one second is 10,000,000.
constexpr REFERENCE_TIME kSecond = 10000000;

// GTEST_SKIP returns from the function it stands in, so this belongs directly in a test body,
// ahead of the first clip.
#define REQUIRE_FFMPEG(folder) \
  if (!(folder).HaveFfmpeg()) GTEST_SKIP() << "the ffmpeg command line is not installed"

inline std::u16string Wide(const std::string& path) { return win32::PathFromNative(path); }

struct Decoded {
  // After a full decode this holds kEndOfStream, not S_OK: it keeps whatever result ended the read
  // loop, or the failure from Open.
  HRESULT hr = E_FAIL;
  std::vector<VideoFrameInfo> frames;
  std::vector<std::vector<BYTE>> pictures;  // when kept
  int64_t audioFrames = 0;
  int audioRate = 0;
  int audioChannels = 0;
  std::vector<int16_t> audio;  // when kept
  bool audioContiguous = true;
  REFERENCE_TIME duration = 0;
};

inline Decoded DecodeAll(const std::string& path, MediaReaderOptions options = {}, bool keepPictures = false,
                         bool keepAudio = false) {
  Decoded out;
  std::unique_ptr<MediaReader> reader;
  out.hr = MediaReader::Open(Wide(path), options, &reader);
  if (FAILED(out.hr)) return out;
  out.duration = reader->File().Duration();
  if (reader->Audio()) {
    out.audioRate = reader->Audio()->Rate();
    out.audioChannels = reader->Audio()->Channels();
  }
  std::vector<BYTE> picture(reader->Video() ? reader->Video()->FrameSize() : 0);
  REFERENCE_TIME audioNext = 0;
  for (;;) {
    MediaItem item;
    VideoFrameInfo frame;
    AudioChunk chunk;
    HRESULT hr = reader->Read(&item, &frame, &chunk);
    // The end of the stream and a failed read both leave here; frames and audio gathered so far
    // are kept either way.
    if (hr != S_OK) {
      out.hr = hr;
      break;
    }
    if (item == MediaItem::Video) {
      out.frames.push_back(frame);
      if (keepPictures) {
        HRESULT written = reader->Video()->WriteFrame(picture.data(), picture.size());
        if (FAILED(written)) {
          out.hr = written;
          break;
        }
        // The vector is copied, so the one buffer can take the next frame.
        out.pictures.push_back(picture);
      }
    } else {
      if (chunk.start != audioNext) out.audioContiguous = false;
      audioNext = chunk.stop;
      out.audioFrames += static_cast<int64_t>(chunk.frames);
      // chunk.frames counts samples per channel while the data is interleaved: 1024 stereo frames
      // append 2048 values.
      if (keepAudio) out.audio.insert(out.audio.end(), chunk.samples, chunk.samples + chunk.frames * out.audioChannels);
    }
  }
  return out;
}

// Sample frames in a length of time, rounded to the nearest.
inline int64_t SamplesIn(REFERENCE_TIME length, int rate) { return (length * rate + kSecond / 2) / kSecond; }

inline bool StrictlyIncreasing(const std::vector<VideoFrameInfo>& frames) {
  for (size_t i = 1; i < frames.size(); ++i)
    if (frames[i].start <= frames[i - 1].start) return false;
  return true;
}

// Both bounds count interleaved values, not sample frames. A range past the end yields 0, so a
// check for silence also passes on missing audio. Widening to int lets -32768 become 32768.
inline int MaxAbs(const std::vector<int16_t>& samples, size_t from, size_t to) {
  int peak = 0;
  for (size_t i = from; i < to && i < samples.size(); ++i) peak = std::max(peak, std::abs(int{samples[i]}));
  return peak;
}

}  // namespace cliptest
