// Pixel work on large pictures split into bands of rows over a few threads.
#pragma once

#include <algorithm>
#include <cstdint>
#include <thread>

// Below this many bytes of pixels per thread, starting one costs more than
// it saves.
constexpr int64_t kZuBandBytesPerThread = int64_t{3} << 20;
// More threads than this only contend for memory bandwidth.
constexpr uint32_t kZuMaxBandThreads = 8;

// Calls work(first, last) on disjoint bands that together cover [0, rows),
// each band starting on a multiple of `align` rows. `bytes` is the size of
// the pixels touched, which decides how many threads are worth starting; a
// small picture stays on the calling thread. Work that writes only inside
// its own band needs no locking. If a thread cannot be started, the caller
// does that band itself, so the result never depends on it.
template <typename Work>
void ZuForEachBand(int32_t rows, int64_t bytes, int32_t align, const Work& work) {
  if (rows <= 0) return;
  if (align < 1) align = 1;
  const int64_t blocks = (int64_t{rows} + align - 1) / align;
  int64_t threads = std::min<int64_t>(bytes / kZuBandBytesPerThread, kZuMaxBandThreads);
  threads = std::min<int64_t>(threads, std::max(1u, std::thread::hardware_concurrency()));
  threads = std::min(threads, blocks);
  if (threads <= 1) {
    work(0, rows);
    return;
  }
  auto band = [&](int64_t i, int32_t* first, int32_t* last) {
    *first = static_cast<int32_t>(std::min<int64_t>(rows, blocks * i / threads * align));
    *last = static_cast<int32_t>(std::min<int64_t>(rows, blocks * (i + 1) / threads * align));
  };
  // Helpers take the last bands; whatever none of them took, from `started`
  // on, the caller does after its own.
  std::thread helpers[kZuMaxBandThreads];
  int64_t started = threads;
  for (int64_t i = threads - 1; i >= 1; --i) {
    int32_t first = 0, last = 0;
    band(i, &first, &last);
    try {
      helpers[i] = std::thread([&work, first, last] { work(first, last); });
    } catch (...) {
      break;
    }
    started = i;
  }
  int32_t first = 0, last = 0;
  band(0, &first, &last);
  work(first, last);
  for (int64_t i = 1; i < started; ++i) {
    band(i, &first, &last);
    work(first, last);
  }
  for (std::thread& t : helpers)
    if (t.joinable()) t.join();
}
