/*
 * Holds the fixed codec tables and turns a row of the audio table into a wave format.
 * CatalogueCodecs picks a table by stream type, and WmaWaveFormat derives byte rate and block size
 * from the chosen row. The pointers returned refer to static arrays, so callers index them within
 * the count and never free them.
 */
#include "codec_catalogue.h"

#include <iterator>

namespace wmf {

namespace {

// Highest bit rate first for each rate and channel count.
constexpr AudioFormatEntry kWmaFormats[] = {
    {44100, 2, 192000}, {44100, 2, 160000}, {44100, 2, 128000}, {44100, 2, 96000}, {44100, 2, 80000}, {44100, 2, 64000},
    {44100, 2, 48000},  {44100, 2, 32000},  {44100, 1, 48000},  {44100, 1, 32000}, {32000, 2, 40000}, {32000, 2, 32000},
    {32000, 1, 20000},  {22050, 2, 32000},  {22050, 2, 20000},  {22050, 1, 20000}, {22050, 1, 16000}, {16000, 1, 16000},
    {16000, 1, 12000},  {11025, 1, 10000},  {8000, 1, 8000},
};

const CodecEntry kAudioCodecs[] = {
    {u"Windows Media Audio 1", WMMEDIASUBTYPE_WMAudioV2, kWmaFormats, std::size(kWmaFormats)},
    {u"Windows Media Audio 2", WMMEDIASUBTYPE_WMAudioV8, kWmaFormats, std::size(kWmaFormats)},
};

// Video codecs have no format rows, so formatCount must be checked before formats is indexed.
const CodecEntry kVideoCodecs[] = {
    {u"Windows Media Video 7", WMMEDIASUBTYPE_WMV1, nullptr, 0},
    {u"Windows Media Video 8", WMMEDIASUBTYPE_WMV2, nullptr, 0},
};

}  // namespace

const CodecEntry* CatalogueCodecs(const GUID& streamType, size_t* count) {
  if (streamType == WMMEDIATYPE_Audio) {
    *count = std::size(kAudioCodecs);
    return kAudioCodecs;
  }
  if (streamType == WMMEDIATYPE_Video) {
    *count = std::size(kVideoCodecs);
    return kVideoCodecs;
  }
  *count = 0;
  return nullptr;
}

WAVEFORMATEX WmaWaveFormat(WORD formatTag, const AudioFormatEntry& entry) {
  const DWORD frameLength = entry.samplesPerSec <= 16000 ? 512 : entry.samplesPerSec <= 22050 ? 1024 : 2048;
  WAVEFORMATEX wf{};
  wf.wFormatTag = formatTag;
  wf.nChannels = entry.channels;
  wf.nSamplesPerSec = entry.samplesPerSec;
  wf.nAvgBytesPerSec = entry.bitsPerSecond / 8;
  // Bytes in one frame at this bit rate, rounded down: 128000 bit/s at 44100 Hz gives 128000 *
  // 2048 / 352800 = 743. The 64-bit product can't wrap for high bit rates.
  wf.nBlockAlign = static_cast<WORD>(uint64_t{entry.bitsPerSecond} * frameLength / (uint64_t{entry.samplesPerSec} * 8));
  wf.wBitsPerSample = 16;
  wf.cbSize = 0;
  return wf;
}

}  // namespace wmf
