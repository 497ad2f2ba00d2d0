// The GPS information record: one element per GPS tag 0x00 to 0x1E, each
// with a present flag. BuildGpsIfd turns the present ones into the tags of a
// GPS IFD.
#pragma once

#include <ZuMemoryFile.h>
#include <ZuResult.h>
#include <ZuStringA.h>

#include <cstdint>
#include <vector>

class ZuTiffTagIFD;

struct ZuGPSElement {
  uint8_t present = 0;
};

// GPSVersionID: 4 bytes, written as BYTE x 4.
struct ZuGPSVer : ZuGPSElement {
  virtual ~ZuGPSVer() = default;
  virtual void Clear() { present = 0; }
  // ZU_E_OUT_OF_MEMORY when the tag cannot be allocated.
  [[nodiscard]] ZuResult Write(ZuTiffTagIFD& ifd) const;
  uint8_t value[4] = {2, 2, 0, 0};
};

// A reference or status letter, written as ASCII "c" and a NUL.
struct ZuGPSLetter : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd, uint16_t tag) const;
  char value = 0;
};

// Three rationals (degrees, minutes, seconds or hours, minutes, seconds):
// the three numerators, then the three denominators.
struct ZuGPSTriplet : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd, uint16_t tag) const;
  uint32_t num[3] = {0, 0, 0};
  uint32_t den[3] = {1, 1, 1};
};

struct ZuGPSByte : ZuGPSElement {
  uint8_t value = 0;
};

struct ZuGPSRationalValue : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd, uint16_t tag) const;
  uint32_t num = 0;
  uint32_t den = 1;
};

struct ZuGPSText : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd, uint16_t tag) const;
  ZuStringA value;
};

// The bytes are the whole memory file, whatever its position.
struct ZuGPSBuffer : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd, uint16_t tag) const;
  ZuMemoryFile value;
};

// GPSDateStamp "YYYY:MM:DD", NUL-terminated within its 12 bytes.
struct ZuGPSDateStamp : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd) const;
  char value[12] = {};
};

struct ZuGPSDifferential : ZuGPSElement {
  void Write(ZuTiffTagIFD& ifd) const;
  uint16_t value = 0;
};

struct ZuGPSInfo {
  ZuGPSVer versionID;               // 0x00
  ZuGPSLetter latitudeRef;          // 0x01
  ZuGPSTriplet latitude;            // 0x02
  ZuGPSLetter longitudeRef;         // 0x03
  ZuGPSTriplet longitude;           // 0x04
  ZuGPSByte altitudeRef;            // 0x05
  ZuGPSRationalValue altitude;      // 0x06
  ZuGPSTriplet timeStamp;           // 0x07
  ZuGPSText satellites;             // 0x08
  ZuGPSLetter status;               // 0x09
  ZuGPSLetter measureMode;          // 0x0A
  ZuGPSRationalValue dop;           // 0x0B
  ZuGPSLetter speedRef;             // 0x0C
  ZuGPSRationalValue speed;         // 0x0D
  ZuGPSLetter trackRef;             // 0x0E
  ZuGPSRationalValue track;         // 0x0F
  ZuGPSLetter imgDirectionRef;      // 0x10
  ZuGPSRationalValue imgDirection;  // 0x11
  ZuGPSText mapDatum;               // 0x12
  ZuGPSLetter destLatitudeRef;      // 0x13
  ZuGPSTriplet destLatitude;        // 0x14
  ZuGPSLetter destLongitudeRef;     // 0x15
  ZuGPSTriplet destLongitude;       // 0x16
  ZuGPSLetter destBearingRef;       // 0x17
  ZuGPSRationalValue destBearing;   // 0x18
  ZuGPSLetter destDistanceRef;      // 0x19
  ZuGPSRationalValue destDistance;  // 0x1A
  ZuGPSBuffer processingMethod;     // 0x1B
  ZuGPSBuffer areaInformation;      // 0x1C
  ZuGPSDateStamp dateStamp;         // 0x1D
  ZuGPSDifferential differential;   // 0x1E
};

// Puts the present elements into gpsIfd. 0, or ZU_E_OUT_OF_MEMORY when the
// GPSVersionID tag cannot be allocated (nothing else is added then).
[[nodiscard]] ZuResult BuildGpsIfd(const ZuGPSInfo& info, ZuTiffTagIFD& gpsIfd);
