// The reading side of the JPEG codec.
#include <ZuColourConvert.h>
#include <ZuIccProfile.h>
#include <ZuImageIoJpeg.h>
#include <ZuTiffTags.h>
#include <ZuJpegBinding.h>
#include <ZuJpegCarriedSegments.h>
#include <ZuPixmapOps.h>
#include <ZuTiffSetters.h>
#include <ZuTiffTagIFD.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

namespace {

// The bytes of one segment; empty when they cannot be read.
std::vector<uint8_t> SegmentBytes(ZuByteSource& stream, const ZuJpegSegment& s) {
  // The length comes from a 16-bit field in the segment, which bounds this allocation.
  std::vector<uint8_t> data(s.dataLength);
  if (s.dataLength && stream.ReadAt(s.dataPos, data.data(), data.size()) != ZU_OK) data.clear();
  return data;
}

// The first segment of that kind, read; false without one.
bool FindSegment(ZuByteSource& stream, const std::vector<ZuJpegSegment>& segments, ZuJpegSegmentKind kind,
                 std::vector<uint8_t>* out) {
  for (const ZuJpegSegment& s : segments) {
    std::vector<uint8_t> data = SegmentBytes(stream, s);
    // An unreadable segment comes back empty, is classified as Other and so is passed over.
    if (ZuJpegClassify(s.marker, data.data(), static_cast<uint32_t>(data.size())) == kind) {
      *out = std::move(data);
      return true;
    }
  }
  return false;
}

// The TIFF header of the first EXIF segment; false without one.
bool FindExifHeader(ZuByteSource& stream, const std::vector<ZuJpegSegment>& segments, uint64_t* out) {
  for (const ZuJpegSegment& s : segments) {
    uint8_t id[kZuJpegExifHeader];
    // Only the identifier is read here, not the whole segment. The length test keeps the read
    // inside the segment.
    if (s.marker == 0xE1 && s.dataLength >= kZuJpegExifHeader && stream.ReadAt(s.dataPos, id, sizeof id) == ZU_OK &&
        ZuJpegClassify(s.marker, id, sizeof id) == ZuJpegSegmentKind::Exif) {
      *out = s.dataPos + kZuJpegExifHeader;
      return true;
    }
  }
  return false;
}

// The JPEG of the Photoshop thumbnail resource (id 0x040C, format 1), cut
// back to the segment; empty when there is none.
std::vector<uint8_t> PhotoshopThumbnail(const std::vector<uint8_t>& d) {
  // Resources start right behind the segment's Photoshop header. Each turn checks its bounds
  // before it reads a field, and the loop ends at the first block without the signature.
  uint64_t pos = kZuJpegPhotoshopHeader;
  const uint64_t end = d.size();
  auto be16 = [&](uint64_t p) { return static_cast<uint32_t>(d[p] << 8 | d[p + 1]); };
  while (pos + 4 <= end && std::memcmp(&d[pos], "8BIM", 4) == 0) {
    if (pos + 7 > end) break;
    const uint32_t id = be16(pos + 4);
    uint64_t p = pos + 6;
    uint64_t nameLength = d[p] + 1u;  // length byte included, padded to even
    nameLength += nameLength & 1;
    p += nameLength;
    if (p + 4 > end) break;
    const uint64_t size = static_cast<uint64_t>(be16(p)) << 16 | be16(p + 2);
    p += 4;
    // The data begins with 28 bytes of fields, and p + 2 is the low half of the 32-bit format. The
    // last two tests want a JPEG start marker right behind the fields, and p + 30 <= end makes
    // those bytes readable.
    if (id == 0x040C && size > 28 && p + 30 <= end && be16(p + 2) == 1 && d[p + 28] == 0xFF && d[p + 29] == 0xD8) {
      // A resource that claims more than the segment holds gives the part that is there.
      const uint64_t jpegEnd = std::min(end, p + size);
      return std::vector<uint8_t>(d.begin() + static_cast<ptrdiff_t>(p + 28),
                                  d.begin() + static_cast<ptrdiff_t>(jpegEnd));
    }
    pos = p + size + (size & 1);
  }
  return {};
}

// Sets the decoder up for 24-bit BGR at 1/scale (1 = full size) and checks
// the output against the pixel cap before libjpeg allocates or reads more.
[[nodiscard]] ZuResult SetUpPixelOutput(jpeg_decompress_struct& cinfo, uint32_t scale) {
  // Must run after jpeg_read_header, which sets these fields to its defaults, and before
  // decompression starts.
  cinfo.out_color_space = JCS_EXT_BGR;
  cinfo.dct_method = JDCT_ISLOW;
  // Reduced pictures give up the smoother but slower upsampling and block smoothing.
  if (scale >= 2) {
    cinfo.scale_num = 1;
    cinfo.scale_denom = scale;
    cinfo.do_fancy_upsampling = FALSE;
    cinfo.do_block_smoothing = FALSE;
    cinfo.quantize_colors = FALSE;
    cinfo.dither_mode = JDITHER_NONE;
  }
  jpeg_calc_output_dimensions(&cinfo);
  // The dimensions are unsigned in libjpeg; without the clamp, a huge one could turn negative in
  // the cast and pass for small.
  return ZuCheckPixmapSize(static_cast<int32_t>(std::min<JDIMENSION>(cinfo.output_width, INT32_MAX)),
                           static_cast<int32_t>(std::min<JDIMENSION>(cinfo.output_height, INT32_MAX)), 24);
}

// Decodes every row into a new pixmap, telling the observer as it goes.
[[nodiscard]] ZuResult ReadRows(jpeg_decompress_struct& cinfo, IZuImageIoProgressObserver* observer,
                                std::unique_ptr<ZuPixmapBase>* out) {
  jpeg_start_decompress(&cinfo);
  // The row buffer is laid out for 3 bytes per pixel, so another component count must not reach
  // the loop.
  if (cinfo.output_components != 3) return ZU_E_IMAGE_FORMAT;
  std::unique_ptr<ZuPixmapBase> pixmap(new (std::nothrow) ZuPixmap24());
  if (!pixmap) return ZU_E_OUT_OF_MEMORY;
  ZuResult result = pixmap->Create(static_cast<int32_t>(cinfo.output_width), static_cast<int32_t>(cinfo.output_height));
  if (result) return result;
  const int32_t stride = pixmap->GetPlane(0)->GetStride();
  const uint32_t rows = cinfo.output_height;
  while (cinfo.output_scanline < rows) {
    const uint32_t r = cinfo.output_scanline;
    JSAMPROW row = pixmap->bits + static_cast<int64_t>(r) * stride;
    if (jpeg_read_scanlines(&cinfo, &row, 1) == 0) break;
    // The observer is asked once in 256 rows, and a nonzero answer cancels. At row 512 of 1000 it
    // is told 51.
    if (observer && r % 256 == 0 && observer->OnProgress(static_cast<uint32_t>(uint64_t(r) * 100 / rows)))
      return ZU_E_IMAGE_CANCELLED;
  }
  // The observer may still cancel at 100 percent; the decoder is finished first and the pixmap is
  // then dropped.
  if (observer && observer->OnProgress(100)) result = ZU_E_IMAGE_CANCELLED;
  jpeg_finish_decompress(&cinfo);
  if (result) return result;
  *out = std::move(pixmap);
  return ZU_OK;
}

// The JPEG of the embedded thumbnail: the Photoshop resource first, else the
// EXIF one; ZU_E_IMAGE_NOT_FOUND without either.
[[nodiscard]] ZuResult EmbeddedThumbnail(ZuByteSource& stream, const std::vector<ZuJpegSegment>& segments,
                                         ZuTiffTagManager* tags, std::vector<uint8_t>* out) {
  std::vector<uint8_t> embedded;
  std::vector<uint8_t> data;
  if (FindSegment(stream, segments, ZuJpegSegmentKind::Photoshop, &data)) embedded = PhotoshopThumbnail(data);
  // IFD 1 describes the EXIF thumbnail, so without it the segment is not searched.
  if (embedded.empty() && tags && tags->GetIFD(1) && FindSegment(stream, segments, ZuJpegSegmentKind::Exif, &data)) {
    uint32_t thumbOffset = 0;
    if (const ZuResult r = ZuReadLongTag(*tags->GetIFD(1), kZuTagJpegInterchangeFormat, &thumbOffset)) return r;
    // The tag counts from the TIFF header, but data starts at the EXIF identifier in front of it,
    // so the identifier's length is added.
    const uint64_t start = uint64_t(thumbOffset) + kZuJpegExifHeader;
    // Takes the rest of the segment without using a length; the decoder stops at the thumbnail's
    // own end marker.
    if (start < data.size()) embedded.assign(data.begin() + static_cast<ptrdiff_t>(start), data.end());
  }
  if (embedded.empty()) return ZU_E_IMAGE_NOT_FOUND;
  *out = std::move(embedded);
  return ZU_OK;
}

}  // namespace

