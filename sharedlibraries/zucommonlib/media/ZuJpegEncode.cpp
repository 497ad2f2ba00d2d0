// The writing side of the JPEG codec.
#include <ZuColourConvert.h>
#include <ZuExifText.h>
#include <ZuIccProfile.h>
#include <ZuImageIoJpeg.h>
#include <ZuTiffTags.h>
#include <ZuJpegBinding.h>
#include <ZuJpegCarriedSegments.h>
#include <ZuJpegStrips.h>
#include <ZuPixmapOps.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The sizes follow from the layout in BuildMpf: 54 bytes up to the entry table, then 16 bytes for
// each image, so 54 + 16 = 70 and 54 + 32 = 86.
constexpr uint32_t kMpfOneImage = 70;
constexpr uint32_t kMpfTwoImages = 86;
// With the 14 header bytes that WriteIccChunks puts in front, a full chunk makes 65533 bytes, the
// most a JPEG marker segment can hold beside its two length bytes.
constexpr uint32_t kIccChunk = 65519;

// Stores byte by byte, so the result is little-endian on any host and p needs no alignment. The
// caller guarantees the room.
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void Put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The MPF index with little-endian numbers; the sizes and the companion's
// offset are patched in after encoding.
std::vector<uint8_t> BuildMpf(bool bTwoImages) {
  // The zero fill is part of the format here: the next-IFD offset at d[50], the sizes and the
  // first image's offset are left untouched below and rely on it.
  std::vector<uint8_t> d(bTwoImages ? kMpfTwoImages : kMpfOneImage, 0);
  std::memcpy(&d[0], "MPF\0II*\0", 8);
  // Offsets inside the index count from the TIFF header at d[4], not from d[0]. The value 8
  // therefore places the IFD at d[12], and its three 12-byte entries start at d[14], d[26] and
  // d[38].
  Put32(&d[8], 8);
  Put16(&d[12], 3);
  Put16(&d[14], kZuTagMpfVersion);
  Put16(&d[16], 7);
  Put32(&d[18], 4);
  std::memcpy(&d[22], "0100", 4);
  Put16(&d[26], kZuTagNumberOfImages);
  Put16(&d[28], 4);
  Put32(&d[30], 1);
  Put32(&d[34], bTwoImages ? 2 : 1);
  Put16(&d[38], kZuTagMpEntry);
  Put16(&d[40], 7);
  Put32(&d[42], bTwoImages ? 32 : 16);
  // The entry table lies 50 bytes behind the TIFF header, at d[54]. In each 16-byte entry the
  // attributes come first, then the size at +4 and the offset at +8; Write and
  // AppendFullHdCompanion patch those fields, so a change of layout must be matched there.
  Put32(&d[46], 50);
  Put32(&d[54], bTwoImages ? 0xA0030000u : 0x20030000u);
  if (bTwoImages) {
    // Names image 2 as dependent on image 1; the second entry itself begins at d[70].
    Put16(&d[66], 2);
    Put32(&d[70], 0x40010002u);
  }
  return d;
}

// Decides two things later on: whether the profile may stay with the pixels (ProfileForPixels) and
// whether the EXIF ColorSpace says sRGB or uncalibrated (Write).
enum class ProfileKind { None, Adobe, Srgb, Other };

ProfileKind KindOfProfile(const std::vector<uint8_t>& icc) {
  if (icc.empty()) return ProfileKind::None;
  ZuMemoryByteSource bytes(static_cast<const void*>(icc.data()), icc.size());
  ZuByteReader reader(bytes, true);
  icc_profile profile;
  // A profile that can't be parsed counts as Other, not None, so it still travels with pixels that
  // aren't Adobe RGB and marks them uncalibrated.
  if (profile.Read(reader) != ZU_OK) return ProfileKind::Other;
  const ZuStringA desc = profile.GetTag("desc").textDescription.GetText();
  // The Adobe profile is recognised by its description text alone, ignoring ASCII case, and is
  // tested before the sRGB check.
  if (ZuEqualsIgnoreAsciiCase(desc.GetString(), "Adobe RGB 1998 (Kelm Corporation)")) return ProfileKind::Adobe;
  return ZuIccDescribesSrgb(profile) ? ProfileKind::Srgb : ProfileKind::Other;
}

// Removes every entry whose number is listed, duplicates included. A null ifd is accepted, so
// callers can pass the result of a lookup directly.
void RemoveTags(ZuTiffTagIFD* ifd, std::initializer_list<uint16_t> numbers) {
  if (!ifd) return;
  // Runs from the back, because removing an entry shifts only those behind it, which have already
  // been visited. The signed index lets the loop end on an empty IFD, where it starts at -1.
  for (int32_t i = static_cast<int32_t>(ifd->GetTagCount()) - 1; i >= 0; --i) {
    const uint16_t tag = ifd->GetTag(static_cast<uint32_t>(i))->tag;
    if (std::find(numbers.begin(), numbers.end(), tag) != numbers.end()) ifd->RemoveTagAt(static_cast<uint32_t>(i));
  }
}

