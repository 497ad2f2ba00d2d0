// First-frame thumbnails of a 1080p H.264 movie through the movie reader
// (one helper process, started once) beside the ffmpeg command line making
// the same picture, one run each. Also the property request beside ffprobe.
//
//   movie_thumbnail_bench [thumbnails]
#include <ZuImageIoMovie.h>
#include <ZuSystem.h>

#include <win32/unicode.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

std::string ProgramFolder() {
  char buffer[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the returned length. An
  // error or an empty result gives an empty folder name.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return std::string();
  std::string path(buffer, static_cast<size_t>(n));
  // Two cuts remove the program name and then its folder: /x/bin/bench/tool becomes /x/bin/bench
  // and then /x/bin.
  path = path.substr(0, path.rfind('/'));  // bin/bench
  return path.substr(0, path.rfind('/'));  // bin, where the helper is
}

}  // namespace

// The five clock readings a to e bound four loops in a row: reader thumbnails, ffmpeg thumbnails,
// reader properties and ffprobe. Each loop runs count times, so the averages can be set side by
// side.
int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  char folder[] = "/tmp/moviebench-XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  const std::string dir = folder, movie = dir + "/clip.mp4";
  // The clip is synthesized from ffmpeg's own test sources, ten seconds of picture and tone, so no
  // sample movie is needed. This happens before the first clock reading.
  if (std::system(("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=30000/1001 -f lavfi -i "
                   "sine=sample_rate=48000 -t 10 -c:v libx264 -preset veryfast -pix_fmt yuv420p -c:a aac '" +
                   movie + "'")
                      .c_str()) != 0) {
    std::fprintf(stderr, "ffmpeg could not make the clip\n");
    return 1;
  }
  const std::u16string bin = win32::PathFromNative(ProgramFolder() + "/");
  // The library settings get the folder, with its trailing slash, before the reader is constructed
  // and used.
  std::copy(bin.begin(), bin.end(), ZuGetLibrarySettings()->dllFolder);
  const ZuString path(win32::PathFromNative(movie).c_str());

  // One reader serves both of its loops, so the cost of starting the helper is spread over the
  // thumbnails and is not paid for each of them.
  ZuImageIoMovie reader(u"", false);
  const auto a = Clock::now();
  int32_t width = 0, height = 0;
  for (int i = 0; i < count; ++i) {
    // The caller owns the returned bitmap, and the unique_ptr frees it on every pass, inside the
    // timed span.
    std::unique_ptr<ZuPixmapBase> frame(reader.DecodeToFit(path, 160, 120, nullptr, false, false, nullptr));
    if (!frame) {
      std::fprintf(stderr, "the reader failed: 0x%x\n", reader.GetLastError());
      return 1;
    }
    // The size is taken from the decoded frame and not from the 160 by 120 box, because ffmpeg is
    // told below to scale to exactly this picture.
    width = frame->width;
    height = frame->height;
  }
  const auto b = Clock::now();
  // Raw pixels go to /dev/null, so ffmpeg is charged for decoding and scaling but not for encoding
  // an image or writing it to disk.
  const std::string command = "ffmpeg -v error -y -i '" + movie + "' -frames:v 1 -vf scale=" + std::to_string(width) +
                              ":" + std::to_string(height) + " -f rawvideo -pix_fmt bgr24 /dev/null";
  for (int i = 0; i < count; ++i) {
    if (std::system(command.c_str()) != 0) return 1;
  }
  const auto c = Clock::now();
  for (int i = 0; i < count; ++i) {
    if (!reader.GetMovieProperties(path)) return 1;
  }
  const auto d = Clock::now();
  for (int i = 0; i < count; ++i) {
    // Each pass starts a shell and a new process, and that start is part of the figure.
    if (std::system(("ffprobe -v error -show_streams -show_format '" + movie + "' >/dev/null").c_str()) != 0) return 1;
  }
  const auto e = Clock::now();
  std::printf("first frame of 1920x1080 H.264 to %dx%d, %d times:\n", width, height, count);
  // Seconds for the whole loop become milliseconds for one pass: 2 s over 20 passes prints 100.0.
  std::printf("  movie reader  %7.1f ms each (helper started once)\n", 1000 * Seconds(a, b) / count);
  std::printf("  ffmpeg        %7.1f ms each\n", 1000 * Seconds(b, c) / count);
  std::printf("properties, %d times:\n", count);
  std::printf("  movie reader  %7.1f ms each\n", 1000 * Seconds(c, d) / count);
  std::printf("  ffprobe       %7.1f ms each\n", 1000 * Seconds(d, e) / count);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