ZuImageIoJpeg::ZuImageIoJpeg(uint32_t quality, const ZuString& name) : quality(quality) {
  // The narrow form is UTF-8, the system's code page.
  ZuStringA narrow(name);
  softwareName = narrow;
}

// Walks only the leading APPn segments. A fault in the walk is reported only when no EXIF header
// came before it; outHeaderPos may be null.
ZuResult ZuImageIoJpeg::FindTiffHeader(ZuByteSource& stream, uint64_t offset, uint64_t* outHeaderPos) {
  std::vector<ZuJpegSegment> segments;
  const ZuResult r = ZuJpegWalkSegments(stream, offset, true, &segments);
  for (const ZuJpegSegment& s : segments) {
    if (s.marker != 0xE1 || s.dataLength < kZuJpegExifHeader) continue;
    uint8_t id[5];
    if (stream.ReadAt(s.dataPos, id, 5) == ZU_OK && std::memcmp(id, "Exif\0", 5) == 0) {
      if (outHeaderPos) *outHeaderPos = s.dataPos + kZuJpegExifHeader;
      return ZU_OK;
    }
  }
  return r == ZU_OK ? ZU_E_IMAGE_NOT_FOUND : r;
}

// Returns an empty pointer, with the reason in lastError, when there is no EXIF or it cannot be
// loaded. The ICC profile, XMP packet and carried segments are extras, and their absence does not
// make it fail.
ZuTiffTagManagerPtr ZuImageIoJpeg::GetTiffTagManager(ZuByteSource& stream, uint64_t offset) {
  ZuTiffTagManagerPtr result;
  uint64_t headerPos = 0;
  lastError = FindTiffHeader(stream, offset, &headerPos);
  if (lastError) return result;
  ZuTiffTagManager* manager = new (std::nothrow) ZuTiffTagManager();
  if (!manager) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return result;
  }
  result = ZuTiffTagManagerPtr(manager);
  // The EXIF is read from the whole stream, bounded by its size: cameras put
  // maker-note data and blocks behind the segment, and its offsets count
  // from the TIFF header wherever they point.
  if (!manager->Load(stream, headerPos, GetMakerNoteMode())) {
    lastError = ZU_E_IMAGE_FORMAT;
    return ZuTiffTagManagerPtr();
  }
  std::vector<uint8_t> icc;
  // The profile is stored as a tag in IFD 0, so it is kept only when that directory exists.
  if (ReadIccProfileData(stream, offset, &icc) == ZU_OK && manager->GetIFD(0))
    ZuTiffSetUndefined(*manager->GetIFD(0), kZuTagIccProfile, icc.data(), static_cast<uint32_t>(icc.size()));
  std::vector<uint8_t> xmp;
  // The packet is optional: the tags stand without it when it cannot be kept.
  if (ReadXmpPacket(stream, offset, &xmp) == ZU_OK && manager->xmp.Write(xmp.data(), xmp.size(), nullptr) != ZU_OK)
    static_cast<void>(manager->xmp.SetSize(0));
  // A walk cut short still lists the segments before the fault.
  std::vector<ZuJpegSegment> segments;
  // Walks the full header this time, since the walk for the EXIF header stops at the first
  // comment.
  static_cast<void>(ZuJpegWalkSegments(stream, offset, false, &segments));
  ZuJpegCollectCarriedSegments(stream, segments, *manager);
  return result;
}

