// The TIFF, EXIF and MPF tag numbers the library reads and writes, in one
// table. Maker-note tags have no public names and keep their numbers.
#pragma once

#include <cstdint>

enum ZuTiffTag : uint16_t {
  // TIFF, in IFD0 and IFD1
  kZuTagNewSubfileType = 0x00FE,
  kZuTagImageWidth = 0x0100,
  kZuTagImageLength = 0x0101,
  kZuTagBitsPerSample = 0x0102,
  kZuTagCompression = 0x0103,
  kZuTagPhotometricInterpretation = 0x0106,
  kZuTagImageDescription = 0x010E,
  kZuTagMake = 0x010F,
  kZuTagModel = 0x0110,
  kZuTagStripOffsets = 0x0111,
  kZuTagOrientation = 0x0112,
  kZuTagSamplesPerPixel = 0x0115,
  kZuTagRowsPerStrip = 0x0116,
  kZuTagStripByteCounts = 0x0117,
  kZuTagXResolution = 0x011A,
  kZuTagYResolution = 0x011B,
  kZuTagPlanarConfiguration = 0x011C,
  kZuTagResolutionUnit = 0x0128,
  kZuTagSoftware = 0x0131,
  kZuTagDateTime = 0x0132,
  kZuTagWhitePoint = 0x013E,
  kZuTagPrimaryChromaticities = 0x013F,
  kZuTagSubIfds = 0x014A,
  kZuTagJpegInterchangeFormat = 0x0201,  // the thumbnail's offset
  kZuTagJpegInterchangeFormatLength = 0x0202,
  kZuTagYCbCrCoefficients = 0x0211,
  kZuTagYCbCrPositioning = 0x0213,
  kZuTagExifIfd = 0x8769,
  kZuTagIccProfile = 0x8773,
  kZuTagGpsIfd = 0x8825,
  kZuTagDngPrivateData = 0xC634,
  // EXIF
  kZuTagExifVersion = 0x9000,
  kZuTagDateTimeOriginal = 0x9003,
  kZuTagDateTimeDigitized = 0x9004,
  kZuTagComponentsConfiguration = 0x9101,
  kZuTagMakerNote = 0x927C,
  kZuTagFlashpixVersion = 0xA000,
  kZuTagColorSpace = 0xA001,
  kZuTagPixelXDimension = 0xA002,
  kZuTagPixelYDimension = 0xA003,
  kZuTagInteroperabilityIfd = 0xA005,
  kZuTagFileSource = 0xA300,
  kZuTagSceneType = 0xA301,
  kZuTagGamma = 0xA500,
  // MPF index
  kZuTagMpfVersion = 0xB000,
  kZuTagNumberOfImages = 0xB001,
  kZuTagMpEntry = 0xB002,
};

// The MPF index (APP2 "MPF\0"): its TIFF header follows the 4-byte
// signature, and its entries, 16 bytes each, start 50 bytes after that
// header. An entry holds attribute, size and offset, 4 bytes each.
constexpr uint32_t kZuMpfTiffHeader = 4;
constexpr uint32_t kZuMpfFirstEntry = kZuMpfTiffHeader + 50;
constexpr uint32_t kZuMpfEntryBytes = 16;
constexpr uint32_t kZuMpfEntrySize = 4;  // the size field within an entry
