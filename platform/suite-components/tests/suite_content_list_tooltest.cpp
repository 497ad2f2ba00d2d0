// What the suite browser stand-in lists for files made with the ffmpeg
// command line: the type the format checker finds, and for movies the size
// and the display aspect (square and non-square pixels).
#include "suite_content_list.h"

#include <ZuFormatType.h>
#include <win32/unicode.h>

#include "clip_maker.h"

#include <gtest/gtest.h>

namespace {

TEST(SuiteContentList, MoviesCarryTheirSizeAndDisplayAspect) {
  cliptest::ClipFolder clips;
  if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=720x540:rate=30", "-t", "0.2"};
  const auto make = [&](const std::string& name, std::vector<std::string> args) {
    std::vector<std::string> all = source;
    all.insert(all.end(), args.begin(), args.end());
    return clips.Make(name, all);
  };
  const struct {
    std::string file;
    ZuFormatType type;
    int width, height, aspectX, aspectY;
  } cases[] = {
      {make("square.avi", {"-c:v", "mjpeg"}), FormatType_AviMotionJpeg, 720, 540, 4, 3},
      {make("wide.avi", {"-vf", "scale=720:480,setsar=32/27", "-c:v", "mjpeg"}), FormatType_AviMotionJpeg, 720, 480, 16,
       9},
      {make("clip.mp4", {"-vf", "scale=640:360,setsar=1", "-c:v", "libx264", "-pix_fmt", "yuv420p"}), 0, 640, 360, 16,
       9},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    ASSERT_FALSE(c.file.empty()) << "ffmpeg could not make the clip";
    const RyContentInfoItem item = DescribeContentFile(win32::Utf8ToUtf16(c.file));
    ASSERT_EQ(item.files.size(), 1u);
    ASSERT_TRUE(item.contentType.has_value());
    if (c.type != 0) {
      EXPECT_EQ(*item.contentType, c.type);
    }
    EXPECT_EQ(*item.contentType & 0xF0000000u, 0x20000000u) << std::hex << *item.contentType;
    EXPECT_EQ(item.imageWidth.value_or(-1), c.width);
    EXPECT_EQ(item.imageHeight.value_or(-1), c.height);
    EXPECT_EQ(item.aspectX.value_or(-1), c.aspectX);
    EXPECT_EQ(item.aspectY.value_or(-1), c.aspectY);
  }

  // A photo has its type and no movie fields; an unreadable file is listed
  // as unknown, so the program shows it as not supported.
  const std::string photo = clips.Make("photo.jpg", {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1"});
  ASSERT_FALSE(photo.empty());
  const RyContentInfoItem still = DescribeContentFile(win32::Utf8ToUtf16(photo));
  EXPECT_EQ(*still.contentType & 0xF0000000u, 0x10000000u) << std::hex << *still.contentType;
  EXPECT_FALSE(still.imageWidth.has_value());
  EXPECT_FALSE(still.aspectX.has_value());
  const RyContentInfoItem missing = DescribeContentFile(win32::Utf8ToUtf16(clips.Path("absent.avi")));
  EXPECT_EQ(*missing.contentType, FormatType_Unknown);
  EXPECT_FALSE(missing.imageWidth.has_value());
}

}  // namespace