// Takes a flat list of numerator, denominator, numerator, denominator: {313, 1000, 329, 1000}
// becomes the two values 0.313 and 0.329. If memory runs out the tag is left as it was and no
// error is reported.
void SetRationals(ZuTiffTagIFD& ifd, uint16_t tag, std::initializer_list<uint32_t> pairs) {
  const uint32_t count = static_cast<uint32_t>(pairs.size() / 2);
  ZuTiffTagDataRational* data = new (std::nothrow) ZuTiffTagDataRational(tag, count);
  if (!data || !data->values) {
    delete data;
    return;
  }
  const uint32_t* p = pairs.begin();
  for (uint32_t i = 0; i < count; ++i) data->values[i] = ZuTiffRational{p[2 * i], p[2 * i + 1]};
  ifd.AddOrReplace(data);
}

// The sub-IFD of a holder tag, created with the holder when missing.
ZuTiffTagIFD* EnsureSubIfd(ZuTiffTagIFD& parent, uint16_t tag) {
  // A tag of this number that isn't an IFD holder is not reused; the new holder below replaces it.
  // The returned IFD belongs to its holder, so it must not be deleted by the caller.
  ZuTiffTagDataBase* found = parent.FindTag(tag, false);
  if (found && found->GetType() == kZuTiffIfdHolder) {
    ZuTiffTagDataIFD* holder = static_cast<ZuTiffTagDataIFD*>(found);
    if (holder->GetIFDCount() == 0) holder->AddIFD(new ZuTiffTagIFD());
    return holder->GetIFD(0);
  }
  ZuTiffTagDataIFD* holder = new ZuTiffTagDataIFD(tag, 1);
  holder->AddIFD(new ZuTiffTagIFD());
  parent.AddOrReplace(holder);
  return holder->GetIFD(0);
}

void SetAsciiIfMissing(ZuTiffTagIFD& ifd, uint16_t tag, const char* text) {
  if (!ifd.FindTag(tag, false)) ZuTiffSetAscii(ifd, tag, text, -1);
}

uint16_t Read16(const uint8_t* p, bool big) { return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]); }

// Writes one marker segment; data longer than a segment holds is refused.
bool WriteMarker(jpeg_compress_struct& c, int marker, const std::vector<uint8_t>& data) {
  // Returns false without writing anything, which lets callers pass optional data unchecked and
  // lets WriteSegments count only what really went out. libjpeg accepts markers only between
  // jpeg_start_compress and the first scanline.
  if (data.empty() || data.size() > kZuJpegMaxMarkerData) return false;
  jpeg_write_marker(&c, marker, data.data(), static_cast<unsigned>(data.size()));
  return true;
}

// The first XMP segment of a packet buffer (which may hold several read
// from a file, each behind its identifier).
std::vector<uint8_t> FirstXmpSegment(ZuMemoryFile& packets) {
  const int64_t size = packets.GetSize();
  if (size <= 0 || !packets.GetData()) return {};
  const uint8_t* begin = packets.GetData();
  const uint8_t* end = begin + size;
  const uint8_t* id = reinterpret_cast<const uint8_t*>(kZuJpegXmpId);
  // The length is tested first so that memcmp never reads past a short buffer. A bare packet
  // without the identifier gets it put in front and is taken whole.
  if (size < int64_t(kZuJpegXmpIdLength) || std::memcmp(begin, id, kZuJpegXmpIdLength) != 0) {
    std::vector<uint8_t> out(id, id + kZuJpegXmpIdLength);
    out.insert(out.end(), begin, end);
    return out;
  }
  // Searching starts behind the first identifier, otherwise it would find itself. With no second
  // identifier, search returns end and the whole buffer is the segment.
  const uint8_t* next = std::search(begin + kZuJpegXmpIdLength, end, id, id + kZuJpegXmpIdLength);
  return std::vector<uint8_t>(begin, next);
}

// Feeds the rows to a compressor that has already been started. *result is written only on
// cancellation, and the caller must then not call jpeg_finish_compress, which treats missing rows
// as an error.
void EncodeRows(ZuJpegCompressor& jc, const ZuPixmapBase* pixmap, IZuImageIoProgressObserver* observer,
                ZuResult* result) {
  const int32_t stride = pixmap->GetPlane(0)->GetStride();
  uint32_t lastPercent = 0;
  for (int32_t r = 0; r < pixmap->height; ++r) {
    // The 64-bit product keeps the row offset from overflowing on large pictures.
    JSAMPROW row = pixmap->bits + static_cast<int64_t>(r) * stride;
    if (jpeg_write_scanlines(&jc.cinfo, &row, 1) == 0) break;
    const uint32_t percent = static_cast<uint32_t>(int64_t(r) * 100 / pixmap->height);
    // Reports only after a gain of at least 5 points. With 1000 rows the first call comes at row
    // 50 with 5 and the last at row 950 with 95; 100 is never reported, because r stays below the
    // height.
    if (observer && percent - lastPercent >= 5) {
      if (observer->OnProgress(percent)) {
        *result = ZU_E_IMAGE_CANCELLED;
        return;
      }
      lastPercent = percent;
    }
  }
}

