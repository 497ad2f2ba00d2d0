#include "quillmere/frame_rate_grid.h"

#include <numeric>

namespace quillmere {

bool FrameRateGrid::SetRate(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return false;
  int64_t g = std::gcd(int64_t{numerator}, int64_t{denominator});
  numerator_ = numerator / g;
  denominator_ = denominator / g;
  return true;
}

void FrameRateGrid::BeginSegment(REFERENCE_TIME length) {
  total_ = length > 0 ? Slot(length) : -1;
  next_ = 0;
  held_ = false;
}

// Nearest n with n x T = start: n = start x num / (10^7 x den), rounded.
int64_t FrameRateGrid::Slot(REFERENCE_TIME start) const {
  if (start <= 0) return 0;
  const long double exact =
      static_cast<long double>(start) * numerator_ / (static_cast<long double>(kUnitsPerSecond) * denominator_);
  return static_cast<int64_t>(exact + 0.5L);
}

REFERENCE_TIME FrameRateGrid::FrameStart(int64_t n) const {
  const long double exact =
      static_cast<long double>(n) * kUnitsPerSecond * denominator_ / static_cast<long double>(numerator_);
  return static_cast<REFERENCE_TIME>(exact + 0.5L);
}

FrameRateGrid::Run FrameRateGrid::Arrive(REFERENCE_TIME start) {
  int64_t slot = Slot(start);
  if (total_ >= 0 && slot > total_) slot = total_;
  Run run{next_, 0};
  if (!held_) {
    held_ = true;  // the first frame also covers the slots before it
    return run;
  }
  if (slot > next_) {
    run.count = slot - next_;
    next_ = slot;
  }
  return run;
}

FrameRateGrid::Run FrameRateGrid::Finish() {
  Run run{next_, 0};
  if (!held_) return run;
  int64_t end = total_ >= 0 ? total_ : next_ + 1;
  if (end > next_) {
    run.count = end - next_;
    next_ = end;
  }
  held_ = false;
  return run;
}

}  // namespace quillmere
