/*
 * Checks ZuDateTime, which holds a date as a double that counts days from 1899-12-30, with the
 * time of day as the fraction. Most tests set a date through one function and compare the six
 * fields read back through FieldsOf, often over a table of cases. Failed operations get as much
 * attention, since they differ in whether they mark the object invalid and whether the stored
 * number stays. Tests that depend on time zone or locale set the environment through EnvScope,
 * which has to come before the first call that uses it.
 */
#include <ZuDateTime.h>

#include <win32/systime.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <map>
#include <string>

namespace {

constexpr const char16_t* kExif = u"%04d:%02d:%02d %02d:%02d:%02d";

// The six fields of a date and time, grouped so that one comparison covers them and a failure
// prints them together.
struct Ymdhms {
  int32_t y, mo, d, h, mi, s;
};

// An invalid date gives -1 in all six fields, because the getters do.
Ymdhms FieldsOf(const ZuDateTime& t) {
  return {t.GetYear(), t.GetMonth(), t.GetDay(), t.GetHour(), t.GetMinute(), t.GetSecond()};
}

bool operator==(const Ymdhms& a, const Ymdhms& b) {
  return a.y == b.y && a.mo == b.mo && a.d == b.d && a.h == b.h && a.mi == b.mi && a.s == b.s;
}

// GoogleTest finds this operator through the namespace of the type and uses it to print the fields
// when a comparison fails.
std::ostream& operator<<(std::ostream& os, const Ymdhms& f) {
  return os << f.y << "-" << f.mo << "-" << f.d << " " << f.h << ":" << f.mi << ":" << f.s;
}

// Sets environment variables for one test and puts the old values back.
class EnvScope {
 public:
  void Set(const char* name, const char* value) {
    // Only the first Set of a name saves the old value, so a second one cannot overwrite it with a
    // test value. The flag tells a variable that was unset from one that was empty.
    if (saved_.count(name) == 0) {
      const char* old = std::getenv(name);
      saved_[name] = old != nullptr ? std::make_pair(true, std::string(old)) : std::make_pair(false, std::string());
    }
    value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    // Makes the C library take over a changed TZ at once.
    tzset();
  }
  // Runs also when an ASSERT leaves the test early, so later tests see the environment as it was.
  ~EnvScope() {
    for (const auto& [name, old] : saved_) {
      old.first ? setenv(name.c_str(), old.second.c_str(), 1) : unsetenv(name.c_str());
    }
    tzset();
  }

