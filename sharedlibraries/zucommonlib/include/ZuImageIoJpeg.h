// ZuImageIoJpeg: the JPEG reader and writer.
//
// Reading: full and reduced decoding (1/2, 1/4, 1/8) into 24-bit pixmaps,
// the embedded thumbnail (Photoshop resource or EXIF IFD1), the size, and
// the EXIF/ICC/XMP metadata. Writing: a baseline JPEG with an EXIF segment
// (with a 160 x 120 thumbnail), a multi-picture index, the XMP packet and the
// ICC profile, and for large pictures an appended full-HD companion.
// Rewriting: the metadata of a file without decoding its picture.
#pragma once

#include <ZuImageIo.h>
#include <ZuRect.h>
#include <ZuStringA.h>

#include <cstdint>
#include <vector>

class ZuByteSink;

class ZuImageIoJpeg : public ZuImageIo {
 public:
  ZuImageIoJpeg() = default;
  ZuImageIoJpeg(uint32_t quality, const ZuString& softwareName);
  ~ZuImageIoJpeg() override = default;

  using ZuImageIo::Decode;
  using ZuImageIo::DecodeThumbnail;
  using ZuImageIo::FindTiffHeader;
  using ZuImageIo::GetIccProfile;
  using ZuImageIo::GetTiffTagManager;
  using ZuImageIo::ReadImageSize;

  ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  [[nodiscard]] ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;
  [[nodiscard]] ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) override;
  // EXIF, plus the ICC profile as IFD0 tag 0x8773 and the first XMP packet.
  ZuTiffTagManagerPtr GetTiffTagManager(ZuByteSource& stream, uint64_t offset) override;
  icc_profile* GetIccProfile(ZuByteSource& stream, uint64_t offset) override;
  // Lossless rewrite with maker-note LONG 0x2002 set to value.
  ZuResult WriteMakerNoteTag2002(const ZuString& path, uint32_t value) override;

  // The ICC chunks joined in file order; ZU_E_IMAGE_NOT_FOUND without any.
  [[nodiscard]] ZuResult ReadIccProfileData(ZuByteSource& stream, uint64_t offset, std::vector<uint8_t>* out);
  // Appends the XMP segments (identifier included) in file order;
  // ZU_E_IMAGE_NOT_FOUND without any. Recorded in lastError.
  [[nodiscard]] ZuResult ReadXmpPacket(ZuByteSource& stream, uint64_t offset, std::vector<uint8_t>* out);

  // Encodes pixmap (or the crop rectangle of it; all zero = whole picture) at
  // the sink's end. tags may be null (fresh EXIF); the caller's tags and
  // pixmap are never changed. bAdobeRgb converts sRGB pixels to Adobe RGB and
  // labels the file so; bUprightPixels writes Orientation 1.
  [[nodiscard]] ZuResult Write(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, ZuByteSink& stream,
                               IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                               bool bAllowMpfCompanion);
  // The same at the stream's position (the JPEG's positions count from
  // there); the stream stays open.
  [[nodiscard]] ZuResult Write(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, ZuAbstractFile& stream,
                               IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                               bool bAllowMpfCompanion);
  // The same into a file: written beside it and renamed over it, so the
  // target is either the old file or the complete new one.
  [[nodiscard]] ZuResult Save(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, const ZuString& path,
                              IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                              bool bAllowMpfCompanion);

  uint32_t quality = 70;
  ZuStringA softwareName;
  uint16_t orientation = 0;
  uint32_t imageWidth = 0;
  uint32_t imageHeight = 0;
  bool isAdobeRgb = false;

 private:
  ZuPixmapBase* DecodeCore(ZuByteSource& stream, uint64_t offset, bool bThumbnail, uint32_t scale,
                           IZuImageIoProgressObserver* observer);
};

// EXIF version fix-ups shared by the writer and the rewrite.
void ZuJpegNormalizeExifVersion(ZuTiffTagManager& tags, bool bForce0230);
void ZuJpegAlignGpsVersion(ZuTiffTagManager& tags);
