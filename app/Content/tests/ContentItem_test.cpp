/*
 * Checks that IsSupportedMovieFile judges real files by their content, using ffmpeg clips, a photo
 * with a movie extension and a path with no file.
 */
#include <ContentItem.h>

#include <ZuFormatChecker.h>

#include <gtest/gtest.h>

#include <string>

#include "PhotoFixtures.h"
#include "clip_maker.h"

using namespace photo_test;

namespace {

TEST(IsSupportedMovieFile, GoesByWhatTheFileHolds) {
  cliptest::ClipFolder clips;
  if (!clips.HaveFfmpeg()) GTEST_SKIP() << "ffmpeg is missing";
  const std::vector<std::string> source = {"-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=1"};
  // Takes args by value because it puts the shared input options in front: ffmpeg wants them
  // before the output's.
  const auto make = [&](const std::string& name, std::vector<std::string> args) {
    args.insert(args.begin(), source.begin(), source.end());
    return clips.Make(name, args);
  };
  struct Case {
    std::string path;
    bool supported;
  } cases[] = {
      {make("mjpeg.avi", {"-c:v", "mjpeg"}), true},
      {make("program.mpg", {"-c:v", "mpeg2video", "-f", "vob"}), true},
      // A transport stream without a registration the checker knows.
      {make("plain.mts", {"-c:v", "mpeg2video", "-f", "mpegts"}), false},
      // Movie class, but not a movie the engine takes.
      {make("animated.gif", {}), false},
      // The extension says movie, the bytes say photo.
      {clips.Path("photo.avi"), false},
      {clips.Path("missing.avi"), false},
  };
  // The table above holds only the path; the photo must exist before the loop checks it.
  ASSERT_TRUE(WriteJpeg(clips.Path("photo.avi"), 64, 48, {}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_FALSE(c.path.empty());
    EXPECT_EQ(IsSupportedMovieFile(Z(c.path)), c.supported) << std::hex << ZuFormatChecker::CheckFormat(Z(c.path));
  }
  // Shows that the GIF was recognised, so its refusal above comes from its code and not from a
  // failed read.
  EXPECT_EQ(ZuFormatChecker::CheckFormat(Z(clips.Path("animated.gif"))), FormatType_GifAnimated);
}

}  // namespace
