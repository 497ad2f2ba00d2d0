// The lossless metadata rewrite of the JPEG codec: new EXIF, picture data
// copied as coefficients, other segments and multi-picture images carried.
#include <ZuImageIoJpeg.h>
#include <ZuTiffTags.h>
#include <ZuJpegBinding.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// An image listed in an MPF index that is carried behind the first one.
struct MpChild {
  uint32_t entryPos;  // of its 16-byte entry, from the MP header
  uint32_t size;
  uint32_t offset;  // from the MP header
};

struct MpIndex {
  bool bigEndian = false;
  bool hasPrimary = false;
  uint32_t primaryEntryPos = 0;
  std::vector<MpChild> children;
};

uint32_t Get32(const uint8_t* p, bool big) {
  return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
             : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}
uint16_t Get16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }
void Set32(uint8_t* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

// Reads the index of an MPF segment (data from "MPF" 00 on). Every position
// it reports lies inside the segment, and every child inside the source.
ZuResult ParseMpIndex(const uint8_t* seg, uint32_t length, uint64_t headerFilePos, uint64_t sourceSize, MpIndex* out) {
  if (length < 16) return ZU_E_IMAGE_FORMAT;
  const uint8_t* h = seg + 4;
  const uint64_t n = length - 4;
  if (std::memcmp(h, "II", 2) == 0)
    out->bigEndian = false;
  else if (std::memcmp(h, "MM", 2) == 0)
    out->bigEndian = true;
  else
    return ZU_E_IMAGE_FORMAT;
  const bool big = out->bigEndian;
  const uint64_t ifd = Get32(h + 4, big);
  if (ifd + 2 > n) return ZU_E_IMAGE_FORMAT;
  const uint32_t count = Get16(h + ifd, big);
  if (ifd + 2 + 12ull * count > n) return ZU_E_IMAGE_FORMAT;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* e = h + ifd + 2 + 12 * i;
    if (Get16(e, big) != kZuTagMpEntry) continue;
    const uint64_t bytes = Get32(e + 4, big), at = Get32(e + 8, big);
    if (at > n || bytes > n - at) return ZU_E_IMAGE_FORMAT;
    for (uint64_t k = 0; k + 16 <= bytes; k += 16) {
      const uint8_t* m = h + at + k;
      const uint32_t attribute = Get32(m, big), size = Get32(m + 4, big), offset = Get32(m + 8, big);
      if ((attribute & 0xFFFFFF) == 0x030000 && !out->hasPrimary) {
        out->hasPrimary = true;
        out->primaryEntryPos = static_cast<uint32_t>(at + k);
      } else if (offset && size) {
        if (headerFilePos + offset + uint64_t(size) > sourceSize) return ZU_E_IMAGE_FORMAT;
        out->children.push_back(MpChild{static_cast<uint32_t>(at + k), size, offset});
      }
    }
    return ZU_OK;
  }
  return ZU_E_IMAGE_FORMAT;
}

