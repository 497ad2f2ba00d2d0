// Converts a 1080p30 H.264 clip with AAC audio to 704x396 Motion-JPEG AVI
// through the filter graph, and the same with the ffmpeg command line, and
// prints frames per second for both: the best of a few runs each, taken in
// turns, so that other load on the machine hits both alike.
//
//   conversion_bench [clip [runs]]   (without a clip, a 10 s one is made with ffmpeg)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clip_maker.h"
#include "quillmere_chain.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

}  // namespace

int main(int argc, char** argv) {
  cliptest::ClipFolder folder;
  if (!folder.HaveFfmpeg()) {
    std::fprintf(stderr, "ffmpeg is needed\n");
    return 2;
  }
  std::string clip = argc > 1 ? argv[1] : "";
  if (clip.empty()) {
    clip = folder.Make("in.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=10", "-f", "lavfi",
                                  "-i", "sine=frequency=440:sample_rate=48000:duration=10", "-c:v", "libx264",
                                  "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    if (clip.empty()) {
      std::fprintf(stderr, "could not make the clip\n");
      return 2;
    }
  }
  constexpr double kFrames = 300;  // 10 s at 30 fps out

  const int runs = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  const std::string graphOut = folder.Path("graph.avi");
  const std::string ffmpegOut = folder.Path("ffmpeg.avi");
  double graphSeconds = 1e9, ffmpegSeconds = 1e9;
  for (int run = 0; run < runs; ++run) {
    // Through the graph.
    Clock::time_point start = Clock::now();
    {
      sinktest::ConversionChain chain;
      sinktest::ConversionOptions options;
      options.width = 704;
      options.height = 396;
      options.quality = 0.75;
      HRESULT hr = chain.Build(clip, graphOut, options);
      LONG code = 0;
      if (SUCCEEDED(hr)) hr = chain.Run(&code, 600000);
      if (FAILED(hr) || code != EC_COMPLETE) {
        std::fprintf(stderr, "graph conversion failed: 0x%08X, event %d\n", static_cast<unsigned>(hr), code);
        return 1;
      }
    }
    graphSeconds = std::min(graphSeconds, Seconds(start));

    // The command line doing the same.
    start = Clock::now();
    const bool ok = cliptest::Run(cliptest::FindTool("ffmpeg"),
                                  {"-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "scale=704:396", "-r", "30",
                                   "-c:v", "mjpeg", "-q:v", "3", "-c:a", "pcm_s16le", ffmpegOut});
    if (!ok) {
      std::fprintf(stderr, "ffmpeg conversion failed\n");
      return 1;
    }
    ffmpegSeconds = std::min(ffmpegSeconds, Seconds(start));
  }

  std::printf("graph   %6.2f s  %7.1f fps  %9ju bytes\n", graphSeconds, kFrames / graphSeconds,
              static_cast<uintmax_t>(std::filesystem::file_size(graphOut)));
  std::printf("ffmpeg  %6.2f s  %7.1f fps  %9ju bytes\n", ffmpegSeconds, kFrames / ffmpegSeconds,
              static_cast<uintmax_t>(std::filesystem::file_size(ffmpegOut)));
  std::printf("ratio   %.2f (graph speed / ffmpeg speed)\n", ffmpegSeconds / graphSeconds);
  return 0;
}
