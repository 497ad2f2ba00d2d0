// Motion-JPEG frame encoder speed: time per 704x396 frame for each input
// layout and chroma layout, the throughput of one encoder per thread, and of
// the pool that hands frames back in order.
//
//   mjpeg_encode_bench [frames] [threads]
#include "encoder/mjpeg_encoder_pool.h"
#include "encoder/mjpeg_frame_encoder.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr int kWidth = 704;
constexpr int kHeight = 396;

using Clock = std::chrono::steady_clock;

// Gradients with a little sensor-like noise, so that the entropy coder has
// about the work of real video.
std::vector<BYTE> MakeFrame(dshow::MjpegInputLayout layout, int seed) {
  // The generator is seeded by the caller, so equal seeds give identical frames and the results of
  // separate runs can be compared.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-6, 6);
  const int bpp = layout == dshow::MjpegInputLayout::Rgb24 ? 3 : layout == dshow::MjpegInputLayout::Rgb32 ? 4 : 2;
  // Rounds each row up to a multiple of four bytes. A 704 pixel RGB24 row is 2112 bytes and stays
  // as it is, while 705 pixels would go from 2115 to 2116.
  const size_t stride = (static_cast<size_t>(kWidth) * bpp + 3) & ~size_t{3};
  std::vector<BYTE> frame(stride * kHeight);
  for (int y = 0; y < kHeight; ++y) {
    BYTE* row = &frame[y * stride];
    for (int x = 0; x < kWidth; ++x) {
      const int base[3] = {x * 255 / kWidth, y * 255 / kHeight,
                           static_cast<int>(128 + 90 * std::sin((x + seed) * 0.03) * std::cos(y * 0.02))};
      // Each byte draws its own noise. The fourth byte of an RGB32 pixel wraps round to the first
      // gradient through c % 3, and a YUY2 pixel takes just the first two, so its bytes are test
      // texture and not a converted picture.
      for (int c = 0; c < bpp; ++c)
        row[x * bpp + c] = static_cast<BYTE>(std::clamp(base[c % 3] + noise(random), 0, 255));
    }
  }
  return frame;
}

const char* Name(dshow::MjpegInputLayout layout) {
  switch (layout) {
    case dshow::MjpegInputLayout::Rgb24: return "RGB24";
    case dshow::MjpegInputLayout::Rgb32: return "RGB32";
    case dshow::MjpegInputLayout::Yuy2: return "YUY2 ";
    case dshow::MjpegInputLayout::Iyuv: return "IYUV ";
  }
  return "?";
}

bool Setup(dshow::MjpegFrameEncoder& encoder, dshow::MjpegInputLayout layout, dshow::MjpegChroma chroma) {
  dshow::MjpegFrameFormat format;
  format.layout = layout;
  format.width = kWidth;
  // In Windows bitmap headers a negative height marks RGB rows stored top down, which is the order
  // MakeFrame writes them in. YUY2 gets the plain positive height.
  format.height = layout == dshow::MjpegInputLayout::Yuy2 ? kHeight : -kHeight;
  format.chroma = chroma;
  // Quality is set only after the format has been accepted, and anything but S_OK from either call
  // fails the setup.
  return encoder.SetFormat(format) == S_OK && encoder.SetQuality(0.75) == S_OK;
}

}  // namespace