// Joins the profile's pieces in stream order, each without its ICC header. When the walk breaks
// off, the segments before the fault are still used.
ZuResult ZuImageIoJpeg::ReadIccProfileData(ZuByteSource& stream, uint64_t offset, std::vector<uint8_t>* out) {
  std::vector<ZuJpegSegment> segments;
  lastError = ZuJpegWalkSegments(stream, offset, false, &segments);
  if (lastError && segments.empty()) return lastError;
  out->clear();
  lastError = ZU_E_IMAGE_NOT_FOUND;
  for (const ZuJpegSegment& s : segments) {
    std::vector<uint8_t> data = SegmentBytes(stream, s);
    if (ZuJpegClassify(s.marker, data.data(), static_cast<uint32_t>(data.size())) != ZuJpegSegmentKind::Icc) continue;
    // Stops before the joined profile outgrows the largest tag, keeping the pieces gathered so
    // far.
    if (out->size() + data.size() > kZuTiffMaxTagBytes) break;
    out->insert(out->end(), data.begin() + kZuJpegIccHeader, data.end());
    lastError = ZU_OK;
  }
  if (lastError) out->clear();
  return lastError;
}

// Matching segments are appended to out, which is not cleared first, so callers pass an empty
// vector. Without a match the result is ZU_E_IMAGE_NOT_FOUND.
ZuResult ZuImageIoJpeg::ReadXmpPacket(ZuByteSource& stream, uint64_t offset, std::vector<uint8_t>* out) {
  std::vector<ZuJpegSegment> segments;
  lastError = ZuJpegWalkSegments(stream, offset, false, &segments);
  if (lastError && segments.empty()) return lastError;
  lastError = ZU_E_IMAGE_NOT_FOUND;
  for (const ZuJpegSegment& s : segments) {
    std::vector<uint8_t> data = SegmentBytes(stream, s);
    if (ZuJpegClassify(s.marker, data.data(), static_cast<uint32_t>(data.size())) != ZuJpegSegmentKind::Xmp) continue;
    out->insert(out->end(), data.begin(), data.end());
    lastError = ZU_OK;
  }
  return lastError;
}

