/*
 * Checks two start-up helpers: which suite versions are accepted, and how arguments become one
 * command line. The second is tested as a round trip through win32::SplitCommandLine, then against
 * exact text where the quoting itself matters.
 */
#include "StartUp.h"

#include <win32/process.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(IsSuiteVersionAccepted, FormAndLowestVersion) {
  const struct {
    const char16_t* text;
    bool ok;
  } cases[] = {
      {u"5.6.00.00000", true},   {u"5.9.12.34567", true},  {u"6.0.00.00000", true},   {u"9.9.99.99999", true},
      {u"5.5.99.99999", false},  {u"4.9.00.00000", false}, {u"10.0.00.00000", false}, {u"6.0.0.000000", false},
      {u"5.6.00.0000", false},   {u"5.6.00.0000a", false}, {u"5,6,00,00000", false},  {u"", false},
      {u"5.6.00.00000 ", false}, {u"-.6.00.00000", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsSuiteVersionAccepted(c.text), c.ok) << win32::Utf16ToUtf8(c.text);
}

// What a second start hands over must read back as the same arguments.
TEST(JoinCommandLine, SplitsBackIntoTheSameArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {"/browser", "/input", "/tmp/list.xml"},
      {"/browser", "/input", "/tmp/with blank/list.xml"},
      {"a\"quote", "trailing\\", "back\\\\slash\\\"", ""},
      {},
  };
  for (const auto& args : cases) {
    std::vector<char*> argv{const_cast<char*>("ravelin")};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    const std::string line = JoinCommandLine(static_cast<int>(argv.size()), argv.data());
    // The joined line leaves out argv[0], so a program name is put back for the splitter; hence
    // the extra element and the i + 1 below. An empty argument must survive as an element of its
    // own.
    const std::vector<std::u16string> split = win32::SplitCommandLine(u"ravelin " + win32::Utf8ToUtf16(line));
    ASSERT_EQ(split.size(), args.size() + 1) << line;
    for (size_t i = 0; i < args.size(); ++i) EXPECT_EQ(win32::Utf16ToUtf8(split[i + 1]), args[i]) << line;
  }
  // The list path is quoted even without a blank: the intake reads it after
  // the first double quote.
  char* list[] = {const_cast<char*>("ravelin"), const_cast<char*>("/browser"), const_cast<char*>("/input"),
                  const_cast<char*>("/tmp/list.xml")};
  EXPECT_EQ(JoinCommandLine(4, list), "/browser /input \"/tmp/list.xml\"");
  char* only[] = {const_cast<char*>("ravelin")};
  EXPECT_EQ(JoinCommandLine(1, only), "");
}

}  // namespace
