/*
 * Handles a JPEG file that holds several pictures, listed in an MPF index inside an APP2 segment.
 * FindMpfSegment locates the index, GetMpTagManager loads it as a tag tree and ReadMpEntries turns
 * it into entries, which the seek methods resolve to the stream position of one picture. From
 * there the work goes to a ZuImageIoJpeg created for the call. Entries flagged as dependent
 * children don't count as pictures, so picture numbers can differ from entry numbers.
 * ClassifyFormat weighs the index against the maker note to choose a format code.
 */
#include <ZuByteReader.h>
#include <ZuImageIoJpeg.h>
#include <ZuImageIoMPO.h>
#include <ZuImageStreams.h>
#include <ZuTiffTagData.h>
#include <ZuTiffTagIFD.h>

#include <cstring>

// Uses the smaller of the count stated in tag 0xB001 and the number of whole 16-byte records that
// 0xB002 holds, so a wrong count can't lead past the data: a count of 4 over 40 bytes gives 2
// entries. An empty list returns false, so a caller that gets true has at least one entry.
bool ZuImageIoMPO::ReadMpEntries(const ZuTiffTagManager* mp, std::vector<MpEntry>* out) {
  out->clear();
  // The index IFD and the attribute IFD, nothing else.
  if (!mp || mp->GetIFDCount() != 2) return false;
  const ZuTiffTagIFD* index = mp->GetIFD(0);
  // Stays 0 if the number tag is missing or has another type, which ends in an empty list and
  // false.
  uint32_t count = 0;
  const ZuTiffTagDataBase* number = index->FindTag(0xB001, false);
  if (number && number->GetType() == kZuTiffLong && number->m_count >= 1)
    count = *static_cast<const uint32_t*>(number->GetDataPtr());
  const ZuTiffTagDataBase* entries = index->FindTag(0xB002, false);
  if (!entries || entries->GetType() != kZuTiffUndefined) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(entries->GetDataPtr());
  const uint64_t available = entries->GetDataSize() / 16;
  const uint64_t n = std::min<uint64_t>(count, available);
  const bool big = mp->IsBigEndian();
  // The records come as untyped bytes, so the byte order of the index is applied here: 00 00 01 02
  // reads as 0x102 in a big-endian index.
  auto u32 = [&](const uint8_t* p) {
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  };
  auto u16 = [&](const uint8_t* p) { return static_cast<uint16_t>(big ? p[0] << 8 | p[1] : p[1] << 8 | p[0]); };
  for (uint64_t i = 0; i < n; ++i) {
    const uint8_t* e = bytes + 16 * i;
    // The braces fill MpEntry by position, so the order of its members must match the order of the
    // fields in the record.
    out->push_back(MpEntry{u32(e), u32(e + 4), u32(e + 8), u16(e + 12), u16(e + 14)});
  }
  return !out->empty();
}

// Steps through the run of APP0 to APP15 segments behind the SOI and gives up at the first other
// marker, so an index placed after, say, a quantisation table isn't found. The position handed
// back is that of the index's TIFF header, the base from which entry offsets count.
ZuResult ZuImageIoMPO::FindMpfSegment(ZuByteSource& stream, uint64_t offset, uint64_t* outMpHeaderPosition,
                                      uint16_t* outSegmentLength) {
  ZuByteReader reader(stream, true);
  uint64_t pos = offset + 2;  // past the SOI
  while (true) {
    uint8_t marker[2];
    uint16_t length = 0;
    ZuResult r = reader.Read(pos, marker, 2);
    if (r) return r;
    if (marker[0] != 0xFF || marker[1] < 0xE0 || marker[1] > 0xEF) return ZU_E_IMAGE_NOT_FOUND;
    if (!reader.ReadU16(pos + 2, &length)) return ZU_E_EOF;
    if (length < 2) return ZU_E_IMAGE_NOT_FOUND;  // a segment counts its own length
    // APP2 is shared with other data such as ICC profiles, so the identifier decides; a segment
    // that doesn't match is stepped over.
    if (marker[1] == 0xE2) {
      uint8_t id[4];
      r = reader.Read(pos + 4, id, 4);
      if (r) return r;
      if (std::memcmp(id, "MPF\0", 4) == 0) {
        // The header starts 8 bytes into the segment: 2 for the marker, 2 for the length and 4 for
        // the identifier.
        if (length < 8) return ZU_E_IMAGE_NOT_FOUND;
        *outMpHeaderPosition = pos + 8;
        if (outSegmentLength) *outSegmentLength = length;
        return ZU_OK;
      }
    }
    // The length leaves out the two marker bytes: a segment at 2 with length 16 is followed by one
    // at 20.
    pos += 2 + uint64_t(length);
  }
}

ZuResult ZuImageIoMPO::FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) {
  return FindMpfSegment(stream, offset, outHeaderPos, nullptr);
}

