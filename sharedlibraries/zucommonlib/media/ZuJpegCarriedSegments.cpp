/*
 * Carries JFIF, Photoshop and comment segments from a read JPEG over to a written one. Collecting
 * copies them into the tag manager in stream order, and the JFIF segment can be looked up there
 * later. Because a changed picture no longer matches its old preview, the Photoshop segment can be
 * rebuilt with a new thumbnail, scaled and compressed here in memory, while its other resources
 * are copied byte for byte.
 */
#include <ZuJpegCarriedSegments.h>

#include <ZuImageIo.h>
#include <ZuPixmap.h>
#include <ZuPixmapOps.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr uint32_t kJfifLength = 14;  // "JFIF" 00, version, units, densities, thumbnail size

uint32_t Be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }
void PutBe32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}
void PutBe16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

// The picture fitted into 160 x 160 as a JPEG (the size Photoshop shows).
[[nodiscard]] ZuResult EncodeThumbnail(const ZuPixmapBase* source, std::vector<uint8_t>* out, int32_t* w, int32_t* h) {
  // A very long or narrow picture may be fitted to a side of 0, which is raised to 1 below so that
  // the pixmap can be created.
  ZuFitSize(source->width, source->height, 160, 160, w, h);
  *w = std::max(*w, 1);
  *h = std::max(*h, 1);
  ZuPixmap24 small;
  ZuResult r = small.Create(*w, *h);
  if (!r) r = ZuResampleInto(source, &small);
  if (r) return r;
  ZuVectorByteSink sink;
  try {
    ZuJpegCompressor jc(sink);
    jc.SetPictureDefaults(static_cast<uint32_t>(*w), static_cast<uint32_t>(*h), 80);
    jpeg_start_compress(&jc.cinfo, TRUE);
    const int32_t stride = small.GetPlane(0)->GetStride();
    for (int32_t y = 0; y < *h; ++y) {
      // The product is taken in 64 bits so that it cannot overflow.
      JSAMPROW row = small.bits + static_cast<int64_t>(y) * stride;
      jpeg_write_scanlines(&jc.cinfo, &row, 1);
    }
    jpeg_finish_compress(&jc.cinfo);
  } catch (const ZuJpegFailure& f) {
    // A code of 0 means that libjpeg failed; otherwise the sink's own error is passed on.
    return f.code ? f.code : ZU_E_IMAGE_DECODER;
  } catch (const std::bad_alloc&) {
    return ZU_E_OUT_OF_MEMORY;
  }
  *out = std::move(sink.bytes);
  return ZU_OK;
}

}  // namespace

void ZuJpegCollectCarriedSegments(ZuByteSource& stream, const std::vector<ZuJpegSegment>& segments,
                                  ZuTiffTagManager& tags) {
  bool haveJfif = false;
  for (const ZuJpegSegment& s : segments) {
    if (s.marker != 0xE0 && s.marker != 0xED && s.marker != 0xFE) continue;
    ZuCarriedSegment c;
    c.marker = s.marker;
    c.data.resize(s.dataLength);
    // A segment that cannot be read is left out, and the others are still kept.
    if (s.dataLength && stream.ReadAt(s.dataPos, c.data.data(), c.data.size()) != ZU_OK) continue;
    if (s.marker == 0xE0) {
      // Only the first valid JFIF segment counts; other APP0 data is dropped.
      if (haveJfif || c.data.size() < kJfifLength || std::memcmp(c.data.data(), "JFIF\0", 5) != 0) continue;
      haveJfif = true;
      // The embedded thumbnail behind the fixed fields is cut off, so its width and height, bytes
      // 12 and 13, must become 0.
      c.data.resize(kJfifLength);
      c.data[12] = c.data[13] = 0;
    } else if (s.marker == 0xED &&
               ZuJpegClassify(s.marker, c.data.data(), s.dataLength) != ZuJpegSegmentKind::Photoshop) {
      continue;
    }
    tags.carriedSegments.push_back(std::move(c));
  }
}

const ZuCarriedSegment* ZuJpegCarriedJfif(const ZuTiffTagManager& tags) {
  for (const ZuCarriedSegment& c : tags.carriedSegments)
    if (c.marker == 0xE0) return &c;
  return nullptr;
}

// out must be another vector than d, which is read until the end.
ZuResult ZuJpegRenewPhotoshopSegment(const std::vector<uint8_t>& d, const ZuPixmapBase* picture,
                                     std::vector<uint8_t>* out) {
  out->assign(d.begin(), d.begin() + std::min<size_t>(d.size(), kZuJpegPhotoshopHeader));
  uint64_t pos = kZuJpegPhotoshopHeader;
  const uint64_t end = d.size();
  bool replaced = false;
  // The smallest resource is 12 bytes: signature 4, id 2, empty padded name 2, size 4.
  while (pos + 12 <= end && std::memcmp(&d[pos], "8BIM", 4) == 0) {
    const uint16_t id = static_cast<uint16_t>(d[pos + 4] << 8 | d[pos + 5]);
    // The name field counts its length byte and is padded to even: a name of 4 characters takes 5
    // bytes, so 6.
    uint64_t nameLength = d[pos + 6] + 1u;
    nameLength += nameLength & 1;
    const uint64_t sizePos = pos + 6 + nameLength;
    if (sizePos + 4 > end) break;
    const uint64_t size = Be32(&d[sizePos]);
    // Data of odd size is followed by a padding byte that the size does not count.
    const uint64_t next = sizePos + 4 + size + (size & 1);
    if (next > end) break;
    // Both thumbnail ids are replaced by a single new 0x040C resource in the place of the first;
    // further ones are dropped.
    if (id == 0x0409 || id == 0x040C) {
      if (!replaced) {
        replaced = true;
        std::vector<uint8_t> jpeg;
        int32_t w = 0, h = 0;
        const ZuResult r = EncodeThumbnail(picture, &jpeg, &w, &h);
        if (r) return r;
        out->insert(out->end(), {'8', 'B', 'I', 'M', 0x04, 0x0C, 0, 0});
        // Row bytes of a 24-bit bitmap, rounded up to a multiple of 4: width 107 needs 321 bytes
        // and gives 324.
        const uint32_t widthBytes = (static_cast<uint32_t>(w) * 24 + 31) / 32 * 4;
        // The fixed fields up to the JPEG data take 28 bytes: six of 4 and two of 2.
        PutBe32(*out, 28 + static_cast<uint32_t>(jpeg.size()));
        PutBe32(*out, 1);  // JPEG
        PutBe32(*out, static_cast<uint32_t>(w));
        PutBe32(*out, static_cast<uint32_t>(h));
        PutBe32(*out, widthBytes);
        PutBe32(*out, widthBytes * static_cast<uint32_t>(h));
        PutBe32(*out, static_cast<uint32_t>(jpeg.size()));
        PutBe16(*out, 24);
        PutBe16(*out, 1);
        out->insert(out->end(), jpeg.begin(), jpeg.end());
        if (jpeg.size() & 1) out->push_back(0);
      }
    } else {
      out->insert(out->end(), d.begin() + static_cast<ptrdiff_t>(pos), d.begin() + static_cast<ptrdiff_t>(next));
    }
    pos = next;
  }
  // Whatever the loop could not parse is kept unchanged. When d is shorter than the header,
  // nothing is left to copy here.
  out->insert(out->end(), d.begin() + static_cast<ptrdiff_t>(std::min(pos, end)), d.end());
  return ZU_OK;
}
