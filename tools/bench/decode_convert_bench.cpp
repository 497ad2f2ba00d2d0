// Decodes a 1080p30 H.264 clip and converts every frame to 704x396, the way
// a conversion graph does, and prints frames per second for each stage.
//
//   decode_convert_bench [clip]   (without a clip, one is made with ffmpeg)
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <win32/unicode.h>

#include "decoders/media_reader.h"
#include "quillmere/frame_converter.h"

// Times one clip through a list of stages, each opening the clip afresh with its own reader and
// converter, so no decoder state passes from one stage to the next. Within a stage, frames go one
// at a time from the reader into a single picture buffer and, if the stage converts, on through
// the converter to a callback that copies the output. The clip is either the caller's or one made
// in a temporary folder that is deleted after the last stage.
extern char** environ;

namespace {

bool MakeClip(const std::string& path) {
  std::vector<std::string> args = {"ffmpeg",   "-nostdin", "-v",
                                   "error",    "-y",       "-f",
                                   "lavfi",    "-i",       "testsrc2=size=1920x1080:rate=30:duration=10",
                                   "-c:v",     "libx264",  "-preset",
                                   "veryfast", "-pix_fmt", "yuv420p",
                                   path};
  // These pointers reach into the strings of args, which must stay unchanged until the spawn. The
  // list has to end in a null pointer.
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // Searches PATH and starts no shell, so the path needs no quoting.
  if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One row of the benchmark; convertTo is ignored when convert is false.
struct Stage {
  const char* name;
  ffsource::VideoLayout decodeTo;
  bool convert;
  quillmere::VideoLayout convertTo;
};

int Run(const std::string& clip, const Stage& stage) {
  using namespace ffsource;
  MediaReaderOptions options;
  options.layout = stage.decodeTo;
  options.audio = false;
  std::unique_ptr<MediaReader> reader;
  HRESULT hr = MediaReader::Open(win32::PathFromNative(clip), options, &reader);
  if (FAILED(hr)) {
    std::fprintf(stderr, "cannot open %s: %08x\n", clip.c_str(), static_cast<unsigned>(hr));
    return 1;
  }
  VideoDecoder& video = *reader->Video();
  std::vector<BYTE> picture(video.FrameSize());
  quillmere::FrameConverter converter;
  // The decoder and the converter have separate layout enums; anything but YUY2 and RGB24 maps to
  // RGB32.
  const quillmere::VideoLayout inLayout = stage.decodeTo == VideoLayout::YUY2    ? quillmere::VideoLayout::YUY2
                                          : stage.decodeTo == VideoLayout::RGB24 ? quillmere::VideoLayout::RGB24
                                                                                 : quillmere::VideoLayout::RGB32;
  if (stage.convert) {
    hr = converter.Configure({inLayout, video.Width(), video.Height(), false}, {stage.convertTo, 704, 396, false});
    if (FAILED(hr)) return 1;
    converter.BeginSegment(reader->File().Duration());
  }
  std::vector<BYTE> sample;
  size_t outputs = 0;
  auto deliver = [&](REFERENCE_TIME, REFERENCE_TIME, const BYTE* data, size_t size) {
    // After the first outputs the vector reuses its storage, so mainly the copy is timed.
    sample.assign(data, data + size);  // the copy into the downstream sample
    ++outputs;
    return S_OK;
  };
  size_t frames = 0;
  // Opening the clip and configuring the converter stay outside the measured time.
  auto begin = std::chrono::steady_clock::now();
  for (;;) {
    MediaItem item;
    VideoFrameInfo info;
    AudioChunk chunk;
    hr = reader->Read(&item, &info, &chunk);
    // Any result but S_OK ends the loop; a failure still prints its figures, then makes the stage
    // return 1.
    if (hr != S_OK) break;
    if (item != MediaItem::Video) continue;
    if (FAILED(video.WriteFrame(picture.data(), picture.size()))) return 1;
    ++frames;
    if (stage.convert && FAILED(converter.Receive(picture.data(), picture.size(), info.start, deliver))) return 1;
  }
  // Output delivered only at the end still counts towards the time.
  if (stage.convert && FAILED(converter.EndOfStream(deliver))) return 1;
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  // The rate counts decoded frames, not converted ones: 300 frames in 2 s print as 150.0 fps.
  std::printf("%-40s %5zu frames in %6.2f s: %7.1f fps", stage.name, frames, seconds, frames / seconds);
  if (stage.convert) std::printf("  (%zu output frames)", outputs);
  std::printf("\n");
  return FAILED(hr) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string clip;
  std::filesystem::path folder;
  if (argc > 1) {
    clip = argv[1];
  } else {
    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char pattern[] = "/tmp/ravelin-bench-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    folder = pattern;
    clip = (folder / "1080p30.mp4").string();
    std::printf("making a 10 s 1080p30 H.264 clip...\n");
    if (!MakeClip(clip)) {
      std::fprintf(stderr, "ffmpeg could not make the clip\n");
      return 1;
    }
  }
  using ffsource::VideoLayout;
  using quillmere::VideoLayout;
  const Stage stages[] = {
      {"decode to YUY2", VideoLayout::YUY2, false, VideoLayout::RGB24},
      {"decode to RGB24", VideoLayout::RGB24, false, VideoLayout::RGB24},
      {"decode YUY2 + convert to 704x396 RGB24", VideoLayout::YUY2, true, VideoLayout::RGB24},
      {"decode YUY2 + convert to 704x396 YUY2", VideoLayout::YUY2, true, VideoLayout::YUY2},
      {"decode RGB24 + convert to 704x396 RGB24", VideoLayout::RGB24, true, VideoLayout::RGB24},
  };
  int result = 0;
  // A failed stage sets the exit code to 1 but the later ones still run.
  for (const Stage& stage : stages) result |= Run(clip, stage);
  // The folder is empty when the caller named a clip, so that file is left alone.
  if (!folder.empty()) std::filesystem::remove_all(folder);
  return result;
}
