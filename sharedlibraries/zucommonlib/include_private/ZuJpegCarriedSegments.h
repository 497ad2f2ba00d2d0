// The segments of a source JPEG that a new copy of its picture keeps: the
// JFIF segment, comments and the Photoshop/IPTC segment. They are read with
// the tags and written again by the encoder.
#pragma once

#include <ZuJpegBinding.h>
#include <ZuTiffTagManager.h>

#include <cstdint>
#include <vector>

class ZuPixmapBase;

// Collects the carried segments of the walked segments into tags, in file
// order: the first JFIF segment (without its own thumbnail, which shows the
// old pixels), every comment, every Photoshop segment.
void ZuJpegCollectCarriedSegments(ZuByteSource& stream, const std::vector<ZuJpegSegment>& segments,
                                  ZuTiffTagManager& tags);

// The JFIF segment of tags; null without one.
const ZuCarriedSegment* ZuJpegCarriedJfif(const ZuTiffTagManager& tags);

// A Photoshop segment for new pixels: its thumbnail resources (0x0409,
// 0x040C) are replaced by one 0x040C resource showing picture; every other
// resource is kept byte for byte, and so is data the walk cannot follow.
[[nodiscard]] ZuResult ZuJpegRenewPhotoshopSegment(const std::vector<uint8_t>& data, const ZuPixmapBase* picture,
                                                   std::vector<uint8_t>* out);