// The caller owns the returned profile. Null means failure, with the reason in lastError.
icc_profile* ZuImageIoJpeg::GetIccProfile(ZuByteSource& stream, uint64_t offset) {
  std::vector<uint8_t> data;
  if (ReadIccProfileData(stream, offset, &data)) return nullptr;
  std::unique_ptr<icc_profile> profile(new (std::nothrow) icc_profile());
  if (!profile) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }
  ZuMemoryByteSource bytes(static_cast<const void*>(data.data()), data.size());
  ZuByteReader reader(bytes, true);
  lastError = profile->Read(reader);
  return lastError ? nullptr : profile.release();
}

// Reads the header only and decodes no pixels. With bStoredSize the size is as stored in the file;
// otherwise it is the size as shown after the EXIF orientation.
ZuResult ZuImageIoJpeg::ReadImageSize(ZuByteSource& stream, uint64_t offset, ZuSize* out, bool bStoredSize) {
  uint8_t soi[2];
  if (stream.ReadAt(offset, soi, 2) != ZU_OK || soi[0] != 0xFF || soi[1] != 0xD8) return ZU_E_IMAGE_FORMAT;
  ZuSize size;
  try {
    ZuJpegDecompressor d(stream, offset);
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) return ZU_E_IMAGE_FORMAT;
    size.width = static_cast<int32_t>(d.cinfo.image_width);
    size.height = static_cast<int32_t>(d.cinfo.image_height);
  } catch (const ZuJpegFailure& f) {
    // libjpeg's own failures carry no code and count as a bad format.
    return f.code ? f.code : ZU_E_IMAGE_FORMAT;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  if (!bStoredSize) {
    // Any saved APP1, as libjpeg saves them: also one behind a comment.
    std::vector<ZuJpegSegment> segments;
    static_cast<void>(ZuJpegWalkSegments(stream, offset, false, &segments));  // a cut walk still lists them
    uint64_t headerPos = 0;
    if (FindExifHeader(stream, segments, &headerPos)) {
      ZuTiffTagManager tags;
      uint32_t o = 0;
      // Orientations 5 to 8 include a quarter turn, so a stored 4000 x 3000 is reported as 3000 x
      // 4000. Missing or unreadable tags leave the stored size.
      if (tags.Load(stream, headerPos, 0) && tags.GetIFD(0) &&
          ZuReadShortOrLongTag(*tags.GetIFD(0), kZuTagOrientation, &o) == ZU_OK && o >= 5 && o <= 8)
        std::swap(size.width, size.height);
    }
  }
  *out = size;
  return ZU_OK;
}

