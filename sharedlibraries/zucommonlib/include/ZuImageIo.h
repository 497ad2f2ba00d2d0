// ZuImageIo: the abstract image reader/writer of the media layer.
//
// Every image format is one subclass. The base answers unsupported
// operations, supplies the path forms of the stream operations (open the
// file, run the stream form at offset 0, close) and the shared helpers:
// fitted decoding, orientation handling, in-place EXIF edits, tag reading.
// Stream forms take a ZuAbstractFile and `offset`, the stream position of
// the first byte of the picture's own data; the base reads the stream
// through a bounded byte source and runs the byte-source form, which is
// what a subclass implements. Decoded pixmaps are new and owned by the
// caller.
#pragma once

#include <ZuAbstractFile.h>
#include <ZuDateTime.h>
#include <ZuPixmap.h>
#include <ZuResult.h>
#include <ZuString.h>
#include <ZuTiffTagManager.h>

#include <cstdint>

class ZuByteSource;
class ZuTiffTagIFD;
class icc_profile;

struct ZuSize {
  int32_t width = 0;
  int32_t height = 0;
};

class IZuImageIoProgressObserver {
 public:
  // percent 0..100; a non-zero answer stops the operation (ZU_E_IMAGE_CANCELLED).
  virtual uint32_t OnProgress(uint32_t percent) = 0;

 protected:
  virtual ~IZuImageIoProgressObserver() = default;
};

class ZuImageIo {
 public:
  ZuImageIo() = default;
  virtual ~ZuImageIo() = default;
  ZuImageIo(const ZuImageIo&) = delete;
  ZuImageIo& operator=(const ZuImageIo&) = delete;

