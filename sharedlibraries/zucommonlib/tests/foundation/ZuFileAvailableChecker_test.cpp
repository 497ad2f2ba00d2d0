#include <ZuFileAvailableChecker.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>

#include <win32/unicode.h>

#include <atomic>
#include <fstream>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;

namespace {

// Ends the loop in Hangs. It has static lifetime because that loop can still be running after the
// checker is gone.
std::atomic<bool> release{false};

bool SlowYes(const ZuString&) {
  std::this_thread::sleep_for(300ms);
  return true;
}
bool FastNo(const ZuString&) { return false; }
bool Hangs(const ZuString&) {
  while (!release) std::this_thread::sleep_for(5ms);
  return true;
}

}  // namespace

TEST(ZuFileAvailableChecker, OnlyTheNewestRequestCounts) {
  ZuFileAvailableChecker checker;
  bool available = true;
  EXPECT_FALSE(checker.WaitForResult(10, &available));  // nothing asked
  ASSERT_TRUE(checker.StartCheck(ZuString(u"/a"), &SlowYes));
  ASSERT_TRUE(checker.StartCheck(ZuString(u"/b"), &FastNo));
  ASSERT_TRUE(checker.WaitForResult(2000, &available));
  EXPECT_FALSE(available);
  std::this_thread::sleep_for(500ms);  // the slow one answers late
  // By now SlowYes has answered true (300 ms against a 500 ms sleep), yet the stored answer must
  // still be the one for /b.
  ASSERT_TRUE(checker.WaitForResult(0, &available));
  EXPECT_FALSE(available);
  // Many quick requests in a row: the last one's answer always arrives.
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(checker.StartCheck(ZuString(u"/c"), i % 2 ? &FastNo : &ZuPathExistsTest));
  // The last index is 49, which is odd, so FastNo gives the final answer.
  ASSERT_TRUE(checker.WaitForResult(2000, &available));
  EXPECT_FALSE(available);
}

TEST(ZuFileAvailableChecker, AHungTestBlocksNeitherTheCallerNorTheEnd) {
  release = false;
  const auto start = std::chrono::steady_clock::now();
  {
    ZuFileAvailableChecker checker;
    EXPECT_FALSE(checker.IsAvailable(ZuString(u"/net/dead"), &Hangs, 100));
  }
  // The checker's destructor ran inside the timed block, so this bounds the 100 ms wait and the
  // destruction together.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  release = true;
  std::this_thread::sleep_for(50ms);
}

TEST(ZuFileAvailableChecker, AnswersForFilesOnAVolumeThatComesAndGoes) {
  const std::string why = testing_support::FatSupport();
  if (!why.empty()) GTEST_SKIP() << why;
  testing_support::MountPoint point("avail");
  testing_support::FatVolume fat("/tmp/ravelin-avail-" + std::to_string(::getpid()) + ".img", "AVAIL", "11112222");
  ASSERT_TRUE(fat.Mount(point.Path()));
  { std::ofstream(point.Path() + "/photo.jpg") << "x"; }
  const ZuString photo(win32::PathFromNative(point.Path() + "/photo.jpg").c_str());
  ZuFileAvailableChecker checker;
  EXPECT_TRUE(checker.IsAvailable(photo, &ZuPathExistsTest, 2000));
  // The stream that wrote the photo lived in its own block, so the file is closed before the
  // volume goes away.
  fat.Unmount();
  EXPECT_FALSE(checker.IsAvailable(photo, &ZuPathExistsTest, 2000));
  ASSERT_TRUE(fat.Mount(point.Path()));
  EXPECT_TRUE(checker.IsAvailable(photo, &ZuPathExistsTest, 2000));
}
