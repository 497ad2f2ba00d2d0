// A read-only model of ICC colour profiles: the 128-byte header, the tag
// directory and the tag types the library needs. Only 'desc' entries are
// read; the rest of the directory is skipped. All numbers are big-endian.
//
// Every count is bounded by the tag's size and the tag by the profile's
// bytes, so a damaged profile gives an error, never a long or large read.
#pragma once

#include <ZuResult.h>
#include <ZuStringA.h>

#include <cstdint>
#include <vector>

class ZuAbstractFile;
class ZuByteCursor;
class ZuByteReader;

// Largest description kept, and largest directory read.
constexpr uint32_t kZuIccMaxTextBytes = 64 * 1024;
constexpr uint32_t kZuIccMaxTags = 1024;

class icc_tools {
 public:
  virtual ~icc_tools() = default;
  // "desc" <-> 0x64657363; a text whose length is not 4 gives 0xFFFFFFFF.
  static uint32_t SignatureFromText(const ZuStringA& text);
  static ZuStringA TextFromSignature(uint32_t signature);
};

class icc_basic_type : public icc_tools {
 public:
  [[nodiscard]] virtual ZuResult Read(ZuByteCursor& in) = 0;
};

// Signed 16.16 fixed point; 2.2 by default.
class s15Fixed16Number : public icc_basic_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in) override;
  uint32_t value = 0x00023333;
};

class XYZNumber : public icc_basic_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in) override;
  s15Fixed16Number X, Y, Z;
};

class dateTimeNumber : public icc_basic_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in) override;
  uint16_t year = 0, month = 0, day = 0, hours = 0, minutes = 0, seconds = 0;
};

// A tag type: its 4-byte type signature, 4 reserved bytes, then its content.
// Read gets the tag's byte size from the directory; a different type
// signature gives ZU_E_ICC_TYPE.
class icc_type : public icc_tools {
 public:
  [[nodiscard]] virtual ZuResult Read(ZuByteCursor& in, uint32_t size) = 0;

 protected:
  // Reads and checks the type signature and the reserved bytes.
  [[nodiscard]] static ZuResult ReadSignature(ZuByteCursor& in, uint32_t expected);
};

class XYZType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  std::vector<XYZNumber> numbers;
};

class textType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  ZuStringA text;
};

class s15Fixed16ArrayType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  std::vector<s15Fixed16Number> values;
};

class parametricCurveType : public icc_type {
 public:
  parametricCurveType() : parameters(1) {}
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  uint16_t functionType = 0;
  std::vector<s15Fixed16Number> parameters;
};

// Multi-localised text. Only the first record's text is kept (as UTF-8): it
// is what a newer profile offers as its description.
class multiLocalizedUnicodeType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  uint16_t language = 0x656E;  // "en"
  uint16_t country = 0x7573;   // "us"
  uint32_t recordCount = 0;
  uint32_t recordSize = 0;
  ZuStringA text;
};

class curveType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  std::vector<uint16_t> entries;
};

// The profile description: the ASCII part of a 'desc' type, or the first
// record of an 'mluc' type in newer profiles.
class textDescriptionType : public icc_type {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in, uint32_t size) override;
  ZuStringA GetText() const { return text; }
  ZuStringA text;
};

class icc_profile_header : public icc_tools {
 public:
  [[nodiscard]] ZuResult Read(ZuByteCursor& in);
  uint32_t profileSize = 0, cmmType = 0, version = 0, deviceClass = 0, colorSpace = 0, connectionSpace = 0;
  dateTimeNumber creationDate;
  uint32_t fileSignature = 0x61637370;  // 'acsp', not checked
  uint32_t platform = 0, flags = 0, deviceManufacturer = 0, deviceModel = 0;
  uint32_t renderingIntent = 0;
  XYZNumber illuminant;
  uint32_t creator = 0;
  std::vector<uint8_t> profileId;
};

class icc_tag : public icc_tools {
 public:
  uint32_t signature = 0;
  uint32_t typeSignature = 0;
  curveType curve;
  multiLocalizedUnicodeType mluc;
  parametricCurveType parametricCurve;
  s15Fixed16ArrayType s15Fixed16Array;
  textType text;
  textDescriptionType textDescription;
  XYZType xyz;
};

class icc_profile : public icc_tools {
 public:
  // Reads header and directory from position 0 of the reader's bytes. 0, or
  // the first failure (ZU_E_EOF for data that are not there, ZU_E_ICC_TYPE for
  // a wrong type signature or an oversized directory); tags read before a
  // failure stay.
  [[nodiscard]] ZuResult Read(ZuByteReader& reader);
  // The same from position 0 of a stream, bounded by its size.
  [[nodiscard]] ZuResult Read(ZuAbstractFile& stream);
  // A copy of the first tag with that signature; a default tag when none.
  icc_tag GetTag(const ZuStringA& signature) const;

  icc_profile_header header;
  std::vector<icc_tag> tags;
};

// Whether a profile describes sRGB: by its colorants (rXYZ, gXYZ, bXYZ, the
// D50-adapted sRGB primaries) when it has them, else by a description that
// begins with "sRGB".
bool ZuIccDescribesSrgb(const icc_profile& profile);
