/*
 * Hands decoded uncompressed video on unchanged, with new time stamps and the sync-point flag.
 * CheckInputType admits the input type, GetMediaType derives the single output type from it, and
 * CheckTransform holds a proposed pair to the same picture, which is what lets Transform be a
 * plain memory copy. DecideBufferSize sizes the output buffers and stores the frame duration that
 * Transform adds to the start time, so it has to run before streaming. The frame count runs over
 * the object's whole life and is logged on destruction.
 */
#include "MjpgSupportFilter.h"

#include "LibraryState.h"
#include "WideText.h"

#include <dshow/video_layout.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace tesvane {

namespace {

bool IsSupportedSubtype(const GUID& subtype) {
  return subtype == MEDIASUBTYPE_RGB24 || subtype == MEDIASUBTYPE_RGB32 || subtype == MEDIASUBTYPE_YUY2 ||
         subtype == MEDIASUBTYPE_IYUV;
}

// The raw copy of Transform needs pictures that are plain rows: RGB only
// without masks or palettes, and bit counts that fit the subtype.
bool IsPlainPicture(const GUID& subtype, const BITMAPINFOHEADER& header) {
  // A negative height marks a top-down RGB picture and passes here; only zero rows are refused.
  // The YUV cases below demand a positive height.
  if (header.biWidth <= 0 || header.biHeight == 0) return false;
  if (subtype == MEDIASUBTYPE_YUY2) return header.biBitCount == 16 && header.biHeight > 0;
  if (subtype == MEDIASUBTYPE_IYUV) {
    return header.biBitCount == 12 && header.biHeight > 0 &&
           dshow::FitsLayout(dshow::VideoLayout::IYUV, header.biWidth, header.biHeight);
  }
  // Masks or a colour table would sit after the header, and GetMediaType cuts the format block
  // there.
  if (header.biCompression != BI_RGB || header.biClrUsed != 0) return false;
  return header.biBitCount == (subtype == MEDIASUBTYPE_RGB24 ? 24 : 32);
}

// Works out the size of one picture in 64 bits and gives 0 when it does not fit a LONG, which
// DecideBufferSize turns into a failure. The width must already be positive, as IsPlainPicture
// demands.
LONG ImageBytes(const BITMAPINFOHEADER& header) {
  // Widened before the sign is dropped, because the most negative 32-bit height has no positive
  // 32-bit counterpart.
  const uint64_t rows = static_cast<uint64_t>(std::llabs(static_cast<long long>(header.biHeight)));
  // IYUV has one full-size plane and two quarter-size ones, so 320 x 240 takes 320 * 240 * 3 / 2 =
  // 115200 bytes. Other pictures are counted in whole DIB rows.
  const uint64_t bytes = header.biCompression == dshow::LayoutCompression(dshow::VideoLayout::IYUV)
                             ? static_cast<uint64_t>(header.biWidth) * rows * 3 / 2
                             : static_cast<uint64_t>(DibRowBytes(header.biBitCount, header.biWidth)) * rows;
  return bytes > 0x7FFFFFFFu ? 0 : static_cast<LONG>(bytes);
}

}  // namespace

const BITMAPINFOHEADER* PictureHeaderOf(const AM_MEDIA_TYPE& type) {
  if (type.pbFormat == nullptr) return nullptr;
  // The size is tested before the cast, so a truncated block gives NULL instead of a read past its
  // end.
  if (type.formattype == FORMAT_VideoInfo && type.cbFormat >= sizeof(VIDEOINFOHEADER)) {
    return &reinterpret_cast<const VIDEOINFOHEADER*>(type.pbFormat)->bmiHeader;
  }
  if (type.formattype == FORMAT_VideoInfo2 && type.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
    return &reinterpret_cast<const VIDEOINFOHEADER2*>(type.pbFormat)->bmiHeader;
  }
  return nullptr;
}

HRESULT CMjpgSupportFilter::Create(IBaseFilter** out) {
  return CUnknown::CreateInstance<CMjpgSupportFilter>(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(out));
}

CMjpgSupportFilter::CMjpgSupportFilter(LPUNKNOWN outer, HRESULT*)
    : CTransformFilter(nullptr, outer, CLSID_MjpgSupportFilter) {}

