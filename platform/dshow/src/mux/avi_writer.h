// AVI writer core of the "Avi Muxer" stage: Motion-JPEG video and PCM audio
// streams into one AVI file, written through positioned writes.
//
// File layout:
//   RIFF 'AVI ' { LIST hdrl { avih, LIST strl { strh strf [strn] JUNK|indx }...,
//                             JUNK|LIST odml { dmlh } },
//                 [LIST INFO { tags }], JUNK, LIST movi { ##dc / ##wb chunks [ix##] }, idx1 }
//   [RIFF 'AVIX' { LIST movi { chunks, ix## } }]...
// The first RIFF stays below the segment limit and is a complete AVI with its
// own idx1. Only a file that outgrows it continues in 'AVIX' segments; then the
// reserved JUNK becomes the OpenDML super indexes and header, and every segment
// carries standard indexes.
//
// Not thread-safe: the muxer serialises its inputs' calls.
#pragma once

#include <com/unknown.h>
#include <dshow/formats.h>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace dshow {

// Where the file goes. The writer appends nearly always, and goes back only to
// complete segment and file headers.
class AviByteSink {
 public:
  virtual ~AviByteSink() = default;
  // Writes every byte at the offset, or fails with an error result.
  virtual HRESULT Write(ULONGLONG offset, const void* data, size_t size) = 0;
};

inline constexpr ULONGLONG kAviRiffLimit = 1ull << 30;  // 1 GiB

enum class AviInterleaving {
  None,  // chunks in the order they arrive
  Full,  // every stream in groups of one interleave period, audio ahead by the preroll
};

struct AviWriterSettings {
  // Largest size of one RIFF segment, headers and indexes included; a file
  // that would exceed it continues in OpenDML segments.
  ULONGLONG riffLimit = kAviRiffLimit;
  AviInterleaving interleaving = AviInterleaving::Full;
  // Length of one interleave group; one video frame at least.
  REFERENCE_TIME interleave = 10000000;
  // How far audio runs ahead of video in the file.
  REFERENCE_TIME preroll = 0;
};

struct AviFrameRate {
  DWORD rate = 30;  // frames per second = rate / scale
  DWORD scale = 1;
};

// The frame rate of a frame duration in 100 ns units: exact integer and
// x/1.001 rates where the duration is their rounded value (333333 and 333334
// are 30/1, 333667 is 30000/1001), else 10^7 / duration. 0 for a duration <= 0.
AviFrameRate AviFrameRateFromAvgTimePerFrame(REFERENCE_TIME avgTimePerFrame);

struct AviVideoFormat {
  LONG width = 0;
  LONG height = 0;
  AviFrameRate frameRate;
  std::string name;  // strn, left out when empty
};

struct AviAudioFormat {
  WAVEFORMATEX wave{};  // PCM
  std::string name;
};

class AviWriter {
 public:
  AviWriter(AviByteSink& sink, const AviWriterSettings& settings = {});
  ~AviWriter();
  AviWriter(const AviWriter&) = delete;
  AviWriter& operator=(const AviWriter&) = delete;

  // Streams are numbered in the order they are added (at most 99), before
  // Begin. E_INVALIDARG for a size or rate of 0, or audio that is not
  // consistent PCM.
  [[nodiscard]] HRESULT AddVideoStream(const AviVideoFormat& format, DWORD* stream);
  [[nodiscard]] HRESULT AddAudioStream(const AviAudioFormat& format, DWORD* stream);

  // Sets (or replaces) an INFO entry before Begin: any tag of four printable
  // ASCII characters, text without NUL characters. The text is stored as it
  // is, NUL-terminated.
  [[nodiscard]] HRESULT SetInfo(DWORD tag, std::string_view text);

  // Checks the settings, lays out the headers and writes them provisionally.
  [[nodiscard]] HRESULT Begin();

  // One video frame; every call is the next frame of that stream.
  [[nodiscard]] HRESULT WriteVideoFrame(DWORD stream, const BYTE* data, size_t size, bool keyFrame = true);
  // PCM bytes in any amounts; the writer cuts chunks at whole sample blocks.
  [[nodiscard]] HRESULT WriteAudio(DWORD stream, const BYTE* data, size_t size);
  // No more data for the stream; lets the others be written without it.
  [[nodiscard]] HRESULT EndOfStream(DWORD stream);

  // Writes everything still held, the indexes and the final headers (the
  // last write of all). After a failure nothing more is written and every
  // call answers the first error.
  [[nodiscard]] HRESULT Finish();

  // Media time up to which samples have been written to the file.
  REFERENCE_TIME CurrentPosition() const;
  // Bytes of the file so far (its size after Finish).
  ULONGLONG FileSize() const;
  // RIFF segments so far (1 until the file outgrows the first).
  size_t SegmentCount() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> m_impl;
};

}  // namespace dshow
