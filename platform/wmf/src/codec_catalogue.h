// The codecs the profile manager lists, by stream type: what the ASF writer
// can encode here. Audio: Windows Media Audio 1 and 2, each with its formats
// (rate, channels, bit rate). Video: Windows Media Video 7 and 8 (WMV1, WMV2).
#pragma once

#include <wmf/wmsdk.h>

#include <cstddef>

namespace wmf {

struct AudioFormatEntry {
  DWORD samplesPerSec;
  WORD channels;
  DWORD bitsPerSecond;
};

struct CodecEntry {
  const WCHAR* name;
  GUID subtype;
  const AudioFormatEntry* formats;  // audio only
  size_t formatCount;
};

// The codecs of a stream type; count 0 for another type.
const CodecEntry* CatalogueCodecs(const GUID& streamType, size_t* count);

// The WAVEFORMATEX of a Windows Media Audio format: 16 bits per sample, and
// the block size of the encoder (a frame of 512 to 2048 samples by rate).
WAVEFORMATEX WmaWaveFormat(WORD formatTag, const AudioFormatEntry& entry);

}  // namespace wmf
