/*
 * Connects the decoding core to a DirectShow graph as a transform filter, from a movie stream
 * input to uncompressed pictures. During connection it offers and checks output types for the
 * stream's own size and sizes the allocator's buffers from the type agreed on. StartStreaming
 * builds the decoder from that type, and DeliverDecoded then moves finished pictures into output
 * samples until the decoder wants more input or the segment ends. The static objects at the end
 * register the class and the filter with its pin types.
 */
#include "video_decoder_filter.h"

#include <com/classtable.h>
#include <dshow/events.h>
#include <dshow/filter_registry.h>
#include <dshow/guids.h>
#include <dshow/source_filters.h>

#include <algorithm>
#include <climits>
#include <vector>

#include "uncompressed_video.h"

namespace dshow {

using ffsource::VideoLayout;

namespace {

// Each of the decoder's threads holds pictures of its own (tens of MB at
// 1080p for a dozen threads); the graph's later stages run in parallel as
// well, so a few decoder threads keep up with them.
constexpr int kDecoderThreads = 6;

// The order is the order of preference. The RGB layouts are added without a size test, so the list
// is never empty.
std::vector<VideoLayout> OfferedLayouts(const MovieStreamFormat& stream) {
  std::vector<VideoLayout> layouts;
  // Planar 4:2:0 first: what most movies decode to, so no repacking at the
  // full size.
  if (dshow::FitsLayout(VideoLayout::IYUV, stream.width, stream.height)) layouts.push_back(VideoLayout::IYUV);
  if (dshow::FitsLayout(VideoLayout::YUY2, stream.width, stream.height)) layouts.push_back(VideoLayout::YUY2);
  layouts.push_back(VideoLayout::RGB24);
  layouts.push_back(VideoLayout::RGB32);
  return layouts;
}

}  // namespace

CVideoDecoderFilter::CVideoDecoderFilter(LPUNKNOWN pUnk, HRESULT* phr)
    : CPacketDecoderFilterOf(u"Movie video decoder", pUnk, CLSID_MovieVideoDecoder, MEDIATYPE_Video) {
  (void)phr;
}

HRESULT CVideoDecoderFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (!mtIn || !mtOut) return E_POINTER;
  StreamDescription stream;
  HRESULT hr = ParseStreamType(*mtIn, MEDIATYPE_Video, &stream);
  if (FAILED(hr)) return hr;
  VideoLayout layout;
  if (*mtOut->Type() != MEDIATYPE_Video || !SubtypeLayout(*mtOut->Subtype(), &layout)) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* bmi = PictureHeader(*mtOut);
  if (!bmi) return VFW_E_TYPE_NOT_ACCEPTED;
  // The decoder writes pictures at the stream's own size with rows in a fixed order, so the height
  // must match with its sign; a type with -480 for a 480-row stream is refused.
  if (bmi->biWidth != stream.format.width || bmi->biHeight != stream.format.height ||
      bmi->biBitCount != dshow::BitCount(layout) || bmi->biCompression != dshow::LayoutCompression(layout) ||
      !dshow::FitsLayout(layout, stream.format.width, stream.format.height)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CVideoDecoderFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (iPosition < 0) return E_INVALIDARG;
  if (!pMediaType) return E_POINTER;
  if (!m_haveStream) return VFW_S_NO_MORE_ITEMS;
  const std::vector<VideoLayout> layouts = OfferedLayouts(m_stream.format);
  // Two positions for each layout, VideoInfo2 at the even one. With four layouts, position 3 is
  // the second layout as VideoInfo, and position 8 ends the list.
  const size_t layout = static_cast<size_t>(iPosition) / 2;
  if (layout >= layouts.size()) return VFW_S_NO_MORE_ITEMS;
  return MakePictureType(m_stream.format, layouts[layout], iPosition % 2 == 0, pMediaType);
}

HRESULT CVideoDecoderFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (!pAllocator || !pprop) return E_POINTER;
  const BITMAPINFOHEADER* bmi = PictureHeader(m_pOutput->CurrentMediaType());
  VideoLayout layout;
  if (!bmi || !SubtypeLayout(*m_pOutput->CurrentMediaType().Subtype(), &layout)) return E_UNEXPECTED;
  const size_t frame = ffsource::FrameBytes(layout, bmi->biWidth, bmi->biHeight);
  // Checked before the casts to LONG below, which a larger size would not fit.
  if (frame > static_cast<size_t>(INT32_MAX)) return E_OUTOFMEMORY;
  // The requested values are only raised, to at least 3 buffers, one whole frame each and 16-byte
  // alignment.
  ALLOCATOR_PROPERTIES wanted = *pprop;
  wanted.cBuffers = std::max<LONG>(wanted.cBuffers, 3);
  wanted.cbBuffer = std::max<LONG>(wanted.cbBuffer, static_cast<LONG>(frame));
  wanted.cbAlign = std::max<LONG>(wanted.cbAlign, 16);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(&wanted, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may succeed with less than was asked, so the size it reports decides.
  return actual.cbBuffer < static_cast<LONG>(frame) ? E_FAIL : S_OK;
}

HRESULT CVideoDecoderFilter::StartStreaming() {
  VideoLayout layout;
  const BITMAPINFOHEADER* bmi = PictureHeader(m_pOutput->CurrentMediaType());
  if (!m_haveStream || !bmi || !SubtypeLayout(*m_pOutput->CurrentMediaType().Subtype(), &layout)) {
    return E_UNEXPECTED;
  }
  // Built in a local so that a failed Create leaves m_decoder as it was.
  std::unique_ptr<ffsource::VideoDecoder> decoder;
  const HRESULT hr =
      ffsource::VideoDecoder::Create(m_stream.params, layout, bmi->biWidth, bmi->biHeight, kDecoderThreads, &decoder);
  if (FAILED(hr)) return hr;
  // An open segment from 0, so that decoding can begin before any other segment is set.
  decoder->BeginSegment(0, -1);
  m_decoder = std::move(decoder);
  ResetSegment();
  return S_OK;
}

// Runs until the decoder has nothing more ready, since one packet may release several frames or
// none.
HRESULT CVideoDecoderFilter::DeliverDecoded() {
  for (;;) {
    ffsource::VideoFrameInfo info;
    HRESULT hr = m_decoder->ReceiveFrame(&info);
    if (hr == ffsource::kNeedMoreInput) return S_OK;
    if (hr == ffsource::kEndOfStream) return SegmentOver();
    if (FAILED(hr)) {
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    IMediaSample* out = nullptr;
    hr = m_pOutput->GetDeliveryBuffer(&out, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;  // stopping
    BYTE* data = nullptr;
    out->GetPointer(&data);
    const size_t size = m_decoder->FrameSize();
    hr = static_cast<size_t>(out->GetSize()) >= size ? m_decoder->WriteFrame(data, size) : VFW_E_BUFFER_OVERFLOW;
    // The sample must be released on this path too, or the allocator runs out of buffers.
    if (FAILED(hr)) {
      out->Release();
      NotifyEvent(EC_ERRORABORT, hr, 0);
      return hr;
    }
    out->SetActualDataLength(static_cast<LONG>(size));
    out->SetTime(&info.start, &info.stop);
    out->SetSyncPoint(TRUE);
    out->SetDiscontinuity(TakeDiscontinuity());
    hr = m_pOutput->Deliver(out);
    out->Release();
    // S_FALSE from downstream stops the loop just as an error does.
    if (hr != S_OK) return hr;
  }
}

namespace {

const ComClassRegistration s_class(CLSID_MovieVideoDecoder, CUnknown::CreateInstance<CVideoDecoderFilter>,
                                   u"Movie video decoder");

const dshow::FilterRegistration s_filter({CLSID_MovieVideoDecoder,
                                          u"Movie video decoder",
                                          MERIT_NORMAL,
                                          {{PINDIR_INPUT, {{MEDIATYPE_Video, MEDIASUBTYPE_MovieStream}}},
                                           {PINDIR_OUTPUT,
                                            {{MEDIATYPE_Video, MEDIASUBTYPE_IYUV},
                                             {MEDIATYPE_Video, MEDIASUBTYPE_YUY2},
                                             {MEDIATYPE_Video, MEDIASUBTYPE_RGB24},
                                             {MEDIATYPE_Video, MEDIASUBTYPE_RGB32}}}},
                                          {}});

}  // namespace

}  // namespace dshow