// Three measurements follow one another: single encodes timed frame by frame, then independent
// encoders on threads, then the ordered pool. The last two share one RGB24 frame and encode four
// times as many frames, as they time the whole batch and not each frame.
int main(int argc, char** argv) {
  const int frames = argc > 1 ? std::max(1, std::atoi(argv[1])) : 300;
  const int threads = argc > 2 ? std::max(1, std::atoi(argv[2])) : 4;
  const dshow::MjpegInputLayout layouts[] = {dshow::MjpegInputLayout::Rgb24, dshow::MjpegInputLayout::Rgb32,
                                             dshow::MjpegInputLayout::Yuy2};
  const dshow::MjpegChroma chromas[] = {dshow::MjpegChroma::Yuv422, dshow::MjpegChroma::Yuv420};

  std::printf("%dx%d, quality 0.75, %d frames per run\n", kWidth, kHeight, frames);
  for (auto layout : layouts) {
    const std::vector<BYTE> frame = MakeFrame(layout, 1);
    for (auto chroma : chromas) {
      dshow::MjpegFrameEncoder encoder;
      if (!Setup(encoder, layout, chroma)) return 1;
      // A span doesn't own its bytes. Each Encode call sets it anew, and after the loop only its
      // size is used, so the printed byte count is that of the last frame.
      std::span<const BYTE> jpeg;
      for (int i = 0; i < 10; ++i)  // warm up
        if (FAILED(encoder.Encode(frame.data(), frame.size(), &jpeg))) return 1;
      std::vector<double> times;
      // Reserving up front keeps the vector from reallocating between timed encodes.
      times.reserve(frames);
      for (int i = 0; i < frames; ++i) {
        const auto start = Clock::now();
        // Stricter than the warm-up: a success code other than S_OK also ends the benchmark here.
        if (encoder.Encode(frame.data(), frame.size(), &jpeg) != S_OK) return 1;
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      }
      // The median and the 95th percentile are read by position, so the times must be in order
      // first. With 300 frames they are entries 150 and 285; with a single frame both are entry 0.
      std::sort(times.begin(), times.end());
      double sum = 0;
      for (double t : times) sum += t;
      std::printf("  %s %s: mean %.3f ms, median %.3f ms, p95 %.3f ms, %zu bytes a frame\n", Name(layout),
                  chroma == dshow::MjpegChroma::Yuv422 ? "4:2:2" : "4:2:0", sum / frames, times[frames / 2],
                  times[frames * 95 / 100], jpeg.size());
    }
  }

  // Throughput with one encoder per worker thread, RGB24 in the default chroma.
  const std::vector<BYTE> frame = MakeFrame(dshow::MjpegInputLayout::Rgb24, 1);
  // The run with one thread is the baseline against which the second one shows how encoding
  // scales.
  for (int n : {1, threads}) {
    // Shared ticket counter. Workers take frames from it as they become free, so a slow thread
    // doesn't hold back a fixed share of the work.
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    const auto start = Clock::now();
    std::vector<std::thread> workers;
    for (int t = 0; t < n; ++t) {
      // The lambda captures by reference, which holds because the workers are joined before next,
      // failed and frame go out of scope. The frame is only read, and each thread has its own
      // encoder.
      workers.emplace_back([&] {
        dshow::MjpegFrameEncoder encoder;
        // Setup runs inside the worker and so counts towards the measured time.
        if (!Setup(encoder, dshow::MjpegInputLayout::Rgb24, dshow::kMjpegChroma)) {
          failed = true;
          return;
        }
        std::span<const BYTE> jpeg;
        // fetch_add returns the value before the increment, so exactly frames * 4 tickets are
        // honoured, 1200 for 300 frames. Each thread draws one ticket past the end and stops.
        while (next.fetch_add(1) < frames * 4)
          if (encoder.Encode(frame.data(), frame.size(), &jpeg) != S_OK) failed = true;
      });
    }
    // Joining comes before both the check of failed and the final clock reading, so all frames are
    // finished by then.
    for (auto& w : workers) w.join();
    if (failed) return 1;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  %d thread(s), one encoder each: %.0f frames/s\n", n, frames * 4 / seconds);
  }
  for (int n : {1, threads}) {
    dshow::MjpegEncoderPool pool;
    // The layout and chroma keep the defaults of MjpegFrameFormat; only the size is given, with
    // the height negated as Setup does for RGB.
    dshow::MjpegFrameFormat format;
    format.width = kWidth;
    format.height = -kHeight;
    // The pool is started before the clock, so its startup is left out of the rate, unlike the
    // encoder setup in the threaded runs above.
    if (pool.Start(format, 0.75, static_cast<unsigned>(n)) != S_OK) return 1;
    std::vector<BYTE> jpeg;
    const auto start = Clock::now();
    for (int i = 0; i < frames * 4; ++i) {
      if (pool.Submit(frame.data(), frame.size()) != S_OK) return 1;
      // After each submission the frames that are ready are taken out, so that output doesn't pile
      // up while input is still being fed. The data itself is dropped, and one vector is reused
      // for all of it.
      while (pool.TryNext(&jpeg) == S_OK) {
      }
    }
    // Collects what is still outstanding after the last submission. Without this the clock would
    // stop before the whole batch had been delivered.
    while (pool.Next(&jpeg) == S_OK) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("  pool of %d, in order: %.0f frames/s\n", n, frames * 4 / seconds);
  }
  return 0;
}
