// The movie reader with the real thumbnail helper, on movies made by the
// ffmpeg command line: first frames against ffmpeg's own, properties against
// ffprobe's, the helper's replies byte by byte, and broken movies.
#include <ZuFormatType.h>
#include <ZuImageIoMovie.h>

#include "MovieHelperFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace {

// Runs the command through the shell and returns its standard output; error output is included
// only if the command redirects it. The status is the raw value from pclose, where 0 means success
// but other values are not plain exit codes. If popen fails, the status is left untouched, so
// callers start it at -1.
std::string RunCommand(const std::string& command, int* status = nullptr) {
  std::string out;
  FILE* p = popen(command.c_str(), "r");
  if (p == nullptr) return out;
  // Output is appended by count, not as a C string, so raw video with zero bytes in it survives.
  char buffer[65536];
  size_t n = 0;
  while ((n = fread(buffer, 1, sizeof(buffer), p)) > 0) out.append(buffer, n);
  const int rc = pclose(p);
  if (status) *status = rc;
  return out;
}

// The name goes to the shell unquoted, so it must be a plain word. A shell that cannot be started
// leaves -1 and counts as a missing tool.
bool HaveTool(const std::string& tool) {
  int status = -1;
  RunCommand("command -v " + tool + " >/dev/null 2>&1", &status);
  return status == 0;
}

// Holds bare pointers and owns nothing, so any string built at run time must outlive the kind that
// points to it.
struct MovieKind {
  const char* name;
  // Pasted into the shell command unquoted, so that it splits into separate options.
  const char* arguments;  // ffmpeg's, between the sources and the output
  const char* video;      // the lavfi test source
  // Adds a sine tone as a second input, and with it a second stream that the property checks
  // expect.
  bool sound;
};

// The kinds a frame's owner hands over, plus an odd size.
const MovieKind kKinds[] = {
    {"h264_aac.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=320x240:rate=30000/1001", true},
    {"mpeg2_ps.mpg", "-c:v mpeg2video -q:v 3 -c:a mp2 -f vob", "testsrc2=size=352x288:rate=25", true},
    {"dv.avi", "-c:v dvvideo -pix_fmt yuv411p -c:a pcm_s16le -ar 48000 -ac 2 -f avi",
     "testsrc2=size=720x480:rate=30000/1001", true},
    {"mjpeg.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj420p -c:a pcm_s16le -f avi", "testsrc2=size=320x240:rate=15", true},
    {"wmv2.wmv", "-c:v wmv2 -b:v 2M -c:a wmav2 -f asf", "testsrc2=size=320x240:rate=25", true},
    {"odd_mjpeg.avi", "-c:v mjpeg -q:v 3 -pix_fmt yuvj444p -f avi", "testsrc2=size=333x197:rate=24", false},
};

// The mean absolute difference allowed against ffmpeg's own picture, per
// channel value: both convert with the same kind of scaler, so only
// rounding inside the colour conversion differs.
constexpr double kMaxMeanDifference = 1.5;

