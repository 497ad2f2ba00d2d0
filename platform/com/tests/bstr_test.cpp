/*
 * Covers the string functions and the CComBSTR wrapper that owns one such string. The first test
 * runs a table of allocations through the length functions, the second reallocates from text
 * inside the old string, and the third follows copying, moving, detaching and attaching. Strings
 * with a zero in the middle are used so that code stopping at the first zero would fail.
 */
#include <com/bstr.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {
// Built from the stored length, since a constructor taking only the pointer would stop at an
// embedded zero.
std::u16string Content(BSTR b) { return std::u16string(b, SysStringLen(b)); }
}  // namespace

TEST(Bstr, LengthsComeFromThePrefix) {
  const std::u16string embedded(u"ab\0cd", 5);
  const struct {
    BSTR bstr;
    UINT length;
    UINT bytes;
    std::u16string content;
  } cases[] = {
      {SysAllocString(u"hello"), 5, 10, u"hello"},
      {SysAllocString(u""), 0, 0, u""},
      {SysAllocStringLen(embedded.data(), 5), 5, 10, embedded},
      {SysAllocStringLen(u"truncate me", 3), 3, 6, u"tru"},
      {SysAllocStringLen(nullptr, 4), 4, 8, std::u16string(4, u'\0')},
      {SysAllocStringByteLen("abc", 3), 1, 3, std::u16string(1, char16_t('a' | ('b' << 8)))},
      {SysAllocStringByteLen(nullptr, 2), 1, 2, std::u16string(1, u'\0')},
  };
  // In the abc case three bytes make one whole unit, 3 / 2 = 1, and its value has a in the low
  // byte and b in the high one, as on a little-endian machine.
  for (const auto& c : cases) {
    ASSERT_NE(c.bstr, nullptr);
    EXPECT_EQ(SysStringLen(c.bstr), c.length);
    EXPECT_EQ(SysStringByteLen(c.bstr), c.bytes);
    EXPECT_EQ(Content(c.bstr), c.content);
    // A 0 unit follows the last byte, also after an odd byte count.
    EXPECT_EQ(reinterpret_cast<const char*>(c.bstr)[c.bytes], '\0');
    EXPECT_EQ(reinterpret_cast<const char*>(c.bstr)[c.bytes + 1], '\0');
    SysFreeString(c.bstr);
  }
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);  // more than the prefix can say
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
}

TEST(Bstr, ReallocationMayUseTheOldText) {
  BSTR text = SysAllocString(u"hello world");
  // text + 6 points at world inside the string being replaced, so the old block must outlive the
  // copy.
  ASSERT_TRUE(SysReAllocString(&text, text + 6));
  EXPECT_EQ(Content(text), u"world");
  ASSERT_TRUE(SysReAllocString(&text, nullptr));
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 0u);
  SysFreeString(text);
  EXPECT_FALSE(SysReAllocString(nullptr, u"x"));
}

TEST(CComBSTR, CopiesKeepEmbeddedZeros) {
  const std::u16string embedded(u"x\0y", 3);
  CComBSTR original(3, embedded.data());
  CComBSTR copy = original;
  // Different pointers show a deep copy; with a shared one both destructors would free the same
  // block.
  EXPECT_NE(copy.m_str, original.m_str);
  EXPECT_EQ(copy.Length(), 3u);
  EXPECT_EQ(Content(copy), embedded);

  CComBSTR moved = std::move(copy);
  EXPECT_EQ(copy.m_str, nullptr);
  EXPECT_EQ(Content(moved), embedded);
  moved = moved;
  EXPECT_EQ(Content(moved), embedded);

  BSTR out = nullptr;
  ASSERT_EQ(original.CopyTo(&out), S_OK);
  EXPECT_EQ(Content(out), embedded);
  SysFreeString(out);
  EXPECT_EQ(original.CopyTo(nullptr), E_POINTER);

  // An out-parameter through operator& frees the old text first.
  BSTR* slot = &original;
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"filled");
  EXPECT_EQ(Content(original), u"filled");
  original = u"assigned";
  EXPECT_EQ(Content(original), u"assigned");
  BSTR detached = original.Detach();
  EXPECT_TRUE(!original);
  original.Attach(detached);
  // The text assigned has 8 units of 2 bytes each.
  EXPECT_EQ(original.ByteLength(), 16u);
  CComBSTR empty;
  EXPECT_EQ(empty.Copy(), nullptr);
  EXPECT_EQ(empty.Length(), 0u);
}
