// The headless renderers: the Video Renderer takes uncompressed video, the
// Null Renderer takes any type; both discard the samples and signal
// EC_COMPLETE at the end of the stream (the renderer base does that).
#pragma once

#include <dshow/base/renderer.h>

#include <atomic>

namespace dshow {

class CVideoRendererFilter final : public CBaseRenderer {
 public:
  CVideoRendererFilter(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
};

class CNullRendererFilter final : public CBaseRenderer {
 public:
  CNullRendererFilter(LPUNKNOWN pUnk, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* pmt) override;
  HRESULT DoRenderSample(IMediaSample* pMediaSample) override;
};

// True for the uncompressed picture types the layer's video filters carry.
bool IsUncompressedVideo(const AM_MEDIA_TYPE& mt);

}  // namespace dshow
