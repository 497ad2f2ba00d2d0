// ZuImageIoQLT: the reader of the maker's three TIFF-structured raw formats
// (".qlt", ".qlw", ".dnv").
//
// Raw data are not developed: pictures come from the JPEG preview embedded
// in the file, the size from the raw IFDs with per-camera corrections, and
// metadata edits are made in place, only for the camera generations that
// allow them. The preview's offset and length are checked against the file
// before anything is read or allocated by them.
#pragma once

#include <ZuImageIo.h>

class ZuByteSink;
class ZuFileByteSource;
class ZuTiffTagIFD;

class ZuImageIoQLT : public ZuImageIo {
 public:
  ZuImageIoQLT() = default;

  using ZuImageIo::Decode;
  using ZuImageIo::DecodeThumbnail;
  using ZuImageIo::DecodeToFit;
  using ZuImageIo::FindTiffHeader;
  using ZuImageIo::GetImageSize;
  using ZuImageIo::GetStoredImageSize;
  using ZuImageIo::ReadImageSize;
  using ZuImageIo::RotateOrientation;
  using ZuImageIo::SetDateTimeOriginal;

  // scale 1 or more; the preview resized to 1/scale.
  ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  // The preview shrunk into the box (never enlarged).
  ZuPixmapBase* DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                            IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                            uint32_t* outTurns) override;
  // The preview fitted into 160 x 120, always turned upright.
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  // The path forms choose the maker-note mode from the path's type first.
  [[nodiscard]] ZuResult GetImageSize(const ZuString& path, ZuSize* out) override;
  [[nodiscard]] ZuResult GetStoredImageSize(const ZuString& path, ZuSize* out) override;
  ZuTiffTagManagerPtr GetTiffTagManagerByPathname(const ZuString& path) override;
  // The embedded preview's stored size.
  [[nodiscard]] ZuResult GetPreviewSize(const ZuString& path, ZuSize* out) override;
  // In-place edits by path, only for ".qlw" and editable ".dnv" files
  // (others: ZU_E_IMAGE_UNSUPPORTED); the stream forms are not supported.
  [[nodiscard]] ZuResult RotateOrientation(const ZuString& path, int32_t quarterTurns) override;
  [[nodiscard]] ZuResult RotateOrientation(ZuByteSource& stream, uint64_t offset, int32_t quarterTurns) override;
  [[nodiscard]] ZuResult SetDateTimeOriginal(const ZuString& path, ZuDateTime date) override;
  [[nodiscard]] ZuResult SetDateTimeOriginal(ZuByteSource& stream, uint64_t offset, ZuDateTime date) override;
  uint32_t GetMakerNoteMode() override { return makerNoteMode; }
  // "II" or "MM" at offset, else ZU_E_IMAGE_FORMAT.
  [[nodiscard]] ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) override;
  // The raw size with the camera corrections.
  [[nodiscard]] ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;

  // Copies the embedded JPEG bytes to output (a file is replaced whole).
  [[nodiscard]] ZuResult ExtractPreview(ZuByteSource& stream, uint64_t offset, const ZuString& outputPath);
  [[nodiscard]] ZuResult ExtractPreview(ZuByteSource& stream, uint64_t offset, ZuByteSink* output);
  // Removes the GPS pointer in place; camera class 0x302 and later only.
  [[nodiscard]] ZuResult RemoveGps(const ZuString& path);
  // Replaces the GPS IFD in place with gps, whose layout must be the same
  // (ZU_E_IMAGE_TAG_MISMATCH otherwise); camera class 0x302 and later only.
  [[nodiscard]] ZuResult WriteGpsIfd(const ZuString& path, ZuTiffTagIFD* gps);

  // The camera class of a ".dnv" file (0 when unknown).
  static uint32_t GetDnvModelClass(const ZuString& path);
  static bool IsEditableDnv(const ZuString& path);
  // Writes replacement over the IFD old at position when both serialise to
  // the same layout; nothing is written otherwise.
  [[nodiscard]] static ZuResult RewriteIfdInPlace(ZuFileByteSource* file, const ZuTiffTagIFD* old,
                                                  const ZuTiffTagIFD* replacement, uint64_t position, bool bigEndian);
  // The preview decoded at full size and made sRGB when asked; the raw
  // file's own orientation (IFD0) in *outOrientation.
  ZuPixmapBase* DecodePreview(ZuByteSource& stream, uint64_t offset, uint16_t* outOrientation, bool bToSrgb);

  // 1 for ".qlt", 2 for ".qlw" and ".dnv": set by the path forms.
  uint32_t makerNoteMode = 0;

 private:
  void SetModeFromPath(const ZuString& path);
  ZuPixmapBase* DecodeOriented(ZuByteSource& stream, uint64_t offset, bool bApplyOrientation, uint32_t* outTurns,
                               bool bToSrgb);
};