// Decodes the main picture or, with bThumbnail, the embedded one, and notes orientation, size and
// Adobe RGB from the main picture's tags. It does not rotate or convert colours; Decode and
// DecodeThumbnail do that with the noted values. The caller owns the result.
ZuPixmapBase* ZuImageIoJpeg::DecodeCore(ZuByteSource& stream, uint64_t offset, bool bThumbnail, uint32_t scale,
                                        IZuImageIoProgressObserver* observer) {
  uint8_t soi[2];
  if (stream.ReadAt(offset, soi, 2) != ZU_OK || soi[0] != 0xFF || soi[1] != 0xD8) {
    lastError = ZU_E_IMAGE_FORMAT;
    return nullptr;
  }
  // A picture without EXIF gives an empty pointer here, which is no reason to stop; lastError is
  // set anew by the walk below.
  ZuTiffTagManagerPtr tags = GetTiffTagManager(stream, offset);
  // Segments that do not add up are refused here, so that no reader sees
  // metadata which libjpeg's own parser would step over differently.
  std::vector<ZuJpegSegment> segments;
  lastError = ZuJpegWalkSegments(stream, offset, false, &segments);
  if (lastError) return nullptr;

  try {
    ZuJpegDecompressor d(stream, offset);
    if (jpeg_read_header(&d.cinfo, TRUE) != JPEG_HEADER_OK) {
      lastError = ZU_E_IMAGE_FORMAT;
      return nullptr;
    }
    // Without an IFD 0, these fields keep their former values, so the public methods reset what
    // they depend on before calling.
    if (tags.Get() && tags->GetIFD(0)) {
      imageWidth = d.cinfo.image_width;
      imageHeight = d.cinfo.image_height;
      const ZuTiffTagDataBase* tag = tags->GetIFD(0)->FindTag(kZuTagOrientation, false);
      // The type and count are checked before the cast, because a tag may be stored with another
      // type or without values.
      orientation = tag && tag->GetType() == kZuTiffShort && tag->m_count > 0
                        ? static_cast<const ZuTiffTagDataShort*>(tag)->values[0]
                        : 0;
      isAdobeRgb = tags->IsAdobeRGB();
    }
    // For a thumbnail, the main picture's header is read just for its size, and no pixels are
    // decoded.
    if (!bThumbnail) {
      std::unique_ptr<ZuPixmapBase> pixmap;
      lastError = SetUpPixelOutput(d.cinfo, scale);
      if (!lastError) lastError = ReadRows(d.cinfo, observer, &pixmap);
      return lastError ? nullptr : pixmap.release();
    }
  } catch (const ZuJpegFailure& f) {
    lastError = f.code ? f.code : ZU_E_IMAGE_FORMAT;
    return nullptr;
  } catch (const std::bad_alloc&) {
    lastError = ZU_E_OUT_OF_MEMORY;
    return nullptr;
  }

  std::vector<uint8_t> embedded;
  lastError = EmbeddedThumbnail(stream, segments, tags.Get(), &embedded);
  if (lastError) return nullptr;
  // The inner decode must not replace what is known of the main picture.
  const uint16_t keepOrientation = orientation;
  // The inner call may find EXIF in the thumbnail itself and would then overwrite these fields.
  const uint32_t keepWidth = imageWidth, keepHeight = imageHeight;
  const bool keepAdobe = isAdobeRgb;
  // The source reads from embedded, which must live until the inner decode is done.
  ZuMemoryByteSource inner(static_cast<const void*>(embedded.data()), embedded.size());
  // Passing false for bThumbnail decodes the thumbnail's own pixels, so the recursion goes one
  // level deep.
  ZuPixmapBase* thumbnail = DecodeCore(inner, 0, false, 1, nullptr);
  orientation = keepOrientation;
  imageWidth = keepWidth;
  imageHeight = keepHeight;
  isAdobeRgb = keepAdobe;
  return thumbnail;
}