// Names the base class on purpose: this class's own GetTiffTagManager returns the JPEG codec's
// tags, while ReadMpEntries needs the tree of the index.
ZuTiffTagManagerPtr ZuImageIoMPO::GetMpTagManager(ZuByteSource& stream, uint64_t offset) {
  return ZuImageIo::GetTiffTagManager(stream, offset);
}

ZuTiffTagManagerPtr ZuImageIoMPO::GetTiffTagManager(ZuByteSource& stream, uint64_t offset) {
  ZuImageIoJpeg jpeg;
  return jpeg.GetTiffTagManager(stream, offset);
}

ZuResult ZuImageIoMPO::ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) {
  ZuImageIoJpeg jpeg;
  return jpeg.ReadImageSize(stream, offset, out, bStoredSize);
}

uint64_t ZuImageIoMPO::GetImageCount(ZuByteSource& stream, uint64_t offset) {
  std::vector<MpEntry> entries;
  if (!ReadMpEntries(GetMpTagManager(stream, offset).Get(), &entries)) return 0;
  uint64_t n = 0;
  // Must skip the same entries as SeekToImage, since callers use 0 to n - 1 as its index.
  for (const MpEntry& e : entries) n += (e.attribute & kMpDependentChild) ? 0 : 1;
  return n;
}

// An offset of 0 stands for the first picture, which begins where the file does. Other offsets
// count from the MPF header: with the header at 5000, an entry offset of 70000 means position
// 75000.
ZuResult ZuImageIoMPO::SeekToEntry(ZuByteSource& stream, uint64_t offset, const MpEntry& entry, uint64_t* outPos) {
  if (entry.offset == 0) {
    *outPos = offset;
    return ZU_OK;
  }
  uint64_t header = 0;
  const ZuResult r = FindMpfSegment(stream, offset, &header, nullptr);
  if (r) return r;
  if (header + entry.offset + offset >= stream.GetSize()) return ZU_E_OUT_OF_RANGE;
  *outPos = header + entry.offset;
  return ZU_OK;
}

// The index counts pictures without dependent children: in a list of picture, child, picture,
// index 1 is the third entry. A null mp is loaded here; loops pass their own so that the index
// isn't loaded again for each picture.
ZuResult ZuImageIoMPO::SeekToImage(ZuByteSource& stream, uint64_t offset, int64_t index, ZuTiffTagManagerPtr mp,
                                   uint64_t* outPos) {
  if (index < 0) return ZU_E_IMAGE_BAD_PARAM;
  if (!mp) mp = GetMpTagManager(stream, offset);
  std::vector<MpEntry> entries;
  if (!ReadMpEntries(mp.Get(), &entries)) return ZU_E_IMAGE_DECODER;
  int64_t seen = 0;
  for (const MpEntry& e : entries) {
    if (e.attribute & kMpDependentChild) continue;
    if (seen++ == index) return SeekToEntry(stream, offset, e, outPos);
  }
  return ZU_E_IMAGE_DECODER;
}

// Takes the first flagged entry. Having none is an error here, which Decode and DecodeThumbnail
// answer by trying picture 0.
ZuResult ZuImageIoMPO::SeekToRepresentativeImage(ZuByteSource& stream, uint64_t offset, ZuTiffTagManagerPtr mp,
                                                 uint64_t* outPos) {
  if (!mp) mp = GetMpTagManager(stream, offset);
  std::vector<MpEntry> entries;
  if (!ReadMpEntries(mp.Get(), &entries)) return ZU_E_IMAGE_DECODER;
  for (const MpEntry& e : entries)
    if (e.attribute & kMpRepresentative) return SeekToEntry(stream, offset, e, outPos);
  return ZU_E_IMAGE_DECODER;
}

ZuPixmapBase* ZuImageIoMPO::Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale,
                                   IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                   uint32_t* outTurns) {
  uint64_t pos = 0;
  if (SeekToRepresentativeImage(stream, offset, ZuTiffTagManagerPtr(), &pos) != ZU_OK &&
      SeekToImage(stream, offset, 0, ZuTiffTagManagerPtr(), &pos) != ZU_OK)
    return nullptr;
  ZuImageIoJpeg jpeg;
  return jpeg.Decode(stream, pos, scale, observer, bToSrgb, bApplyOrientation, outTurns);
}

ZuPixmapBase* ZuImageIoMPO::DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) {
  uint64_t pos = 0;
  if (SeekToRepresentativeImage(stream, offset, ZuTiffTagManagerPtr(), &pos) != ZU_OK &&
      SeekToImage(stream, offset, 0, ZuTiffTagManagerPtr(), &pos) != ZU_OK)
    return nullptr;
  ZuImageIoJpeg jpeg;
  return jpeg.DecodeThumbnail(stream, pos, outTurns);
}

