// ZuDateTime: a calendar date and time of day as an OLE Automation date (days
// since 1899-12-30, the fraction being the time of day) with a valid flag.
// The value has no time zone; wherever it meets a system clock it is local
// time.
//
// Valid range: 0100-01-01 00:00:00 (-657434.0) to 9999-12-31 23:59:59
// (2958465.999988426). Impossible fields never raise: they give an invalid
// value, a -1 field or an empty text.
#pragma once

#include <ZuString.h>

#include <win32/types.h>

#include <cstdint>
#include <ctime>

class ZuDateTime {
 public:
  static constexpr double kMinDate = -657434.0;
  static constexpr double kMaxDate = 2958465.999988426;

  // The fields of a date.
  struct Fields {
    int32_t year, month, day, hour, minute, second;
    int32_t dayOfWeek;  // 0 = Sunday
  };

  ZuDateTime() = default;
  explicit ZuDateTime(double date);

  double GetDATE() const { return date_; }
  bool IsValid() const { return valid_; }

  // -1 when the value is invalid.
  int32_t GetYear() const;
  int32_t GetMonth() const;
  int32_t GetDay() const;
  int32_t GetHour() const;
  int32_t GetMinute() const;
  int32_t GetSecond() const;
  // Writes nothing when the value is invalid.
  void GetComponents(int32_t& year, int32_t& month, int32_t& day, int32_t& hour, int32_t& minute, int32_t& second,
                     int32_t& dayOfWeek) const;

  // A year below 100 or impossible fields make the value invalid and leave
  // the stored date as it was.
  void SetDateTime(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);
  void SetFromTm(const struct tm& fields);

  // Stores the composed date and valid = true and answers true; when the
  // fields give no date in the valid range, only clears valid and answers
  // false. Unlike SetDateTime it leaves the year < 100 test to the caller.
  bool ComposeDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second);

  // The pure conversions. ComposeDate accepts years 0 to 9999 (below 100
  // the date lies before the valid range); SplitDate rounds to the nearest
  // second and fails outside the valid range.
  static bool ComposeDate(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
                          double* date);
  static bool SplitDate(double date, Fields* fields);

  // The current local time in whole seconds.
  static ZuDateTime GetCurrentTime();

  // Reads year, month, day and optionally hour, minute and second with a
  // scanf format whose conversions are all %d (with widths), for example
  // "%04d:%02d:%02d %02d:%02d:%02d". With 3 to 6 fields read the missing
  // ones are 0; otherwise the answer is false and the value is untouched.
  bool ParseString(const ZuString& format, const ZuString& text);

  // The valid local date as a UTC file time. An invalid value, or one before
  // 1601, gives false and a file time of 0.
  bool ToFileTime(FILETIME* out) const;

  // Texts in the user's locale. dateStyle 0 short, 1 long, 2 year and
  // month; timeStyle 0 hours, 1 hours and minutes, other values with
  // seconds; b24Hour drops the AM/PM marker and uses the 24-hour clock.
  // Empty when the value is invalid.
  ZuString GetDateString(int32_t style) const;
  ZuString GetTimeString(int32_t style, bool b24Hour) const;
  // Date, one blank, time. The defaults give the full date and the time to
  // the minute on the 24-hour clock, so that two texts differ whenever the
  // dates differ by a minute or more.
  ZuString GetDateTimeString(int32_t dateStyle = 0, int32_t timeStyle = 1, bool b24Hour = true) const;

 private:
  int32_t Field(int32_t Fields::*field) const;
  bool ToSystemTime(SYSTEMTIME* out) const;

  double date_ = 0.0;
  bool valid_ = false;
};

// A span between two dates; nothing creates one yet.
class ZuDateTimeSpan {
 public:
  virtual ~ZuDateTimeSpan() = default;
};
