// ZuFormatChecker: classifies a file by its media type code, and finds the
// moment it was shot.
//
// The quick forms look at the folder test and the extension only; the
// detailed form also looks into the content. Nothing here reports an error:
// every file that cannot be opened, read or recognised is FormatType_Unknown.
// Content checks read only what they need and are bounded: every count,
// offset and size from the file is checked before use.
#pragma once

#include <ZuDateTime.h>
#include <ZuFormatType.h>
#include <ZuString.h>

#include <cstdint>

class ZuByteReader;

class ZuFormatChecker {
 public:
  virtual ~ZuFormatChecker() = default;

  // FormatType_Folder for an existing folder, else the extension's code.
  static ZuFormatType CheckFormatQuick(const ZuString& path);
  // The extension alone (case-insensitive); the file is never touched.
  static ZuFormatType CheckFormatByExtension(const ZuString& path);
  // Folder test, extension, then the content.
  static ZuFormatType CheckFormat(const ZuString& path);

  // The maker note's image area (tag 0x1003) against the picture's size.
  static bool IsMakerImageAreaValid(const ZuString& path);

  // Transport streams. ProbeTsPacketSize reads 960 bytes at start and finds
  // the first sync byte followed by two more at 188 or 192 bytes.
  static bool ProbeTsPacketSize(ZuByteReader& file, uint64_t start, uint32_t* outPacketSize, uint64_t* outFirstSync);
  // The first program map packet below byte 409600 (PID 0x0081 or 0x0100):
  // its first 192 bytes and the offset of its section past byte 5.
  static bool FindTsPmtPacket(ZuByteReader& file, uint64_t firstSync, uint32_t packetSize, uint8_t out[192],
                              uint32_t* outOffset);
  // The registration descriptor of a kept PMT packet: TSHV or HDMV/HDPR
  // codes, else FormatType_Unknown.
  static ZuFormatType CheckTsRegistration(const uint8_t packet[192], uint32_t offset);
  static ZuFormatType CheckTransportStream(const ZuString& path);
  static ZuFormatType CheckTransportStream(ZuByteReader& file);

  // The shooting date. Readers that find the date fields answer true even
  // when they make no valid date (DV, transport stream, MP4): test both the
  // answer and out->IsValid(). out is untouched when the answer is false,
  // except where a reader says otherwise.
  static bool GetOriginalDateTime(const ZuString& path, ZuDateTime* out);
  // EXIF DateTimeOriginal through the reader the code names.
  static bool GetStillDateTime(const ZuString& path, ZuFormatType code, ZuDateTime* out);
  // The "ARI_DATA" block of a private stream within the first 2,000,000 bytes.
  static bool GetMpegPsDateTime(const ZuString& path, ZuDateTime* out);
  static bool GetMpegPsDateTime(ZuByteReader& file, ZuDateTime* out);
  // The PID 0x0811 date packet of a "TSHV" stream within 20,000,000 bytes.
  static bool GetMpegTsDateTime(const ZuString& path, ZuDateTime* out);
  static bool GetMpegTsDateTime(ZuByteReader& file, ZuDateTime* out);
};