// Has no fallback: a caller who names a picture gets null rather than a different one.
ZuPixmapBase* ZuImageIoMPO::DecodeImageThumbnail(ZuByteSource& stream, uint64_t offset, int64_t index,
                                                 uint32_t* outTurns) {
  uint64_t pos = 0;
  if (SeekToImage(stream, offset, index, ZuTiffTagManagerPtr(), &pos) != ZU_OK) return nullptr;
  ZuImageIoJpeg jpeg;
  return jpeg.DecodeThumbnail(stream, pos, outTurns);
}

// Each picture is a JPEG with its own header to patch, so the date is written picture by picture.
// A failure on the first one ends the run; a failure on a later one doesn't keep the rest from
// being tried.
ZuResult ZuImageIoMPO::SetDateTimeOriginal(ZuByteSource& stream, uint64_t offset, ZuDateTime date) {
  const ZuStringA text = ZuTiffTagManager::FormatExifDate(date);
  // An Exif date has exactly 19 characters, as in "2001:02:03 04:05:06". Another length is refused
  // before the stream is touched.
  if (text.GetLength() != 19) return ZU_E_INVALID_ARG;
  const uint64_t n = GetImageCount(stream, offset);
  if (n == 0) return ZU_E_IMAGE_DECODER;
  ZuTiffTagManagerPtr mp = GetMpTagManager(stream, offset);
  ZuResult r = ZU_OK;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t pos = 0, header = 0;
    ZuImageIoJpeg jpeg;
    r = SeekToImage(stream, offset, static_cast<int64_t>(i), mp, &pos);
    if (r == ZU_OK) r = jpeg.FindTiffHeader(stream, pos, &header);
    if (r == ZU_OK) r = ZuTiffTagManager::SetDateTimeOriginalInFile(stream, header, text);
    if (r == ZU_OK) StampModificationTime(stream, header);
    if (r && i == 0) return r;
  }
  return r;
}

ZuResult ZuImageIoMPO::RemoveGps(const ZuString& path) {
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource file;
  ZuResult r = file.Open(native, true);
  if (r) return r;
  const uint64_t n = GetImageCount(file, 0);
  ZuTiffTagManagerPtr mp = GetMpTagManager(file, 0);
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t pos = 0, header = 0;
    ZuImageIoJpeg jpeg;
    r = SeekToImage(file, 0, static_cast<int64_t>(i), mp, &pos);
    if (r == ZU_OK) r = jpeg.FindTiffHeader(file, pos, &header);
    if (r == ZU_OK) r = ZuTiffTagManager::RemoveGpsPointerInFile(file, header);
    // Stops at the first failure; the pictures already handled stay changed.
    if (r) return r;
    StampModificationTime(file, header);
  }
  return ZU_OK;
}

// Falls back to plain JPEG treatment unless there is a maker note and the representative entry is
// of the disparity type.
ZuFormatType ZuImageIoMPO::ClassifyFormat(ZuByteSource& stream) {
  bool makerNote = false, flag1003 = false;
  uint32_t makerValue = 0;
  if (ZuTiffTagManagerPtr exif = GetTiffTagManager(stream, 0)) {
    makerNote = exif->GetMakerNoteIFD() != nullptr;
    flag1003 = exif->HasMakerNoteImageArea();
    if (makerNote) makerValue = exif->GetMakerNoteValue200C();
  }
  std::vector<MpEntry> entries;
  bool disparity = false;
  uint32_t pictures = 0;
  if (ReadMpEntries(GetMpTagManager(stream, 0).Get(), &entries)) {
    uint64_t header = 0;
    if (FindMpfSegment(stream, 0, &header, nullptr) != ZU_OK) return FormatType_MpoAsJpeg;
    for (const MpEntry& e : entries) {
      // The picture type sits in the low 24 bits; the flags above it are masked off before the
      // comparison.
      if (e.attribute & kMpRepresentative) disparity = (e.attribute & 0xFFFFFF) == kMpTypeDisparity;
      if (!(e.attribute & kMpDependentChild)) ++pictures;
      // An entry that starts at or beyond the end of the stream points to a picture that isn't
      // there, as in a truncated file.
      if (e.offset != 0 && stream.GetSize() <= header + e.offset) return FormatType_MpoAsJpeg;
    }
  }
  if (!makerNote || !disparity) return FormatType_MpoAsJpeg;
  // A known maker value decides alone. Otherwise the number of pictures does: two also need
  // flag1003, three or more need nothing else.
  switch (makerValue) {
    case 1: return FormatType_MpoVariant02;
    case 2: return FormatType_MpoVariant04;
    case 5: return FormatType_MpoVariant03;
    default: break;
  }
  if (pictures == 2) return flag1003 ? FormatType_MpoVariant02 : FormatType_MpoAsJpeg;
  return pictures >= 3 ? FormatType_MpoVariant03 : FormatType_MpoAsJpeg;
}

ZuFormatType ZuImageIoMPO::CheckFormat(const ZuString& path) {
  ZuFileByteSource file;
  lastError = file.Open(ZuNativePath(path), false);
  if (lastError) return FormatType_Unknown;
  return ClassifyFormat(file);
}
