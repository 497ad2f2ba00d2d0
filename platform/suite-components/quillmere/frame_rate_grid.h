// Turns input frames with start times alone into a constant frame rate.
//
// Output frame n starts at n x T (T = 1/rate, exact rational, no drift) and
// shows the latest input frame whose start rounds to a slot at or before n.
// So a frame is repeated over gaps and dropped when a later one takes its
// slot; the first frame also covers the slots before it, and at the end of
// the stream the last frame fills to the segment's end.
#pragma once

#include <cstdint>

#include <dshow/formats.h>

namespace quillmere {

class FrameRateGrid {
 public:
  struct Run {
    int64_t first = 0;  // first output frame index
    int64_t count = 0;  // number of output frames
  };

  // Frames per second as numerator / denominator (30000 / 1000 is 30).
  bool SetRate(uint32_t numerator, uint32_t denominator);

  // Starts a segment; length <= 0: unknown (the last frame is then shown once).
  void BeginSegment(REFERENCE_TIME length);

  // A frame starting at start arrives: the outputs the frame held so far
  // fills before this one takes over (count 0: the held one is dropped).
  Run Arrive(REFERENCE_TIME start);

  // End of stream: the outputs the held frame fills to the segment's end.
  Run Finish();

  REFERENCE_TIME FrameStart(int64_t n) const;
  int64_t Slot(REFERENCE_TIME start) const;        // nearest output index
  int64_t TotalFrames() const { return m_total; }  // -1 when the length is unknown

 private:
  int64_t m_numerator = 30;  // reduced
  int64_t m_denominator = 1;
  int64_t m_total = -1;
  int64_t m_next = 0;   // first output not yet given out
  bool m_held = false;  // a frame waits for its outputs
};

}  // namespace quillmere