CMjpgSupportFilter::~CMjpgSupportFilter() {
  if (IsLogOpen()) LogText(FormatText(u"Mjpg Support Filter : %d frames processed\r\n", m_frames));
}

HRESULT CMjpgSupportFilter::CheckInputType(const CMediaType* mtIn) {
  if (mtIn == nullptr) return E_POINTER;
  if (mtIn->majortype != MEDIATYPE_Video || !IsSupportedSubtype(mtIn->subtype)) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* header = PictureHeaderOf(*mtIn);
  if (header == nullptr || !IsPlainPicture(mtIn->subtype, *header)) return VFW_E_TYPE_NOT_ACCEPTED;
  return S_OK;
}

HRESULT CMjpgSupportFilter::CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) {
  if (mtIn == nullptr || mtOut == nullptr) return E_POINTER;
  // The output must be a VIDEOINFOHEADER even when the input is VideoInfo2, since DecideBufferSize
  // reads it as one.
  if (mtOut->majortype != MEDIATYPE_Video || !IsSupportedSubtype(mtOut->subtype) ||
      mtOut->formattype != FORMAT_VideoInfo || mtOut->cbFormat < sizeof(VIDEOINFOHEADER) ||
      mtOut->pbFormat == nullptr) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Frames are copied as they are: a type another filter proposes must
  // describe the same picture as the input.
  const BITMAPINFOHEADER* in = PictureHeaderOf(*mtIn);
  const BITMAPINFOHEADER& out = reinterpret_cast<const VIDEOINFOHEADER*>(mtOut->pbFormat)->bmiHeader;
  // Compression and palette fields are not compared with the input's; IsPlainPicture judges the
  // output's own.
  if (in == nullptr || mtOut->subtype != mtIn->subtype || out.biWidth != in->biWidth ||
      std::llabs(out.biHeight) != std::llabs(in->biHeight) || out.biBitCount != in->biBitCount ||
      !IsPlainPicture(mtOut->subtype, out)) {
    return VFW_E_TYPE_NOT_ACCEPTED;
  }
  return S_OK;
}

HRESULT CMjpgSupportFilter::GetMediaType(int iPosition, CMediaType* pMediaType) {
  if (pMediaType == nullptr) return E_POINTER;
  if (iPosition < 0) return E_INVALIDARG;
  // Position 0 is the only type offered. The end of the list is a success code, not an error.
  if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
  if (m_pInput == nullptr || !m_pInput->IsConnected()) return E_UNEXPECTED;
  const CMediaType& input = m_pInput->CurrentMediaType();
  HRESULT hr = pMediaType->Set(input);
  if (FAILED(hr)) return hr;
  pMediaType->SetTemporalCompression(FALSE);
  if (input.formattype == FORMAT_VideoInfo2) {
    // CheckInputType accepts only complete format blocks, so this cast stays inside the buffer.
    const auto* source = reinterpret_cast<const VIDEOINFOHEADER2*>(input.pbFormat);
    VIDEOINFOHEADER plain{};
    plain.rcSource = source->rcSource;
    plain.rcTarget = source->rcTarget;
    plain.dwBitRate = source->dwBitRate;
    plain.dwBitErrorRate = source->dwBitErrorRate;
    plain.AvgTimePerFrame = 0;
    plain.bmiHeader = source->bmiHeader;
    pMediaType->SetFormatType(&FORMAT_VideoInfo);
    // SetFormat copies the block, so the local header may go out of scope afterwards.
    if (!pMediaType->SetFormat(reinterpret_cast<const BYTE*>(&plain), sizeof(plain))) return E_OUTOFMEMORY;
  } else {
    // Palette or mask bytes after the header are not carried.
    if (pMediaType->ReallocFormatBuffer(sizeof(VIDEOINFOHEADER)) == nullptr) return E_OUTOFMEMORY;
    reinterpret_cast<VIDEOINFOHEADER*>(pMediaType->pbFormat)->AvgTimePerFrame = 0;
  }
  return S_OK;
}

