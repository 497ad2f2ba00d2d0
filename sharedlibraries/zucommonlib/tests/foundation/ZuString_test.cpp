/*
 * Tests the UTF-16 string from its representation up to formatting. Copies share one counted
 * buffer until one of them changes, and many tests compare representation addresses, counts and
 * capacities as well as the text. Others cover editing, comparison, UTF-8 conversion and
 * printf-style formatting, with null, self-referring and malformed input among the cases. Two
 * tests use threads: one for the per-thread empty string, one for counting under load.
 */
#include <ZuString.h>

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "ZuStringTestAccess.h"

namespace {

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

ZuString Make(char16_t c, size_t n) { return ZuString(Repeat(c, n).c_str()); }

std::u16string Text(const ZuString& s) { return std::u16string(s.GetString()); }

static_assert(sizeof(ZuString) == 2 * sizeof(void*), "the handle is two words");
static_assert(std::is_same_v<decltype(std::declval<const ZuString&>().GetAt(0)), const char16_t&>,
              "GetAt must not hand out a writable unit of a shared text");

TEST(ZuString, CapacityGrowsInStepsOf64AndShrinksOnlyWhenFarTooLarge) {
  EXPECT_EQ(CapacityOf(ZuString(u"")), 64);
  ZuString s = Make(u'x', 63);
  // The capacity includes the terminator: 63 units and the terminator fill 64 exactly, and one
  // more unit moves it to 128.
  EXPECT_EQ(CapacityOf(s), 64);
  s += u"y";
  EXPECT_EQ(s.GetLength(), 64);
  EXPECT_EQ(CapacityOf(s), 128);

  // The starting capacity is the next multiple of 64 that holds the text and its terminator: 200
  // units need 201, so 256. The text "abc" needs just 64. Capacities 256 and 320 shrink to that,
  // but 128 is kept, so moderate slack does not cause a new allocation.
  struct Case {
    size_t before;
    int32_t capacityBefore;
    int32_t capacityAfter;
  } cases[] = {{200, 256, 64}, {100, 128, 128}, {300, 320, 64}};
  for (const auto& c : cases) {
    ZuString t = Make(u'a', c.before);
    EXPECT_EQ(CapacityOf(t), c.capacityBefore) << c.before;
    t = u"abc";
    EXPECT_EQ(CapacityOf(t), c.capacityAfter) << c.before;
    EXPECT_EQ(Text(t), u"abc");
  }
}

TEST(ZuString, CopiesShareUntilOneChanges) {
  ZuString a(u"shared");
  ZuString b = a;
  EXPECT_EQ(RepOf(a), RepOf(b));
  EXPECT_EQ(RefCountOf(a), 2);
  // The append must leave the shared buffer before it writes, or a would change too.
  b += u"!";
  EXPECT_NE(RepOf(a), RepOf(b));
  EXPECT_EQ(Text(a), u"shared");
  EXPECT_EQ(Text(b), u"shared!");
  EXPECT_EQ(RefCountOf(a), 1);

  ZuString c(u"other");
  c = a;
  EXPECT_EQ(RepOf(c), RepOf(a));
  c = c;  // self-assignment keeps the sharing as it is
  EXPECT_EQ(RefCountOf(a), 2);
  // Replace follows the same rule as the append: c gets its own buffer before the edit.
  c.Replace(u"h", u"H");
  EXPECT_EQ(Text(a), u"shared");
  EXPECT_EQ(Text(c), u"sHared");
}

TEST(ZuString, LeftAndRight) {
  const ZuString s(u"abcdef");
  struct Case {
    bool left;
    int32_t n;
    const char16_t* expected;
    // True when the result must be another handle on the source's representation, which happens
    // once n reaches the length of 6.
    bool shares;
  } cases[] = {
      {true, -5, u"", false},         {false, -1, u"", false},       {true, 0, u"", false},
      {true, 2, u"ab", false},        {false, 2, u"ef", false},      {true, 6, u"abcdef", true},
      {false, 1000, u"abcdef", true}, {true, 1000, u"abcdef", true},
  };
  for (const auto& c : cases) {
    // Read anew in each pass; the previous part is gone by then, so a sharing result adds exactly
    // one.
    const int32_t before = RefCountOf(s);
    const ZuString part = c.left ? s.Left(c.n) : s.Right(c.n);
    EXPECT_EQ(Text(part), c.expected) << c.left << " " << c.n;
    EXPECT_EQ(RepOf(part) == RepOf(s), c.shares) << c.left << " " << c.n;
    EXPECT_EQ(RefCountOf(s), before + (c.shares ? 1 : 0));
  }
}

TEST(ZuString, DefaultStringsShareOneEmptyRepresentationPerThread) {
  ZuString a;
  ZuString b;
  EXPECT_EQ(RepOf(a), RepOf(b));
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(a.GetString()[0], 0);

  const void* other = nullptr;
  std::thread([&] {
    ZuString c;
    ZuString d;
    EXPECT_EQ(RepOf(c), RepOf(d));
    // Only the address leaves the thread. It is compared after the join and never followed, as c
    // and d are gone by then.
    other = RepOf(c);
  }).join();
  EXPECT_NE(other, RepOf(a));

  // The first write copies; the cached empty string stays empty.
  a += u"x";
  EXPECT_EQ(Text(a), u"x");
  EXPECT_EQ(Text(b), u"");
  EXPECT_TRUE(ZuString().IsEmpty());
}

TEST(ZuString, Replace) {
  // A null newText deletes the matches, and an empty or null oldText matches nothing. The search
  // goes left to right and continues behind each match: in "aaa" the pair "aa" is found at 0, the
  // search resumes at 2, and the single "a" left over gives "ba". Inserted text is not searched
  // again, otherwise replacing "ab" by "abab" would not end.
  struct Case {
    const char16_t* text;
    const char16_t* oldText;
    const char16_t* newText;
    const char16_t* expected;
    int32_t count;
  } cases[] = {
      {u"banana", u"a", nullptr, u"bnn", 3},
      {u"aaa", u"aa", u"b", u"ba", 1},
      {u"aaa", u"a", u"aa", u"aaaaaa", 3},
      {u"banana", u"", u"x", u"banana", 0},
      {u"banana", nullptr, u"x", u"banana", 0},
      {u"banana", u"q", u"x", u"banana", 0},
      {u"C:\\dir\\file", u"\\", u"/", u"C:/dir/file", 2},
      {u"abab", u"ab", u"abab", u"abababab", 2},
  };
  for (const auto& c : cases) {
    ZuString s(c.text);
    EXPECT_EQ(s.Replace(c.oldText, c.newText), c.count) << std::string(s.GetLength(), ' ');
    EXPECT_EQ(Text(s), c.expected);
  }
}

TEST(ZuString, ReplaceGrowsALongTextPastItsFirstGuess) {
  // Every unit replaced by a long text: the result is sized from the count.
  ZuString s = Make(u'a', 1000);
  const std::u16string longer = Repeat(u'b', 500);
  EXPECT_EQ(s.Replace(u"a", longer.c_str()), 1000);
  EXPECT_EQ(s.GetLength(), 500000);
  EXPECT_EQ(s.GetAt(0), u'b');
  EXPECT_EQ(s.GetAt(499999), u'b');
}

TEST(ZuString, CompareAndEquality) {
  // The result is exactly -1, 0 or 1, and a null right side counts as empty text. Case is not
  // folded, so "B" (0x42) comes before "a" (0x61). Units compare unsigned: 0xFFFF is above 0x7FFF.
  struct Case {
    const char16_t* a;
    const char16_t* b;
    int32_t expected;
  } cases[] = {
      {u"abc", u"abd", -1},
      {u"abc", u"ab", 1},
      {u"abc", u"abc", 0},
      {u"B", u"a", -1},
      {u"", nullptr, 0},
      {u"a", nullptr, 1},
      {u"\xD800\xDC00", u"\xE000", -1},  // code-unit order, not code-point order
      {u"\xFFFF", u"\x7FFF", 1},
  };
  for (const auto& c : cases) {
    const ZuString s(c.a);
    EXPECT_EQ(s.Compare(c.b), c.expected);
    EXPECT_EQ(s == c.b, c.expected == 0);
    EXPECT_EQ(s != c.b, c.expected != 0);
  }
  EXPECT_TRUE(ZuString(u"x") == ZuString(u"x"));
  EXPECT_TRUE(u"x" == ZuString(u"x"));
  EXPECT_FALSE(ZuString(u"x") == ZuString(u"X"));
  EXPECT_TRUE(ZuString(u"B") < ZuString(u"a"));
}

TEST(ZuString, ReverseFind) {
  // The index counts from the start of the text: the backslashes are at 2 and 6, and the last one
  // is reported.
  EXPECT_EQ(ZuString(u"C:\\dir\\file").ReverseFind(u'\\'), 6);
  EXPECT_EQ(ZuString(u"file").ReverseFind(u'\\'), -1);
  EXPECT_EQ(ZuString(u"").ReverseFind(u'a'), -1);
  EXPECT_EQ(ZuString(u"a/b/").ReverseFind(u'/'), 3);
}

TEST(ZuString, NullTextCountsAsEmpty) {
  ZuString s(static_cast<const char16_t*>(nullptr));
  EXPECT_TRUE(s.IsEmpty());
  // Even a string made from null hands out a readable, terminated text.
  EXPECT_NE(s.GetString(), nullptr);
  s = u"abc";
  s += static_cast<const char16_t*>(nullptr);
  EXPECT_EQ(Text(s), u"abc");
  s = static_cast<const char16_t*>(nullptr);
  EXPECT_TRUE(s.IsEmpty());
}

TEST(ZuString, AppendingItsOwnTextDoublesIt) {
  for (size_t n : {3, 40, 64, 100}) {
    ZuString s = Make(u'q', n);
    // The argument points into the buffer being extended, so that text must stay readable until it
    // is copied. With n = 3 the result still fits into the first 64 units; with n = 40 the 80
    // units need a larger buffer, which is the case where the old one could vanish too early.
    s.Append(s.GetString());
    EXPECT_EQ(s.GetLength(), static_cast<int32_t>(2 * n));
    EXPECT_EQ(Text(s), Repeat(u'q', 2 * n));
    s += s;
    EXPECT_EQ(s.GetLength(), static_cast<int32_t>(4 * n));
  }
}

TEST(ZuString, AssigningAPartOfItsOwnBufferKeepsTheText) {
  // The new text is short enough to shrink the buffer it lives in.
  std::u16string text = Repeat(u'a', 190) + u"tail!";
  ZuString s(text.c_str());
  // The 195 units live in a capacity of 256, and the source starts 190 units into it. The five
  // units must be copied out before the old buffer is given up for one of 64.
  s.Assign(s.GetString() + 190);
  EXPECT_EQ(Text(s), u"tail!");
  EXPECT_EQ(CapacityOf(s), 64);
}

TEST(ZuString, Concatenation) {
  const ZuString a(u"left");
  const ZuString b(u"right");
  EXPECT_EQ(Text(a + b), u"leftright");
  EXPECT_EQ(Text(a + u"-"), u"left-");
  EXPECT_EQ(Text(u"-" + b), u"-right");
  EXPECT_EQ(Text(a + static_cast<const char16_t*>(nullptr)), u"left");
  const ZuString big = Make(u'z', 100) + Make(u'y', 100);
  EXPECT_EQ(big.GetLength(), 200);
  // 200 units and the terminator need 201, which rounds up to 256.
  EXPECT_EQ(CapacityOf(big), 256);
  EXPECT_EQ(Text(a), u"left");
}

TEST(ZuString, ConvertsToAndFromUtf8) {
  struct Case {
    const char* narrow;
    const char16_t* wide;
  } cases[] = {
      {"", u""},
      {"Camera X100", u"Camera X100"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE6\x97\xA5\xE6\x9C\xAC", u"\u65E5\u672C"},
      {"\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
  };
  // Each row is checked in both directions, so a pair must survive the round trip unchanged.
  for (const auto& c : cases) {
    EXPECT_EQ(Text(ZuString(ZuStringA(c.narrow))), c.wide);
    EXPECT_STREQ(ZuStringA(ZuString(c.wide)).GetString(), c.narrow);
  }
  // The byte 0xFF cannot occur in UTF-8 and becomes U+FFFD. The literals are split because "b"
  // would otherwise be read as another hexadecimal digit of the escape.
  EXPECT_EQ(Text(ZuString(ZuStringA("a\xFF"
                                    "b"))),
            u"a\xFFFD"
            "b");
  // A surrogate without its partner has no UTF-8 form; it is written as U+FFFD, the bytes EF BF
  // BD.
  EXPECT_STREQ(ZuStringA(ZuString(u"x\xD800y")).GetString(), "x\xEF\xBF\xBDy");
}

// A C variadic caller, as a logging function would be.
void FormatThroughVaList(ZuString& s, const char16_t* format, ...) {
  va_list args;
  va_start(args, format);
  s.FormatV(format, args);
  va_end(args);
}

TEST(ZuString, FormatProducesCompleteTextsOfAnyLength) {
  // The lengths lie on both sides of 256, 512 and 1536, where a buffer of such a size would just
  // fit or just fail. The "|" adds one unit, so 511 also tests a result of 512. Format and FormatV
  // replace the old text, while AppendFormat keeps it.
  for (size_t n : {0, 1, 255, 256, 511, 512, 600, 1535, 1536, 5000}) {
    const std::u16string body = Repeat(u'k', n);
    ZuString s(u"old");
    s.Format(u"%s", body.c_str());
    EXPECT_EQ(Text(s), body) << n;
    FormatThroughVaList(s, u"%s|", body.c_str());
    EXPECT_EQ(Text(s), body + u"|") << n;
    s.AppendFormat(u"%s", body.c_str());
    EXPECT_EQ(Text(s), body + u"|" + body) << n;
  }
}

TEST(ZuString, FormatTakesStringObjectsAndWindowsConversions) {
  const ZuString name(u"Tesvane.dll");
  const ZuStringA model("EOS 5D");
  ZuString s;
  // String objects go in directly, without GetString: %s takes the wide one and %S the byte
  // string. %I64d needs a 64-bit argument, and -9000000000 would not survive a cut to 32 bits.
  s.Format(u"%s(%d) [%S] %I64d %08x", name, 42, model, int64_t{-9000000000}, 0xBEEFu);
  EXPECT_EQ(Text(s), u"Tesvane.dll(42) [EOS 5D] -9000000000 0000beef");
  s.AppendFormat(u"%s%01x%01x", ZuString(u""), 0xA, 0x5);
  EXPECT_EQ(Text(s), u"Tesvane.dll(42) [EOS 5D] -9000000000 0000beefa5");
}

TEST(ZuString, FailedFormatLeavesTheStringUnchanged) {
  ZuString s(u"before");
  // The failures covered are a wrong argument type, %n, a missing argument, an unknown conversion
  // and a null format. The old text has to stay, so a result may replace it only after the whole
  // format has succeeded.
  s.Format(u"%d", ZuString(u"not a number"));
  EXPECT_EQ(Text(s), u"before");
  s.Format(u"%n", 1);
  EXPECT_EQ(Text(s), u"before");
  s.Format(u"%d %d", 1);  // an argument missing
  EXPECT_EQ(Text(s), u"before");
  s.AppendFormat(u"%q");
  EXPECT_EQ(Text(s), u"before");
  s.Format(nullptr);
  EXPECT_EQ(Text(s), u"before");
  // A long text followed by an error: the retry loop must stop, not grow.
  const std::u16string body = Repeat(u'e', 3000);
  s.Format(u"%s%d", body.c_str(), u"x");
  EXPECT_EQ(Text(s), u"before");
}

TEST(ZuString, CopiesLiveAndDieOnManyThreads) {
  const ZuString shared = Make(u's', 100);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&shared] {
      for (int i = 0; i < 5000; ++i) {
        ZuString copy = shared;
        // Appending detaches this copy, so shared keeps its 100 units. The other 99 of 100 passes
        // only raise and drop the count.
        if (i % 100 == 0) copy += u"!";
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(RefCountOf(shared), 1);
  EXPECT_EQ(shared.GetLength(), 100);
}

}  // namespace