// On success the caller owns the pixmap and lastError is 0; on failure the result is null. Colours
// are converted before the picture is turned.
ZuPixmapBase* ZuImageIoJpeg::Decode(ZuByteSource& stream, uint64_t offset, uint32_t scale,
                                    IZuImageIoProgressObserver* observer, bool bToSrgb, bool bApplyOrientation,
                                    uint32_t* outTurns) {
  // Cleared first, so that a picture without EXIF does not take over the values of the one decoded
  // before.
  orientation = 0;
  isAdobeRgb = false;
  // The scale is the divisor of both sides: 4 makes 4000 x 3000 into 1000 x 750.
  if (scale != 1 && scale != 2 && scale != 4 && scale != 8) {
    lastError = ZU_E_IMAGE_BAD_PARAM;
    return nullptr;
  }
  ZuPixmapBase* pixmap = DecodeCore(stream, offset, false, scale, observer);
  if (!pixmap) return nullptr;
  if (bToSrgb && isAdobeRgb) ZuAdobeRgbToSrgb(pixmap);
  if (bApplyOrientation) {
    pixmap = ZuApplyOrientation(orientation, pixmap, this);
    if (!pixmap) return nullptr;
  }
  // The turns follow the tag even when the orientation has already been applied above, so a caller
  // that asked for that must not turn the picture again.
  if (outTurns) *outTurns = ZuOrientationToQuarterTurns(orientation);
  return pixmap;
}

// Returns the embedded thumbnail with its borders cut off, turned upright and in sRGB. It fails
// when there is none, and the main picture is not decoded in its place.
ZuPixmapBase* ZuImageIoJpeg::DecodeThumbnail(ZuByteSource& stream, uint64_t offset, uint32_t* outTurns) {
  orientation = 0;
  isAdobeRgb = false;
  // Zero means that the main picture's size is unknown, which switches off the cropping below.
  imageWidth = imageHeight = 0;
  ZuPixmapBase* thumbnail = DecodeCore(stream, offset, true, 1, nullptr);
  if (!thumbnail) return nullptr;
  // A 160 x 120 thumbnail of a picture with another shape may have borders that fill up the frame.
  // They are found from the main picture's proportions, not from the pixels.
  if (imageWidth && imageHeight && thumbnail->width == 160 && thumbnail->height == 120) {
    int32_t fw = 0, fh = 0;
    ZuFitSize(static_cast<int32_t>(imageWidth), static_cast<int32_t>(imageHeight), 160, 120, &fw, &fh);
    if (fw > 0 && fh > 0 && (fw < 160 || fh < 120)) {
      // The picture is taken to be centred. A 1920 x 1080 picture fits as 160 x 90, so top is 15
      // and the crop keeps rows 15 to 105.
      const int32_t left = (160 - fw) / 2, top = (120 - fh) / 2;
      lastError = ZuCropPixmapInPlace(thumbnail, ZuRect(left, top, left + fw, top + fh));
      if (lastError) {
        delete thumbnail;
        return nullptr;
      }
    }
  }
  // Only the pure rotations are applied here; mirrored orientations leave the thumbnail as stored.
  // This comes after the crop, which expects the unturned 160 x 120 frame.
  if (orientation == 3 || orientation == 6 || orientation == 8) {
    thumbnail = ZuApplyOrientation(orientation, thumbnail, this);
    if (!thumbnail) return nullptr;
  }
  if (outTurns) *outTurns = ZuOrientationToQuarterTurns(orientation);
  // The flag comes from the main picture's tags, since DecodeCore restores it after decoding the
  // thumbnail.
  if (isAdobeRgb) ZuAdobeRgbToSrgb(thumbnail);
  return thumbnail;
}