  virtual ZuPixmapBase* DecodeToFit(const ZuString& path, int32_t maxWidth, int32_t maxHeight,
                                    IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                    uint32_t* outTurns);
  virtual ZuPixmapBase* Decode(const ZuString& path, uint32_t scale, IZuImageIoProgressObserver* observer, bool bToSrgb,
                               bool bApplyOrientation, uint32_t* outTurns);
  // scale: 1, 2, 4 or 8 (decode at 1/scale). bApplyOrientation turns the
  // pixels upright; a rotation that cannot be done fails the decode.
  // outTurns: the quarter turns the orientation asks for.
  virtual ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale,
                               IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                               uint32_t* outTurns);
  // Decodes at the largest reduction that still covers the box, then resizes
  // to the aspect-kept fit of the box. Box sides below 1: ZU_E_IMAGE_BAD_PARAM.
  virtual ZuPixmapBase* DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                    IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                    uint32_t* outTurns);
  virtual ZuPixmapBase* DecodeThumbnail(const ZuString& path, uint32_t* outTurns);
  // The size as displayed (sides exchanged for orientations 5..8).
  [[nodiscard]] virtual ZuResult GetImageSize(const ZuString& path, ZuSize* out);
  [[nodiscard]] virtual ZuResult GetImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out);
  [[nodiscard]] virtual ZuResult GetStoredImageSize(const ZuString& path, ZuSize* out);
  [[nodiscard]] virtual ZuResult GetStoredImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out);
  [[nodiscard]] virtual ZuResult GetPreviewSize(const ZuString& path, ZuSize* out);
  virtual ZuTiffTagManagerPtr GetTiffTagManagerByPathname(const ZuString& path);
  virtual ZuTiffTagManagerPtr GetTiffTagManager(ZuByteSource& stream, uint64_t offset);
  virtual icc_profile* GetIccProfile(ZuByteSource& stream, uint64_t offset);
  virtual icc_profile* GetIccProfile(const ZuString& path);
  [[nodiscard]] virtual ZuResult RotateOrientation(const ZuString& path, int32_t quarterTurns);
  [[nodiscard]] virtual ZuResult RotateOrientation(ZuByteSource& stream, uint64_t offset, int32_t quarterTurns);
  [[nodiscard]] virtual ZuResult SetDateTime(const ZuString& path, ZuDateTime date, bool bSetFileTime);
  [[nodiscard]] virtual ZuResult SetDateTime(ZuByteSource& stream, uint64_t offset, ZuDateTime date, bool bSetFileTime);
  [[nodiscard]] virtual ZuResult SetDateTimeOriginal(const ZuString& path, ZuDateTime date);
  [[nodiscard]] virtual ZuResult SetDateTimeOriginal(ZuByteSource& stream, uint64_t offset, ZuDateTime date);
  virtual ZuResult WriteMakerNoteTag2002(const ZuString& path, uint32_t value);

  // Stream forms.
  virtual ZuPixmapBase* Decode(ZuAbstractFile& stream, uint64_t offset, uint32_t scale,
                               IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                               uint32_t* outTurns);
  virtual ZuPixmapBase* DecodeToFit(ZuAbstractFile& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                                    IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                    uint32_t* outTurns);
  [[nodiscard]] virtual ZuResult GetImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out);
  [[nodiscard]] virtual ZuResult GetStoredImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out);
  virtual ZuTiffTagManagerPtr GetTiffTagManager(ZuAbstractFile& stream, uint64_t offset);
  virtual icc_profile* GetIccProfile(ZuAbstractFile& stream, uint64_t offset);
  // The in-place edits need a stream open for reading and writing. The
  // date edits refuse an invalid date (ZU_E_INVALID_ARG).
  [[nodiscard]] virtual ZuResult RotateOrientation(ZuAbstractFile& stream, uint64_t offset, int32_t quarterTurns);
  [[nodiscard]] virtual ZuResult SetDateTime(ZuAbstractFile& stream, uint64_t offset, ZuDateTime date,
                                             bool bSetFileTime);
  [[nodiscard]] virtual ZuResult SetDateTimeOriginal(ZuAbstractFile& stream, uint64_t offset, ZuDateTime date);
  virtual ZuPixmapBase* DecodeThumbnail(ZuAbstractFile& stream, uint64_t offset, uint32_t* outTurns);
  // 0 with the stream positioned on the first byte of the picture's TIFF
  // header.
  [[nodiscard]] virtual ZuResult FindTiffHeader(ZuAbstractFile& stream, uint64_t offset);
  [[nodiscard]] virtual ZuResult ReadImageSize(ZuAbstractFile& stream, uint64_t offset, ZuSize* out, bool bStoredSize);

  // Byte-source forms.
  virtual ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) = 0;
  virtual uint32_t GetMakerNoteMode() { return 0; }
  // 0 with *outHeaderPos on the first byte of the picture's TIFF header.
  [[nodiscard]] virtual ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos);
  [[nodiscard]] virtual ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize);

  [[nodiscard]] ZuResult GetLastError() const { return lastError; }

  ZuResult lastError = ZU_OK;

 protected:
  // Stamps the current local time as DateTime and as the file's last-write
  // time after an in-place edit.
  static void StampModificationTime(ZuByteSource& stream, uint64_t headerPos);
};

// Quarter turns counter-clockwise the stored pixels need: 3 -> 2, 6 -> 3,
// 8 -> 1, everything else 0.
uint32_t ZuOrientationToQuarterTurns(uint16_t orientation);
// Turns the pixmap upright for orientations 2 to 8 (1 and others: unchanged).
// The old pixmap is deleted when a new one is made. Null when the input was
// null or the rotation could not allocate (the input is deleted then too);
// owner->lastError is ZU_E_OUT_OF_MEMORY in both cases.
ZuPixmapBase* ZuApplyOrientation(uint16_t orientation, ZuPixmapBase* pixmap, ZuImageIo* owner);
// First value of a SHORT or LONG tag of that IFD alone (count 0 gives 0);
// ZU_E_IMAGE_NOT_FOUND with *out untouched for a missing or other-typed tag.
[[nodiscard]] ZuResult ZuReadShortOrLongTag(const ZuTiffTagIFD& ifd, uint16_t tag, uint32_t* out);
[[nodiscard]] ZuResult ZuReadLongTag(const ZuTiffTagIFD& ifd, uint16_t tag, uint32_t* out);
// Aspect-keeping fit of width x height into the box, in 64-bit arithmetic;
// (0, 0) when any side is 0 or below.
void ZuFitSize(int32_t width, int32_t height, int32_t maxWidth, int32_t maxHeight, int32_t* outWidth,
               int32_t* outHeight);
