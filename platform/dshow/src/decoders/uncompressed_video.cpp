/*
 * Translates between the decoder's picture layouts and DirectShow media types, in both directions.
 * Going out, a stream's size, timing and aspect become a complete type with a format block. Coming
 * back, a type's subtype and bitmap header are read so that a caller can check a proposed
 * connection or size its buffers. The functions keep no state, and the two subtype mappings must
 * agree for each layout.
 */
#include "uncompressed_video.h"

#include <algorithm>
#include <cstring>

#include <dshow/guids.h>

namespace dshow {

using ffsource::VideoLayout;

const GUID& LayoutSubtype(VideoLayout layout) {
  switch (layout) {
    case VideoLayout::YUY2: return MEDIASUBTYPE_YUY2;
    case VideoLayout::RGB24: return MEDIASUBTYPE_RGB24;
    case VideoLayout::IYUV: return MEDIASUBTYPE_IYUV;
    default: return MEDIASUBTYPE_RGB32;
  }
}

// Inverse of LayoutSubtype; *layout is written only on a match, so a caller must not read it after
// false.
bool SubtypeLayout(const GUID& subtype, VideoLayout* layout) {
  if (subtype == MEDIASUBTYPE_YUY2) {
    *layout = VideoLayout::YUY2;
  } else if (subtype == MEDIASUBTYPE_RGB24) {
    *layout = VideoLayout::RGB24;
  } else if (subtype == MEDIASUBTYPE_RGB32) {
    *layout = VideoLayout::RGB32;
  } else if (subtype == MEDIASUBTYPE_IYUV) {
    *layout = VideoLayout::IYUV;
  } else {
    return false;
  }
  return true;
}

HRESULT MakePictureType(const MovieStreamFormat& stream, VideoLayout layout, bool videoInfo2, CMediaType* out) {
  const LONG width = stream.width;
  const LONG height = stream.height;
  BITMAPINFOHEADER bmi{};
  bmi.biSize = sizeof(BITMAPINFOHEADER);
  bmi.biWidth = width;
  bmi.biHeight = height;  // YUY2, IYUV: top-down rows; RGB: bottom-up
  bmi.biPlanes = 1;
  bmi.biBitCount = dshow::BitCount(layout);
  bmi.biCompression = dshow::LayoutCompression(layout);
  bmi.biSizeImage = static_cast<DWORD>(ffsource::FrameBytes(layout, width, height));
  const RECT rect{0, 0, width, height};
  const REFERENCE_TIME frame = stream.avgTimePerFrame;
  // Bits per second, worked out in 64 bits and capped to fit the DWORD; an unknown frame time
  // gives 0 instead of a division by zero. 640x480 YUY2 is 614,400 bytes, so at 400,000 units a
  // frame it gives 122,880,000.
  const DWORD bitRate =
      frame > 0
          ? static_cast<DWORD>(std::min<uint64_t>(uint64_t{bmi.biSizeImage} * 8 * kUnitsPerSecond / frame, UINT32_MAX))
          : 0;

  out->InitMediaType();
  out->SetType(&MEDIATYPE_Video);
  out->SetSubtype(&LayoutSubtype(layout));
  out->SetTemporalCompression(FALSE);
  out->SetSampleSize(bmi.biSizeImage);
  if (videoInfo2) {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER2*>(out->AllocFormatBuffer(sizeof(VIDEOINFOHEADER2)));
    if (!vih) return E_OUTOFMEMORY;
    vih->rcSource = rect;
    vih->rcTarget = rect;
    vih->dwBitRate = bitRate;
    vih->AvgTimePerFrame = frame;
    vih->dwInterlaceFlags = stream.interlaced ? AMINTERLACE_IsInterlaced : 0;
    vih->dwPictAspectRatioX = stream.aspectX;
    vih->dwPictAspectRatioY = stream.aspectY;
    vih->bmiHeader = bmi;
    out->SetFormatType(&FORMAT_VideoInfo2);
  } else {
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(out->AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
    if (!vih) return E_OUTOFMEMORY;
    vih->rcSource = rect;
    vih->rcTarget = rect;
    vih->dwBitRate = bitRate;
    vih->AvgTimePerFrame = frame;
    vih->bmiHeader = bmi;
    out->SetFormatType(&FORMAT_VideoInfo);
  }
  return S_OK;
}

// The result points into the type's own format block, so it is valid only while that block lives.
// The length is checked before each cast.
const BITMAPINFOHEADER* PictureHeader(const AM_MEDIA_TYPE& mt) {
  if (!mt.pbFormat) return nullptr;
  if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return &reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat)->bmiHeader;
  }
  if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat)->bmiHeader;
  }
  return nullptr;
}

}  // namespace dshow
