/*
 * Joins the scaler and the rate grid around one held picture. An arriving picture first sends the
 * held one out for the slots it fills and then replaces it, so output runs one picture behind
 * input until EndOfStream. Configure must succeed before pictures are taken.
 */
#include "quillmere/frame_converter.h"

namespace quillmere {

HRESULT FrameConverter::Configure(const FrameFormat& input, const FrameFormat& output, uint32_t rateNumerator,
                                  uint32_t rateDenominator) {
  // Cleared first, so that a failed Configure leaves Receive and EndOfStream refusing.
  m_configured = false;
  if (!m_grid.SetRate(rateNumerator, rateDenominator)) return E_INVALIDARG;
  HRESULT hr = m_scaler.Configure(input, output);
  if (FAILED(hr)) return hr;
  m_held.assign(FrameBytes(output), 0);
  m_grid.BeginSegment(0);
  m_configured = true;
  return S_OK;
}

void FrameConverter::BeginSegment(REFERENCE_TIME length) { m_grid.BeginSegment(length); }

HRESULT FrameConverter::Emit(FrameRateGrid::Run run, const Deliver& deliver) {
  for (int64_t n = run.first; n < run.first + run.count; ++n) {
    // Each stop is the next frame's start, so rounding leaves no gaps or overlaps.
    HRESULT hr = deliver(m_grid.FrameStart(n), m_grid.FrameStart(n + 1), m_held.data(), m_held.size());
    if (FAILED(hr)) return hr;
  }
  return S_OK;
}

HRESULT FrameConverter::Receive(const BYTE* picture, size_t size, REFERENCE_TIME start, const Deliver& deliver) {
  if (!m_configured) return E_UNEXPECTED;
  if (!picture) return E_POINTER;
  if (size < FrameBytes(m_scaler.Input())) return E_INVALIDARG;
  // Must come before Scale, which overwrites the held picture these outputs show.
  HRESULT hr = Emit(m_grid.Arrive(start), deliver);
  if (FAILED(hr)) return hr;
  return m_scaler.Scale(picture, size, m_held.data(), m_held.size());
}

HRESULT FrameConverter::EndOfStream(const Deliver& deliver) {
  if (!m_configured) return E_UNEXPECTED;
  return Emit(m_grid.Finish(), deliver);
}

}  // namespace quillmere
