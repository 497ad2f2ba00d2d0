// Rotate-and-rewrite of a 12-megapixel photo at quality 90 (decode upright,
// encode with EXIF, thumbnail and index) beside `djpeg | cjpeg -quality 90`
// on the same file. Best of several runs.
//
//   jpeg_rotate_bench [runs]
#include <ZuImageIoJpeg.h>
#include <ZuPixmap.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

// Gradients with some noise, so that the entropy coder has about the work
// of a real photo.
std::unique_ptr<ZuPixmapBase> MakePhoto(int32_t w, int32_t h) {
  std::unique_ptr<ZuPixmapBase> p(new ZuPixmap24());
  if (p->Create(w, h) != ZU_OK) return nullptr;
  std::mt19937 random(7);
  // Rows are addressed through the plane's own stride rather than 3 * w, because a bitmap row may
  // be padded. The value can only be read once Create has succeeded.
  const int32_t stride = p->GetPlane(0)->GetStride();
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      uint8_t* px = p->bits + int64_t(y) * stride + 3 * x;
      const int noise = static_cast<int>(random() % 13) - 6;
      // One noise value from -6 to 6 is shared by the three channels of a pixel. At x = 3999 and w
      // = 4000 the gradient gives 254, and noise of 6 makes 260, so without the clamp the cast to
      // a byte would wrap to 4.
      px[0] = static_cast<uint8_t>(std::clamp(x * 255 / w + noise, 0, 255));
      px[1] = static_cast<uint8_t>(std::clamp(y * 255 / h + noise, 0, 255));
      // The wave alone stays between 38 and 218, so noise can't push this channel out of range.
      px[2] =
          static_cast<uint8_t>(std::clamp(int(128 + 90 * std::sin(x * 0.01) * std::cos(y * 0.013)) + noise, 0, 255));
    }
  return p;
}

ZuString Path(const std::string& s) { return ZuString(ZuStringA(s.c_str())); }

}  // namespace

int main(int argc, char** argv) {
  // Text that isn't a number reads as 0 and is raised to 1, so the loop below runs at least once
  // and the best times are real.
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  char folder[] = "/tmp/jpegbench-XXXXXX";
  // mkdtemp writes the final name over the X characters, so the template must be a writable array
  // and is copied to a string only afterwards.
  if (!::mkdtemp(folder)) return 1;
  const std::string dir = folder;
  const std::string src = dir + "/src.jpg", ours = dir + "/ours.jpg", theirs = dir + "/theirs.jpg";

  ZuImageIoJpeg codec(90, u"jpeg_rotate_bench");
  {
    // The inner scope frees the source bitmap before any timing starts. A nonzero result from Save
    // counts as failure.
    auto photo = MakePhoto(4000, 3000);
    if (!photo || codec.Save(photo.get(), ZuTiffTagManagerPtr(), Path(src), nullptr, ZuRect(), false, false, false))
      return 1;
  }
  // Stored sideways, as a camera held upright writes it.
  if (std::system(("exiftool -q -n -overwrite_original -Orientation#=6 " + src).c_str()) != 0)
    std::printf("exiftool missing: the photo is not marked sideways\n");

  // Start values far above any real run, so the first measurement replaces them.
  double best = 1e9, bestTheirs = 1e9;
  for (int i = 0; i < runs; ++i) {
    const auto t0 = Clock::now();
    uint32_t turns = 0;
    std::unique_ptr<ZuPixmapBase> upright(codec.Decode(Path(src), 1, nullptr, true, true, &turns));
    // Reading the tags falls inside the decode share of the first-run split, and Save then
    // receives them along with the upright pixels.
    ZuTiffTagManagerPtr tags = codec.GetTiffTagManagerByPathname(Path(src));
    const auto tDecoded = Clock::now();
    if (!upright || codec.Save(upright.get(), tags, Path(ours), nullptr, ZuRect(), false, true, false)) return 1;
    const auto t1 = Clock::now();
    // Printing happens after t1 and before t2, so it is charged to neither side.
    if (i == 0)
      std::printf("  (first run: decode upright %.3f s, save %.3f s)\n", Seconds(t0, tDecoded), Seconds(tDecoded, t1));
    best = std::min(best, Seconds(t0, t1));

    // The command line side pays for a shell and two processes in every run, while the codec
    // object is built once before the loop.
    const std::string pipeline = "djpeg -dct int " + src + " | cjpeg -quality 90 -dct int -outfile " + theirs;
    const auto t2 = Clock::now();
    if (std::system(pipeline.c_str()) != 0) return 1;
    const auto t3 = Clock::now();
    bestTheirs = std::min(bestTheirs, Seconds(t2, t3));
  }
  std::printf("12 MP rotate-and-rewrite, quality 90 (best of %d)\n", runs);
  std::printf("  ZuImageIoJpeg decode + save: %.3f s\n", best);
  std::printf("  djpeg | cjpeg -quality 90:   %.3f s\n", bestTheirs);
  // Below 1 the codec took less time than the pipeline: 0.2 s against 0.4 s prints 0.50x.
  std::printf("  ratio: %.2fx\n", best / bestTheirs);
  std::system(("rm -rf '" + dir + "'").c_str());
  return 0;
}
