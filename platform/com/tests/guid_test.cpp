/*
 * Turns GUIDs into braced text and back, and checks the ids that CoCreateGuid makes. Formatting
 * goes through Text(), parsing through CLSIDFromString and IIDFromString, which take the same text
 * but report a malformed one with different codes. The tests share only the constant kSample, so
 * their order does not matter.
 */
#include <com/guid.h>

#include <gtest/gtest.h>

#include <set>
#include <string>

#include <win32/unicode.h>

namespace {
RAVELIN_DEFINE_GUID(kSample, 0x7AA81CE1, 0xACED, 0x4453, 0xAB, 0x5A, 0x88, 0xD9, 0xB7, 0xD4, 0x40, 0x8E);

std::u16string Text(const GUID& g) {
  char16_t buffer[64];
  // The result counts the terminator: 32 digits, 4 hyphens and 2 braces make 38 characters, plus
  // one.
  EXPECT_EQ(StringFromGUID2(g, buffer, 64), 39);
  return buffer;
}
}  // namespace

TEST(GuidText, RoundTripsInRegistryForm) {
  const struct {
    GUID guid;
    std::u16string_view text;
  } cases[] = {
      {GUID_NULL, u"{00000000-0000-0000-0000-000000000000}"},
      {IID_IUnknown, u"{00000000-0000-0000-C000-000000000046}"},
      {kSample, u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408E}"},
      {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
       u"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Text(c.guid), c.text);
    GUID parsed{};
    EXPECT_EQ(CLSIDFromString(std::u16string(c.text).c_str(), &parsed), S_OK);
    EXPECT_TRUE(IsEqualGUID(parsed, c.guid));
  }
  GUID lower{};
  // Parsing takes lower-case digits too, although formatting gives upper case.
  EXPECT_EQ(IIDFromString(u"{7aa81ce1-aced-4453-ab5a-88d9b7d4408e}", &lower), S_OK);
  EXPECT_EQ(lower, kSample);
}

TEST(GuidText, BufferMustHoldAllWithTerminator) {
  char16_t buffer[40];
  std::fill(std::begin(buffer), std::end(buffer), u'#');
  // Room for 38 characters fits the text but not its terminator, so the call returns 0 and leaves
  // the buffer as it was.
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 38), 0);
  EXPECT_EQ(buffer[0], u'#');
  EXPECT_EQ(StringFromGUID2(kSample, nullptr, 64), 0);
  EXPECT_EQ(StringFromGUID2(kSample, buffer, 39), 39);
  EXPECT_EQ(buffer[38], u'\0');
  // The element after the stated size must keep its filler, or the call wrote too far.
  EXPECT_EQ(buffer[39], u'#');
}

TEST(GuidText, ParsingIsStrict) {
  const std::u16string_view bad[] = {
      u"",
      u"7AA81CE1-ACED-4453-AB5A-88D9B7D4408E",     // no braces
      u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408}",    // one digit short
      u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408E} ",  // something after
      u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408E}}",
      u"{7AA81CE1ACED-4453-AB5A-88D9B7D4408E0}",  // hyphen moved
      u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408G}",  // not hexadecimal
      u"{+AA81CE1-ACED-4453-AB5A-88D9B7D4408E}",
      u"(7AA81CE1-ACED-4453-AB5A-88D9B7D4408E)",
  };
  for (std::u16string_view text : bad) {
    // A view does not promise a terminator, and the parsers take a terminated string.
    const std::u16string copy(text);
    GUID untouched = kSample;
    EXPECT_EQ(CLSIDFromString(copy.c_str(), &untouched), CO_E_CLASSSTRING) << win32::Utf16ToUtf8(text);
    EXPECT_EQ(untouched, kSample);
    EXPECT_EQ(IIDFromString(copy.c_str(), &untouched), E_INVALIDARG);
  }
  GUID out{};
  EXPECT_EQ(CLSIDFromString(nullptr, &out), E_INVALIDARG);
  EXPECT_EQ(CLSIDFromString(u"{7AA81CE1-ACED-4453-AB5A-88D9B7D4408E}", nullptr), E_INVALIDARG);
}

TEST(NewGuid, RandomVersion4) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 200; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    const std::u16string text = Text(g);
    // {XXXXXXXX-XXXX-4XXX-[89AB]XXX-XXXXXXXXXXXX}, upper case
    EXPECT_EQ(text[15], u'4') << win32::Utf16ToUtf8(text);
    // Positions count from the opening brace: the third group starts at 15 with the version digit,
    // the fourth at 20. The top two bits of that digit are the variant, binary 10, which leaves 8,
    // 9, A or B.
    EXPECT_NE(std::u16string_view(u"89AB").find(text[20]), std::u16string_view::npos) << win32::Utf16ToUtf8(text);
    EXPECT_EQ(text.find_first_not_of(u"{}-0123456789ABCDEF"), std::u16string::npos);
    GUID back{};
    EXPECT_EQ(CLSIDFromString(text.c_str(), &back), S_OK);
    EXPECT_EQ(back, g);
    seen.insert(text);
  }
  // A set drops duplicates, so a repeated id would make the size less than 200.
  EXPECT_EQ(seen.size(), 200u);
  EXPECT_EQ(CoCreateGuid(nullptr), E_INVALIDARG);
}