// The thumbnail of IFD1: the picture fitted into 160 x 120, centred on black.
ZuResult EncodeExifThumbnail(std::vector<uint8_t>* out, const ZuPixmapBase* source) {
  const int64_t w = source->width, h = source->height;
  int32_t tw = 1, th = 1;
  if (h > 0 && w > 0) {
    // Compares the picture's shape with 4:3 by cross-multiplying, without division. A 3000 x 4000
    // picture gives 360000 < 640000 and becomes 90 x 120; a 6000 x 4000 one takes the other branch
    // and becomes 160 x 106.
    if (w * 120 < h * 160) {
      tw = static_cast<int32_t>(w * 120 / h);
      th = 120;
    } else {
      tw = 160;
      th = static_cast<int32_t>(h * 160 / w);
    }
    // A very flat or narrow picture can round down to zero: 10000 x 50 gives a height of 8000 /
    // 10000 = 0, raised to 1 here.
    tw = std::max(tw, 1);
    th = std::max(th, 1);
  }
  ZuPixmap24 small;
  ZuResult r = small.Create(tw, th);
  if (r) return r;
  r = ZuResampleInto(source, &small);
  if (r) return r;
  ZuVectorByteSink sink;
  try {
    ZuJpegCompressor jc(sink);
    jc.SetPictureDefaults(160, 120, 80);
    jpeg_start_compress(&jc.cinfo, TRUE);
    std::vector<uint8_t> row(640, 0);
    // left is in bytes, three per pixel. The 90 x 120 case gives (160 - 90) / 2 * 3 = 105, and the
    // 160 x 106 case gives a top margin of 7 rows.
    const int32_t top = (120 - th) / 2, left = ((160 - tw) / 2) * 3;
    const int32_t stride = small.GetPlane(0)->GetStride();
    for (int32_t y = 0; y < 120; ++y) {
      // One row buffer serves all 120 lines. It needs clearing again only on the first line below
      // the picture; the side margins stay black because each copy covers the same bytes.
      if (y == 0 || y == top + th) std::fill(row.begin(), row.end(), 0);
      if (y >= top && y < top + th)
        std::memcpy(&row[left], small.bits + static_cast<int64_t>(y - top) * stride, 3 * size_t(tw));
      JSAMPROW p = row.data();
      jpeg_write_scanlines(&jc.cinfo, &p, 1);
    }
    jpeg_finish_compress(&jc.cinfo);
  } catch (const ZuJpegFailure& f) {
    // A failure that carries no code is still reported as an error, so the caller can't mistake it
    // for success. *out is assigned only once the whole JPEG is finished.
    return f.code ? f.code : ZU_E_IMAGE_DECODER;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  *out = std::move(sink.bytes);
  return ZU_OK;
}

// Encodes the small picture as a JPEG of its own, with a hand-built EXIF block that holds only its
// pixel dimensions. *out is left alone on failure.
ZuResult EncodeFullHdCompanion(const ZuPixmapBase* pixmap, std::vector<uint8_t>* out) {
  static const uint8_t kExifHead[] = {'E', 'x', 'i', 'f', 0, 0, 'I', 'I', 0x2A, 0, 8, 0, 0, 0};
  std::vector<uint8_t> exif(kExifHead, kExifHead + sizeof kExifHead);
  // 62 bytes are 6 for the EXIF identifier, 8 for the TIFF header, 18 for IFD0 with one entry and
  // 30 for the EXIF IFD with two. The zeros stand as the next-IFD offsets that end both chains.
  exif.resize(62, 0);
  // All offsets below count from this TIFF header, so the value 26 written at t + 18 points to the
  // EXIF IFD starting at t + 26.
  uint8_t* t = &exif[6];
  Put16(t + 8, 1);
  Put16(t + 10, kZuTagExifIfd);
  Put16(t + 12, 4);
  Put32(t + 14, 1);
  Put32(t + 18, 26);
  Put16(t + 26, 2);
  Put16(t + 28, kZuTagPixelXDimension);
  Put16(t + 30, 4);
  Put32(t + 32, 1);
  Put32(t + 36, static_cast<uint32_t>(pixmap->width));
  Put16(t + 40, kZuTagPixelYDimension);
  Put16(t + 42, 4);
  Put32(t + 44, 1);
  Put32(t + 48, static_cast<uint32_t>(pixmap->height));
  ZuVectorByteSink sink;
  try {
    ZuJpegCompressor jc(sink);
    jc.SetPictureDefaults(static_cast<uint32_t>(pixmap->width), static_cast<uint32_t>(pixmap->height), 93);
    jpeg_start_compress(&jc.cinfo, TRUE);
    WriteMarker(jc.cinfo, JPEG_APP0 + 1, exif);
    // Without an observer EncodeRows can't be cancelled, so this result stays ZU_OK; libjpeg
    // errors arrive as exceptions instead.
    ZuResult unused = ZU_OK;
    EncodeRows(jc, pixmap, nullptr, &unused);
    jpeg_finish_compress(&jc.cinfo);
  } catch (const ZuJpegFailure& f) {
    return f.code ? f.code : ZU_E_IMAGE_DECODER;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  *out = std::move(sink.bytes);
  return ZU_OK;
}

// The pruning of a source's tags before they describe a new picture.
void PrepareTagsForWrite(ZuTiffTagManager& tags, bool bAdobeRgb, int32_t width, int32_t height) {
  // These tags describe how the source stored its pixels, which no longer holds for the new JPEG.
  // The ICC profile goes too, so it has to be copied out before this function runs.
  ZuTiffTagIFD* ifd0 = tags.GetIFD(0);
  RemoveTags(ifd0, {kZuTagNewSubfileType, kZuTagImageWidth, kZuTagImageLength, kZuTagBitsPerSample, kZuTagCompression,
                    kZuTagPhotometricInterpretation, kZuTagStripOffsets, kZuTagSamplesPerPixel, kZuTagRowsPerStrip,
                    kZuTagStripByteCounts, kZuTagPlanarConfiguration, kZuTagSubIfds, kZuTagJpegInterchangeFormat,
                    kZuTagJpegInterchangeFormatLength, kZuTagIccProfile, kZuTagDngPrivateData});
  if (!bAdobeRgb) RemoveTags(ifd0, {kZuTagWhitePoint, kZuTagPrimaryChromaticities, kZuTagYCbCrCoefficients});
  ZuTiffTagIFD* exif = tags.GetExifIFD();
  if (exif) {
    const ZuTiffTagDataBase* note = exif->FindTag(kZuTagMakerNote, false);
    // A raw maker note of this size could never fit into one APP1 segment and would cost the file
    // its whole EXIF block.
    if (note && note->GetType() != kZuTiffIfdHolder && note->GetDataSize() > 65535) RemoveTags(exif, {kZuTagMakerNote});
    RemoveTags(exif, {kZuTagFileSource, kZuTagSceneType});
    // A stale gamma would contradict the label of the new pixels.
    if (!bAdobeRgb) RemoveTags(exif, {kZuTagGamma});
  }
  // IFD1 describes the new thumbnail only.
  RemoveTags(tags.GetIFD(1), {kZuTagNewSubfileType, kZuTagMake, kZuTagModel, kZuTagDateTime, kZuTagImageWidth,
                              kZuTagImageLength, kZuTagStripOffsets, kZuTagStripByteCounts});
  if (ZuTiffTagIFD* mn = tags.GetMakerNoteIFD()) {
    RemoveTags(mn, {0x0002, 0x0080, 0x0088, 0x0089, 0x2001, 0xB028, 0xB02B});
    const ZuTiffTagDataBase* area = mn->FindTag(0x3000, false);
    if (area) {
      const uint8_t* d = static_cast<const uint8_t*>(area->GetDataPtr());
      // The tag survives only if the 16-bit numbers at bytes 26 and 28, read in the source's byte
      // order, equal the output size. The 30-byte minimum covers both reads. A 6000 x 4000 picture
      // cropped to 3000 x 4000 loses the tag.
      const bool keep = area->GetDataSize() >= 30 && d && Read16(d + 26, tags.IsBigEndian()) == width &&
                        Read16(d + 28, tags.IsBigEndian()) == height;
      if (!keep) RemoveTags(mn, {0x3000});
    }
  }
  while (tags.root && tags.root->GetIFDCount() > 2) tags.root->RemoveIFD(tags.root->GetIFDCount() - 1);
}

// Write sets bUncalibrated whenever bAdobeLabel is set. The reverse doesn't hold: a kept profile
// that is neither Adobe nor sRGB sets bUncalibrated alone.
struct ExifOptions {
  bool bAdobeLabel;    // Adobe RGB colorimetry
  bool bUncalibrated;  // ColorSpace 0xFFFF
  // Sets Orientation to 1 in both IFDs and drops maker note tag 0x1003.
  bool bUprightPixels;
};

// The APP1 payload: "Exif" 00 00, the TIFF structure, the thumbnail.
ZuResult BuildExifSegment(const ZuImageIoJpeg& codec, std::vector<uint8_t>* out, const ZuPixmapBase* pixmap,
                          ZuTiffTagManager& tags, const ExifOptions& o) {
  // Taken once, so that each date written below shows the same moment.
  const ZuStringA date = ZuTiffTagManager::GetNowExifDate();
  if (ZuTiffTagIFD* mn = tags.GetMakerNoteIFD()) {
    bool equal = false;
    ZuTiffTagDataBase* t3000 = mn->FindTag(0x3000, false);
    // An EXIF date is 19 characters and a terminator, so 20 bytes are overwritten, from byte 6 to
    // byte 25 of the tag's data.
    if (t3000 && tags.CompareMakerNoteDate(&equal) && equal && t3000->GetDataSize() >= 72)
      std::memcpy(static_cast<uint8_t*>(t3000->GetDataPtr()) + 6, date.GetString(), 20);
    if (tags.HasMakerNoteImageArea()) {
      uint32_t n = 0;
      const uint32_t* v = tags.GetMakerNoteImageArea(&n);
      const int64_t w = pixmap->width, h = pixmap->height;
      // The n >= 8 test must come before the reads up to v[7]. The area is kept only if its
      // recorded size equals that of the new picture, its other values lie within that size and
      // the pixels weren't turned upright.
      const bool keep = v && n >= 8 && v[0] != 0 && v[1] == w && v[2] == h && w > v[4] && w >= v[6] && h > v[5] &&
                        h >= v[7] && !o.bUprightPixels;
      if (!keep) RemoveTags(mn, {0x1003});
    }
  }
  // A source without tags, or with an empty root, still needs an IFD0, which is dereferenced
  // without a check from here on.
  if (!tags.root) tags.Create();
  if (tags.root->GetIFDCount() == 0) tags.root->AddIFD(new ZuTiffTagIFD());
  ZuTiffTagIFD& ifd0 = *tags.GetIFD(0);
  // From here values are of two kinds: SetAsciiIfMissing keeps what the source says, while the
  // plain setters overwrite it because it must describe the new file.
  SetAsciiIfMissing(ifd0, kZuTagImageDescription, "                               ");
  SetAsciiIfMissing(ifd0, kZuTagMake, "KELM");
  SetAsciiIfMissing(ifd0, kZuTagModel, codec.softwareName.GetString());
  if (o.bUprightPixels) ZuTiffSetShort(ifd0, kZuTagOrientation, 1);
  ZuTiffSetRational(ifd0, kZuTagXResolution, 72, 1);
  ZuTiffSetRational(ifd0, kZuTagYResolution, 72, 1);
  ZuTiffSetShort(ifd0, kZuTagResolutionUnit, 2);
  ZuTiffSetAscii(ifd0, kZuTagSoftware, codec.softwareName.GetString(), -1);
  ZuTiffSetAscii(ifd0, kZuTagDateTime, date.GetString(), -1);
  if (o.bAdobeLabel) {
    SetRationals(ifd0, kZuTagWhitePoint, {313, 1000, 329, 1000});
    SetRationals(ifd0, kZuTagPrimaryChromaticities, {64, 100, 33, 100, 21, 100, 71, 100, 15, 100, 6, 100});
    SetRationals(ifd0, kZuTagYCbCrCoefficients, {299, 1000, 587, 1000, 114, 1000});
  }
  ZuTiffSetShort(ifd0, kZuTagYCbCrPositioning, 2);
  ZuTiffTagIFD& exif = *EnsureSubIfd(ifd0, kZuTagExifIfd);
  // Must precede ZuJpegAlignGpsVersion, which reads the EXIF version from the tags to choose the
  // GPS version.
  ZuTiffSetUndefined(exif, kZuTagExifVersion, "0230", 4);
  ZuJpegAlignGpsVersion(tags);
  SetAsciiIfMissing(exif, kZuTagDateTimeOriginal, date.GetString());
  SetAsciiIfMissing(exif, kZuTagDateTimeDigitized, date.GetString());
  ZuTiffSetUndefined(exif, kZuTagComponentsConfiguration, "\1\2\3\0", 4);
  ZuTiffSetUndefined(exif, kZuTagFlashpixVersion, "0100", 4);
  ZuTiffSetShort(exif, kZuTagColorSpace, o.bUncalibrated ? 0xFFFF : 1);
  ZuTiffSetLong(exif, kZuTagPixelXDimension, static_cast<uint32_t>(pixmap->width));
  ZuTiffSetLong(exif, kZuTagPixelYDimension, static_cast<uint32_t>(pixmap->height));
  if (o.bAdobeLabel) ZuTiffSetRational(exif, kZuTagGamma, 22, 10);
  ZuTiffTagIFD& interop = *EnsureSubIfd(exif, kZuTagInteroperabilityIfd);
  ZuTiffSetAscii(interop, 1, o.bAdobeLabel ? "R03" : "R98", -1);
  ZuTiffSetUndefined(interop, 2, "0100", 4);

  if (tags.root->GetIFDCount() < 2) tags.root->AddIFD(new ZuTiffTagIFD());
  ZuTiffTagIFD& ifd1 = *tags.GetIFD(1);
  ZuTiffSetShort(ifd1, kZuTagCompression, 6);
  if (o.bUprightPixels) ZuTiffSetShort(ifd1, kZuTagOrientation, 1);
  ZuTiffSetRational(ifd1, kZuTagXResolution, 72, 1);
  ZuTiffSetRational(ifd1, kZuTagYResolution, 72, 1);
  ZuTiffSetShort(ifd1, kZuTagResolutionUnit, 2);
  std::vector<uint8_t> thumbnail;
  // Made from the pixels being written, so it already shows the crop and the Adobe RGB conversion.
  ZuResult r = EncodeExifThumbnail(&thumbnail, pixmap);
  if (r) return r;
  ZuTiffSetLong(ifd1, kZuTagJpegInterchangeFormatLength, static_cast<uint32_t>(thumbnail.size()));
  // The thumbnail follows the TIFF structure: lay it out once to learn its
  // length, then again with the pointer; the two layouts are the same size.
  ZuTiffSetLong(ifd1, kZuTagJpegInterchangeFormat, 0);
  std::vector<uint8_t> probe;
  // The pointer counts from the TIFF header and not from the payload's start. If the structure
  // takes 1000 bytes, the pointer is 1000 while the thumbnail sits at payload[1006], behind the
  // six identifier bytes.
  const uint32_t length = tags.Store(probe);
  ZuTiffSetLong(ifd1, kZuTagJpegInterchangeFormat, length);
  std::vector<uint8_t> payload = {'E', 'x', 'i', 'f', 0, 0};
  // A second layout of another length would leave the thumbnail pointer wrong, so the write fails
  // instead.
  if (tags.Store(payload) != length) return ZU_E_IMAGE_DECODER;
  payload.insert(payload.end(), thumbnail.begin(), thumbnail.end());
  // Pads the payload to an even length. The thumbnail's length tag was set before and doesn't
  // count this byte.
  if (payload.size() & 1) payload.push_back(0xFF);
  *out = std::move(payload);
  return ZU_OK;
}

// The profile of IFD0, taken out of the tags: it travels in its own segments.
// The label follows the pixels: an Adobe profile stays only on Adobe pixels,
// and Adobe pixels carry no other profile.
std::vector<uint8_t> ProfileForPixels(ZuTiffTagManager& work, bool bAdobeRgb, int32_t outWidth, int32_t outHeight,
                                      ProfileKind* outKind) {
  std::vector<uint8_t> icc;
  if (ZuTiffTagIFD* ifd0 = work.GetIFD(0)) {
    if (const ZuTiffTagDataBase* t = ifd0->FindTag(kZuTagIccProfile, false)) {
      const uint8_t* d = static_cast<const uint8_t*>(t->GetDataPtr());
      if (d) icc.assign(d, d + t->GetDataSize());
    }
  }
  // Has to follow the copy above, since it removes the profile tag from IFD0.
  PrepareTagsForWrite(work, bAdobeRgb, outWidth, outHeight);
  // Chunk number and chunk count are one byte each, which limits a profile to 255 chunks, or
  // 16707345 bytes. A larger one is dropped and then counts as no profile.
  if (icc.size() > size_t(kIccChunk) * 255) icc.clear();
  *outKind = KindOfProfile(icc);
  if ((*outKind == ProfileKind::Adobe) != bAdobeRgb) {
    icc.clear();
    *outKind = ProfileKind::None;
  }
  return icc;
}

// The pixels to encode: the picture itself, or a cropped and/or Adobe RGB
// copy held by *copy.
[[nodiscard]] ZuResult PixelsToWrite(const ZuPixmapBase* pixmap, const ZuRect& crop, bool wholePicture,
                                     int32_t outWidth, int32_t outHeight, bool bAdobeRgb,
                                     std::unique_ptr<ZuPixmapBase>* copy, const ZuPixmapBase** outPixels) {
  *outPixels = pixmap;
  // A crop that covers the full picture needs no copy. When *copy stays empty, *outPixels is the
  // caller's own pixmap; otherwise it is valid only as long as *copy lives.
  if (!wholePicture && (crop.left || crop.top || outWidth != pixmap->width || outHeight != pixmap->height)) {
    copy->reset(ZuCropPixmap(pixmap, crop));
    if (!*copy) return ZU_E_OUT_OF_MEMORY;
    *outPixels = copy->get();
  }
  if (bAdobeRgb) {
    // The conversion works in place, so it needs a private copy to spare the caller's pixels. A
    // cropped copy already is one and is reused.
    if (!*copy) copy->reset(pixmap->Clone());
    if (!*copy) return ZU_E_OUT_OF_MEMORY;
    ZuSrgbToAdobeRgb(copy->get());
    *outPixels = copy->get();
  }
  return ZU_OK;
}

void WriteIccChunks(jpeg_compress_struct& c, const std::vector<uint8_t>& icc) {
  // Rounds up: 100000 bytes give two chunks, of 65519 and 34481 bytes. An empty profile gives zero
  // chunks, so nothing is written.
  const uint32_t chunks = static_cast<uint32_t>((icc.size() + kIccChunk - 1) / kIccChunk);
  for (uint32_t i = 0; i < chunks; ++i) {
    std::vector<uint8_t> chunk(kZuJpegIccHeader);
    std::memcpy(chunk.data(), "ICC_PROFILE\0", 12);
    // Chunk numbers start at 1, and every chunk repeats the total so that a reader can check and
    // join them.
    chunk[12] = static_cast<uint8_t>(i + 1);
    chunk[13] = static_cast<uint8_t>(chunks);
    const size_t from = size_t(i) * kIccChunk, to = std::min(icc.size(), from + kIccChunk);
    chunk.insert(chunk.end(), icc.begin() + static_cast<ptrdiff_t>(from), icc.begin() + static_cast<ptrdiff_t>(to));
    WriteMarker(c, JPEG_APP0 + 2, chunk);
  }
}

// The segments behind the SOI, in their order: JFIF, EXIF, MPF, XMP, ICC, then
// the source's comments and Photoshop/IPTC segment. *outMpfStart is where the
// MPF segment's marker stands, from the JPEG's start.
[[nodiscard]] ZuResult WriteSegments(jpeg_compress_struct& c, ZuTiffTagManager& work, const std::vector<uint8_t>& exif,
                                     bool bCompanion, const std::vector<uint8_t>& icc, const ZuPixmapBase* pixels,
                                     uint64_t* outMpfStart) {
  // The source's JFIF segment comes first, as JFIF readers expect.
  uint64_t exifStart = 2;
  // A segment takes its data plus 4 bytes for marker and length. With 14 bytes of JFIF data EXIF
  // starts at 2 + 4 + 14 = 20, and 20000 bytes of EXIF then put the MPF marker at 20024. The sum
  // holds only while the compressor itself writes nothing but the SOI ahead of these segments.
  if (const ZuCarriedSegment* jfif = ZuJpegCarriedJfif(work))
    if (WriteMarker(c, JPEG_APP0, jfif->data)) exifStart += 4 + jfif->data.size();
  *outMpfStart = exifStart;
  // An EXIF segment too long for one marker is left out.
  if (WriteMarker(c, JPEG_APP0 + 1, exif)) *outMpfStart = exifStart + 4 + exif.size();
  // Written even without a companion, because Write patches the first entry's size in every file.
  WriteMarker(c, JPEG_APP0 + 2, BuildMpf(bCompanion));
  WriteMarker(c, JPEG_APP0 + 1, FirstXmpSegment(work.xmp));
  WriteIccChunks(c, icc);
  // A Photoshop thumbnail is made anew from these pixels.
  for (const ZuCarriedSegment& carried : work.carriedSegments) {
    // Only comments (0xFE) and APP13 (0xED) are repeated here; other carried markers are passed
    // over.
    if (carried.marker == 0xFE) {
      WriteMarker(c, JPEG_COM, carried.data);
    } else if (carried.marker == 0xED) {
      std::vector<uint8_t> renewed;
      if (const ZuResult r = ZuJpegRenewPhotoshopSegment(carried.data, pixels, &renewed)) return r;
      WriteMarker(c, JPEG_APP0 + 13, renewed);
    }
  }
  return ZU_OK;
}

// The Full HD companion behind the JPEG, with MPF entry 2 pointed at it.
// mpfData is where the MPF segment's data begins in the stream.
[[nodiscard]] ZuResult AppendFullHdCompanion(ZuByteSink& stream, uint64_t start, uint64_t mpfData,
                                             const ZuPixmapBase* pixels) {
  int32_t cw = 0, ch = 0;
  // Fits the picture into the Full HD frame, whatever its shape.
  ZuFitSize(pixels->width, pixels->height, 1920, 1080, &cw, &ch);
  ZuPixmap24 small;
  ZuResult result = small.Create(cw, ch);
  if (!result) result = ZuResampleInto(pixels, &small);
  std::vector<uint8_t> companion;
  if (!result) result = EncodeFullHdCompanion(&small, &companion);
  if (result) return result;
  // The companion must start at an even distance from the JPEG. The pad byte belongs to neither
  // image, as entry 1's size was patched before this call.
  if ((stream.GetSize() - start) & 1) {  // even from the JPEG's own start
    const uint8_t pad = 0xFF;
    result = stream.Append(&pad, 1);
    if (result) return result;
  }
  const uint64_t companionPos = stream.GetSize();
  result = stream.Append(companion.data(), companion.size());
  if (result) return result;
  uint8_t field[8];
  Put32(field, static_cast<uint32_t>(companion.size()));
  // MPF offsets count from the TIFF header inside the MPF segment. With that header at 20032 and
  // the companion at 5000000, the field holds 4979968.
  Put32(field + 4, static_cast<uint32_t>(companionPos - (mpfData + kZuMpfTiffHeader)));
  // Size and offset lie next to each other in the entry, so a single 8-byte patch sets both.
  return stream.PatchAt(mpfData + kZuMpfFirstEntry + kZuMpfEntryBytes + kZuMpfEntrySize, field, 8);
}

}  // namespace

void ZuJpegAlignGpsVersion(ZuTiffTagManager& tags) {
  ZuTiffTagIFD* gps = tags.GetGpsIFD();
  ZuTiffTagDataBase* id = gps ? gps->FindTag(0, false) : nullptr;
  // The version is overwritten in place, so the tag must already hold at least four bytes; a
  // missing or differently typed one is left alone.
  if (!id || id->GetType() != kZuTiffByte || id->m_count < 4) return;
  const int32_t version = tags.GetExifVersion();
  uint8_t* v = static_cast<uint8_t*>(id->GetDataPtr());
  if (version == 221) {
    const uint8_t set[4] = {2, 2, 0, 0};
    std::memcpy(v, set, 4);
  } else if (version >= 230) {
    const uint8_t set[4] = {2, 3, 0, 0};
    std::memcpy(v, set, 4);
  }
}

// Either forces version 0230 or raises a lower one to 0221, then brings the GPS version into line.
// Without an EXIF IFD nothing changes.
void ZuJpegNormalizeExifVersion(ZuTiffTagManager& tags, bool bForce0230) {
  ZuTiffTagIFD* exif = tags.GetExifIFD();
  if (!exif) return;
  if (bForce0230) {
    ZuTiffSetUndefined(*exif, kZuTagExifVersion, "0230", 4);
  } else {
    const char* target = "0221";
    for (uint32_t i = 0; i < 4; ++i) {
      const uint8_t b = exif->GetUndefinedByte(kZuTagExifVersion, false, i);
      // The digits are compared from the left, and the first difference decides. "0210" is lower
      // at its third digit and becomes "0221"; "0230" is higher there, so the function returns and
      // the GPS version isn't touched either.
      if (b > static_cast<uint8_t>(target[i])) return;  // higher: kept
      if (b < static_cast<uint8_t>(target[i])) break;
    }
    ZuTiffSetUndefined(*exif, kZuTagExifVersion, target, 4);
  }
  ZuJpegAlignGpsVersion(tags);
}

// Prepares tags, profile and pixels first, then streams the segments and the picture, and last
// patches the MPF sizes, which are known only after encoding. The sink must therefore allow
// patching of bytes already appended. A failure midway can leave a partial JPEG in the stream.
ZuResult ZuImageIoJpeg::Write(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, ZuByteSink& stream,
                              IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                              bool bAllowMpfCompanion) {
  if (!pixmap || !pixmap->bits || pixmap->width < 1 || pixmap->height < 1) return ZU_E_IMAGE_EMPTY;
  // An all-zero crop stands for the whole picture. Any other is first clamped to the picture: 5000
  // to 7000 on a width of 6000 becomes 5000 to 6000. If nothing is left, the call is refused.
  const bool wholePicture = crop.IsZero();
  if (!wholePicture) {
    crop.left = std::max(crop.left, 0);
    crop.top = std::max(crop.top, 0);
    crop.right = std::min(crop.right, pixmap->width);
    crop.bottom = std::min(crop.bottom, pixmap->height);
  }
  // The name goes into the Software tag, and into Model when the source has none, so it can't be
  // empty.
  if (softwareName.GetLength() == 0) return ZU_E_IMAGE_EMPTY;
  if (!wholePicture && (crop.right <= crop.left || crop.bottom <= crop.top)) return ZU_E_IMAGE_BAD_PARAM;
  const int32_t outWidth = wholePicture ? pixmap->width : crop.right - crop.left;
  const int32_t outHeight = wholePicture ? pixmap->height : crop.bottom - crop.top;

  // Work on a copy of the tags: the caller's are never changed.
  std::unique_ptr<ZuTiffTagManager> work(tags.Get() ? tags->Clone() : new (std::nothrow) ZuTiffTagManager());
  if (!work) return ZU_E_OUT_OF_MEMORY;
  if (!tags.Get()) work->Create();
  tags = ZuTiffTagManagerPtr();
  ProfileKind profile = ProfileKind::None;
  // Also prunes the working tags, so it must run before BuildExifSegment adds the new values.
  const std::vector<uint8_t> icc = ProfileForPixels(*work, bAdobeRgb, outWidth, outHeight, &profile);

  std::unique_ptr<ZuPixmapBase> copy;
  const ZuPixmapBase* pixels = nullptr;
  ZuResult result = PixelsToWrite(pixmap, crop, wholePicture, outWidth, outHeight, bAdobeRgb, &copy, &pixels);
  if (result) return result;

  const uint64_t start = stream.GetSize();
  // 4147200 is twice 1920 x 1080. The output size counts, not the source's, so a small crop of a
  // large picture gets no companion.
  const bool bCompanion = bAllowMpfCompanion && int64_t(pixels->width) * pixels->height >= 4147200;
  uint64_t mpfStart = 2;
  try {
    std::vector<uint8_t> exif;
    // sRGB pixels, with or without an sRGB profile, are ColorSpace sRGB; any
    // other profile kept with its pixels makes them uncalibrated.
    const bool uncalibrated = bAdobeRgb || (profile != ProfileKind::None && profile != ProfileKind::Srgb);
    const ExifOptions options{bAdobeRgb, uncalibrated, bUprightPixels};
    // Runs before the compressor exists, so a failure here leaves the stream as it was.
    result = BuildExifSegment(*this, &exif, pixels, *work, options);
    if (result) return result;
    ZuJpegCompressor jc(stream);
    jc.SetPictureDefaults(static_cast<uint32_t>(pixels->width), static_cast<uint32_t>(pixels->height),
                          static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)));
    jpeg_start_compress(&jc.cinfo, TRUE);
    result = WriteSegments(jc.cinfo, *work, exif, bCompanion, icc, pixels, &mpfStart);
    if (result) return result;
    if (ZuJpegWorthStrips(pixels)) {
      // The strip encoder appends to the stream directly, so the segments still held by the
      // compressor must get there first. The abort then ends this compressor without demanding the
      // rows it never received.
      result = jc.FlushWritten();
      jpeg_abort_compress(&jc.cinfo);
      if (!result)
        result = ZuJpegEncodeStrips(pixels, static_cast<int>(std::clamp<uint32_t>(quality, 1, 100)), observer, stream);
      if (result) return result;
    } else {
      EncodeRows(jc, pixels, observer, &result);
      if (result) return result;
      jpeg_finish_compress(&jc.cinfo);
    }
  } catch (const ZuJpegFailure& f) {
    return f.code ? f.code : ZU_E_IMAGE_DECODER;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  // Entry 1's size: the length of this JPEG. Positions count from where it began.
  const uint64_t mpfData = start + mpfStart + 4;  // after the APP2 marker and its length
  uint8_t field[4];
  Put32(field, static_cast<uint32_t>(stream.GetSize() - start));
  // Must happen before the companion is appended, or the stream's length would no longer be that
  // of the first JPEG alone.
  result = stream.PatchAt(mpfData + kZuMpfFirstEntry + kZuMpfEntrySize, field, 4);
  if (!result && bCompanion) result = AppendFullHdCompanion(stream, start, mpfData, pixels);
  return result ? result : stream.Flush();
}

ZuResult ZuImageIoJpeg::Write(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, ZuAbstractFile& stream,
                              IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                              bool bAllowMpfCompanion) {
  // Wraps the file as a byte sink so that the other overload does all the work.
  ZuStreamByteSink sink(stream);
  return Write(pixmap, tags, sink, observer, crop, bAdobeRgb, bUprightPixels, bAllowMpfCompanion);
}

ZuResult ZuImageIoJpeg::Save(ZuPixmapBase* pixmap, ZuTiffTagManagerPtr tags, const ZuString& path,
                             IZuImageIoProgressObserver* observer, ZuRect crop, bool bAdobeRgb, bool bUprightPixels,
                             bool bAllowMpfCompanion) {
  ZuReplacementFile file;
  ZuResult r = file.Create(ZuNativePath(path));
  // The two general errors are reported as a failed creation; more specific ones pass through
  // unchanged.
  if (r) return r == ZU_E_FILE || r == ZU_E_FAIL ? ZU_E_CREATE_FAILED : r;
  r = Write(pixmap, tags, file, observer, crop, bAdobeRgb, bUprightPixels, bAllowMpfCompanion);
  // Leaves without Commit, so an output that failed or was cancelled is never committed.
  if (r) return r;
  return file.Commit();
}
