// ZuImageIoGIF: the GIF reader, over giflib loaded at run time ("giflib.dll").
//
// It decodes the first picture of a file onto the logical screen, and tells
// a still GIF from an animated one (a frame delay and more than one image).
// The library is loaded once per process on first use; without it every
// decode fails with ZU_E_IMAGE_DECODER and it is not looked for again.
#pragma once

#include <ZuFormatType.h>
#include <ZuImageIo.h>

class ZuImageIoGIF : public ZuImageIo {
 public:
  ZuImageIoGIF() = default;

  using ZuImageIo::Decode;
  using ZuImageIo::DecodeThumbnail;
  using ZuImageIo::DecodeToFit;
  using ZuImageIo::ReadImageSize;

  // The full-size first picture; scale and the other arguments are not used.
  ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  // The first picture fitted into the box (a 0 side: the full size).
  ZuPixmapBase* DecodeToFit(ZuByteSource& stream, uint64_t offset, int32_t maxWidth, int32_t maxHeight,
                            IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                            uint32_t* outTurns) override;
  // GIF files have no thumbnail: ZU_E_IMAGE_UNSUPPORTED.
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  // The logical screen size.
  [[nodiscard]] ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;

  // The first picture on the logical screen (null when bKindOnly) and the
  // kind: FormatType_Gif, FormatType_GifAnimated, or FormatType_Unknown when
  // giflib does not open the data.
  ZuPixmapBase* DecodeGif(ZuByteSource& stream, uint64_t offset, bool bKindOnly, ZuFormatType* outKind);
  // The kind of the file (the open result is lastError).
  ZuFormatType CheckFormat(const ZuString& path);
  ZuFormatType GetKind(ZuByteSource& stream);
};
