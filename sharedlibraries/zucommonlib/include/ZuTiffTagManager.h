// ZuTiffTagManager: the TIFF/EXIF tag tree of one picture.
//
// The tree is the IFD chain (IFD0, IFD1, ...) under a root holder, with the
// Exif, GPS, interoperability, SubIFDs and maker-note IFDs below. The manager
// reads it from TIFF data (Load), writes it back as a complete TIFF structure
// (Store), and offers static operations that patch single values in a file
// without rewriting it. The value and IFD classes are in ZuTiffTagData.h and
// ZuTiffTagIFD.h.
//
// Reading is bounded: every offset is checked against the data, IFDs already
// read are never read again (loops end), sub-IFDs nest at most
// kZuTiffMaxDepth deep, and a tree holds at most kZuTiffMaxIfds IFDs,
// kZuTiffMaxEntries entries and kZuTiffMaxTreeBytes bytes of values.
#pragma once

#include <ZuAbstractFile.h>
#include <ZuDateTime.h>
#include <ZuMemoryFile.h>
#include <ZuResult.h>
#include <ZuSharedPtr.h>
#include <ZuStringA.h>

#include <cstdint>
#include <vector>

class ZuByteSource;
class ZuTiffTagDataBase;
class ZuTiffTagDataIFD;
class ZuTiffTagIFD;

constexpr uint32_t kZuTiffMaxDepth = 8;
constexpr uint32_t kZuTiffMaxIfds = 1024;
constexpr uint32_t kZuTiffMaxEntries = 100000;
constexpr uint64_t kZuTiffMaxTreeBytes = 64ull * 1024 * 1024;

// Maker-note modes of Load.
enum : uint32_t {
  kZuMakerNoteBySignature = 0,  // parsed as an IFD only behind a known signature
  kZuMakerNoteRaw = 1,          // always kept as UNDEFINED bytes
  kZuMakerNoteAlwaysIfd = 2,    // always parsed as an IFD
};

struct ZuRational {
  uint32_t num;
  uint32_t den;
};

// Where an IFD entry sits in a file (FindEntryInFile).
struct ZuTiffFileEntry {
  uint32_t index = 0;     // entry number inside its IFD
  uint64_t entryPos = 0;  // position of the 12-byte entry
  uint64_t valuePos = 0;  // position of its 4-byte value field
  uint16_t type = 0;
  uint32_t count = 0;
  uint32_t value = 0;    // the value field as a number in the file's order
  uint64_t dataPos = 0;  // base + value (meaningful for data beyond 4 bytes)
};

// A segment of the JPEG the tags came from that a copy of the picture keeps
// (the JFIF segment, comments, the Photoshop/IPTC segment): its marker byte
// and its data behind the length field.
struct ZuCarriedSegment {
  uint8_t marker = 0;
  std::vector<uint8_t> data;
};

class ZuTiffTagManager {
 public:
  ZuTiffTagManager();
  virtual ~ZuTiffTagManager();
  ZuTiffTagManager(const ZuTiffTagManager&) = delete;
  ZuTiffTagManager& operator=(const ZuTiffTagManager&) = delete;

  // Close, then a new empty root; true.
  virtual bool Create();
  // Reads the tree from the TIFF header at the stream's position, bounded by
  // the stream's size. False only when the header is bad (no root then);
  // damaged IFDs shorten the tree silently.
  virtual bool Load(ZuAbstractFile& stream, uint32_t makerNoteMode);
  // The same on bytes, with the header at base.
  virtual bool Load(ZuByteSource& source, uint64_t base, uint32_t makerNoteMode);
  // Writes the tree as a complete TIFF structure at the stream's position;
  // the distance the position moved, 0 without a root (nothing written).
  virtual uint32_t Store(ZuAbstractFile& stream);
  // Appends the tree to out; the bytes added, 0 without a root.
  virtual uint32_t Store(std::vector<uint8_t>& out);
  virtual void Close();
  // Deep copy (null when out of memory).
  virtual ZuTiffTagManager* Clone() const;
  // A root holding at least one IFD.
  virtual bool IsValid() const;

  // Appends one IFD with its data area and its sub-IFDs, laid out to start at
  // ifdOffset; the bytes added.
  uint32_t WriteIfd(std::vector<uint8_t>& out, ZuTiffTagIFD& ifd, uint32_t ifdOffset, uint32_t nextOffset);

  // Reads the 8-byte TIFF header at base: byte order and the position of
  // IFD0, which must lie inside the data.
  static bool ReadHeader(ZuByteSource& source, uint64_t base, bool* outBigEndian, uint64_t* outFirstIfdPos);

  // Navigation.
  ZuTiffTagIFD* GetIFD(uint32_t index) const;
  uint32_t GetIFDCount() const;
  ZuTiffTagDataBase* FindTagData(uint16_t tag, bool bRecursive) const;
  ZuTiffTagIFD* GetExifIFD() const;
  ZuTiffTagIFD* GetGpsIFD() const;
  ZuTiffTagIFD* GetMakerNoteIFD() const;
  ZuTiffTagIFD* GetMakerNoteB028IFD() const;

  // Maker-note queries.
  bool HasMakerNoteFlag1000() const;
  bool HasMakerNoteImageArea() const;
  // The values of maker-note tag 0x1003 and their number (outCount may be null).
  const uint32_t* GetMakerNoteImageArea(uint32_t* outCount = nullptr) const;
  uint32_t GetMakerNoteValue200C() const;
  bool CompareMakerNoteDate(bool* outEqual) const;

