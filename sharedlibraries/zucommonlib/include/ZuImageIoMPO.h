// ZuImageIoMPO: the reader of multi-picture files, a chain of JPEG pictures
// whose first carries an index of all of them in an APP2 "MPF" segment.
//
// It finds the index, counts and locates the pictures, decodes the
// representative picture through the JPEG codec, edits metadata in every
// picture, and classifies a file into one of the multi-picture media types.
// Positions are stream positions; index entries are bounded by the data of
// their tag, and every position they give is checked against the stream.
#pragma once

#include <ZuFormatType.h>
#include <ZuImageIo.h>

#include <vector>

// One entry of the index.
struct MpEntry {
  uint32_t attribute = 0;
  uint32_t size = 0;
  uint32_t offset = 0;  // from the index's TIFF header; 0 for the first picture
  uint16_t dependent1 = 0;
  uint16_t dependent2 = 0;
};

constexpr uint32_t kMpDependentParent = 0x80000000;
constexpr uint32_t kMpDependentChild = 0x40000000;
constexpr uint32_t kMpRepresentative = 0x20000000;
constexpr uint32_t kMpTypeDisparity = 0x020002;

class ZuImageIoMPO : public ZuImageIo {
 public:
  ZuImageIoMPO() = default;

  using ZuImageIo::Decode;
  using ZuImageIo::DecodeThumbnail;
  using ZuImageIo::FindTiffHeader;
  using ZuImageIo::GetTiffTagManager;
  using ZuImageIo::ReadImageSize;
  using ZuImageIo::SetDateTimeOriginal;

  // The representative picture (else picture 0) through the JPEG codec.
  ZuPixmapBase* Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale, IZuImageIoProgressObserver* observer,
                       bool bToSrgb, bool bApplyOrientation, uint32_t* outTurns) override;
  ZuPixmapBase* DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) override;
  // The size of the JPEG picture at offset.
  [[nodiscard]] ZuResult ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) override;
  // The Exif of the JPEG picture at offset.
  ZuTiffTagManagerPtr GetTiffTagManager(ZuByteSource& stream, uint64_t offset) override;
  // The index's TIFF header (the "MPF" segment).
  [[nodiscard]] ZuResult FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) override;
  // DateTimeOriginal in every picture; a failure on a later picture is
  // passed over. The result is the last picture's.
  [[nodiscard]] ZuResult SetDateTimeOriginal(ZuByteSource& stream, uint64_t offset, ZuDateTime date) override;

  // The thumbnail of picture index.
  ZuPixmapBase* DecodeImageThumbnail(ZuByteSource& stream, uint64_t offset, int64_t index, uint32_t* outTurns);
  // The index as a tag tree.
  ZuTiffTagManagerPtr GetMpTagManager(ZuByteSource& stream, uint64_t offset);
  // Removes the GPS pointer of every picture. A missing file is
  // ZU_E_FILE_NOT_FOUND (nothing is created).
  [[nodiscard]] ZuResult RemoveGps(const ZuString& path);

  // The first APPn "MPF" segment before any other marker: the position of
  // its TIFF header and the segment length; ZU_E_IMAGE_NOT_FOUND without one.
  [[nodiscard]] ZuResult FindMpfSegment(ZuByteSource& stream, uint64_t offset, uint64_t* outMpHeaderPosition,
                                        uint16_t* outSegmentLength);
  // The number of pictures that are not dependent children (0 without index).
  uint64_t GetImageCount(ZuByteSource& stream, uint64_t offset);
  // The stream position of picture index (mp may be null: loaded here).
  [[nodiscard]] ZuResult SeekToImage(ZuByteSource& stream, uint64_t offset, int64_t index, ZuTiffTagManagerPtr mp,
                                     uint64_t* outPos);
  [[nodiscard]] ZuResult SeekToRepresentativeImage(ZuByteSource& stream, uint64_t offset, ZuTiffTagManagerPtr mp,
                                                   uint64_t* outPos);
  // The media type of a multi-picture file starting at position 0.
  ZuFormatType ClassifyFormat(ZuByteSource& stream);
  ZuFormatType CheckFormat(const ZuString& path);

  // The entries of an index (no more than its tag holds); false without a
  // usable index.
  static bool ReadMpEntries(const ZuTiffTagManager* mp, std::vector<MpEntry>* out);

 private:
  [[nodiscard]] ZuResult SeekToEntry(ZuByteSource& stream, uint64_t offset, const MpEntry& entry, uint64_t* outPos);
};
