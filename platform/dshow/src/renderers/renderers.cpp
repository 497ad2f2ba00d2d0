/*
 * Provides two sinks that accept samples and drop them, and registers both for creation by CLSID
 * and for automatic graph building. The video sink checks types with IsUncompressedVideo, which
 * the ASF writer's video input uses as well, while the null sink takes whatever type it is given.
 */
#include "renderers.h"

#include <com/classtable.h>
#include <dshow/filter_registry.h>
#include <dshow/guids.h>

#include "decoders/uncompressed_video.h"

namespace dshow {

namespace {

// Wider than the video renderer's registration below, which leaves out RGB8, YV12, IYUV and NV12.
// Those are still accepted when a pin is connected directly.
const GUID* const kUncompressedVideo[] = {
    &MEDIASUBTYPE_YUY2,   &MEDIASUBTYPE_UYVY, &MEDIASUBTYPE_RGB24, &MEDIASUBTYPE_RGB32, &MEDIASUBTYPE_RGB565,
    &MEDIASUBTYPE_RGB555, &MEDIASUBTYPE_RGB8, &MEDIASUBTYPE_YV12,  &MEDIASUBTYPE_IYUV,  &MEDIASUBTYPE_NV12};

}  // namespace

// A matching subtype is not enough: PictureHeader must also find a picture header in the type.
bool IsUncompressedVideo(const AM_MEDIA_TYPE& mt) {
  if (mt.majortype != MEDIATYPE_Video || !PictureHeader(mt)) return false;
  for (const GUID* subtype : kUncompressedVideo) {
    if (mt.subtype == *subtype) return true;
  }
  return false;
}

CVideoRendererFilter::CVideoRendererFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_VideoRenderer, u"Video Renderer", pUnk, phr) {}

HRESULT CVideoRendererFilter::CheckMediaType(const CMediaType* pmt) {
  if (!pmt) return E_POINTER;
  return IsUncompressedVideo(*pmt) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Success tells the base class the sample was handled, so the stream runs on to its end.
HRESULT CVideoRendererFilter::DoRenderSample(IMediaSample*) { return S_OK; }

CNullRendererFilter::CNullRendererFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CBaseRenderer(CLSID_NullRenderer, u"Null Renderer", pUnk, phr) {}

// No type is refused here. Only the registration below narrows the filter to PCM audio, and that
// concerns automatic selection, not direct connections.
HRESULT CNullRendererFilter::CheckMediaType(const CMediaType* pmt) { return pmt ? S_OK : E_POINTER; }

HRESULT CNullRendererFilter::DoRenderSample(IMediaSample*) { return S_OK; }

namespace {

// These entries make the classes creatable; the FilterRegistration objects below describe pins,
// types and merit under the same CLSIDs, so the two must stay in step.
const ComClassRegistration s_videoClass(CLSID_VideoRenderer, CUnknown::CreateInstance<CVideoRendererFilter>,
                                        u"Video Renderer");
const ComClassRegistration s_nullClass(CLSID_NullRenderer, CUnknown::CreateInstance<CNullRendererFilter>,
                                       u"Null Renderer");

// Both renderers show and play nothing, so any real sink registered for the
// type goes first; they take what nothing else takes.
const dshow::FilterRegistration s_videoFilter({CLSID_VideoRenderer,
                                               u"Video Renderer",
                                               MERIT_UNLIKELY,
                                               {{PINDIR_INPUT,
                                                 {{MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                                                  {MEDIATYPE_Video, MEDIASUBTYPE_UYVY},
                                                  {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                                  {MEDIATYPE_Video, MEDIASUBTYPE_RGB32},
                                                  {MEDIATYPE_Video, MEDIASUBTYPE_RGB565},
                                                  {MEDIATYPE_Video, MEDIASUBTYPE_RGB555}}}},
                                               {}});

// There is no sound output: decoded audio ends here, so that rendering a
// movie file renders its sound as well.
const dshow::FilterRegistration s_nullFilter({CLSID_NullRenderer,
                                              u"Null Renderer",
                                              MERIT_UNLIKELY,
                                              {{PINDIR_INPUT, {{MEDIATYPE_Audio, MEDIASUBTYPE_PCM}}}},
                                              {}});

}  // namespace

}  // namespace dshow
