// The demux and decode core against clips made with the ffmpeg command line.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "media_reader_helpers.h"

using namespace ffsource;
using namespace cliptest;

namespace {

// ---------------------------------------------------------------------------
// Every kind of movie the system hands over: stream description and a full
// decode with frame count, monotonic times and the audio total.

struct ClipCase {
  const char* name;  // file name; the extension picks the container
  std::vector<std::string> args;
  const char* videoCodec;
  int width;
  int height;
  // The aspect is that of the displayed picture in lowest terms, not of its pixels: 720x480 can
  // expect 16:9, and 352x240 with square pixels gives 22:15.
  DWORD aspectX;
  DWORD aspectY;
  bool interlaced;
  double fps;
  // Rate and channels are those the demuxer reports for its PCM output, which can differ from the
  // source: the 96000 Hz clip with six channels expects 48000 and 2.
  int audioRate;  // 0: no audio stream
  int audioChannels;
  double seconds;
};

// Builds the ffmpeg inputs: a test picture and, unless audioRate is 0, a 440 Hz tone. The channel
// count comes after the last input because ffmpeg applies options to the next file named, here the
// output. Codec options must therefore be appended behind this list, as Join does, and no further
// input may follow it.
std::vector<std::string> Sources(const std::string& size, const std::string& rate, double seconds, int audioRate,
                                 int channels) {
  std::vector<std::string> args = {"-f", "lavfi", "-i",
                                   "testsrc2=size=" + size + ":rate=" + rate + ":duration=" + std::to_string(seconds)};
  if (audioRate) {
    args.insert(args.end(),
                {"-f", "lavfi", "-i",
                 "sine=frequency=440:sample_rate=" + std::to_string(audioRate) + ":duration=" + std::to_string(seconds),
                 "-ac", std::to_string(channels)});
  }
  return args;
}

// The first list is taken by value, so it can be extended and returned without touching the
// caller's.
std::vector<std::string> Join(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// In each row the arguments make the clip and the remaining values say what the reader must report
// for it. A change to a size, rate or length in the arguments needs the same change in the
// expectations.
std::vector<ClipCase> ClipCases() {
  return {
      {"h264 aac:1080p.mp4",  // a colon and a blank in the name must not matter
       Join(Sources("1920x1080", "30", 2, 48000, 2),
            {"-c:v", "libx264", "-preset", "superfast", "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "128k"}),
       "h264", 1920, 1080, 16, 9, false, 30, 48000, 2, 2},
      {"mpeg2.mpg",
       Join(Sources("720x480", "30000/1001", 2, 48000, 2), {"-c:v", "mpeg2video", "-aspect", "16:9", "-flags",
                                                            "+ilme+ildct", "-top", "1", "-c:a", "mp2", "-f", "vob"}),
       "mpeg2video", 720, 480, 16, 9, true, 30000.0 / 1001, 48000, 2, 2},
      {"mpeg1.mpg", Join(Sources("352x240", "25", 2, 44100, 2), {"-c:v", "mpeg1video", "-c:a", "mp2", "-f", "mpeg"}),
       "mpeg1video", 352, 240, 22, 15, false, 25, 44100, 2, 2},
      {"mpeg2.ts", Join(Sources("720x576", "25", 2, 48000, 2), {"-c:v", "mpeg2video", "-aspect", "4:3", "-c:a", "mp2"}),
       "mpeg2video", 720, 576, 4, 3, false, 25, 48000, 2, 2},
      {"dv.avi",
       Join(Sources("720x480", "30000/1001", 2, 48000, 2),
            {"-vf", "setdar=16/9", "-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a", "pcm_s16le"}),
       "dvvideo", 720, 480, 16, 9, false, 30000.0 / 1001, 48000, 2, 2},
      {"mjpeg.avi", Join(Sources("640x480", "15", 2, 22050, 1), {"-c:v", "mjpeg", "-q:v", "5", "-c:a", "pcm_s16le"}),
       "mjpeg", 640, 480, 4, 3, false, 15, 22050, 1, 2},
      {"windows media.wmv",
       Join(Sources("320x240", "30", 2, 44100, 2), {"-c:v", "wmv2", "-b:v", "800k", "-c:a", "wmav2", "-b:a", "96k"}),
       "wmv2", 320, 240, 4, 3, false, 30, 44100, 2, 2},
      {"mpeg4 silent.mp4", Join(Sources("480x270", "30", 2, 0, 0), {"-c:v", "mpeg4", "-q:v", "4"}), "mpeg4", 480, 270,
       16, 9, false, 30, 0, 0, 2},
      {"surround 96k.mov",  // 6 channels at an unusual rate: stereo at 48000
       Join(Sources("320x180", "30", 1, 96000, 6), {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "pcm_s16le"}),
       "h264", 320, 180, 16, 9, false, 30, 48000, 2, 1},
  };
}

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ClipCase. Without it a failure would print the parameter as raw bytes.
void PrintTo(const ClipCase& c, std::ostream* os) { *os << c.name; }

class ClipTest : public ::testing::TestWithParam<ClipCase> {};

// Checks the same clip twice: first the stream description from a Demuxer alone, then a complete
// decode through DecodeAll, which opens the file again. The second half compares the decoded
// totals with the duration the reader itself reports, not only with the planned length.
TEST_P(ClipTest, DescribesAndDecodesTheWholeClip) {
  const ClipCase& c = GetParam();
  cliptest::ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  std::string path = folder.Make(c.name, c.args);
  ASSERT_FALSE(path.empty()) << "ffmpeg could not make " << c.name;

  std::unique_ptr<Demuxer> demuxer;
  ASSERT_EQ(Demuxer::Open(Wide(path), &demuxer), S_OK);
  // This stops the test on a mismatch, because the next line indexes the first stream.
  ASSERT_EQ(demuxer->VideoStreams().size(), 1u);
  const VideoStreamInfo& video = demuxer->VideoStreams()[0];
  EXPECT_EQ(video.codec, c.videoCodec);
  EXPECT_EQ(video.width, c.width);
  EXPECT_EQ(video.height, c.height);
  EXPECT_EQ(video.aspectX, c.aspectX);
  EXPECT_EQ(video.aspectY, c.aspectY);
  EXPECT_EQ(video.interlaced, c.interlaced);
  // The frame time is a whole number of 100 ns units, so a rate such as 30000/1001 cannot be
  // exact: 10,000,000 / 29.97 is about 333,666.7. Two units of tolerance cover the rounding.
  EXPECT_NEAR(static_cast<double>(video.avgTimePerFrame), kSecond / c.fps, 2.0);
  // The container may round or pad the length, so a tenth of a second either way is accepted.
  EXPECT_NEAR(static_cast<double>(demuxer->Duration()), c.seconds * kSecond, 0.1 * kSecond);
  if (c.audioRate) {
    ASSERT_EQ(demuxer->AudioStreams().size(), 1u);
    EXPECT_EQ(demuxer->AudioStreams()[0].rate, c.audioRate);
    EXPECT_EQ(demuxer->AudioStreams()[0].channels, c.audioChannels);
    WAVEFORMATEX wave = PcmFormat(demuxer->AudioStreams()[0]);
    // Samples are 16 bits wide, two bytes per channel: stereo gives blocks of 4 bytes and, at
    // 48000 Hz, 192,000 bytes per second.
    EXPECT_EQ(wave.nBlockAlign, 2 * c.audioChannels);
    EXPECT_EQ(wave.nAvgBytesPerSec, static_cast<DWORD>(2 * c.audioChannels * c.audioRate));
  } else {
    EXPECT_TRUE(demuxer->AudioStreams().empty());
  }

  // Pictures are not kept, which spares the memory of 60 frames at 1920x1080; the samples are kept
  // for the tone check below.
  Decoded d = DecodeAll(path, {}, false, true);
  ASSERT_EQ(d.hr, kEndOfStream);
  const double expectedFrames = c.fps * c.seconds;
  // The product need not be whole: 30000/1001 for two seconds is 59.94, so 59 and 60 frames both
  // pass.
  EXPECT_NEAR(static_cast<double>(d.frames.size()), expectedFrames, 1.0);
  // front() and back() below are undefined on an empty vector, so the test must stop here.
  ASSERT_FALSE(d.frames.empty());
  // Media time 0 is the file's start; muxers and encoder delays let the
  // first picture come a little after the first sound.
  const REFERENCE_TIME first = d.frames.front().start;
  EXPECT_GE(first, 0);
  EXPECT_LT(first, kSecond / 2);
  EXPECT_TRUE(StrictlyIncreasing(d.frames));
  // A frame's start must lie inside the reported duration; its stop time is not checked.
  EXPECT_LT(d.frames.back().start, d.duration);
  // Frame starts sit on the source's own rate: frame n near first + n / fps.
  for (size_t i = 0; i < d.frames.size(); i += 7)
    EXPECT_NEAR(static_cast<double>(d.frames[i].start - first), i * kSecond / c.fps, kSecond / 1000.0) << "frame " << i;
  if (c.audioRate) {
    // The sample total must be exact, so sound that ends early or late has to be padded or cut to
    // the duration: 2 s at 48000 Hz gives 96,000 sample frames.
    EXPECT_EQ(d.audioFrames, SamplesIn(d.duration, c.audioRate));
    EXPECT_TRUE(d.audioContiguous);
    // The tone is there in the middle of the clip.
    size_t mid = static_cast<size_t>(d.audioFrames / 2) * static_cast<size_t>(c.audioChannels);
    // The start index is a multiple of the channel count, so it falls on a whole sample frame. For
    // stereo at 48000 Hz, 4000 values are 2000 sample frames or about 42 ms, roughly 18 periods of
    // the tone, so a peak is sure to be inside.
    EXPECT_GT(MaxAbs(d.audio, mid, mid + 4000), 500);
  }
}

INSTANTIATE_TEST_SUITE_P(Movies, ClipTest, ::testing::ValuesIn(ClipCases()),
                         [](const ::testing::TestParamInfo<ClipCase>& info) {
                           // GoogleTest accepts only letters, digits and underscores here, so
                           // "h264 aac:1080p.mp4" becomes "h264_aac_1080p_mp4". Names must still
                           // differ after this mapping. The cast to unsigned char is needed
                           // because isalnum is undefined for negative values.
                           std::string name;
                           for (char ch : std::string(info.param.name))
                             name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                           return name;
                         });

// ---------------------------------------------------------------------------
// Picture layouts: colours and row order of YUY2, RGB24 and RGB32.

struct Pixel {
  int a, b, c;  // RGB: blue, green, red; YUY2: Y, U, V
};

// Reads one pixel with y counted from the top of the visible picture, whatever the row order in
// memory. There are no bounds checks, so callers first compare the buffer's size or frame count.
Pixel PixelAt(const std::vector<BYTE>& picture, VideoLayout layout, int width, int height, int x, int y) {
  const size_t row = RowBytes(layout, width);
  if (layout == VideoLayout::YUY2) {
    // YUY2 is stored top row first, and four bytes Y0 U Y1 V serve two pixels. For x = 11 the pair
    // starts at byte 20; x is odd, so its luma is at byte 22, with U at 21 and V at 23 shared with
    // x = 10.
    const BYTE* p = picture.data() + static_cast<size_t>(y) * row + static_cast<size_t>(x / 2) * 4;
    return {p[(x & 1) ? 2 : 0], p[1], p[3]};
  }
  const size_t bytes = layout == VideoLayout::RGB24 ? 3 : 4;
  // RGB rows are stored bottom row first: in a picture 48 rows high, y = 4 is stored row 43. RGB32
  // only widens the step to four bytes; its fourth byte is not looked at.
  const BYTE* p = picture.data() + static_cast<size_t>(height - 1 - y) * row + static_cast<size_t>(x) * bytes;
  return {p[0], p[1], p[2]};
}

// The tolerance applies to each component on its own and absorbs losses from encoding and colour
// conversion.
void ExpectPixel(Pixel got, Pixel want, int tolerance, const char* where) {
  EXPECT_NEAR(got.a, want.a, tolerance) << where;
  EXPECT_NEAR(got.b, want.b, tolerance) << where;
  EXPECT_NEAR(got.c, want.c, tolerance) << where;
}

// Decodes one two-coloured picture from three kinds of source into each layout. A flipped picture
// would swap white and red, exchanged red and blue would show in the lower half, and a wrong row
// length would shift the sampled points.
TEST(VideoLayouts, ColoursAndRowOrderInEveryLayout) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  // White above, red below; 62 pixels wide, so RGB24 rows need padding.
  const std::vector<std::string> picture = {"-f",  "lavfi",
                                            "-i",  "color=c=white:size=62x48:rate=10:duration=0.5",
                                            "-vf", "drawbox=x=0:y=24:w=62:h=24:color=red:t=fill"};
  struct Source {
    const char* name;
    std::vector<std::string> codec;
  };
  // The sources start from different pixel formats: subsampled YUV, JPEG and packed BGR. Each has
  // to be converted to the same expected colours.
  const Source sources[] = {
      {"h264.mp4", {"-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv420p"}},
      {"mjpeg.avi", {"-c:v", "mjpeg", "-q:v", "2"}},
      {"rgb.avi", {"-c:v", "rawvideo", "-pix_fmt", "bgr24"}},
  };
  // Expected colours: full-range RGB, and studio-range BT.601 YUV.
  const Pixel whiteRgb{255, 255, 255}, redRgb{0, 0, 255};
  // Studio range puts white at luma 235, not 255, so output left in full range would miss the
  // tolerance of 8.
  const Pixel whiteYuv{235, 128, 128}, redYuv{81, 90, 240};
  for (const Source& source : sources) {
    std::string path = folder.Make(source.name, Join(picture, source.codec));
    ASSERT_FALSE(path.empty()) << source.name;
    for (VideoLayout layout : {VideoLayout::YUY2, VideoLayout::RGB24, VideoLayout::RGB32}) {
      SCOPED_TRACE(std::string(source.name) + " layout " + std::to_string(static_cast<int>(layout)));
      MediaReaderOptions options;
      options.layout = layout;
      Decoded d = DecodeAll(path, options, true);
      ASSERT_EQ(d.hr, kEndOfStream);
      // Half a second at 10 frames per second makes five pictures.
      ASSERT_EQ(d.pictures.size(), 5u);
      const std::vector<BYTE>& frame = d.pictures[2];
      // This must hold before PixelAt indexes the buffer. A 62 pixel row of RGB24 takes 186 bytes
      // and is padded to 188, so a tightly packed picture would be too small.
      ASSERT_EQ(frame.size(), FrameBytes(layout, 62, 48));
      bool yuv = layout == VideoLayout::YUY2;
      // The first point has an odd x and so reads the second luma of a YUY2 pair; the second point
      // has an even x and lies near the right edge of the lower half.
      ExpectPixel(PixelAt(frame, layout, 62, 48, 11, 4), yuv ? whiteYuv : whiteRgb, 8, "top");
      ExpectPixel(PixelAt(frame, layout, 62, 48, 60, 44), yuv ? redYuv : redRgb, 10, "bottom");
    }
  }
}

// A YUY2 pair spans two pixels, so a width of 63 has no whole number of pairs. The same file must
// still decode as RGB24, which shows that the refusal concerns the layout and not the clip.
TEST(VideoLayouts, RefusesYuy2ForAnOddWidth) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  std::string path = folder.Make("odd.avi", {"-f", "lavfi", "-i", "color=c=blue:size=64x32:rate=10:duration=0.3", "-vf",
                                             "scale=63:31", "-c:v", "rawvideo", "-pix_fmt", "bgr24"});
  ASSERT_FALSE(path.empty());
  MediaReaderOptions options;
  options.layout = VideoLayout::YUY2;
  std::unique_ptr<MediaReader> reader;
  // The refusal has to come from Open, before any frame is read.
  EXPECT_EQ(MediaReader::Open(Wide(path), options, &reader), E_INVALIDARG);
  options.layout = VideoLayout::RGB24;
  Decoded d = DecodeAll(path, options, true);
  ASSERT_EQ(d.hr, kEndOfStream);
  ASSERT_EQ(d.pictures.size(), 3u);
  // Pixel holds blue first, so {255, 0, 0} is blue. The point is the last pixel of the bottom row,
  // which is stored first; 63 pixels take 189 bytes, padded to 192.
  ExpectPixel(PixelAt(d.pictures[0], VideoLayout::RGB24, 63, 31, 62, 30), {255, 0, 0}, 4, "corner");
}

// ---------------------------------------------------------------------------
// Files that are no movie or are damaged end with an error, never a hang.

void WriteFile(const std::string& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement and the
  // file is complete for the next reader. An existing file is replaced.
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Returns the leading part of a file, with the byte count rounded down: half of 1001 bytes is 500.
// A file that cannot be opened gives an empty string.
std::string Prefix(const std::string& path, double fraction) {
  std::ifstream in(path, std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return all.substr(0, static_cast<size_t>(all.size() * fraction));
}

// No clip is encoded here, so this test runs even where ffmpeg is absent.
TEST(BadFiles, OpenFailsWithTheFailureClass) {
  ClipFolder folder;
  std::string garbage(256 * 1024, '\0');
  // The fixed seed gives the same bytes on every run, so the probing result cannot vary between
  // runs.
  std::mt19937 random(7);
  for (char& ch : garbage) ch = static_cast<char>(random());
  WriteFile(folder.Path("garbage.mp4"), garbage);
  WriteFile(folder.Path("empty.avi"), "");
  WriteFile(folder.Path("notes.mpg"), std::string(5000, 'x') + "this is a text file, not a movie\n");
  ASSERT_EQ(mkdir(folder.Path("folder.avi").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(folder.Path("pipe.mp4").c_str(), 0600), 0);  // opening must not wait for a writer

  struct Case {
    const char* name;
    HRESULT expected;
  };
  // A path that leads nowhere, even through a missing folder, is told apart from one that exists
  // but holds no movie. A directory and a pipe count as the latter despite their extensions.
  const Case cases[] = {
      {"missing.mp4", kFileNotFound},  {"no folder/missing.mp4", kFileNotFound}, {"garbage.mp4", kUnknownFileType},
      {"empty.avi", kUnknownFileType}, {"notes.mpg", kUnknownFileType},          {"folder.avi", kUnknownFileType},
      {"pipe.mp4", kUnknownFileType},
  };
  for (const Case& c : cases) {
    std::unique_ptr<Demuxer> demuxer;
    EXPECT_EQ(Demuxer::Open(Wide(folder.Path(c.name)), &demuxer), c.expected) << c.name;
    // On failure the output pointer must stay null, so a caller never holds a half-opened demuxer.
    EXPECT_EQ(demuxer, nullptr);
  }
  std::unique_ptr<Demuxer> demuxer;
  EXPECT_EQ(Demuxer::Open(u"", &demuxer), kFileNotFound);
  // A null output pointer is reported as such, not as a result about the path.
  EXPECT_EQ(Demuxer::Open(u"x", nullptr), E_POINTER);
}

TEST(BadFiles, CutShortMoviesFailOrEndCleanly) {
  ClipFolder folder;
  REQUIRE_FFMPEG(folder);
  const std::vector<std::string> sources = {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=30:duration=2",
                                            "-f", "lavfi", "-i", "sine=sample_rate=44100:duration=2"};
  // Index at the end (the usual MP4) and index in front of the data.
  std::string tailIndex =
      folder.Make("tail.mp4", Join(sources, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac"}));
  std::string frontIndex =
      folder.Make("front.mp4",
                  Join(sources, {"-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-movflags", "+faststart"}));
  std::string avi = folder.Make("cut.avi", Join(sources, {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}));
  ASSERT_FALSE(tailIndex.empty() || frontIndex.empty() || avi.empty());
  // The halves are written beside the originals under new names, so the complete clips stay
  // unchanged.
  WriteFile(folder.Path("tail-half.mp4"), Prefix(tailIndex, 0.5));
  WriteFile(folder.Path("front-half.mp4"), Prefix(frontIndex, 0.5));
  WriteFile(folder.Path("cut-half.avi"), Prefix(avi, 0.5));

  std::unique_ptr<Demuxer> demuxer;
  // The kept half has lost the index, and with it the description of the streams, so the file is
  // not recognised at all.
  EXPECT_EQ(Demuxer::Open(Wide(folder.Path("tail-half.mp4")), &demuxer), kUnknownFileType);
  // The index lists two seconds of data; the file stops in the middle.
  EXPECT_EQ(Demuxer::Open(Wide(folder.Path("front-half.mp4")), &demuxer), kInvalidFileFormat);
  // An AVI without its index is read as far as it goes: a shorter movie.
  Decoded cut = DecodeAll(folder.Path("cut-half.avi"));
  ASSERT_EQ(cut.hr, kEndOfStream);
  // The whole clip has 60 frames. The cut is made by bytes, not by time, so only a wide range can
  // be expected.
  EXPECT_GT(cut.frames.size(), 10u);
  EXPECT_LT(cut.frames.size(), 60u);
  // Sound is measured against the duration reported for the cut file, so both must shrink
  // together.
  EXPECT_EQ(cut.audioFrames, SamplesIn(cut.duration, 44100));
}

}  // namespace