// Each test gets a fresh folder for its movies, and a helper folder that points at the built
// helper for as long as the test runs.
class MovieTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // Skipping in SetUp also keeps the test body from running, so a machine without the tools
    // reports a skip and not a failure.
    if (!HaveTool("ffmpeg") || !HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg and ffprobe are needed";
  }
  std::string Make(const MovieKind& kind, const char* duration = "2") {
    const std::string path = folder.Native(kind.name);
    std::string command = "ffmpeg -v error -y -f lavfi -i " + std::string(kind.video);
    if (kind.sound) command += " -f lavfi -i sine=frequency=440:sample_rate=48000";
    // The test sources never end by themselves, so the duration is what stops ffmpeg. Errors are
    // folded into the output, which at this log level is empty when all went well; a complaint
    // fails the test but the path is still returned.
    command += " -t " + std::string(duration) + " " + kind.arguments + " '" + path + "' 2>&1";
    const std::string out = RunCommand(command);
    EXPECT_EQ(out, "") << command;
    return path;
  }
  // ffmpeg's first frame as bgr24 rows of width x 3 bytes.
  std::string Reference(const std::string& path, int width, int height) {
    // The rows come without padding. Error output is dropped, so a failed run gives a string of
    // the wrong size, which MeanDifference reports as a huge difference.
    return RunCommand("ffmpeg -v error -i '" + path + "' -frames:v 1 -vf scale=" + std::to_string(width) + ":" +
                      std::to_string(height) + " -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
  }
  // Returns ffprobe's values as text, one entry for each key=value line. A key that ffprobe did
  // not print is absent, and the callers' at() then throws and fails the test.
  std::map<std::string, std::string> Probe(const std::string& path) {
    std::map<std::string, std::string> values;
    std::istringstream lines(
        RunCommand("ffprobe -v error -select_streams v:0 -show_entries "
                   "stream=width,height,avg_frame_rate:format=duration -of default=nw=1 '" +
                   path + "'"));
    for (std::string line; std::getline(lines, line);) {
      const size_t eq = line.find('=');
      if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return values;
  }
  static ZuString Wide(const std::string& path) { return ZuString(win32::PathFromNative(path).c_str()); }

  testing_support::TempFolder folder;
  // Declared after the folder, so it is undone before the folder is removed.
  movie_test::HelperFolderScope scope{RAVELIN_BIN_DIR};
};

double MeanDifference(const ZuPixmapBase& frame, const std::string& reference) {
  const size_t row = static_cast<size_t>(frame.width) * 3;
  // A size mismatch returns a value far above any tolerance, so a wrong width or height fails the
  // same check as wrong colours.
  if (reference.size() != row * static_cast<size_t>(frame.height)) return 1e9;
  // The pixmap pads its rows to a multiple of four bytes and the reference does not. At a width of
  // 333 a row has 999 bytes, so the pixmap steps by 1000 and the reference by 999. Row y is
  // compared with row y, so both must start with the same edge of the picture.
  const size_t stride = (row + 3) & ~size_t(3);
  double sum = 0;
  for (int32_t y = 0; y < frame.height; ++y) {
    for (size_t x = 0; x < row; ++x) {
      sum += std::abs(int(frame.bits[y * stride + x]) - int(static_cast<uint8_t>(reference[y * row + x])));
    }
  }
  return sum / static_cast<double>(reference.size());
}

// Reads a rate written as a fraction or a plain number: "30000/1001" gives about 29.97 and "25"
// gives 25. A zero denominator, as in "0/0", gives 0, which the caller rejects before dividing by
// it.
double Rate(const std::string& fraction) {
  const size_t slash = fraction.find('/');
  if (slash == std::string::npos) return std::atof(fraction.c_str());
  const double den = std::atof(fraction.c_str() + slash + 1);
  return den > 0 ? std::atof(fraction.substr(0, slash).c_str()) / den : 0;
}

TEST_F(MovieTool, FirstFramesMatchFfmpegs) {
  // One reader takes all the kinds in turn, so files of different containers also follow each
  // other through it.
  ZuImageIoMovie reader(u"", false);
  for (const MovieKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = Make(kind);
    const auto probe = Probe(path);
    std::unique_ptr<ZuPixmapBase> frame(reader.Decode(Wide(path), 1, nullptr, false, false, nullptr));
    ASSERT_NE(frame, nullptr) << std::hex << reader.GetLastError();
    EXPECT_EQ(std::to_string(frame->width), probe.at("width"));
    EXPECT_EQ(std::to_string(frame->height), probe.at("height"));
    const double natural = MeanDifference(*frame, Reference(path, frame->width, frame->height));
    EXPECT_LE(natural, kMaxMeanDifference);

    frame.reset(reader.DecodeToFit(Wide(path), 160, 100, nullptr, false, false, nullptr));
    ASSERT_NE(frame, nullptr);
    // The picture keeps its shape and touches the box on at least one side: 320 x 240 in 160 x 100
    // is limited by the height and becomes about 133 wide.
    EXPECT_TRUE(frame->width == 160 || frame->height == 100);
    EXPECT_LE(frame->width, 160);
    EXPECT_LE(frame->height, 100);
    // The reference is scaled to the size the reader chose, so this compares pictures only; the
    // size itself is checked above.
    const double fitted = MeanDifference(*frame, Reference(path, frame->width, frame->height));
    EXPECT_LE(fitted, kMaxMeanDifference);
    std::printf("%-14s natural %.3f, fitted %dx%d %.3f\n", kind.name, natural, frame->width, frame->height, fitted);
  }
}

TEST_F(MovieTool, PropertiesMatchFfprobes) {
  ZuImageIoMovie reader(u"", false);
  for (const MovieKind& kind : kKinds) {
    SCOPED_TRACE(kind.name);
    const std::string path = Make(kind);
    const auto probe = Probe(path);
    ZuSharedPtr<ZuMovieProperties> properties = reader.GetMovieProperties(Wide(path));
    ASSERT_TRUE(properties) << std::hex << reader.GetLastError();
    EXPECT_EQ(properties->GetStreamCount(), kind.sound ? 2 : 1);
    uint32_t width = 0, height = 0;
    uint64_t frameDuration = 0, duration = 0;
    ASSERT_EQ(properties->GetUInt32(0, kZuMoviePropVideoWidth, &width), ZU_OK);
    ASSERT_EQ(properties->GetUInt32(0, kZuMoviePropVideoHeight, &height), ZU_OK);
    ASSERT_EQ(properties->GetUInt64(0, kZuMoviePropFrameDuration, &frameDuration), ZU_OK);
    // Stream -1 stands for the file as a whole; streams proper count from 0, with the video first.
    ASSERT_EQ(properties->GetUInt64(-1, kZuMoviePropFileDuration, &duration), ZU_OK);
    EXPECT_EQ(std::to_string(width), probe.at("width"));
    EXPECT_EQ(std::to_string(height), probe.at("height"));
    const double rate = Rate(probe.at("avg_frame_rate"));
    ASSERT_GT(rate, 0);
    // Times are in units of 100 ns, so 25 frames a second gives 400000. A rate of 30000/1001 gives
    // 333666.67, which no integer can hit, hence the tolerance of one unit.
    EXPECT_NEAR(static_cast<double>(frameDuration), 1e7 / rate, 1.0);
    EXPECT_NEAR(static_cast<double>(duration), std::atof(probe.at("duration").c_str()) * 1e7,
                static_cast<double>(frameDuration));
    ZuSize size;
    ASSERT_EQ(reader.GetImageSize(Wide(path), &size), ZU_OK);
    EXPECT_EQ(static_cast<uint32_t>(size.width), width);
    int32_t kind2 = 0;
    // Stream 1 is the sound. A movie without sound has no such stream, and the answer is then a
    // missing key, not another error.
    EXPECT_EQ(properties->GetInt32(1, kZuMoviePropKind, &kind2), kind.sound ? ZU_OK : ZU_E_PROP_NOT_FOUND);
  }
  // The frame-rate classes of the common rates, from real files.
  const std::pair<const char*, uint32_t> rates[] = {{"30000/1001", 3}, {"25", 4}, {"24", 5}, {"24000/1001", 5},
                                                    {"60000/1001", 1}, {"50", 2}, {"30", 3}};
  for (const auto& [rate, rateClass] : rates) {
    SCOPED_TRACE(rate);
    // The string must stay alive while the kind is in use, because the kind keeps only the
    // pointer.
    const std::string video = std::string("testsrc2=size=64x48:rate=") + rate;
    const MovieKind kind{"rate.avi", "-c:v mjpeg -f avi", video.c_str(), false};
    const std::string path = Make(kind, "1");
    ZuSharedPtr<ZuMovieProperties> properties = reader.GetMovieProperties(Wide(path));
    ASSERT_TRUE(properties);
    // Starts at a value that is none of the expected classes, so a call that succeeds without
    // writing it cannot pass.
    uint32_t value = 99;
    EXPECT_EQ(properties->GetUInt32(0, kZuMoviePropFrameRateClass, &value), ZU_OK);
    EXPECT_EQ(value, rateClass);
  }
}

// Later frames: the frame at a position is the first one shown at or after
// it, as ffmpeg's exact seek gives it; past the end comes the last one.
TEST_F(MovieTool, FramesAtPositionsMatchFfmpegsSeek) {
  const MovieKind kind{"seek.mp4", "-c:v libx264 -g 12 -pix_fmt yuv420p", "testsrc2=size=160x120:rate=25", false};
  const std::string path = Make(kind, "4");
  ZuImageIoMovie reader(u"", false);
  std::vector<ZuSharedPtr<ZuPixmapBase>> frames;
  // In units of 100 ns: 0, 1 and 2.6 seconds, and 100 seconds, which is far past the end of the 4
  // second movie.
  const std::vector<int64_t> positions = {0, 10000000, 26000000, 1000000000};
  ASSERT_EQ(reader.DecodeFrames(Wide(path), 0x20031100, 0, 0, positions, &frames, nullptr), ZU_OK);
  ASSERT_EQ(frames.size(), positions.size());
  // The last entry is the start of the final frame: 4 seconds at 25 frames a second make 100
  // frames of 0.04 s, and the hundredth starts at 99 x 0.04 = 3.96 s.
  const char* seconds[] = {"0", "1", "2.6", "3.96"};
  for (size_t i = 0; i < positions.size(); ++i) {
    SCOPED_TRACE(seconds[i]);
    ASSERT_TRUE(frames[i]);
    const std::string reference = RunCommand("ffmpeg -v error -ss " + std::string(seconds[i]) + " -i '" + path +
                                             "' -frames:v 1 -f rawvideo -pix_fmt bgr24 - 2>/dev/null");
    EXPECT_LE(MeanDifference(*frames[i], reference), kMaxMeanDifference);
  }
  uint64_t time = 0;
  // 1.3 s falls between the frames at 1.28 s and 1.32 s, so the exact call must move on to the
  // later one.
  std::unique_ptr<ZuPixmapBase> frame(reader.DecodeFrame(Wide(path), 0x20031100, 13000000, 0, 0, true, &time));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(time, 13200000u);  // the frame shown from 1.32 s
  // The nearest key frame at or before the position may stand in for it.
  frame.reset(reader.DecodeFrame2(Wide(path), 0x20031100, 13000000, 0, 0, true, &time));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(time, 9600000u);  // key frames every 12 frames: 0.96 s
}

TEST_F(MovieTool, AnimatedGifFirstFrame) {
  const MovieKind kind{"anim.gif", "-f gif", "testsrc2=size=120x90:rate=10", false};
  const std::string path = Make(kind, "1");
  ZuImageIoMovie reader(u"", false);
  // The code named outright: with the DLL folder pointed at the helper, the
  // checker finds no GIF library to tell an animation from a still.
  std::unique_ptr<ZuPixmapBase> frame(reader.DecodeFrame(Wide(path), FormatType_GifAnimated, 0, 0, 0, true, nullptr));
  ASSERT_NE(frame, nullptr) << std::hex << reader.GetLastError();
  EXPECT_EQ(frame->width, 120);
  // The height needs no check of its own: with any other height the reference would have the wrong
  // size and the difference would be huge.
  EXPECT_LE(MeanDifference(*frame, Reference(path, 120, 90)), kMaxMeanDifference);
}

std::string Tag(char letter) { return movie_test::Tag(letter); }

// Writes the value low byte first, so LE(320, 4) is 40 01 00 00 in hex. At most eight bytes may be
// asked for, since a longer shift of a 64-bit value is undefined.
std::string LE(uint64_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
  return out;
}

// The length counts characters, not bytes: each character follows as two bytes, so a path of 10
// characters is announced as 10 and takes 20 bytes.
std::string Open(uint32_t format, const std::string& path) {
  std::string out = Tag('O') + LE(format, 4) + LE(path.size(), 4);
  for (char c : path) out += std::string{c, '\0'};  // the test paths are ASCII
  return out;
}

std::string FrameRequest(int64_t position, int32_t width, int32_t height) {
  // The braces make a list of two characters, a byte 1 and a byte 0, while the parentheses after
  // them make six zero bytes. With parentheses in both places the request would be one byte short.
  // Width and height of 0 ask for the natural size.
  return Tag('L') + LE(static_cast<uint64_t>(position), 8) + LE(static_cast<uint32_t>(width), 4) +
         LE(static_cast<uint32_t>(height), 4) + std::string{1, 0} + std::string(6, '\0');
}

// The helper's own bytes, run directly with a request file on its input.
TEST_F(MovieTool, HelperRepliesAreExactToTheByte) {
  const MovieKind kind{"movie.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=320x240:rate=25", true};
  const std::string movie = Make(kind);
  // The video source is still an input, but -vn keeps it out of the file, which leaves a valid
  // movie with nothing to show.
  const MovieKind soundOnly{"sound.mp4", "-vn -c:a aac", "testsrc2=size=64x48:rate=25", true};
  const std::string sound = Make(soundOnly);
  // Several sessions in one input, each opened and closed, with the quit tag last. Opening is
  // never answered, so a file that cannot be served shows up only in the reply to the frame
  // request after it. Five requests have an answer: four frames and one property record.
  const std::string request = Open(0x10000100, movie) + FrameRequest(0, 0, 0) + Tag('C') +  // a still's code
                              Open(0x20031100, movie) + FrameRequest(0, 0, 0) + Tag('P') + Tag('C') +
                              Open(0x20031100, movie) + FrameRequest(0, 32, 32) + Tag('C') + Open(0x20031100, sound) +
                              FrameRequest(0, 0, 0) + Tag('C') + Tag('Q');
  folder.Write("request", request);
  int status = -1;
  const std::string out =
      RunCommand("'" RAVELIN_BIN_DIR "/QVLMPThumb' /extract < '" + folder.Native("request") + "'", &status);
  EXPECT_EQ(status, 0);
  size_t at = 0;
  // The position moves on by the full count even when the output is too short. The clamp keeps
  // substr from throwing, and the final comparison with the output's size then catches both
  // missing and surplus bytes.
  auto take = [&](size_t n) {
    const std::string part = out.substr(std::min(at, out.size()), n);
    at += n;
    return part;
  };
  EXPECT_EQ(take(6), Tag('B'));
  EXPECT_EQ(take(6), Tag('L'));
  // Width, height, byte count and the frame's time: 320 x 3 x 240 = 230400 bytes follow.
  EXPECT_EQ(take(20), LE(320, 4) + LE(240, 4) + LE(230400, 4) + LE(0, 8));
  take(230400);
  EXPECT_EQ(take(6), Tag('P'));
  const std::string record = take(168);
  // Must stop the test here, because substr throws when an offset lies beyond a shorter record.
  ASSERT_EQ(record.size(), 168u);
  EXPECT_EQ(record.substr(0x00, 4), LE(2, 4));                     // video and sound
  EXPECT_EQ(record.substr(0x04, 4), LE(1, 4));                     // not filled
  EXPECT_EQ(record.substr(0x0C, 12), LE(0, 4) + LE(20000000, 8));  // 2 s, at its 8-byte place
  EXPECT_EQ(record.substr(0x18, 8), LE(0, 4) + "avc1");
  // The width sits at 0x24 and the height at 0x2C, each after four zero bytes.
  EXPECT_EQ(record.substr(0x20, 16), LE(0, 4) + LE(320, 4) + LE(0, 4) + LE(240, 4));
  // The duration of one frame, 10000000 / 25, is an 8-byte value and so starts at 0x58, with the
  // four bytes at 0x54 as a gap.
  EXPECT_EQ(record.substr(0x50, 16), LE(0, 4) + LE(0, 4) + LE(400000, 8));  // 25 frames a second
  EXPECT_EQ(record.substr(0x60, 4), LE(1, 4));
  EXPECT_EQ(record.substr(0x70, 8), LE(0, 4) + "mp4a");
  EXPECT_EQ(record.substr(0x80, 16), LE(0, 4) + LE(1, 4) + LE(0, 4) + LE(48000, 4));  // one channel, 48 kHz
  EXPECT_EQ(take(6), Tag('L'));
  // A row of 32 pixels is 96 bytes, already a multiple of four, so the count holds no padding.
  EXPECT_EQ(take(20), LE(32, 4) + LE(24, 4) + LE(96 * 24, 4) + LE(0, 8));  // 4:3 inside 32 x 32
  take(96 * 24);
  EXPECT_EQ(take(6), Tag('E'));  // opens, but has no picture
  EXPECT_EQ(at, out.size());     // "<O>", "<C>" and "<Q>" have no answer

  // An unknown tag ends the helper with a failure and no output, so the reading side sees the
  // stream close and not a reply it could mistake for data.
  folder.Write("unknown", Tag('Z'));
  const std::string none =
      RunCommand("'" RAVELIN_BIN_DIR "/QVLMPThumb' /extract < '" + folder.Native("unknown") + "'", &status);
  EXPECT_EQ(none, "");
  EXPECT_NE(status, 0);
}

TEST_F(MovieTool, BrokenMoviesGiveErrorsQuickly) {
  const MovieKind kind{"whole.mp4", "-c:v libx264 -pix_fmt yuv420p -c:a aac", "testsrc2=size=320x240:rate=25", true};
  const std::string whole = Make(kind);
  std::ifstream in(whole, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // ffmpeg writes the index of an MP4 at the end of the file by default, so the first third has
  // media data but nothing that describes it.
  folder.Write("cut.mp4", bytes.substr(0, bytes.size() / 3));
  folder.Write("renamed.avi", bytes);  // a container other than the name says
  std::string noise(200000, '\0');
  // Computed from the index and not drawn at random, so each run feeds the helper the same bytes.
  for (size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 2654435761u) >> 13);
  folder.Write("noise.wmv", noise);
  // The literal is split because a hex escape takes in all hex digits after it, and the A of AVI
  // is one. The length of 16 is four bytes of name, four of size and eight of text. The size field
  // claims almost 2 GB, far more than the noise that follows.
  folder.Write("riff.avi", std::string("RIFF\xff\xff\xff\x7f"
                                       "AVI LIST",
                                       16) +
                               noise);
  // A playlist must never make the helper read what it names.
  folder.Write("playlist.mpg", "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1,\nfile://" + whole + "\n#EXT-X-ENDLIST\n");

  // A pipe named like a movie: opening it would wait for a writer for ever.
  ASSERT_EQ(::mkfifo(folder.Native("fifo.mpg").c_str(), 0600), 0);

  // Shared by all the broken files and the good one at the end, so a helper left in a bad state by
  // one file would spoil the next.
  ZuImageIoMovie reader(u"", false);
  for (const char* name : {"cut.mp4", "renamed.avi", "noise.wmv", "riff.avi", "playlist.mpg", "fifo.mpg"}) {
    SCOPED_TRACE(name);
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<ZuPixmapBase> frame(reader.Decode(Wide(folder.Native(name)), 1, nullptr, false, false, nullptr));
    EXPECT_EQ(frame, nullptr);
    // Only errors about the movie itself are accepted. A helper that hung or broke the protocol
    // would give ZU_E_HELPER_IO and fail here.
    EXPECT_TRUE(reader.GetLastError() == ZU_E_IMAGE_FORMAT || reader.GetLastError() == ZU_E_IMAGE_UNSUPPORTED)
        << std::hex << reader.GetLastError();
    EXPECT_FALSE(reader.GetMovieProperties(Wide(folder.Native(name))));
    // Covers both the frame and the property request, so neither may sit waiting on the file.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  }
  // The same helper still serves a sound movie afterwards.
  std::unique_ptr<ZuPixmapBase> frame(reader.Decode(Wide(whole), 1, nullptr, false, false, nullptr));
  EXPECT_NE(frame, nullptr);
}

}  // namespace
