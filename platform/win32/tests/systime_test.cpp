/*
 * Checks conversions between calendar fields, file times and local time, and then the clock calls.
 * A file time counts steps of 100 nanoseconds from the start of 1601. Ticks and FromTicks join and
 * split its two halves, St fills in calendar fields, and ZoneScope fixes the time zone for the
 * tests whose results depend on it.
 */
#include <win32/error.h>
#include <win32/systime.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>

namespace {

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
uint64_t Ticks(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }
FILETIME FromTicks(uint64_t t) { return FILETIME{static_cast<DWORD>(t), static_cast<DWORD>(t >> 32)}; }
// The weekday stays 0, so the conversion to a file time has to manage without it.
SYSTEMTIME St(WORD y, WORD mo, WORD d, WORD h = 0, WORD mi = 0, WORD s = 0, WORD ms = 0) {
  SYSTEMTIME st{};
  st.wYear = y;
  st.wMonth = mo;
  st.wDay = d;
  st.wHour = h;
  st.wMinute = mi;
  st.wSecond = s;
  st.wMilliseconds = ms;
  return st;
}

// Sets TZ for one test and puts the old value back.
class ZoneScope {
 public:
  // The old value is copied because setenv may invalidate the pointer getenv returned. tzset makes
  // the C library take up the change.
  explicit ZoneScope(const char* zone) {
    const char* old = std::getenv("TZ");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TZ", zone, 1);
    tzset();
  }
  ~ZoneScope() {
    if (had_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  // Kept apart from old_ because a TZ that is set but empty differs from one that is not set.
  bool had_ = false;
  std::string old_;
};

TEST(SystemTime, FileTimesOfKnownDates) {
  // 1970 lies 11644473600 seconds after 1601, and times 10,000,000 that gives its ticks. Weekdays
  // count from Sunday as 0, so Monday, 1 January 1601, gives 1.
  struct Case {
    SYSTEMTIME st;
    uint64_t ticks;
    WORD dayOfWeek;
  } cases[] = {
      {St(1601, 1, 1), 0, 1},
      {St(1970, 1, 1), 116444736000000000ull, 4},
      {St(2009, 7, 15, 12, 30, 45, 250), 128921346452500000ull, 3},
      {St(2000, 2, 29, 23, 59, 59, 999), 125963423999990000ull, 2},
      {St(30827, 12, 31, 23, 59, 59, 999), 0x7FFF35F4F06C58F0ull, 5},
  };
  for (const auto& c : cases) {
    FILETIME ft{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(Ticks(ft), c.ticks) << c.st.wYear;
    SYSTEMTIME back{};
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(back.wYear, c.st.wYear);
    EXPECT_EQ(back.wMonth, c.st.wMonth);
    EXPECT_EQ(back.wDay, c.st.wDay);
    EXPECT_EQ(back.wHour, c.st.wHour);
    EXPECT_EQ(back.wSecond, c.st.wSecond);
    EXPECT_EQ(back.wMilliseconds, c.st.wMilliseconds);
    EXPECT_EQ(back.wDayOfWeek, c.dayOfWeek);
  }
}

TEST(SystemTime, ImpossibleFieldsAndTimesFail) {
  // 1600 is before the first file time, and 2009 and 1900 have no 29 February. The others are one
  // step outside the range of a single field.
  const SYSTEMTIME bad[] = {St(1600, 12, 31),      St(2009, 2, 29),          St(1900, 2, 29),
                            St(2000, 13, 1),       St(2000, 1, 0),           St(2000, 1, 1, 24),
                            St(2000, 1, 1, 0, 60), St(2000, 1, 1, 0, 0, 60), St(2000, 1, 1, 0, 0, 0, 1000)};
  for (const SYSTEMTIME& st : bad) {
    FILETIME ft{};
    SetLastError(0);
    EXPECT_FALSE(SystemTimeToFileTime(&st, &ft)) << st.wYear << "-" << st.wMonth << "-" << st.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  SYSTEMTIME st{};
  // The smallest value with the top bit set, which is past what can be converted.
  const FILETIME tooLate = FromTicks(0x8000000000000000ull);
  EXPECT_FALSE(FileTimeToSystemTime(&tooLate, &st));
}

TEST(SystemTime, LocalConversionsUseTheOffsetOfTheDate) {
  // The rules are spelled out, so no zone database is needed: UTC+1, and UTC+2 from the last
  // Sunday in March to the last Sunday in October.
  ZoneScope zone("CET-1CEST,M3.5.0,M10.5.0/3");
  struct Case {
    SYSTEMTIME local;
    WORD utcHour;
  } cases[] = {
      {St(2009, 7, 15, 12, 0, 0), 10},  // summer time
      {St(2009, 1, 15, 12, 0, 0), 11},  // standard time
  };
  // The offset must follow the date being converted, not today's: noon becomes 10 in July and 11
  // in January. Converting back must give the same ticks.
  for (const auto& c : cases) {
    FILETIME local{};
    FILETIME utc{};
    ASSERT_TRUE(SystemTimeToFileTime(&c.local, &local));
    ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&utc, &st));
    EXPECT_EQ(st.wHour, c.utcHour);
    EXPECT_EQ(st.wDay, 15);
    FILETIME again{};
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &again));
    EXPECT_EQ(Ticks(again), Ticks(local));
  }
  // Sub-second parts survive.
  const FILETIME local = FromTicks(128921346452501234ull);
  FILETIME utc{};
  ASSERT_TRUE(LocalFileTimeToFileTime(&local, &utc));
  // The shift is in whole hours, so the last seven digits must stay 2501234.
  EXPECT_EQ(Ticks(utc) % 10000000, 2501234u);
}

TEST(SystemTime, ClocksAndRunTimeTime) {
  ZoneScope zone("UTC0");
  FILETIME ft{};
  GetSystemTimeAsFileTime(&ft);
  __time64_t now = 0;
  EXPECT_EQ(_time64(&now), now);
  // Moves the start from 1601 to 1970. Two seconds of slack allow for the time between the calls.
  const int64_t fromFileTime = static_cast<int64_t>(Ticks(ft) / 10000000) - 11644473600;
  EXPECT_LE(std::llabs(fromFileTime - now), 2);
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  GetSystemTime(&utc);
  GetLocalTime(&local);
  EXPECT_EQ(utc.wYear, local.wYear);
  EXPECT_GE(utc.wYear, 2024);

  struct tm fields {};
  const __time64_t known = 1247661045;  // 2009-07-15 12:30:45 UTC
  ASSERT_EQ(_localtime64_s(&fields, &known), 0);
  // tm_year counts from 1900, so 109 is 2009.
  EXPECT_EQ(fields.tm_year, 109);
  EXPECT_EQ(fields.tm_hour, 12);
  const __time64_t negative = -1;
  // Times before 1970 are refused, and the fields become -1 instead of keeping the previous
  // result.
  EXPECT_EQ(_localtime64_s(&fields, &negative), EINVAL);
  EXPECT_EQ(fields.tm_year, -1);
  // The first second of the year 3001 in UTC, which is beyond the accepted range.
  const __time64_t past3000 = 32535216000;
  EXPECT_EQ(_localtime64_s(&fields, &past3000), EINVAL);
  EXPECT_EQ(_localtime64_s(nullptr, &known), EINVAL);
}

}  // namespace
