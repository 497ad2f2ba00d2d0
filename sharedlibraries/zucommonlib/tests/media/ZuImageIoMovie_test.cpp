// The movie reader's helper life cycle, against the scripted fake helper.
#include <ZuImageIoMovie.h>

#include "MovieHelperFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

namespace {

using movie_test::FakeHelper;

// The scope points the helper lookup at a folder that holds only the movie, so the first Decode
// fails to start anything, and the reader remembers that failure for its lifetime.
TEST(ZuImageIoMovie, MissingHelperFailsEveryRequestWithoutAnotherStart) {
  testing_support::TempFolder empty;
  empty.Write("movie.mp4", "x");
  const ZuString movie(empty.Wide("movie.mp4").c_str());
  {
    movie_test::HelperFolderScope scope(empty.Path());
    ZuImageIoMovie reader(u"", false);
    std::unique_ptr<ZuPixmapBase> frame(reader.Decode(movie, 1, nullptr, false, false, nullptr));
    EXPECT_EQ(frame, nullptr);
    EXPECT_EQ(reader.GetLastError(), ZU_E_IMAGE_DECODER);
    // The helper appears, but this reader has given up on it.
    ::symlink(RAVELIN_TEST_BIN_DIR "/movie_fake_helper", empty.Native("QVLMPThumb").c_str());
    empty.Write("script", "frame 2 2 16\n");
    // Cleared so that the decoder error checked below must come from DecodeFrame itself and cannot
    // be left over from the first Decode.
    reader.lastError = ZU_OK;
    frame.reset(reader.DecodeFrame(movie, 0x20031100, 0, 0, 0, true, nullptr));
    EXPECT_EQ(reader.GetLastError(), ZU_E_IMAGE_DECODER);
    ZuSize size;
    EXPECT_EQ(reader.GetImageSize(movie, &size), ZU_E_IMAGE_DECODER);
    EXPECT_EQ(reader.DecodeFrames(movie, 0x20031100, 0, 0, {0}, nullptr, nullptr), ZU_E_IMAGE_DECODER);
    // Cleared again for the opposite check: a failed GetMovieProperties must leave the field as it
    // found it.
    reader.lastError = ZU_OK;
    EXPECT_FALSE(reader.GetMovieProperties(movie));
    EXPECT_EQ(reader.GetLastError(), ZU_OK);  // not recorded
    EXPECT_EQ(reader.HelperProcessId(), 0u);

    // A new reader carries no memory of the failed start, so it finds the helper now in the folder
    // and gets its frame. Giving up belongs to one reader, not to the process.
    ZuImageIoMovie fresh(ZuString(empty.Wide().c_str()), false);
    frame.reset(fresh.Decode(movie, 1, nullptr, false, false, nullptr));
    EXPECT_NE(frame, nullptr);
  }
}

TEST(ZuImageIoMovie, AHelperThatLeftIsReplacedOnTheNextRequest) {
  // Each request uses up one script line, and the script carries on across processes: the first
  // helper answers one frame and leaves at the second request, and its replacement answers the
  // third line.
  FakeHelper fake("frame 2 2 16\nexit\nframe 2 2 16\n");
  ZuImageIoMovie reader(fake.Extra(), false);
  std::unique_ptr<ZuPixmapBase> frame(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  ASSERT_NE(frame, nullptr);
  const unsigned first = reader.HelperProcessId();
  frame.reset(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  EXPECT_EQ(frame, nullptr);
  // A helper that exits with a request pending counts as a movie it could not handle, unlike a
  // wrong tag or a timeout, which give ZU_E_HELPER_IO in the tests below. The request is not
  // repeated on a new helper.
  EXPECT_EQ(reader.GetLastError(), ZU_E_IMAGE_UNSUPPORTED);
  EXPECT_TRUE(movie_test::ProcessGone(first));
  frame.reset(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(reader.GetLastError(), ZU_OK);
  EXPECT_NE(reader.HelperProcessId(), first);
}

TEST(ZuImageIoMovie, AProtocolFaultReplacesTheHelper) {
  // The first reply carries a tag that does not belong to a frame request; the second line is for
  // the replacement, whose record holds 640 x 480.
  FakeHelper fake("tag Z\nrecord\n");
  ZuImageIoMovie reader(fake.Extra() + u"/", false);  // one trailing separator goes
  std::unique_ptr<ZuPixmapBase> frame(reader.DecodeToFit(fake.Movie(), 64, 48, nullptr, false, false, nullptr));
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(reader.GetLastError(), ZU_E_HELPER_IO);
  EXPECT_EQ(reader.HelperProcessId(), 0u);  // deleted at once
  ZuSize size;
  // This succeeds only if a new helper was started, since the old one was dropped after its bad
  // reply.
  ASSERT_EQ(reader.GetImageSize(fake.Movie(), &size), ZU_OK);
  EXPECT_EQ(size.width, 640);
  EXPECT_EQ(size.height, 480);
}

TEST(ZuImageIoMovie, AHungHelperIsKilledAndReplaced) {
  FakeHelper fake("silent\nframe 2 2 16\n");
  ZuImageIoMovie reader(fake.Extra(), false);
  reader.SetHelperReplyTimeout(500);
  const auto start = std::chrono::steady_clock::now();
  std::unique_ptr<ZuPixmapBase> frame(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  // The limit leaves two seconds beyond the 500 ms reply timeout for killing and reaping the
  // helper.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2500));
  EXPECT_EQ(frame, nullptr);
  EXPECT_EQ(reader.GetLastError(), ZU_E_HELPER_IO);
  // The id comes from the file the fake writes, because a reader that has dropped its helper
  // reports 0. It is read here while the hung helper is the only one that has run.
  const unsigned hung = static_cast<unsigned>(std::stoul(fake.Folder().Read("pid")));
  EXPECT_TRUE(movie_test::ProcessGone(hung, 0));  // gone, and reaped, before the call returned
  reader.SetHelperReplyTimeout(5000);             // the new helper answers; give a loaded machine time
  frame.reset(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  EXPECT_NE(frame, nullptr);
  EXPECT_NE(reader.HelperProcessId(), hung);
}

// Blanks and backslashes in the helper's folder, and quotes in the extra
// argument, reach the helper unchanged and add no arguments. A quote in the
// helper's own path cannot be written on a command line: no start.
TEST(ZuImageIoMovie, ArgumentsReachTheHelperWhole) {
  FakeHelper fake("frame 2 2 16\nframe 2 2 16\n");
  // Both names are links to the fake's own folder, so the helper and its script can be reached
  // through either. The closing backslash matters: on a Windows command line it would escape the
  // quote after it unless it is doubled.
  const std::string spaced = fake.Folder().Native("we ird\\");
  const std::string quoted = fake.Folder().Native("a\" x \"b\\");
  ASSERT_EQ(::symlink(fake.Folder().Path().c_str(), spaced.c_str()), 0);
  ASSERT_EQ(::symlink(fake.Folder().Path().c_str(), quoted.c_str()), 0);
  {
    movie_test::HelperFolderScope scope(spaced);
    ZuImageIoMovie reader(ZuString(win32::PathFromNative(quoted).c_str()), false);
    reader.SetHelperReplyTimeout(2000);  // a helper without its script stays silent
    std::unique_ptr<ZuPixmapBase> frame(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
    EXPECT_NE(frame, nullptr) << std::hex << reader.GetLastError();
    // The fake records one argument per line, so an argument split at a blank or a quote would
    // show up as an extra line.
    EXPECT_EQ(fake.Folder().Read("args"), "/extract\n" + quoted + "\n");
  }
  {
    movie_test::HelperFolderScope again(fake.Folder().Path());
    ZuImageIoMovie lowPriority(fake.Extra(), true);
    lowPriority.SetHelperReplyTimeout(2000);
    std::unique_ptr<ZuPixmapBase> frame(lowPriority.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
    EXPECT_NE(frame, nullptr);
    // Low priority adds one switch, placed between the mode and the folder.
    EXPECT_EQ(fake.Folder().Read("args"), "/extract\n/lowpri\n" + fake.Folder().Path() + "\n");
  }
  // The same quoted folder that worked as an argument is now the helper's location, and the
  // failure is the one a missing helper gives.
  movie_test::HelperFolderScope scope(quoted);
  ZuImageIoMovie reader(fake.Extra(), false);
  std::unique_ptr<ZuPixmapBase> frame(reader.Decode(fake.Movie(), 1, nullptr, false, false, nullptr));
  EXPECT_EQ(reader.GetLastError(), ZU_E_IMAGE_DECODER);
}

TEST(ZuImageIoMovie, PropertiesAndThumbnails) {
  FakeHelper fake("record1\n");
  ZuImageIoMovie reader(fake.Extra(), false);
  ZuSharedPtr<ZuMovieProperties> properties = reader.GetMovieProperties(fake.Movie());
  ASSERT_TRUE(properties);
  EXPECT_EQ(properties->GetStreamCount(), 1);
  uint32_t height = 0;
  EXPECT_EQ(properties->GetUInt32(0, kZuMoviePropVideoHeight, &height), ZU_OK);
  EXPECT_EQ(height, 480u);
  std::unique_ptr<ZuPixmapBase> thumbnail(reader.DecodeThumbnail(fake.Movie(), nullptr));
  EXPECT_EQ(thumbnail, nullptr);
  EXPECT_EQ(reader.GetLastError(), ZU_E_IMAGE_UNSUPPORTED);
}

TEST(ZuMovieProperties, EachKeyTakesOneValue) {
  ZuMovieProperties properties;
  EXPECT_TRUE(ZuMovieProperties::SetUInt64(&properties, 0, 7, 5));
  // The second value is refused although its type differs, so stream and key alone decide what a
  // duplicate is, and the first value, 5, stays.
  EXPECT_FALSE(ZuMovieProperties::SetInt32(&properties, 0, 7, 1));
  uint64_t value = 0;
  EXPECT_EQ(properties.GetUInt64(0, 7, &value), ZU_OK);
  EXPECT_EQ(value, 5u);
  ZuString text;
  double real = 0;
  EXPECT_EQ(properties.GetString(0, 7, &text), ZU_E_PROP_TYPE);
  EXPECT_EQ(properties.GetDouble(0, 8, &real), ZU_E_PROP_NOT_FOUND);
  // Key 7 holds another type than the one asked for, yet the null argument is what gets reported:
  // it is checked before the type.
  EXPECT_EQ(properties.GetDouble(0, 7, nullptr), ZU_E_PROP_NULL_ARG);
}

}  // namespace
