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
#include <vector>

constexpr size_t kZuMakerSignatureSize = 12;
constexpr size_t kZuMakerSignatureLayoutByte = 10;

enum class ZuMakerSignature { None, Default, Camera, Picture };

// Which signature the 12 bytes hold.
ZuMakerSignature ZuMatchMakerSignature(const uint8_t bytes[kZuMakerSignatureSize]);

// The signature the writer puts in front of a maker note: the camera variant
// or the default one, with byte 10 = layoutByte.
void ZuBuildMakerSignature(bool camVariant, uint8_t layoutByte, uint8_t out[kZuMakerSignatureSize]);

inline bool ZuMakerNoteOffsetsRelative(uint8_t layoutByte) { return layoutByte >= 2; }

class ZuByteReader;

// How a maker note that is kept as bytes (another maker's, IFD-structured)
// lies in its file, so that a copy at another place stays readable.
struct ZuMakerNoteLayout {
  // Bytes to carry from the note's first byte: at least its count, more
  // when its entries or sub-IFDs point behind the counted bytes.
  uint32_t extent = 0;
  // Positions, from the note's first byte, of the 4-byte fields that hold
  // offsets counted from the TIFF header (in the file's byte order); they
  // move by as much as the note moves. Empty for notes whose offsets count
  // from the note itself or from a TIFF header of their own.
  std::vector<uint32_t> tiffOffsetFields;
  bool bigEndian = false;  // the order of those fields
};

// Finds the layout of the maker note of count bytes at notePos; tiffBase is
// the TIFF header its file's offsets count from. False when the bytes hold
// no IFD that can be followed, or what it points to cannot be bounded
// (the note is then carried as the counted bytes alone).
bool ZuFindMakerNoteLayout(ZuByteReader& reader, uint64_t tiffBase, uint64_t notePos, uint32_t count,
                           ZuMakerNoteLayout* out);
