/*
 * Tests the byte string: cutting at UTF-8 character boundaries, sharing between copies and growth
 * of the buffer. Lengths are counted in bytes, not characters. The helpers from
 * ZuStringTestAccess.h look behind the handle, which tells a shared representation from an equal
 * copy.
 */
#include <ZuStringA.h>

#include <gtest/gtest.h>

#include <string>

#include "ZuStringTestAccess.h"

namespace {

TEST(ZuStringA, LeftNeverSplitsAUtf8Character) {
  struct Case {
    const char* text;
    int32_t n;
    const char* expected;
  } cases[] = {
      {"caf\xC3\xA9", 4, "caf"},  // inside a 2-byte sequence
      {"caf\xC3\xA9", 5, "caf\xC3\xA9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4, "\xE6\x97\xA5"},  // one byte into the second character
      {"\xE6\x97\xA5\xE6\x9C\xAC", 5, "\xE6\x97\xA5"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 3, "\xE6\x97\xA5"},
      {"a\xF0\x9F\x98\x80", 4, "a"},
      {"a\xF0\x9F\x98\x80", 1, "a"},
      {"ab\x80\x80z", 3, "ab\x80"},  // stray continuation bytes are cut as bytes
      {"abc", -2, ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ZuStringA(c.text).Left(c.n).GetString(), c.expected) << c.text << " " << c.n;
  }
  const ZuStringA whole("caf\xC3\xA9");
  // Asking for the full length gives another handle on the same representation.
  EXPECT_EQ(RepOf(whole.Left(5)), RepOf(whole));
}

TEST(ZuStringA, SharesCountsAndGrowsInBytes) {
  ZuStringA s(std::string(63, 'x').c_str());
  EXPECT_EQ(CapacityOf(s), 64);
  ZuStringA t = s;
  EXPECT_EQ(RefCountOf(s), 2);
  t += "y";
  // The append gives t a buffer of its own; 64 bytes and the terminator no longer fit into 64, so
  // the capacity goes to 128 while s keeps its 63 bytes.
  EXPECT_EQ(CapacityOf(t), 128);
  EXPECT_EQ(s.GetLength(), 63);
  EXPECT_EQ(t.GetLength(), 64);
  EXPECT_EQ(t.Right(1) == "y", true);
  EXPECT_EQ(ZuStringA().GetLength(), 0);
  EXPECT_EQ(RepOf(ZuStringA()), RepOf(ZuStringA()));
  EXPECT_STREQ((ZuStringA("ICC ") + "sRGB").GetString(), "ICC sRGB");
  EXPECT_EQ(ZuStringA("\xC3\xA9").Compare("e"), 1);  // bytes compare unsigned
}

}  // namespace
