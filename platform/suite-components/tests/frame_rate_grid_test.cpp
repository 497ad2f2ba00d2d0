// The constant-rate grid: which input frame each output frame shows.
#include <gtest/gtest.h>

#include <vector>

#include "quillmere/frame_rate_grid.h"

using quillmere::FrameRateGrid;

namespace {

constexpr REFERENCE_TIME kSecond = 10000000;

// Runs the grid over input start times; result[n] is the input index that
// output frame n shows.
std::vector<int> Shown(const std::vector<REFERENCE_TIME>& starts, REFERENCE_TIME length, FrameRateGrid& grid) {
  std::vector<int> shown;
  grid.BeginSegment(length);
  auto take = [&](FrameRateGrid::Run run, int input) {
    // Each run has to begin where the previous one ended, so no output frame is skipped or given
    // twice; empty runs are held to this too.
    EXPECT_EQ(run.first, static_cast<int64_t>(shown.size()));
    for (int64_t i = 0; i < run.count; ++i) shown.push_back(input);
  };
  for (size_t i = 0; i < starts.size(); ++i) take(grid.Arrive(starts[i]), static_cast<int>(i) - 1);
  if (!starts.empty()) take(grid.Finish(), static_cast<int>(starts.size()) - 1);
  return shown;
}

std::vector<REFERENCE_TIME> Regular(int count, REFERENCE_TIME step, REFERENCE_TIME first = 0) {
  std::vector<REFERENCE_TIME> starts;
  for (int i = 0; i < count; ++i) starts.push_back(first + i * step);
  return starts;
}

std::vector<int> Range(int from, int to) {  // from..to inclusive
  std::vector<int> r;
  for (int i = from; i <= to; ++i) r.push_back(i);
  return r;
}

TEST(FrameRateGrid, OutputStartsAreExactMultiplesOfTheFrameTime) {
  FrameRateGrid grid;
  ASSERT_TRUE(grid.SetRate(30000, 1000));
  EXPECT_EQ(grid.FrameStart(0), 0);
  EXPECT_EQ(grid.FrameStart(1), 333333);
  EXPECT_EQ(grid.FrameStart(2), 666667);
  EXPECT_EQ(grid.FrameStart(3), 1000000);
  // Adding up 108000 rounded steps of 333333 would fall 36000 units, or 3.6 ms, short of the hour.
  EXPECT_EQ(grid.FrameStart(108000), 3600 * kSecond);  // no drift after an hour
  ASSERT_TRUE(grid.SetRate(30000, 1001));
  // At 30000/1001 frames a second, 30000 frames last exactly 1001 seconds.
  EXPECT_EQ(grid.FrameStart(30000), 1001 * kSecond);
  EXPECT_FALSE(grid.SetRate(0, 1000));
  EXPECT_FALSE(grid.SetRate(30000, 0));
}

TEST(FrameRateGrid, DuplicatesDropsAndFillsFromStartTimes) {
  struct Case {
    const char* what;
    std::vector<REFERENCE_TIME> starts;
    REFERENCE_TIME length;
    std::vector<int> shown;
  };
  std::vector<int> doubled;
  // Input i starts at slot 2i and is held through slot 2i + 1.
  for (int i = 0; i < 15; ++i) doubled.insert(doubled.end(), {i, i});
  std::vector<int> everyOther;
  // Inputs 1 and 2 start at 0.5 and 1.0 frame times, and both round to slot 1, where input 2
  // replaces input 1. Input 59 rounds to slot 30, past the end.
  for (int i = 0; i < 30; ++i) everyOther.push_back(i == 0 ? 0 : 2 * i);
  std::vector<int> lateStart = {0, 0, 0, 0};  // the first frame's own slot is 3
  // Input i belongs to slot 3 + i, so input 26 fills the last slot, 29, and input 27 falls outside
  // the second.
  for (int i = 1; i <= 26; ++i) lateStart.push_back(i);
  std::vector<int> gap = {0};
  // Input 2 starts at 0.5 s, which is slot 15, so input 1 is held over slots 1 to 14.
  for (int i = 1; i < 15; ++i) gap.push_back(1);
  for (int i = 15; i < 30; ++i) gap.push_back(2);
  std::vector<int> tail = Range(0, 15);
  for (int i = 16; i < 30; ++i) tail.push_back(15);

  // In the case with times going back, the input at 500000 arrives after the one at 666667 and
  // takes slot 2 from it, which gives 0, 1, 3, 4.
  const Case cases[] = {
      {"30 fps in", Regular(30, 333333), kSecond, Range(0, 29)},
      {"millisecond times", {0, 330000, 670000, 1000000, 1330000, 1670000}, 2000000, Range(0, 5)},
      {"29.97 fps in", Regular(30, 333667), kSecond, Range(0, 29)},
      {"15 fps in: each frame twice", Regular(15, 666667), kSecond, doubled},
      {"60 fps in: the later of two frames wins", Regular(60, 166667), kSecond, everyOther},
      {"first frame late: it covers the start", Regular(28, 333333, 1000000), kSecond, lateStart},
      {"gap: the earlier frame is held", {0, 333333, 5000000}, kSecond, gap},
      {"stream ends early: last frame to the end", Regular(16, 333333), kSecond, tail},
      {"frames past the end are dropped", Regular(40, 333333), kSecond, Range(0, 29)},
      {"length unknown: last frame once", Regular(5, 333333), 0, Range(0, 4)},
      {"times going back: the latest frame wins", {0, 333333, 666667, 500000, 1000000}, 1333333, {0, 1, 3, 4}},
      {"no frames", {}, kSecond, {}},
  };
  for (const Case& c : cases) {
    FrameRateGrid grid;
    grid.SetRate(30000, 1000);
    EXPECT_EQ(Shown(c.starts, c.length, grid), c.shown) << c.what;
  }
}

TEST(FrameRateGrid, SegmentLengthSetsTheOutputFrameCount) {
  FrameRateGrid grid;
  grid.SetRate(30000, 1000);
  // Lengths round to the nearest whole frame: 20100000 is 60.3 frames and gives 60, 20200000 is
  // 60.6 and gives 61. A length of 0 means unknown, reported as -1.
  const struct {
    REFERENCE_TIME length;
    int64_t frames;
  } cases[] = {{2 * kSecond, 60}, {20000000 + 100, 60}, {20100000, 60}, {20200000, 61}, {333333, 1}, {0, -1}};
  for (const auto& c : cases) {
    // The same grid serves all the lengths, so BeginSegment must clear what the previous segment
    // left behind.
    grid.BeginSegment(c.length);
    EXPECT_EQ(grid.TotalFrames(), c.frames) << c.length;
    grid.Arrive(0);
    // With a single input at 0, Finish must supply the whole segment from it, or just one frame
    // when the length is unknown.
    EXPECT_EQ(grid.Finish().count, c.frames < 0 ? 1 : c.frames) << c.length;
  }
}

}  // namespace
