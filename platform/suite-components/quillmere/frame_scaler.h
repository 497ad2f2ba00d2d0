// Scales one picture to another size and layout with good quality
// (bicubic, accurate rounding), on libswscale.
#pragma once

#include "quillmere/frame_format.h"

struct SwsContext;

namespace quillmere {

class FrameScaler {
 public:
  FrameScaler() = default;
  ~FrameScaler();
  FrameScaler(const FrameScaler&) = delete;
  FrameScaler& operator=(const FrameScaler&) = delete;

  // E_INVALIDARG for a format IsValidFormat refuses.
  [[nodiscard]] HRESULT Configure(const FrameFormat& input, const FrameFormat& output);
  const FrameFormat& Input() const { return m_input; }
  const FrameFormat& Output() const { return m_output; }

  // Buffers of at least FrameBytes of their format.
  [[nodiscard]] HRESULT Scale(const BYTE* input, size_t inputSize, BYTE* output, size_t outputSize);

 private:
  SwsContext* m_sws = nullptr;
  FrameFormat m_input;
  FrameFormat m_output;
};

}  // namespace quillmere
