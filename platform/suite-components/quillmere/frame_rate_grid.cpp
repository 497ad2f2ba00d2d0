/*
 * Maps start times to output slots and keeps count of the first slot not yet given out. After
 * BeginSegment, Arrive returns the slots the previous frame fills and Finish returns those left
 * for the last one.
 */
#include "quillmere/frame_rate_grid.h"

#include <numeric>

namespace quillmere {

bool FrameRateGrid::SetRate(uint32_t numerator, uint32_t denominator) {
  if (numerator == 0 || denominator == 0) return false;
  int64_t g = std::gcd(int64_t{numerator}, int64_t{denominator});
  m_numerator = numerator / g;
  m_denominator = denominator / g;
  return true;
}

void FrameRateGrid::BeginSegment(REFERENCE_TIME length) {
  m_total = length > 0 ? Slot(length) : -1;
  m_next = 0;
  m_held = false;
}

// Nearest n with n x T = start: n = start x num / (10^7 x den), rounded.
int64_t FrameRateGrid::Slot(REFERENCE_TIME start) const {
  if (start <= 0) return 0;
  const long double exact =
      static_cast<long double>(start) * m_numerator / (static_cast<long double>(kUnitsPerSecond) * m_denominator);
  return static_cast<int64_t>(exact + 0.5L);
}

REFERENCE_TIME FrameRateGrid::FrameStart(int64_t n) const {
  const long double exact =
      static_cast<long double>(n) * kUnitsPerSecond * m_denominator / static_cast<long double>(m_numerator);
  return static_cast<REFERENCE_TIME>(exact + 0.5L);
}

// At 30 fps, starts of 500000 and 1000000 round to slots 2 and 3. The first call returns nothing
// and leaves m_next at 0, so the second returns slots 0 to 2.
FrameRateGrid::Run FrameRateGrid::Arrive(REFERENCE_TIME start) {
  int64_t slot = Slot(start);
  // A start past the segment's end must not produce outputs beyond it.
  if (m_total >= 0 && slot > m_total) slot = m_total;
  Run run{m_next, 0};
  if (!m_held) {
    m_held = true;  // the first frame also covers the slots before it
    return run;
  }
  if (slot > m_next) {
    run.count = slot - m_next;
    m_next = slot;
  }
  return run;
}

FrameRateGrid::Run FrameRateGrid::Finish() {
  Run run{m_next, 0};
  if (!m_held) return run;
  int64_t end = m_total >= 0 ? m_total : m_next + 1;
  if (end > m_next) {
    run.count = end - m_next;
    m_next = end;
  }
  // A second Finish without a new frame then returns an empty run.
  m_held = false;
  return run;
}

}  // namespace quillmere
