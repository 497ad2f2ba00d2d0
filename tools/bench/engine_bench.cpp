// Converts a 1080p30 H.264 clip with AAC sound to 704x396 Motion-JPEG AVI
// through the engine library exactly as the program drives it (loaded by
// name, CreateTesvaneEngine, input, output property and folder, Start, the
// message loop until the completed event), and the same with the ffmpeg
// command line. Each conversion runs in a process of its own, in turns, so
// that wall time, CPU time and peak resident memory are whole-process figures
// and other load on the machine hits both alike. Prints every round, then
// the medians and their ratios.
//
//   engine_bench [clip [rounds]]   (without a clip, a 20 s one is made with ffmpeg)
#include <tesvane/TesvaneEngine.h>

#include <com/object.h>
#include <win32/module.h>
#include <win32/unicode.h>
#include <win32ui/messages.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "clip_maker.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Figures {
  double wall = 0;    // s
  double cpu = 0;     // s, user and system
  double peakMb = 0;  // peak resident size
  bool ok = false;
};

// Runs the program to its end and measures it as a whole process.
Figures Measure(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  Figures figures;
  const Clock::time_point start = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return figures;
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return figures;
  }
  figures.wall = std::chrono::duration<double>(Clock::now() - start).count();
  figures.cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  figures.peakMb = static_cast<double>(usage.ru_maxrss) / 1024.0;
  figures.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return figures;
}

// The engine's events, as the program's conversion client takes them.
class Events final : public ComObject<Events, IDraskellEvents2> {
 public:
  STDMETHODIMP OnEventHappened(ConverterJobId job, LONG code) override { return OnEventHappenedEx(job, code, 0); }
  STDMETHODIMP OnEventHappenedEx(ConverterJobId, LONG code, LONG param) override {
    if (code == CONV_EV_STARTED) return S_OK;
    last = code;
    lastParam = param;
    ended = true;
    return S_OK;
  }
  bool ended = false;
  LONG last = 0;
  LONG lastParam = 0;
};

// The child: one conversion through the engine, 0 when it completed.
int ConvertWithEngine(const std::string& clip, const std::string& folder) {
  HMODULE module = LoadLibraryW(u"Tesvane.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "Tesvane.dll cannot be loaded\n");
    return 2;
  }
  auto create = reinterpret_cast<CreateTesvaneEngineProc>(GetProcAddress(module, "CreateTesvaneEngine"));
  ITesvaneEngine* engine = nullptr;
  if (create == nullptr || create(&engine) != S_OK) return 2;
  CComPtr<Events> events = Events::Make();
  std::u16string path = win32::PathFromNative(clip);
  std::u16string outFolder = win32::PathFromNative(folder);
  if (outFolder.empty() || outFolder.back() != u'/') outFolder += u'/';
  const InputFileInfo input{path.data(), 0x20001102, 0, 0, 0};
  const OutputFileProperty property{500000, 720, 540, 30000};
  HRESULT hr = engine->Advise(events);
  if (SUCCEEDED(hr)) hr = engine->SetInputFileInfo(&input);
  if (SUCCEEDED(hr)) hr = engine->SetOutputFileProperty(&property);
  if (SUCCEEDED(hr)) hr = engine->SetOutputFolder(outFolder.c_str());
  if (SUCCEEDED(hr)) hr = engine->SetOverwrite(VARIANT_TRUE);
  if (SUCCEEDED(hr)) hr = engine->Start(nullptr);
  while (SUCCEEDED(hr) && !events->ended) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    if (!events->ended) MsgWaitForMultipleObjects(0, nullptr, FALSE, INFINITE, QS_ALLINPUT);
  }
  const bool completed = SUCCEEDED(hr) && events->last == CONV_EV_COMPLETED;
  if (!completed) {
    std::fprintf(stderr, "engine: start 0x%08X, last event 0x%08X (0x%08X)\n", static_cast<unsigned>(hr),
                 static_cast<unsigned>(events->last), static_cast<unsigned>(events->lastParam));
  }
  engine->Unadvise(events);
  engine->Release();
  FreeLibrary(module);
  return completed ? 0 : 1;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string Load() {
  std::ifstream in("/proc/loadavg");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::strcmp(argv[1], "--engine") == 0) return ConvertWithEngine(argv[2], argv[3]);

  cliptest::ClipFolder folder;
  if (!folder.HaveFfmpeg()) {
    std::fprintf(stderr, "ffmpeg is needed\n");
    return 2;
  }
  std::string clip = argc > 1 ? argv[1] : "";
  if (clip.empty()) {
    clip = folder.Make("in.mp4", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30:duration=20", "-f", "lavfi",
                                  "-i", "sine=frequency=440:sample_rate=48000:duration=20", "-c:v", "libx264",
                                  "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-shortest"});
    if (clip.empty()) {
      std::fprintf(stderr, "could not make the clip\n");
      return 2;
    }
  }
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
  const std::string self = std::filesystem::canonical("/proc/self/exe").string();
  const std::string ffmpeg = cliptest::FindTool("ffmpeg");
  const std::string engineOut = folder.Path("engine");
  std::filesystem::create_directory(engineOut);
  const std::string ffmpegOut = folder.Path("ffmpeg.avi");

  std::printf("load before: %s\n", Load().c_str());
  std::vector<double> wall[2], cpu[2], peak[2];
  const char* names[2] = {"engine", "ffmpeg"};
  for (int round = 0; round < rounds; ++round) {
    // Alternating which goes first, so that neither always meets a warm or a cold cache.
    for (int turn = 0; turn < 2; ++turn) {
      const int which = (round + turn) % 2;
      const Figures f =
          which == 0 ? Measure(self, {"--engine", clip, engineOut})
                     : Measure(ffmpeg, {"-nostdin", "-v", "error", "-y", "-i", clip, "-vf", "scale=704:396", "-r", "30",
                                        "-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le", ffmpegOut});
      if (!f.ok) {
        std::fprintf(stderr, "%s conversion failed\n", names[which]);
        return 1;
      }
      std::printf("round %d  %-6s  wall %6.2f s  cpu %6.2f s  peak %6.1f MB\n", round + 1, names[which], f.wall, f.cpu,
                  f.peakMb);
      std::fflush(stdout);
      wall[which].push_back(f.wall);
      cpu[which].push_back(f.cpu);
      peak[which].push_back(f.peakMb);
    }
  }
  std::printf("load after: %s\n", Load().c_str());
  for (int which = 0; which < 2; ++which) {
    std::printf("median %-6s  wall %6.2f s  cpu %6.2f s  peak %6.1f MB\n", names[which], Median(wall[which]),
                Median(cpu[which]), Median(peak[which]));
  }
  std::printf("engine/ffmpeg  wall %.2fx  cpu %.2fx  peak %.2fx\n", Median(wall[0]) / Median(wall[1]),
              Median(cpu[0]) / Median(cpu[1]), Median(peak[0]) / Median(peak[1]));
  const std::string avi = engineOut + "/in.avi";
  if (std::filesystem::exists(avi)) {
    std::printf("bytes  engine %ju  ffmpeg %ju\n", static_cast<uintmax_t>(std::filesystem::file_size(avi)),
                static_cast<uintmax_t>(std::filesystem::file_size(ffmpegOut)));
  }
  return 0;
}
