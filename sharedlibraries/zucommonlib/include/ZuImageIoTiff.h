// ZuImageIoTiff: the TIFF reader, over libtiff loaded at run time
// ("libtiff.dll") and fed through client callbacks on the stream.
//
// Pixels come from libtiff's RGBA interface; metadata (orientation, colour
// space, ICC profile) from the tag model. The library is loaded once per
// process on first use; without it every decode fails with
// ZU_E_IMAGE_DECODER and it is not looked for again.
#pragma once

#include <ZuImageIo.h>

class ZuFileByteSource;

class ZuImageIoTiff : public ZuImageIo {
 public:
  ZuImageIoTiff() = default;

  using ZuImageIo::Decode;
  using ZuImageIo::DecodeThumbnail;
  using ZuImageIo::FindTiffHeader;
  using ZuImageIo::GetIccProfile;
  using ZuImageIo::ReadImageSize;

  // scale 1, 2, 4, 8, 16 or 32 (else ZU_E_IMAGE_BAD_PARAM). Orientations 6
  // and 8 are turned as 8 and reported as one quarter turn; others are
  // neither applied nor reported.
  ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  // TIFF files carry no thumbnail here: always null.
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  // "II" or "MM" at offset, else ZU_E_IMAGE_FORMAT.
  [[nodiscard]] ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) override;
  [[nodiscard]] ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;
  // The profile of IFD0 tag 0x8773.
  icc_profile* GetIccProfile(ZuByteSource& stream, uint64_t offset) override;

  // Maker-note LONG 0x2002: patched in place when the maker note has it;
  // otherwise the whole IFD tree is written again, with the tag, at the
  // file's (even) end and the header pointed at it.
  ZuResult WriteMakerNoteTag2002(const ZuString& path, uint32_t value) override;

  // The libtiff decode of the TIFF data at offset: every scale-th row, all
  // columns, progress every 256 rows.
  ZuPixmapBase* DecodeFull(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer);
  ZuResult WriteMakerNoteTag2002Tiff(ZuFileByteSource& file, uint32_t value);
};