// The EXIF changes of a rewrite.
void PrepareTagsForRewrite(ZuTiffTagManager& tags, bool bMove2001Block) {
  const ZuStringA date = ZuTiffTagManager::GetNowExifDate();
  if (ZuTiffTagIFD* mn = tags.GetMakerNoteIFD()) {
    bool equal = false;
    ZuTiffTagDataBase* t3000 = mn->FindTag(0x3000, false);
    if (t3000 && tags.CompareMakerNoteDate(&equal) && equal && t3000->GetDataSize() >= 26)
      std::memcpy(static_cast<uint8_t*>(t3000->GetDataPtr()) + 6, date.GetString(), 20);
  }
  if (ZuTiffTagIFD* ifd0 = tags.GetIFD(0)) {
    ZuTiffSetAscii(*ifd0, kZuTagDateTime, date.GetString(), -1);
    // The profile travels in its own segments, never inside the EXIF.
    for (int32_t i = static_cast<int32_t>(ifd0->GetTagCount()) - 1; i >= 0; --i)
      if (ifd0->GetTag(static_cast<uint32_t>(i))->tag == kZuTagIccProfile) ifd0->RemoveTagAt(static_cast<uint32_t>(i));
  }
  ZuJpegNormalizeExifVersion(tags, false);
  if (ZuTiffTagIFD* ifd1 = tags.GetIFD(1))
    if (ifd1->FindTag(kZuTagDateTime, false)) ZuTiffSetAscii(*ifd1, kZuTagDateTime, date.GetString(), -1);
  // A block of maker-note tag 0x2001 that lay outside the EXIF segment is
  // carried outside the new one too (see ZuJpegRelinkMakerNote2001): the tag
  // stays, empty, and is re-pointed.
  if (ZuTiffTagIFD* mn = bMove2001Block ? tags.GetMakerNoteIFD() : nullptr) {
    for (int32_t i = static_cast<int32_t>(mn->GetTagCount()) - 1; i >= 0; --i)
      if (mn->GetTag(static_cast<uint32_t>(i))->tag == 0x2001) {
        mn->RemoveTagAt(static_cast<uint32_t>(i));
        ZuTiffSetUndefined(*mn, 0x2001, nullptr, 0);
        break;
      }
  }
  if (ZuTiffTagIFD* b028 = tags.GetMakerNoteB028IFD()) {
    for (int32_t i = static_cast<int32_t>(b028->GetTagCount()) - 1; i >= 0; --i) {
      const uint16_t t = b028->GetTag(static_cast<uint32_t>(i))->tag;
      if (t == 0x0002 || t == 0x0080 || t == 0x0088 || t == 0x0089) b028->RemoveTagAt(static_cast<uint32_t>(i));
    }
  }
  while (tags.root && tags.root->GetIFDCount() > 2) tags.root->RemoveIFD(tags.root->GetIFDCount() - 1);
}

// The maker-note block of tag 0x2001: where it lay in the source (from the
// source's TIFF header, which is at sourceHeader) and how long it is.
struct MakerNoteBlock {
  uint64_t sourceHeader = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
  uint64_t FilePos() const { return sourceHeader + offset; }
};

// The new file's TIFF header: its EXIF segment stands right behind the SOI.
constexpr uint64_t kTargetTiffHeader = 12;

[[nodiscard]] ZuResult AppendPadded(ZuReplacementFile& target, const uint8_t* data, size_t n, uint64_t* outPos) {
  if (target.GetSize() & 1) {
    const uint8_t pad = 0xFF;
    if (const ZuResult r = target.Append(&pad, 1)) return r;
  }
  *outPos = target.GetSize();
  return target.Append(data, n);
}

[[nodiscard]] ZuResult RepointMakerNote2001(ZuReplacementFile& target, uint64_t newPos, uint32_t count) {
  if (newPos < kTargetTiffHeader || newPos - kTargetTiffHeader > 0xFFFFFFFFu) return ZU_E_OUT_OF_RANGE;
  return ZuTiffTagManager::SetMakerNote2001InFile(target, static_cast<uint32_t>(newPos - kTargetTiffHeader), count);
}

// When the block lay inside a carried image, it has moved with it: tag
// 0x2001 is re-pointed there. *outDone tells whether it was.
[[nodiscard]] ZuResult ZuJpegRelinkMakerNote2001(ZuReplacementFile& target, const MakerNoteBlock& block,
                                                 uint64_t oldChildPos, uint32_t childSize, uint64_t newChildPos,
                                                 bool* outDone) {
  *outDone = false;
  if (!block.offset || !block.count || !childSize) return ZU_OK;
  const uint64_t at = block.FilePos();
  if (at <= oldChildPos || at + block.count > oldChildPos + childSize) return ZU_OK;
  *outDone = true;
  return RepointMakerNote2001(target, at - oldChildPos + newChildPos, block.count);
}