HRESULT CMjpgSupportFilter::DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) {
  if (pAllocator == nullptr || pprop == nullptr) return E_POINTER;
  const CMediaType& output = m_pOutput->CurrentMediaType();
  if (output.formattype != FORMAT_VideoInfo || output.cbFormat < sizeof(VIDEOINFOHEADER)) return E_UNEXPECTED;
  const auto* info = reinterpret_cast<const VIDEOINFOHEADER*>(output.pbFormat);
  // Kept for Transform. The type offered by GetMediaType carries 0 here; a type proposed by
  // another filter may carry a real value, because CheckTransform does not compare this field.
  m_frameDuration = info->AvgTimePerFrame;
  pprop->cbBuffer = ImageBytes(info->bmiHeader);
  if (pprop->cbBuffer <= 0) return E_FAIL;
  // The frame converter queues two pictures: a third lets the decoder go on
  // meanwhile.
  pprop->cBuffers = std::max<LONG>(pprop->cBuffers, 3);
  pprop->cbAlign = std::max<LONG>(pprop->cbAlign, 1);
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = pAllocator->SetProperties(pprop, &actual);
  if (FAILED(hr)) return hr;
  // An allocator may grant less than it was asked for, and smaller buffers would make Transform
  // cut the frames.
  if (actual.cbBuffer < pprop->cbBuffer) return E_FAIL;
  return S_OK;
}

HRESULT CMjpgSupportFilter::StartStreaming() {
  // Reset first, so that a graph without a duration does not leave the previous run's value
  // standing. The value serves only the log line below.
  m_duration = 0;
  if (IFilterGraph* graph = GetFilterGraph()) {
    CComQIPtr<IMediaSeeking> seeking(graph);
    LONGLONG duration = 0;
    if (seeking && SUCCEEDED(seeking->GetDuration(&duration))) m_duration = duration;
  }
  if (IsLogOpen()) {
    LogText(FormatText(u"duration : %I64d\r\nAvgTimePerFrame : %I64d", m_duration, m_frameDuration));
  }
  return CTransformFilter::StartStreaming();
}

HRESULT CMjpgSupportFilter::Transform(IMediaSample* pIn, IMediaSample* pOut) {
  // Counted before any step can fail, so a frame that is refused further down still counts.
  ++m_frames;
  HRESULT hr = S_OK;
  if (pIn->IsPreroll() == S_OK) {
    hr = pOut->SetPreroll(TRUE);
    if (FAILED(hr)) {
      TESVANE_LOG_FAILURE(hr);
      return hr;
    }
  }
  REFERENCE_TIME start = 0, stop = 0;
  // A sample without a time stamp fails here and is not copied. The input's stop time is read only
  // for the log.
  hr = pIn->GetTime(&start, &stop);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  if (IsFrameLogEnabled()) {
    LogText(FormatText(u"%d: %I64d, %I64d(%I64d), size %d", m_frames, start, stop, start + m_frameDuration,
                       pIn->GetActualDataLength()));
  }
  REFERENCE_TIME outStart = start;
  // The stop time comes from the output type, not from the input sample: start 1000000 with a
  // duration of 333667 gives 1333667, and a duration of 0 gives a stop equal to the start.
  REFERENCE_TIME outStop = start + m_frameDuration;
  hr = pOut->SetTime(&outStart, &outStop);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  BYTE* source = nullptr;
  BYTE* target = nullptr;
  if (FAILED(hr = pIn->GetPointer(&source)) || FAILED(hr = pOut->GetPointer(&target))) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  // Never past the output buffer: a larger input is cut.
  const LONG length = std::min(pIn->GetActualDataLength(), pOut->GetSize());
  if (length > 0) std::memcpy(target, source, static_cast<size_t>(length));
  // The buffer may be larger than the frame, so the copied length has to be recorded. A negative
  // length becomes 0.
  hr = pOut->SetActualDataLength(std::max<LONG>(length, 0));
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  // An uncompressed frame depends on no earlier one, so it can serve as a starting point.
  hr = pOut->SetSyncPoint(TRUE);
  if (FAILED(hr)) {
    TESVANE_LOG_FAILURE(hr);
    return hr;
  }
  return S_OK;
}

}  // namespace tesvane