 private:
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// The range runs from 0100-01-01, day -657434, up to but not including day 2958466, which would be
// 10000-01-01. The last second of 9999 is 2958465 + 86399/86400, or 2958465.999988426.
TEST(ZuDateTime, ValidRange) {
  struct Case {
    double date;
    bool valid;
  } cases[] = {
      {-657434.0, true},
      {2958465.999988426, true},
      {-657434.0000001, false},
      {2958466.0, false},
      {0.0, true},
      {std::numeric_limits<double>::quiet_NaN(), false},
      {std::numeric_limits<double>::infinity(), false},
  };
  for (const auto& c : cases) EXPECT_EQ(ZuDateTime(c.date).IsValid(), c.valid) << c.date;
  EXPECT_FALSE(ZuDateTime().IsValid());
  EXPECT_EQ(ZuDateTime().GetDATE(), 0.0);
  EXPECT_EQ(ZuDateTime(2958466.0).GetDATE(), 2958466.0);  // kept although invalid
  EXPECT_EQ(FieldsOf(ZuDateTime(2958465.999988426)), (Ymdhms{9999, 12, 31, 23, 59, 59}));
  EXPECT_EQ(FieldsOf(ZuDateTime(-657434.0)), (Ymdhms{100, 1, 1, 0, 0, 0}));
}

// Before day 0 the time is subtracted from the day number: 1899-12-29 06:00 is day -1 with a
// quarter day, stored as -1.25. The leap cases cover 1900, which has no 29 February, and 2000 and
// 2400, which do.
TEST(ZuDateTime, SetDateTime) {
  struct Case {
    Ymdhms in;
    bool valid;
    double date;  // when valid
  } cases[] = {
      {{2000, 2, 29, 0, 0, 0}, true, 36585.0},  {{1900, 2, 29, 0, 0, 0}, false, 0},
      {{2009, 2, 29, 0, 0, 0}, false, 0},       {{99, 12, 31, 0, 0, 0}, false, 0},
      {{100, 1, 1, 0, 0, 0}, true, -657434.0},  {{1899, 12, 30, 12, 0, 0}, true, 0.5},
      {{1899, 12, 29, 6, 0, 0}, true, -1.25},   {{9999, 12, 31, 23, 59, 59}, true, 2958465.999988426},
      {{10000, 1, 1, 0, 0, 0}, false, 0},       {{2008, 13, 1, 0, 0, 0}, false, 0},
      {{2008, 0, 1, 0, 0, 0}, false, 0},        {{2008, 4, 31, 0, 0, 0}, false, 0},
      {{2008, 4, 0, 0, 0, 0}, false, 0},        {{2008, 4, 1, 24, 0, 0}, false, 0},
      {{2008, 4, 1, 0, 60, 0}, false, 0},       {{2008, 4, 1, 0, 0, -1}, false, 0},
      {{2400, 2, 29, 0, 0, 0}, true, 182682.0},
  };
  for (const auto& c : cases) {
    // Starts from a known value, so that a failed set shows whether it altered the stored date.
    ZuDateTime t(1234.5);
    t.SetDateTime(c.in.y, c.in.mo, c.in.d, c.in.h, c.in.mi, c.in.s);
    EXPECT_EQ(t.IsValid(), c.valid) << c.in;
    if (c.valid) {
      EXPECT_DOUBLE_EQ(t.GetDATE(), c.date) << c.in;
      EXPECT_EQ(FieldsOf(t), c.in);
    } else {
      EXPECT_EQ(t.GetDATE(), 1234.5) << "a failed set keeps the stored date";
    }
  }
}

TEST(ZuDateTime, SplitRoundsToTheSecondAndCountsWeekdays) {
  struct Case {
    double date;
    Ymdhms fields;
    int32_t dayOfWeek;
  } cases[] = {
      {0.999999, {1899, 12, 31, 0, 0, 0}, 0},  // the rounding carries into the next day
      {0.0, {1899, 12, 30, 0, 0, 0}, 6},
      {-1.25, {1899, 12, 29, 6, 0, 0}, 5},
      {-0.5, {1899, 12, 30, 12, 0, 0}, 6},  // negative dates: day toward zero, time as given
      {40000.5, {2009, 7, 6, 12, 0, 0}, 1},
      {40010.0, {2009, 7, 16, 0, 0, 0}, 4},
      {40009.0, {2009, 7, 15, 0, 0, 0}, 3},
      {36585.0, {2000, 2, 29, 0, 0, 0}, 2},
      {36586.0, {2000, 3, 1, 0, 0, 0}, 3},
      {36891.0, {2000, 12, 31, 0, 0, 0}, 0},  // the last day of a 400-year cycle's leap year
      {1.0 / 86400 * 0.49, {1899, 12, 30, 0, 0, 0}, 6},
      {1.0 / 86400 * 0.51, {1899, 12, 30, 0, 0, 1}, 6},
  };
  for (const auto& c : cases) {
    ZuDateTime::Fields f{};
    ASSERT_TRUE(ZuDateTime::SplitDate(c.date, &f)) << c.date;
    EXPECT_EQ((Ymdhms{f.year, f.month, f.day, f.hour, f.minute, f.second}), c.fields) << c.date;
    EXPECT_EQ(f.dayOfWeek, c.dayOfWeek) << c.date;
  }
  ZuDateTime::Fields f{};
  EXPECT_FALSE(ZuDateTime::SplitDate(2958466.0, &f));
}

TEST(ZuDateTime, EveryDaySplitsBackToWhatComposedIt) {
  // Walk one day a step across leap rules and century turns.
  for (int32_t year : {100, 1600, 1899, 1900, 2000, 2008, 2100, 9999}) {
    // Tries 31 days in each month and lets ComposeDate turn down those that do not exist, such as
    // 30 February.
    for (int32_t month = 1; month <= 12; ++month) {
      for (int32_t day = 1; day <= 31; ++day) {
        double date;
        if (!ZuDateTime::ComposeDate(year, month, day, 13, 14, 15, &date)) continue;
        // Times on 0100-01-01 lie below the range: negative dates subtract them.
        if (!ZuDateTime(date).IsValid()) {
          // 1000101 stands for 0100-01-01. Its 13:14:15 is subtracted from -657434 and so falls
          // below the smallest valid date; no other day may end up here.
          ASSERT_EQ(year * 10000 + month * 100 + day, 1000101);
          continue;
        }
        ZuDateTime::Fields f{};
        ASSERT_TRUE(ZuDateTime::SplitDate(date, &f));
        ASSERT_EQ((Ymdhms{f.year, f.month, f.day, f.hour, f.minute, f.second}), (Ymdhms{year, month, day, 13, 14, 15}));
      }
    }
  }
}

// The single getters answer -1 for an invalid date, while GetComponents leaves its outputs alone,
// which the sevens make visible. The combined text still holds the space that joins its two empty
// halves.
TEST(ZuDateTime, InvalidValuesReadAsMinusOneAndWriteNothing) {
  const ZuDateTime invalid;
  EXPECT_EQ(FieldsOf(invalid), (Ymdhms{-1, -1, -1, -1, -1, -1}));
  int32_t y = 7, mo = 7, d = 7, h = 7, mi = 7, s = 7, w = 7;
  invalid.GetComponents(y, mo, d, h, mi, s, w);
  EXPECT_EQ((Ymdhms{y, mo, d, h, mi, s}), (Ymdhms{7, 7, 7, 7, 7, 7}));
  EXPECT_EQ(w, 7);
  ZuDateTime(40009.5).GetComponents(y, mo, d, h, mi, s, w);
  EXPECT_EQ((Ymdhms{y, mo, d, h, mi, s}), (Ymdhms{2009, 7, 15, 12, 0, 0}));
  EXPECT_EQ(w, 3);
  EXPECT_TRUE(invalid.GetDateString(0).IsEmpty());
  EXPECT_TRUE(invalid.GetTimeString(1, true).IsEmpty());
  EXPECT_EQ(invalid.GetDateTimeString(0, 1, true), u" ");
}

// The static helper only computes a number and accepts year 99, which lies before the valid range,
// but not a negative year. The member also applies the range: on failure it marks the object
// invalid, yet the stored number stays.
TEST(ZuDateTime, ComposeDateMemberAndHelper) {
  double date = 0;
  EXPECT_TRUE(ZuDateTime::ComposeDate(99, 12, 31, 0, 0, 0, &date));  // the helper takes any year
  EXPECT_LT(date, ZuDateTime::kMinDate);
  EXPECT_FALSE(ZuDateTime::ComposeDate(-1, 1, 1, 0, 0, 0, &date));

  ZuDateTime t(5.0);
  EXPECT_TRUE(t.ComposeDate(2008, 7, 1, 12, 30, 45));
  EXPECT_TRUE(t.IsValid());
  EXPECT_EQ(FieldsOf(t), (Ymdhms{2008, 7, 1, 12, 30, 45}));
  const double before = t.GetDATE();
  EXPECT_FALSE(t.ComposeDate(2008, 2, 30, 0, 0, 0));
  EXPECT_FALSE(t.IsValid());
  EXPECT_EQ(t.GetDATE(), before);
  EXPECT_FALSE(t.ComposeDate(50, 1, 1, 0, 0, 0));  // composes, but before the valid range
  EXPECT_FALSE(t.IsValid());
}

// Three fields are enough, and missing time parts count as zero. There are two kinds of failure:
// fields that parse but form no valid date make the object invalid, while too few fields or an
// unsuitable format leave it as it was.
TEST(ZuDateTime, ParseString) {
  struct Case {
    const char16_t* format;
    const char16_t* text;
    bool result;
    bool valid;
    Ymdhms fields;
  } cases[] = {
      {kExif, u"2008:07:01", true, true, {2008, 7, 1, 0, 0, 0}},
      {kExif, u"2008:07:01 12:30:45", true, true, {2008, 7, 1, 12, 30, 45}},
      {kExif, u"2008:07:01 12", true, true, {2008, 7, 1, 12, 0, 0}},
      {kExif, u"2008:07:01 12:30", true, true, {2008, 7, 1, 12, 30, 0}},
      {kExif, u"0000:00:00 00:00:00", false, false, {-1, -1, -1, -1, -1, -1}},
      {kExif, u"0099:01:01 00:00:00", false, false, {-1, -1, -1, -1, -1, -1}},
      {kExif, u"2008:02:30 00:00:00", false, false, {-1, -1, -1, -1, -1, -1}},
      {u"%d-%d-%dT%d:%d:%d", u"2026-3-1T9:8:7", true, true, {2026, 3, 1, 9, 8, 7}},
  };
  for (const auto& c : cases) {
    ZuDateTime t(100.0);
    // The message takes the first ten characters, so a new case needs a text at least that long.
    EXPECT_EQ(t.ParseString(c.format, c.text), c.result) << std::string(c.text, c.text + 10);
    EXPECT_EQ(t.IsValid(), c.valid);
    if (c.valid) {
      EXPECT_EQ(FieldsOf(t), c.fields);
    }
  }
  // Too few fields, or a format that is not all %d: false, value untouched.
  const struct {
    const char16_t* format;
    const char16_t* text;
  } untouched[] = {
      {kExif, u"2008"},
      {kExif, u"2008:07"},
      {kExif, u""},
      {u"%s:%d:%d", u"2008:07:01"},
      {u"%lld:%d:%d", u"2008:07:01"},
      {u"%d:%d:%d:%d:%d:%d:%d", u"1:2:3:4:5:6:7"},
  };
  for (const auto& u : untouched) {
    // A valid start value, so that the checks below can tell an untouched object from one marked
    // invalid.
    ZuDateTime t(100.0);
    EXPECT_FALSE(t.ParseString(u.format, u.text));
    EXPECT_TRUE(t.IsValid());
    EXPECT_EQ(t.GetDATE(), 100.0);
  }
}

// tm counts years from 1900 and months from 0, so 109 and 6 mean July 2009.
TEST(ZuDateTime, SetFromTmAndCurrentTime) {
  struct tm fields {};
  fields.tm_year = 109;
  fields.tm_mon = 6;
  fields.tm_mday = 15;
  fields.tm_hour = 8;
  fields.tm_min = 9;
  fields.tm_sec = 10;
  ZuDateTime t;
  t.SetFromTm(fields);
  EXPECT_EQ(FieldsOf(t), (Ymdhms{2009, 7, 15, 8, 9, 10}));

  const ZuDateTime now = ZuDateTime::GetCurrentTime();
  ASSERT_TRUE(now.IsValid());
  SYSTEMTIME st;
  GetLocalTime(&st);
  ZuDateTime clock;
  clock.SetDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond);
  // The two clocks are read one after the other, so they may differ by a little; the test allows
  // two seconds.
  EXPECT_LE(std::fabs(clock.GetDATE() - now.GetDATE()) * 86400, 2.0);
  // Whole seconds only.
  const double seconds = (now.GetDATE() - std::trunc(now.GetDATE())) * 86400;
  EXPECT_LT(std::fabs(seconds - std::round(seconds)), 1e-3);
}

TEST(ZuDateTime, ToFileTimeIsUtcOfTheLocalDate) {
  EnvScope env;
  // One hour ahead of UTC, with summer time from the last Sunday in March to the last Sunday in
  // October. Noon is therefore 10:00 UTC in July and 11:00 UTC in January, so the offset must be
  // that of the date and not of today.
  env.Set("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    Ymdhms local;
    WORD utcHour;
  } cases[] = {{{2009, 7, 15, 12, 0, 0}, 10}, {{2009, 1, 15, 12, 0, 0}, 11}};
  for (const auto& c : cases) {
    ZuDateTime t;
    t.SetDateTime(c.local.y, c.local.mo, c.local.d, c.local.h, c.local.mi, c.local.s);
    FILETIME ft{};
    ASSERT_TRUE(t.ToFileTime(&ft));
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
    EXPECT_EQ(st.wHour, c.utcHour);
  }
  // Starts non-zero, to show that a failed conversion clears the result.
  FILETIME ft{1, 1};
  EXPECT_FALSE(ZuDateTime().ToFileTime(&ft));
  EXPECT_EQ(ft.dwLowDateTime, 0u);
  EXPECT_EQ(ft.dwHighDateTime, 0u);
  ft = FILETIME{1, 1};
  ZuDateTime early;
  // File times count from 1601, so the year 1500 has no value there although ZuDateTime accepts
  // it.
  early.SetDateTime(1500, 1, 1, 0, 0, 0);  // valid, but before file times begin
  EXPECT_FALSE(early.ToFileTime(&ft));
  EXPECT_EQ(ft.dwHighDateTime, 0u);
}

TEST(ZuDateTime, TextsInTheCLocale) {
  EnvScope env;
  // Fixes the language and the order of day and month, which would otherwise follow the locale of
  // the machine.
  env.Set("LC_ALL", "C");
  ZuDateTime t;
  t.SetDateTime(2008, 7, 1, 13, 30, 45);
  EXPECT_EQ(t.GetDateString(0), u"07/01/2008");
  EXPECT_EQ(t.GetDateString(1), u"Tuesday, July 1, 2008");
  EXPECT_EQ(t.GetDateString(2), u"July 2008");
  // A format number without a layout of its own gives the same text as format 0.
  EXPECT_EQ(t.GetDateString(7), u"07/01/2008");
  EXPECT_EQ(t.GetTimeString(0, false), u"13");
  EXPECT_EQ(t.GetTimeString(1, false), u"13:30");
  EXPECT_EQ(t.GetTimeString(2, true), u"13:30:45");
  EXPECT_EQ(t.GetDateTimeString(1, 2, false), u"Tuesday, July 1, 2008 13:30:45");
  // The default text tells apart dates a minute apart.
  ZuDateTime later;
  later.SetDateTime(2008, 7, 1, 13, 31, 45);
  EXPECT_EQ(t.GetDateTimeString(), u"07/01/2008 13:30");
  EXPECT_NE(t.GetDateTimeString(), later.GetDateTimeString());
}

TEST(ZuDateTime, SpanIsPolymorphic) {
  // Checked at compile time: without a virtual destructor, deleting a derived object through a
  // ZuDateTimeSpan pointer would be undefined.
  static_assert(std::has_virtual_destructor_v<ZuDateTimeSpan>);
  ZuDateTimeSpan* span = new ZuDateTimeSpan;
  delete span;
}

}  // namespace
