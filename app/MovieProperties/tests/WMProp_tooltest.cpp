// Movie properties of files made with the ffmpeg command line, beside
// ffprobe: the low 32 bits of the duration, the frame rectangle of stream
// index 1, and the failures of files the runtime cannot read.
#include "WMProp.h"

#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cmath>
#include <dirent.h>
#include <thread>

#include "avi_fixtures.h"
#include "clip_maker.h"

namespace {

// One thread made and joined before the first count: the thread sanitizer
// starts a thread of its own at the process's first one.
int Threads() {
  static const bool settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)settled;
  int n = 0;
  if (DIR* d = opendir("/proc/self/task")) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

bool ThreadsBackTo(int count) {
  for (int i = 0; i < 300 && Threads() != count; ++i) usleep(10000);
  return Threads() == count;
}

class WMPropTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!clips.HaveFfmpeg() || !fixtures::HaveTool("ffprobe")) GTEST_SKIP() << "ffmpeg or ffprobe is missing";
  }
  // Audio first, as Windows Media files number their streams: index 1 is the picture.
  std::string Clip(const std::string& name, const std::string& size, const std::string& seconds,
                   const std::string& codec = "wmv2") {
    return clips.Make(name, {"-f", "lavfi", "-i", "sine=sample_rate=22050:duration=" + seconds, "-f", "lavfi", "-i",
                             "testsrc=size=" + size + ":rate=5:duration=" + seconds, "-map", "0:a", "-map", "1:v",
                             "-c:a", "wmav2", "-b:a", "32k", "-c:v", codec});
  }
  cliptest::ClipFolder clips;
};

TEST_F(WMPropTest, DurationAndRectangleMatchFfprobe) {
  struct Case {
    const char* name;
    const char* size;
    const char* seconds;
    LONG width;
    LONG height;
  } cases[] = {
      {"short.wmv", "320x240", "2", 320, 240},
      {"odd.wmv", "178x98", "1.5", 178, 98},
      // Beyond 2^32 x 100 ns (7 min 9.5 s): only the low 32 bits are compared.
      {"long.wmv", "64x48", "440", 64, 48},
  };
  const int before = Threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = Clip(c.name, c.size, c.seconds);
    ASSERT_FALSE(file.empty());
    boost::property_tree::ptree tree;
    std::string error;
    ASSERT_TRUE(fixtures::Probe(file, &tree, &error)) << error;
    const auto expected =
        static_cast<uint64_t>(std::llround(std::stod(tree.get<std::string>("format.duration")) * 1e7));
    const std::u16string path = win32::PathFromNative(file);

    HRESULT made = E_FAIL;
    CWMProp prop(&made);
    ASSERT_EQ(made, S_OK);
    DWORD duration = 0;
    ASSERT_EQ(prop.GetDuration(path.c_str(), &duration), S_OK);
    EXPECT_EQ(duration, static_cast<DWORD>(expected & 0xFFFFFFFFu));
    RECT rect{-1, -1, -1, -1};
    ASSERT_EQ(prop.GetStreamRect(path.c_str(), 1, &rect), S_OK);
    EXPECT_EQ(rect.left, 0);
    EXPECT_EQ(rect.top, 0);
    EXPECT_EQ(rect.right, c.width);
    EXPECT_EQ(rect.bottom, c.height);
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

TEST_F(WMPropTest, UnreadableFilesAndMissingStreamsFailAndLeaveTheRectangle) {
  const std::string avi =
      clips.Make("clip.avi", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=5:duration=1", "-c:v", "mjpeg"});
  const std::string videoOnly =
      clips.Make("video.wmv", {"-f", "lavfi", "-i", "testsrc=size=96x64:rate=5:duration=1", "-c:v", "wmv1"});
  ASSERT_FALSE(avi.empty());
  ASSERT_FALSE(videoOnly.empty());
  struct Case {
    std::string path;
    HRESULT duration;
    HRESULT rect;
  } cases[] = {
      {avi, NS_E_INVALID_DATA, NS_E_INVALID_DATA},
      {clips.Path("missing.wmv"), NS_E_FILE_NOT_FOUND, NS_E_FILE_NOT_FOUND},
      {videoOnly, S_OK, E_INVALIDARG},  // no stream at index 1
  };
  const int before = Threads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::u16string path = win32::PathFromNative(c.path);
    HRESULT made = E_FAIL;
    CWMProp prop(&made);
    ASSERT_EQ(made, S_OK);
    DWORD duration = 0;
    EXPECT_EQ(prop.GetDuration(path.c_str(), &duration), c.duration);
    RECT rect{1, 2, 3, 4};
    EXPECT_EQ(prop.GetStreamRect(path.c_str(), 1, &rect), c.rect);
    EXPECT_EQ(rect.left, 1);
    EXPECT_EQ(rect.top, 2);
    EXPECT_EQ(rect.right, 3);
    EXPECT_EQ(rect.bottom, 4);
  }
  EXPECT_TRUE(ThreadsBackTo(before));
}

}  // namespace
