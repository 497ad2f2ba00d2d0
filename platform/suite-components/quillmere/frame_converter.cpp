#include "quillmere/frame_converter.h"

namespace quillmere {

HRESULT FrameConverter::Configure(const FrameFormat& input, const FrameFormat& output, uint32_t rateNumerator,
                                  uint32_t rateDenominator) {
  configured_ = false;
  if (!grid_.SetRate(rateNumerator, rateDenominator)) return E_INVALIDARG;
  HRESULT hr = scaler_.Configure(input, output);
  if (FAILED(hr)) return hr;
  held_.assign(FrameBytes(output), 0);
  grid_.BeginSegment(0);
  configured_ = true;
  return S_OK;
}

void FrameConverter::BeginSegment(REFERENCE_TIME length) { grid_.BeginSegment(length); }

HRESULT FrameConverter::Emit(FrameRateGrid::Run run, const Deliver& deliver) {
  for (int64_t n = run.first; n < run.first + run.count; ++n) {
    HRESULT hr = deliver(grid_.FrameStart(n), grid_.FrameStart(n + 1), held_.data(), held_.size());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT FrameConverter::Receive(const BYTE* picture, size_t size, REFERENCE_TIME start, const Deliver& deliver) {
  if (!configured_) return E_UNEXPECTED;
  if (!picture) return E_POINTER;
  if (size < FrameBytes(scaler_.Input())) return E_INVALIDARG;
  HRESULT hr = Emit(grid_.Arrive(start), deliver);
  if (FAILED(hr)) return hr;
  return scaler_.Scale(picture, size, held_.data(), held_.size());
}

HRESULT FrameConverter::EndOfStream(const Deliver& deliver) {
  if (!configured_) return E_UNEXPECTED;
  return Emit(grid_.Finish(), deliver);
}

}  // namespace quillmere
