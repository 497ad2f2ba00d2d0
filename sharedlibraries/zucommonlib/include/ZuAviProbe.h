// The AVI probe: the RIFF walk that finds the video compressor of an AVI
// file's first video stream, and the AVI date readers built on it.
//
// The RIFF helpers work on a bounded reader and a position they advance;
// every range is clamped to the data, so a chunk size from the file can
// never lead a read past its end. Chunk ids compare byte for byte.
#pragma once

#include <ZuDateTime.h>
#include <ZuFormatType.h>
#include <ZuString.h>

#include <cstdint>

class ZuByteReader;

constexpr uint32_t ZuFourCC(char a, char b, char c, char d) {
  return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

// "RIFF", any size, "AVI " at *pos; *pos moves past the 12 bytes.
bool IsRiffAvi(ZuByteReader& file, uint64_t* pos);
// The first chunk with that id within range bytes of *pos: true with *pos
// after its 8-byte header and its size in *outSize.
bool FindRiffChunk(ZuByteReader& file, uint64_t* pos, uint64_t range, uint32_t fourcc, uint32_t* outSize);
// The first "LIST" of that type: true with *pos after the list type and the
// list's size (the type counted) in *outSize.
bool FindRiffList(ZuByteReader& file, uint64_t* pos, uint64_t range, uint32_t listType, uint32_t* outSize);
// Positioned inside "hdrl" with its size as range: the handler code of the
// first stream of type "vids" or "iavs".
bool FindVideoStreamHandler(uint64_t range, ZuByteReader& file, uint64_t* pos, uint32_t* outHandler);

// FormatType_AviDv ("dvsd"), FormatType_AviMotionJpeg ("MJPG", "mjpg"),
// else FormatType_Unknown.
ZuFormatType GetAviFormatType(const ZuString& path);
ZuFormatType GetAviFormatType(ZuByteReader& file);

// The 26-byte "IDIT" chunk of the header list ("Sat Jan 07 10:11:12 2006\n").
bool GetAviOriginalDateTime(const ZuString& path, ZuDateTime* out);
bool GetAviOriginalDateTime(ZuByteReader& file, ZuDateTime* out);
// The recording date and time packs of the first "00db" chunk's DV blocks;
// true once both were found, with out->IsValid() telling whether they make
// a date.
bool GetDvAviOriginalDateTime(ZuDateTime* out, const ZuString& path);
bool GetDvAviOriginalDateTime(ZuDateTime* out, ZuByteReader& file);
