/*
 * Checks swscanf on 16-bit text: how many fields it counts, what it stores and what it refuses.
 * The first test shows where a scan stops and that later targets stay untouched, the second goes
 * through the kinds of conversion, and the third shows that a format that does not suit its
 * targets gives -1.
 */
#include <win32/scan.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// The widths are upper limits, so 2008:7:1 is read as well as 2008:07:01.
constexpr const char16_t* kExif = u"%04d:%02d:%02d %02d:%02d:%02d";

TEST(Scan, ExifDatesAndPartialTexts) {
  // A count of -1 means the text ended before the first conversion; 0 means there was text but it
  // did not match.
  struct Case {
    const char16_t* text;
    int count;
    int32_t fields[6];
  } cases[] = {
      {u"2008:07:01 12:30:45", 6, {2008, 7, 1, 12, 30, 45}},
      {u"2008:07:01", 3, {2008, 7, 1, -1, -1, -1}},
      {u"2008:07:01 12", 4, {2008, 7, 1, 12, -1, -1}},
      {u"2008", 1, {2008, -1, -1, -1, -1, -1}},
      {u"0000:00:00 00:00:00", 6, {0, 0, 0, 0, 0, 0}},
      {u"20080701", 1, {2008, -1, -1, -1, -1, -1}},  // the width stops the year at 4 digits
      {u"  2008:7:1", 3, {2008, 7, 1, -1, -1, -1}},
      {u"2008-07-01", 1, {2008, -1, -1, -1, -1, -1}},
      {u"xx", 0, {-1, -1, -1, -1, -1, -1}},
      {u"", -1, {-1, -1, -1, -1, -1, -1}},
      {u"   ", -1, {-1, -1, -1, -1, -1, -1}},
      {u"-001:+2:03", 3, {-1, 2, 3, -1, -1, -1}},
  };
  for (const auto& c : cases) {
    // The -1 start values show which fields were left alone.
    int32_t f[6] = {-1, -1, -1, -1, -1, -1};
    EXPECT_EQ(swscanf(c.text, kExif, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5]), c.count);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(f[i], c.fields[i]) << i;
  }
}

TEST(Scan, WordsCharactersAndSizes) {
  // Four units are just enough for the three letters %3s may store and the closing zero.
  char16_t weekday[4];
  char16_t month[4];
  int32_t day, hour, minute, second, year;
  EXPECT_EQ(swscanf(u"Tue Jul  1 12:30:45 2008", u"%3s %3s %d %d:%d:%d %d", weekday, month, &day, &hour, &minute,
                    &second, &year),
            7);
  EXPECT_EQ(std::u16string(weekday), u"Tue");
  EXPECT_EQ(std::u16string(month), u"Jul");
  EXPECT_EQ(year, 2008);
  // A word longer than its array stops the scan instead of overrunning it.
  EXPECT_EQ(swscanf(u"Tuesday x", u"%s %s", weekday, month), 0);

  char16_t c = 0;
  int16_t s = 0;
  int64_t big = 0;
  uint32_t hex = 0;
  // -9000000000 is beyond 32 bits, and 32767 is the largest value %hd can store.
  EXPECT_EQ(swscanf(u"Z 32767 -9000000000 ff", u"%c %hd %I64d %x", &c, &s, &big, &hex), 4);
  EXPECT_EQ(c, u'Z');
  EXPECT_EQ(s, 32767);
  EXPECT_EQ(big, -9000000000LL);
  EXPECT_EQ(hex, 0xFFu);
  int32_t only = 0;
  // %*d reads the 7 without storing or counting it.
  EXPECT_EQ(swscanf(u"7 8", u"%*d %d", &only), 1);
  EXPECT_EQ(only, 8);
  EXPECT_EQ(swscanf(u"100%", u"%d%%", &only), 1);
  EXPECT_EQ(swscanf(u"99999999999", u"%d", &only), 1);
  EXPECT_EQ(only, INT32_MAX);  // saturated, never wrapped into a plausible value
}

TEST(Scan, FormatsThatDoNotFitTheTargetsWriteNothing) {
  int32_t a = -1;
  int32_t b = -1;
  int64_t wide = -1;
  char16_t text[8] = u"keep";
  EXPECT_EQ(swscanf(u"1 2 3", u"%d %d %d", &a, &b), -1);  // more conversions than targets
  EXPECT_EQ(a, -1);
  EXPECT_EQ(swscanf(u"1", u"%lld", &a), -1);  // 64-bit conversion, 32-bit target
  EXPECT_EQ(swscanf(u"1", u"%d", &wide), -1);
  EXPECT_EQ(swscanf(u"1", u"%s", &a), -1);
  EXPECT_EQ(swscanf(u"1", u"%d", text), -1);
  EXPECT_EQ(swscanf(u"1.5", u"%f", &a), -1);
  EXPECT_EQ(swscanf(u"1", u"%n", &a), -1);
  EXPECT_EQ(a, -1);
  EXPECT_EQ(std::u16string(text), u"keep");
  EXPECT_EQ(swscanf(u"1", u"%ld", &a), 1);  // long is 32 bits
  EXPECT_EQ(a, 1);
}

}  // namespace