// Otherwise the block is copied behind everything else.
[[nodiscard]] ZuResult ZuJpegAppendMakerNote2001Block(ZuByteSource& source, ZuReplacementFile& target,
                                                      const MakerNoteBlock& block) {
  std::vector<uint8_t> bytes;
  try {
    bytes.resize(block.count);
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  ZuResult r = source.ReadAt(block.FilePos(), bytes.data(), bytes.size());
  uint64_t newPos = 0;
  if (!r) r = AppendPadded(target, bytes.data(), bytes.size(), &newPos);
  return r ? r : RepointMakerNote2001(target, newPos, block.count);
}

// The first EXIF segment of the walk, read, and where its data stands; empty
// without one.
void FindExifSegment(ZuByteSource& source, const std::vector<ZuJpegSegment>& segments, std::vector<uint8_t>* out,
                     uint64_t* outPos) {
  for (const ZuJpegSegment& s : segments) {
    std::vector<uint8_t> d(s.dataLength);
    if (source.ReadAt(s.dataPos, d.data(), d.size()) == ZU_OK &&
        ZuJpegClassify(s.marker, d.data(), s.dataLength) == ZuJpegSegmentKind::Exif) {
      *out = std::move(d);
      *outPos = s.dataPos;
      return;
    }
  }
}

// The new APP1 payload: "Exif" 00 00, the tags, then the old thumbnail when it
// lies inside the old EXIF segment (IFD1 is dropped otherwise).
[[nodiscard]] ZuResult BuildRewritePayload(ZuTiffTagManager& tags, const std::vector<uint8_t>& exifSegment,
                                           std::vector<uint8_t>* out) {
  std::vector<uint8_t> thumbnail;
  if (ZuTiffTagIFD* ifd1 = tags.GetIFD(1)) {
    uint32_t at = 0, length = 0;
    const bool located = ZuReadLongTag(*ifd1, kZuTagJpegInterchangeFormat, &at) == ZU_OK &&
                         ZuReadLongTag(*ifd1, kZuTagJpegInterchangeFormatLength, &length) == ZU_OK;
    const uint64_t from = uint64_t(at) + kZuJpegExifHeader;
    if (located && at && length && from + length <= exifSegment.size()) {
      thumbnail.assign(exifSegment.begin() + static_cast<ptrdiff_t>(from),
                       exifSegment.begin() + static_cast<ptrdiff_t>(from + length));
      ZuTiffSetShort(*ifd1, kZuTagCompression, 6);
      ZuTiffSetRational(*ifd1, kZuTagXResolution, 72, 1);
      ZuTiffSetRational(*ifd1, kZuTagYResolution, 72, 1);
      ZuTiffSetShort(*ifd1, kZuTagResolutionUnit, 2);
      ZuTiffSetLong(*ifd1, kZuTagJpegInterchangeFormatLength, length);
    } else {
      tags.root->RemoveIFD(1);
    }
  }
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  if (ZuTiffTagIFD* ifd1 = tags.GetIFD(1)) {
    ZuTiffSetLong(*ifd1, kZuTagJpegInterchangeFormat, 0);
    std::vector<uint8_t> probe;
    const uint32_t length = tags.Store(probe);
    ZuTiffSetLong(*ifd1, kZuTagJpegInterchangeFormat, length);
    if (tags.Store(payload) != length) return ZU_E_IMAGE_DECODER;
    payload.insert(payload.end(), thumbnail.begin(), thumbnail.end());
  } else {
    tags.Store(payload);
  }
  if (payload.size() & 1) payload.push_back(0xFF);
  if (payload.size() > kZuJpegMaxMarkerData) return ZU_E_IMAGE_DECODER;
  *out = std::move(payload);
  return ZU_OK;
}

// The MPF index a rewrite follows, and where its TIFF header stands in the
// source and in the new file.
struct FollowedMpIndex {
  MpIndex index;
  bool found = false;
  uint64_t sourceHeader = 0;
  uint64_t targetHeader = 0;
};

// Where the MPF segments' data stands in the source: libjpeg does not keep
// the positions of saved segments; the walk has them.
std::vector<uint64_t> MpfPositions(ZuByteSource& source, const std::vector<ZuJpegSegment>& segments) {
  std::vector<uint64_t> positions;
  for (const ZuJpegSegment& s : segments)
    if (s.marker == 0xE2 && s.dataLength >= 4) {
      uint8_t id[4];
      if (source.ReadAt(s.dataPos, id, 4) == ZU_OK && std::memcmp(id, "MPF\0", 4) == 0) positions.push_back(s.dataPos);
    }
  return positions;
}

// Writes the picture's coefficients unchanged into target behind the new EXIF
// payload, with every other segment of the source.
[[nodiscard]] ZuResult CopyCoefficientsAndSegments(ZuByteSource& source, const std::vector<ZuJpegSegment>& segments,
                                                   const std::vector<uint8_t>& payload, ZuReplacementFile& target,
                                                   FollowedMpIndex* outMp) {
  try {
    ZuJpegDecompressor d(source, 0);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&d.cinfo, JPEG_APP0 + m, 0xFFFF);
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return ZU_E_IMAGE_FORMAT;
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&d.cinfo);
    ZuJpegCompressor c(target);
    jpeg_copy_critical_parameters(&d.cinfo, &c.cinfo);
    if (d.cinfo.num_components == 1) {
      c.cinfo.comp_info[0].h_samp_factor = 1;
      c.cinfo.comp_info[0].v_samp_factor = 1;
    }
    // The source's own APP0 and APP14 are copied below; generated ones
    // would come twice and push the EXIF off its place behind the SOI.
    c.cinfo.write_JFIF_header = FALSE;
    c.cinfo.write_Adobe_marker = FALSE;
    c.cinfo.optimize_coding = TRUE;
    jpeg_write_coefficients(&c.cinfo, coefficients);
    jpeg_write_marker(&c.cinfo, JPEG_APP0 + 1, payload.data(), static_cast<unsigned>(payload.size()));
    const std::vector<uint64_t> mpfPositions = MpfPositions(source, segments);
    // Every MPF segment is copied; the last one is the index followed (as
    // readers that take the last segment do). The new ones stand behind the
    // EXIF segment in the same order.
    uint64_t written = 2 + 4 + payload.size();
    size_t k = 0;
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
      if (ZuJpegClassify(m->marker, m->data, m->data_length) != ZuJpegSegmentKind::Mpf) continue;
      jpeg_write_marker(&c.cinfo, m->marker, m->data, m->data_length);
      if (k < mpfPositions.size()) {
        MpIndex parsedIndex;
        const uint64_t header = mpfPositions[k] + 4;
        const ZuResult parsed = ParseMpIndex(m->data, m->data_length, header, source.GetSize(), &parsedIndex);
        // An index that cannot be followed is not carried half-way.
        if (parsed) return parsed;
        outMp->index = std::move(parsedIndex);
        outMp->sourceHeader = header;
        outMp->targetHeader = written + 8;
        outMp->found = true;
      }
      written += 4 + m->data_length;
      ++k;
    }
    for (jpeg_saved_marker_ptr m = d.cinfo.marker_list; m; m = m->next) {
      const ZuJpegSegmentKind kind = ZuJpegClassify(m->marker, m->data, m->data_length);
      if (kind == ZuJpegSegmentKind::Exif || kind == ZuJpegSegmentKind::Mpf) continue;
      jpeg_write_marker(&c.cinfo, m->marker, m->data, m->data_length);
    }
    jpeg_finish_compress(&c.cinfo);
    jpeg_finish_decompress(&d.cinfo);
  } catch (const ZuJpegFailure& f) {
    return f.code ? f.code : ZU_E_IMAGE_FORMAT;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  return ZU_OK;
}

