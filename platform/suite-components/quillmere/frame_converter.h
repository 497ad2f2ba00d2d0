// The frame converter: scales every input picture to the size it is given,
// converts its layout and delivers a constant frame rate built from the
// input start times alone (stop times upstream are not reliable).
#pragma once

#include <functional>
#include <vector>

#include "quillmere/frame_format.h"
#include "quillmere/frame_rate_grid.h"
#include "quillmere/frame_scaler.h"

namespace quillmere {

class FrameConverter {
 public:
  // Receives one output frame; a failure stops the delivery and is returned.
  using Deliver = std::function<HRESULT(REFERENCE_TIME start, REFERENCE_TIME stop, const BYTE* picture, size_t size)>;

  [[nodiscard]] HRESULT Configure(const FrameFormat& input, const FrameFormat& output, uint32_t rateNumerator = 30000,
                                  uint32_t rateDenominator = 1000);
  const FrameFormat& Output() const { return m_scaler.Output(); }

  // length: the segment's length (the stream's duration), 100 ns.
  void BeginSegment(REFERENCE_TIME length);

  // One input picture with its segment-relative start time.
  [[nodiscard]] HRESULT Receive(const BYTE* picture, size_t size, REFERENCE_TIME start, const Deliver& deliver);

  // Fills to the segment's end with the last picture.
  [[nodiscard]] HRESULT EndOfStream(const Deliver& deliver);

 private:
  [[nodiscard]] HRESULT Emit(FrameRateGrid::Run run, const Deliver& deliver);

  FrameScaler m_scaler;
  FrameRateGrid m_grid;
  std::vector<BYTE> m_held;  // the scaled picture waiting for its outputs
  bool m_configured = false;
};

}  // namespace quillmere
