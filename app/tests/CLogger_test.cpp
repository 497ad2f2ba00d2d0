/*
 * Checks the logger through the files it leaves behind. The writing tests run a logger on a
 * temporary folder inside an inner scope, so that it is closed and destroyed before the file is
 * read back, split at CR LF and compared. In the patterns, @ stands for one digit and @* for a run
 * of digits, which lets dates, times and thread ids vary. The flag rules are tested directly on
 * the number.
 */
#include "CLogger.h"

#include "text_pattern.h"

#include <temp_folder.h>

#include <gtest/gtest.h>

#include <dirent.h>

#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

// Finds the log by the start of its name and returns its bytes unchanged; binary mode keeps the CR
// LF pairs that Lines looks for. No log file gives an empty string.
std::string ReadLog(const testing_support::TempFolder& folder) {
  DIR* dir = opendir(folder.Path().c_str());
  std::string name;
  while (dirent* e = readdir(dir)) {
    if (std::string(e->d_name).rfind("Log(", 0) == 0) name = e->d_name;
  }
  closedir(dir);
  if (name.empty()) return "";
  EXPECT_TRUE(apptest::Matches(name, "Log(@@@@-@@-@@).txt")) << name;
  std::ifstream in(folder.Native(name), std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // Each step skips the two bytes of the line end. Text after the last CR LF is not returned but
  // fails the check below: "a\r\nb" stops at 3 with a size of 4.
  for (size_t end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    lines.push_back(text.substr(at, end - at));
  }
  EXPECT_EQ(at, text.size()) << "every line ends with CR LF";
  return lines;
}

TEST(LogFlag, TheSwitchsRules) {
  const struct {
    uint32_t value, flags;
  } cases[] = {{0, 0}, {0x80, 0}, {0x01, 0x01}, {0x20, 0x31}, {0x02, 0x03}, {0xFF, 0x7F}, {0x40, 0x41}};
  for (const auto& c : cases) EXPECT_EQ(NormaliseLogFlag(c.value), c.flags) << c.value;
}

TEST(CLogger, OffWritesNothing) {
  testing_support::TempFolder folder;
  {
    CLogger logger(0x80, folder.Path().c_str());
    logger.Log(__FILE__, __LINE__, __func__, "never %d", 1);
    logger.Close();
  }
  EXPECT_EQ(ReadLog(folder), "");
}

// The prefix fields each flag adds, between the two banners.
TEST(CLogger, LinesCarryTheFieldsTheFlagsAskFor) {
  const struct {
    uint32_t flags;
    const char* pattern;
  } cases[] = {
      {0x01, "message 7"},
      {0x20, "[CLogger_test.cpp(12)] : message 7"},
      {0x10, "[CLogger_test.cpp] : message 7"},
      {0x40, "[Fn] : message 7"},
      {0x08, "[TID=@*] : message 7"},
      {0x02, "[@@@@/@@/@@] : message 7"},
      {0x04, "[@@:@@:@@.@@@] : message 7"},
      {0x06, "[@@@@/@@/@@ @@:@@:@@.@@@] : message 7"},
      {0x7F, "[@@@@/@@/@@ @@:@@:@@.@@@][CLogger_test.cpp(12)][Fn][TID=@*] : message 7"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    testing_support::TempFolder folder;
    {
      CLogger logger(c.flags, folder.Path().c_str());
      // The path has backslashes and folders, yet the patterns expect the bare file name.
      logger.Log("C:\\src\\app\\CLogger_test.cpp", 12, "Fn", "message %d", 7);
      logger.Close();
      // Logged after Close, so it must not appear: the file holds two banners and one message,
      // three lines in all.
      logger.Log(__FILE__, __LINE__, "Fn", "after the end");
    }
    const std::vector<std::string> lines = Lines(ReadLog(folder));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(apptest::Matches(
        lines[0], "######################### LOG BEGIN [@@@@-@@-@@ @@:@@:@@.@@@] #########################"))
        << lines[0];
    EXPECT_TRUE(apptest::Matches(lines[1], c.pattern)) << lines[1];
    EXPECT_TRUE(apptest::Matches(
        lines[2], "######################### LOG END [@@@@-@@-@@ @@:@@:@@.@@@] #########################"))
        << lines[2];
  }
}

TEST(CLogger, LongMessagesAreCutButEndTheirLine) {
  testing_support::TempFolder folder;
  {
    CLogger logger(0x21, folder.Path().c_str());
    // Far over the limit: the line is cut to 1023 bytes with its CR LF, so 1021 bytes of prefix
    // and text remain.
    const std::string big(5000, 'x');
    logger.Log(__FILE__, __LINE__, nullptr, "%s", big.c_str());
    // A cut never splits a character.
    std::string wide;
    // 600 characters of two bytes each are 1200 bytes. The kept text must end in 0xa9, the second
    // byte of the pair; ending in 0xc3 would mean a split character.
    for (int i = 0; i < 600; ++i) wide += "\xc3\xa9";
    logger.Log(__FILE__, __LINE__, nullptr, "%s", wide.c_str());
    logger.Close();
  }
  const std::vector<std::string> lines = Lines(ReadLog(folder));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[1].size() + 2, 1023u);
  EXPECT_EQ(lines[1].back(), 'x');
  EXPECT_LE(lines[2].size() + 2, 1023u);
  EXPECT_EQ(static_cast<unsigned char>(lines[2].back()), 0xa9);
}

TEST(CLogger, LinesOfManyThreadsStayWhole) {
  testing_support::TempFolder folder;
  {
    CLogger logger(0x09, folder.Path().c_str());
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
      threads.emplace_back([&logger, t] {
        for (int i = 0; i < 200; ++i) logger.Log(__FILE__, __LINE__, nullptr, "thread %d line %d end", t, i);
      });
    }
    // All writers must be finished before Close, or lines logged after it would be missing from
    // the count.
    for (auto& th : threads) th.join();
    logger.Close();
  }
  const std::vector<std::string> lines = Lines(ReadLog(folder));
  // 8 threads with 200 lines each and two banners make 1602 lines.
  ASSERT_EQ(lines.size(), 8u * 200u + 2u);
  // Leaves out the first and last line, the banners. The order of the threads is not checked, only
  // that no line is mixed with another.
  for (size_t i = 1; i + 1 < lines.size(); ++i) {
    ASSERT_TRUE(apptest::Matches(lines[i], "[TID=@*] : thread @ line @* end")) << lines[i];
  }
}

}  // namespace