// Copies the images the index lists behind the new file and points the index
// at their new places; the primary entry gets the new first image's size.
// *outBlockCarried tells whether one of them took the 0x2001 block along.
[[nodiscard]] ZuResult CarryMpImages(ZuByteSource& source, ZuReplacementFile& target, const FollowedMpIndex& mp,
                                     const MakerNoteBlock& block, bool* outBlockCarried) {
  uint8_t field[4];
  ZuResult r = ZU_OK;
  if (mp.index.hasPrimary) {
    Set32(field, static_cast<uint32_t>(target.GetSize()), mp.index.bigEndian);
    if ((r = target.PatchAt(mp.targetHeader + mp.index.primaryEntryPos + 4, field, 4))) return r;
  }
  for (const MpChild& child : mp.index.children) {
    std::vector<uint8_t> bytes(child.size);
    const uint64_t oldPos = mp.sourceHeader + child.offset;
    if ((r = source.ReadAt(oldPos, bytes.data(), bytes.size()))) return r;
    uint64_t newPos = 0;
    if ((r = AppendPadded(target, bytes.data(), bytes.size(), &newPos))) return r;
    Set32(field, static_cast<uint32_t>(newPos - mp.targetHeader), mp.index.bigEndian);
    if ((r = target.PatchAt(mp.targetHeader + child.entryPos + 8, field, 4))) return r;
    bool moved = false;
    if ((r = ZuJpegRelinkMakerNote2001(target, block, oldPos, child.size, newPos, &moved))) return r;
    *outBlockCarried |= moved;
  }
  return ZU_OK;
}

}  // namespace

