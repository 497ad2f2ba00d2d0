// The 12-byte signature in front of a maker-note IFD, and the one rule for
// its byte 10 shared by the reader, the writer and the in-place patchers.
//
// Byte 10 says how the maker note lays out its offsets: below 2 they count
// from the TIFF header like every other offset; 2 or more they count from the
// first byte of the signature. The signatures are compared on every byte but
// that one.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kZuMakerSignatureSize = 12;
constexpr size_t kZuMakerSignatureLayoutByte = 10;

enum class ZuMakerSignature { None, Default, Camera, Picture };

// Which signature the 12 bytes hold.
ZuMakerSignature ZuMatchMakerSignature(const uint8_t bytes[kZuMakerSignatureSize]);

// The signature the writer puts in front of a maker note: the camera variant
// or the default one, with byte 10 = layoutByte.
void ZuBuildMakerSignature(bool camVariant, uint8_t layoutByte, uint8_t out[kZuMakerSignatureSize]);

inline bool ZuMakerNoteOffsetsRelative(uint8_t layoutByte) { return layoutByte >= 2; }
