// Uncompressed picture types as the decoder offers and checks them.
#pragma once

#include <dshow/mediatype.h>

#include <dshow/video_layout.h>

#include "decoders/media_types.h"
#include "splitter/stream_format.h"

namespace dshow {

const GUID& LayoutSubtype(ffsource::VideoLayout layout);
// False for a subtype the decoder does not write.
bool SubtypeLayout(const GUID& subtype, ffsource::VideoLayout* layout);

// The picture type of a stream in a layout, as VideoInfo2 or VideoInfo.
[[nodiscard]] HRESULT MakePictureType(const MovieStreamFormat& stream, ffsource::VideoLayout layout, bool videoInfo2,
                                      CMediaType* out);

// The bitmap header of a VideoInfo or VideoInfo2 type whose block is large
// enough; null otherwise.
const BITMAPINFOHEADER* PictureHeader(const AM_MEDIA_TYPE& mt);

}  // namespace dshow