  // ExifVersion as a number ("0230" gives 230); 0 when missing.
  int32_t GetExifVersion() const;
  // ColorSpace "uncalibrated" and, when a profile is embedded, a profile that
  // describes itself as the Adobe RGB 1998 profile. Null manager: false.
  static bool IsAdobeRGB(const ZuTiffTagManager* manager);
  bool IsAdobeRGB() const { return IsAdobeRGB(this); }

  // Exposure: the exposure time from the standard shutter series, and the
  // f-number. *out is left alone when the answer is false.
  bool GetShutterSpeedValue(ZuRational* out) const;
  bool GetFNumber(double* out) const;

  // "YYYY:MM:DD hh:mm:ss" (19 characters; with its NUL it fills the 20-byte
  // EXIF date fields). An invalid date gives an empty text.
  static ZuStringA FormatExifDate(const ZuDateTime& date);
  static ZuStringA FormatExifDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute,
                                  int32_t second);
  static ZuStringA GetNowExifDate();

  bool IsBigEndian() const { return bigEndian; }
  void SetLittleEndian() { bigEndian = false; }
  static double Sqrt2Pow(double power);

  // In-place patchers: they overwrite bytes of existing entries and data of
  // the TIFF structure at headerPos and never move or add anything. A value
  // is changed only when an entry of exactly the expected type and count is
  // there and every byte written lies inside the data.
  //
  // On a stream (open for reading and writing), bounded by its size. An
  // invalid date is refused with ZU_E_INVALID_ARG before anything is read.
  // FindEntryInFile answers base + the value field of the first match, 0
  // when there is none.
  static uint64_t FindEntryInFile(ZuAbstractFile& stream, uint64_t ifdPos, bool bigEndian, uint64_t base, uint16_t tag,
                                  uint16_t typeA, uint16_t typeB, uint32_t minCount, uint32_t maxCount,
                                  bool bSkipBoundsCheck, uint32_t* outIndex);
  [[nodiscard]] static ZuResult RotateOrientationInFile(ZuAbstractFile& stream, uint64_t headerPos,
                                                        int32_t quarterTurns);
  // bSetFileTime: on success the stream's last-write time becomes date too
  // (that result is not reported).
  [[nodiscard]] static ZuResult SetDateTimeInFile(ZuAbstractFile& stream, uint64_t headerPos, const ZuDateTime& date,
                                                  bool bSetFileTime);
  [[nodiscard]] static ZuResult SetDateTimeOriginalInFile(ZuAbstractFile& stream, uint64_t headerPos,
                                                          const ZuDateTime& date);
  [[nodiscard]] static ZuResult SetMakerNoteDateInFile(ZuAbstractFile& stream, uint64_t headerPos,
                                                       const ZuDateTime& date);
  static bool CompareMakerNoteDateInFile(ZuAbstractFile& stream, uint64_t headerPos, bool* outEqual);
  static ZuResult SetMakerNote2002InFile(ZuAbstractFile& stream, uint64_t headerPos, const uint32_t* value,
                                         bool bAllowNoSignature);
  static ZuResult SetMakerNote2001InFile(ZuAbstractFile& stream, uint32_t offset, uint32_t length);
  [[nodiscard]] static ZuResult RemoveGpsPointerInFile(ZuAbstractFile& stream, uint64_t headerPos);

  // The same on bytes; dates as their 19 characters.
  // bSetFileTime of SetDateTimeInFile goes through the source.
  [[nodiscard]] static ZuResult SetDateTimeInFile(ZuByteSource& source, uint64_t headerPos, const ZuDateTime& date,
                                                  bool bSetFileTime);
  static bool FindEntryInFile(ZuByteSource& source, uint64_t ifdPos, bool bigEndian, uint64_t base, uint16_t tag,
                              uint16_t typeA, uint16_t typeB, uint32_t minCount, uint32_t maxCount,
                              bool bSkipBoundsCheck, ZuTiffFileEntry* out);
  [[nodiscard]] static ZuResult RotateOrientationInFile(ZuByteSource& source, uint64_t headerPos, int32_t quarterTurns);
  [[nodiscard]] static ZuResult SetDateTimeInFile(ZuByteSource& source, uint64_t headerPos, const ZuStringA& date);
  [[nodiscard]] static ZuResult SetDateTimeOriginalInFile(ZuByteSource& source, uint64_t headerPos,
                                                          const ZuStringA& date);
  [[nodiscard]] static ZuResult SetMakerNoteDateInFile(ZuByteSource& source, uint64_t headerPos, const ZuStringA& date);
  static bool CompareMakerNoteDateInFile(ZuByteSource& source, uint64_t headerPos, bool* outEqual);
  static ZuResult SetMakerNote2002InFile(ZuByteSource& source, uint64_t headerPos, const uint32_t* value,
                                         bool bAllowNoSignature);
  // For a JPEG whose Exif TIFF header sits at position 12.
  static ZuResult SetMakerNote2001InFile(ZuByteSource& source, uint32_t offset, uint32_t length);
  [[nodiscard]] static ZuResult RemoveGpsPointerInFile(ZuByteSource& source, uint64_t headerPos);

  ZuTiffTagDataIFD* root = nullptr;
  bool bigEndian = false;
  uint32_t makerNote2001Offset = 0;
  uint32_t makerNote2001Count = 0;
  ZuMemoryFile xmp;                               // an XMP packet that travels with the tags
  std::vector<ZuCarriedSegment> carriedSegments;  // in file order
};

typedef ZuSharedPtr<ZuTiffTagManager> ZuTiffTagManagerPtr;