ZuResult ZuImageIoJpeg::WriteMakerNoteTag2002(const ZuString& path, uint32_t value) {
  const std::string native = ZuNativePath(path);
  if (!ZuIsExistingFile(native)) return ZU_E_FILE_NOT_FOUND;
  ZuFileByteSource source;
  ZuResult r = source.Open(native, false);
  if (r) return r;

  ZuTiffTagManagerPtr tags = GetTiffTagManager(source, 0);
  if (!tags.Get()) {
    uint64_t headerPos = 0;
    r = FindTiffHeader(source, 0, &headerPos);
    return r ? r : ZU_E_IMAGE_NOT_FOUND;
  }
  ZuTiffTagIFD* mn = tags->GetMakerNoteIFD();
  if (!mn) return ZU_E_IMAGE_NOT_FOUND;
  // A photo whose segments do not add up is not rewritten: what follows the
  // fault would be lost.
  std::vector<ZuJpegSegment> segments;
  r = ZuJpegWalkSegments(source, 0, false, &segments);
  if (r != ZU_OK) return r;
  std::vector<uint8_t> exifSegment;
  uint64_t exifPos = 0;
  FindExifSegment(source, segments, &exifSegment, &exifPos);
  // A 0x2001 block inside the EXIF segment stays in the new one; one outside
  // it (in a multi-picture file's other image, say) is carried outside.
  MakerNoteBlock block;
  if (mn->FindTag(0x2001, false) && tags->makerNote2001Count &&
      FindTiffHeader(source, 0, &block.sourceHeader) == ZU_OK) {
    block.offset = tags->makerNote2001Offset;
    block.count = tags->makerNote2001Count;
    if (block.FilePos() >= exifPos && block.FilePos() + block.count <= exifPos + exifSegment.size()) block = {};
  }
  PrepareTagsForRewrite(*tags, block.count != 0);
  ZuTiffSetLong(*mn, 0x2002, value);
  std::vector<uint8_t> payload;
  if ((r = BuildRewritePayload(*tags, exifSegment, &payload))) return r;

  ZuReplacementFile target;
  if ((r = target.Create(native))) return r;
  FollowedMpIndex mp;
  if ((r = CopyCoefficientsAndSegments(source, segments, payload, target, &mp))) return r;
  bool blockCarried = false;
  if (mp.found && (r = CarryMpImages(source, target, mp, block, &blockCarried))) return r;
  // A block that no carried image took along is copied behind them; left
  // out, the emptied tag would lose it.
  if (block.count && !blockCarried && (r = ZuJpegAppendMakerNote2001Block(source, target, block))) return r;
  return target.Commit();
}
