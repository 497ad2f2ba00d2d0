/*
 * Turns a date or a time of day into UTF-16 text using the C library's LC_TIME data. Both public
 * functions check their arguments, open a TimeLocale, take the locale's own D_FMT or T_FMT as a
 * strftime pattern, reshape it as tokens to suit the flags, format it and hand the text to
 * Deliver. Composite conversions are expanded before anything else looks at the tokens, because
 * the later steps go by single conversion letters. Errors leave through Fail, which sets the last
 * error and returns 0.
 */
#include <win32/error.h>
#include <win32/nls.h>
#include <win32/systime.h>
#include <win32/unicode.h>

#include <langinfo.h>
#include <locale.h>

#include <climits>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "nls_internal.h"

namespace {

// The LC_TIME part of one locale, for the length of one call.
class TimeLocale {
 public:
  // Leaves locale_ null when the id is not in the table or newlocale fails, so Valid() has to be
  // checked before Info or Format is called.
  explicit TimeLocale(LCID lcid) {
    const LANGID lang = LANGIDFROMLCID(lcid);
    bool user = false;
    const char* name;
    if (lcid == LOCALE_INVARIANT) {
      name = "C";
    } else if (lcid == LOCALE_USER_DEFAULT || lcid == LOCALE_SYSTEM_DEFAULT ||
               lang == LANGIDFROMLCID(GetUserDefaultLCID())) {
      // The environment's name wins over the table's for the user's own language id, which keeps a
      // modifier: with LC_ALL=de_DE@euro, id 0x0407 opens de_DE@euro.
      name = win32::UserTimeLocaleName();
      user = true;
    } else {
      name = win32::LocaleNameFromLcid(lcid);
      if (name == nullptr) return;
    }
    locale_ = newlocale(LC_TIME_MASK, name, static_cast<locale_t>(nullptr));
    if (locale_ == nullptr && user) {
      // A user locale that is not installed formats as "C".
      locale_ = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(nullptr));
    }
  }
  ~TimeLocale() {
    if (locale_ != nullptr) freelocale(locale_);
  }
  // The destructor frees locale_, so a copy would free it twice.
  TimeLocale(const TimeLocale&) = delete;
  TimeLocale& operator=(const TimeLocale&) = delete;

  bool Valid() const { return locale_ != nullptr; }
  std::string Info(nl_item item) const { return nl_langinfo_l(item, locale_); }

  std::u16string Format(const std::string& pattern, const struct tm& fields) const {
    // strftime returns 0 for an empty pattern, which the loop below would take for a full buffer.
    if (pattern.empty()) return std::u16string();
    std::vector<char> out(256);
    for (;;) {
      const size_t n = strftime_l(out.data(), out.size(), pattern.c_str(), &fields, locale_);
      // A result of 0 means either that the buffer is too small or that the text is empty, as "%p"
      // can be. The buffer therefore grows through 256, 1024, 4096 and 16384 bytes, and a 0 at the
      // last size is accepted as empty text.
      if (n > 0 || out.size() >= 16384) return win32::Utf8ToUtf16(std::string_view(out.data(), n));
      out.resize(out.size() * 4);
    }
  }

 private:
  locale_t locale_ = nullptr;
};

// One piece of a strftime pattern: literal text, or a conversion such as
// "%-d" with its conversion letter.
struct Token {
  // For a conversion the last character of text equals letter, so code that changes one must
  // change the other.
  std::string text;
  char letter = 0;  // 0 for literal text
};

// Nothing is lost: Join of the result gives the pattern back. Neighbouring literal characters are
// merged, so two literal tokens never stand side by side. "%d.%m.%Y" gives five tokens: d, ".", m,
// ".", Y.
std::vector<Token> Tokenize(const std::string& pattern) {
  std::vector<Token> tokens;
  size_t i = 0;
  while (i < pattern.size()) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] != '%') {
      // Flags, widths and the E and O modifiers are skipped to reach the letter, so "%-d" has
      // letter d and "%OB" has letter B. If the pattern ends first, the percent sign is kept as
      // literal text.
      size_t j = i + 1;
      while (j < pattern.size() && std::strchr("-_0^#EO123456789", pattern[j]) != nullptr) ++j;
      if (j < pattern.size()) {
        tokens.push_back({pattern.substr(i, j + 1 - i), pattern[j]});
        i = j + 1;
        continue;
      }
    }
    // "%%" is taken as a pair, or its second sign would start a conversion on the next round.
    const size_t length = (pattern[i] == '%' && i + 1 < pattern.size()) ? 2 : 1;
    if (tokens.empty() || tokens.back().letter != 0) tokens.push_back({std::string(), 0});
    tokens.back().text += pattern.substr(i, length);
    i += length;
  }
  return tokens;
}

std::string Join(const std::vector<Token>& tokens) {
  std::string s;
  for (const Token& t : tokens) s += t.text;
  return s;
}

// Replaces the composite conversions by their parts.
std::string Expand(const std::string& pattern, const TimeLocale& locale) {
  std::string out;
  for (const Token& t : Tokenize(pattern)) {
    switch (t.letter) {
      case 'D': out += "%m/%d/%y"; break;
      case 'F': out += "%Y-%m-%d"; break;
      case 'T': out += "%H:%M:%S"; break;
      case 'R': out += "%H:%M"; break;
      case 'r': {
        const std::string ampm = locale.Info(T_FMT_AMPM);
        // The locale's 12-hour pattern goes in as it stands and is not expanded again. It is empty
        // in locales without a 12-hour clock.
        out += ampm.empty() ? "%I:%M:%S %p" : ampm;
        break;
      }
      default: out += t.text; break;
    }
  }
  return out;
}

enum class Order { kMonthDayYear, kDayMonthYear, kYearMonthDay };

// Compares where the first day, month and year conversions stand. "%d.%m.%Y" has day 0, month 2
// and year 4, hence kDayMonthYear. If the day or month is missing and the year does not lead, the
// answer is kMonthDayYear.
Order DateOrder(const std::vector<Token>& tokens) {
  int day = -1;
  int month = -1;
  int year = -1;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const char c = tokens[i].letter;
    const int at = static_cast<int>(i);
    if ((c == 'd' || c == 'e') && day < 0) day = at;
    if ((c == 'm' || c == 'b' || c == 'B' || c == 'h') && month < 0) month = at;
    if ((c == 'Y' || c == 'y' || c == 'G' || c == 'g') && year < 0) year = at;
  }
  if (year >= 0 && (day < 0 || year < day) && (month < 0 || year < month)) {
    return Order::kYearMonthDay;
  }
  if (day >= 0 && month >= 0 && day < month) return Order::kDayMonthYear;
  return Order::kMonthDayYear;
}

// The short pattern decides every form. Short dates use it directly, while long and year-month
// dates take only its order and choose a fixed layout, whose names strftime then fills in from the
// locale.
std::string DatePattern(const TimeLocale& locale, DWORD flags) {
  std::string shortPattern = Expand(locale.Info(D_FMT), locale);
  if (shortPattern.empty()) shortPattern = "%m/%d/%Y";
  std::vector<Token> tokens = Tokenize(shortPattern);
  // A two-digit year would make different centuries read alike.
  for (Token& t : tokens) {
    if (t.letter == 'y') {
      t.text.back() = 'Y';
      t.letter = 'Y';
    }
  }
  const Order order = DateOrder(tokens);
  if ((flags & DATE_LONGDATE) != 0) {
    switch (order) {
      case Order::kYearMonthDay: return "%A, %Y %B %-d";
      case Order::kDayMonthYear:
        // A dot in the short pattern is taken to mean that the day number is written with a dot
        // too, so "%d.%m.%Y" leads to "%-d. %B %Y".
        return shortPattern.find('.') != std::string::npos ? "%A, %-d. %B %Y" : "%A, %-d %B %Y";
      case Order::kMonthDayYear: return "%A, %B %-d, %Y";
    }
  }
  if ((flags & DATE_YEARMONTH) != 0) {
    // The stand-alone month name (nominative where the language has cases).
    return order == Order::kYearMonthDay ? "%Y %OB" : "%OB %Y";
  }
  return Join(tokens);
}

// The whole text must consist of these characters; a unit such as "h " does not count, and neither
// does empty text.
bool IsSeparator(const std::string& text) {
  for (const char c : text) {
    if (std::strchr(" :.,-", c) == nullptr) return false;
  }
  return !text.empty();
}

bool IsBlank(const std::string& text) { return !text.empty() && text.find_first_not_of(' ') == std::string::npos; }

// Removes the conversions of one kind with the separator that joins them
// to the rest.
void Drop(std::vector<Token>& tokens, const char* letters, bool (*joins)(const std::string&)) {
  // A joining literal before the conversion goes with it, otherwise the literal after it does.
  // Without S, "%H:%M:%S" becomes "%H:%M", and "%Hh %Mm %Ss" loses the final "s" but keeps "m ".
  // The index stays on the token that moved into the gap, so neighbours are checked too.
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].letter == 0 || std::strchr(letters, tokens[i].letter) == nullptr) {
      ++i;
      continue;
    }
    if (i > 0 && tokens[i - 1].letter == 0 && joins(tokens[i - 1].text)) {
      tokens.erase(tokens.begin() + static_cast<long>(i) - 1, tokens.begin() + static_cast<long>(i) + 1);
      --i;
    } else if (i + 1 < tokens.size() && tokens[i + 1].letter == 0) {
      tokens.erase(tokens.begin() + static_cast<long>(i), tokens.begin() + static_cast<long>(i) + 2);
    } else {
      tokens.erase(tokens.begin() + static_cast<long>(i));
    }
  }
}

// The hour letters are changed first, then parts are dropped, then the ends are trimmed. "%I:%M:%S
// %p" becomes "%I:%M %p" with TIME_NOSECONDS, and "%I:%M" with TIME_NOTIMEMARKER as well.
std::string TimePattern(const TimeLocale& locale, DWORD flags) {
  std::string pattern = Expand(locale.Info(T_FMT), locale);
  if (pattern.empty()) pattern = "%H:%M:%S";
  std::vector<Token> tokens = Tokenize(pattern);
  if ((flags & TIME_FORCE24HOURFORMAT) != 0) {
    for (Token& t : tokens) {
      if (t.letter == 'I' || t.letter == 'l') {
        t.letter = t.letter == 'I' ? 'H' : 'k';
        t.text.back() = t.letter;
      }
    }
  }
  if ((flags & TIME_NOMINUTESORSECONDS) != 0) {
    Drop(tokens, "MS", IsSeparator);
  } else if ((flags & TIME_NOSECONDS) != 0) {
    Drop(tokens, "S", IsSeparator);
  }
  if ((flags & TIME_NOTIMEMARKER) != 0) Drop(tokens, "pP", IsBlank);
  std::string out = Join(tokens);
  // Dropping a part can leave spaces at either end. A pattern with nothing else left becomes
  // empty, and Format then returns empty text.
  const size_t first = out.find_first_not_of(' ');
  const size_t last = out.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : out.substr(first, last - first + 1);
}

// Needs a valid date. The weekday and day of the year are computed from the date, so the caller's
// wDayOfWeek has no effect.
struct tm FieldsOf(const SYSTEMTIME& st) {
  struct tm fields {};
  fields.tm_year = st.wYear - 1900;
  fields.tm_mon = st.wMonth - 1;
  fields.tm_mday = st.wDay;
  fields.tm_hour = st.wHour;
  fields.tm_min = st.wMinute;
  fields.tm_sec = st.wSecond;
  const int64_t days = win32::DaysFromCivil(st.wYear, st.wMonth, st.wDay);
  fields.tm_wday = static_cast<int>(win32::WeekdayFromDays(days));
  // tm_yday counts from 0, so 1 January gives 0.
  fields.tm_yday = static_cast<int>(days - win32::DaysFromCivil(st.wYear, 1, 1));
  return fields;
}

int Fail(DWORD error) {
  SetLastError(error);
  return 0;
}

// Sizes count char16_t units including the final null. "12:30" needs 6: a count of 0 returns 6
// without writing, and a count of 5 fails and leaves out untouched.
int Deliver(const std::u16string& text, LPWSTR out, int count) {
  // Keeps the addition of the terminator below from overflowing int.
  if (text.size() >= static_cast<size_t>(INT_MAX)) return Fail(ERROR_INSUFFICIENT_BUFFER);
  const int needed = static_cast<int>(text.size()) + 1;
  if (count == 0) return needed;
  if (needed > count) return Fail(ERROR_INSUFFICIENT_BUFFER);
  std::memcpy(out, text.c_str(), static_cast<size_t>(needed) * sizeof(char16_t));
  return needed;
}

bool ValidDate(const SYSTEMTIME& st) {
  // The month range is tested before DaysInMonth is called with it.
  return st.wYear >= 1 && st.wYear <= 30827 && st.wMonth >= 1 && st.wMonth <= 12 && st.wDay >= 1 &&
         st.wDay <= win32::DaysInMonth(st.wYear, st.wMonth);
}

bool ValidTime(const SYSTEMTIME& st) {
  return st.wHour <= 23 && st.wMinute <= 59 && st.wSecond <= 59 && st.wMilliseconds <= 999;
}

}  // namespace

int GetDateFormatW(LCID locale, DWORD flags, const SYSTEMTIME* date, LPCWSTR format, LPWSTR dateStr, int dateCount) {
  if (dateCount < 0 || (dateCount > 0 && dateStr == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known = DATE_SHORTDATE | DATE_LONGDATE | DATE_USE_ALT_CALENDAR | DATE_YEARMONTH | DATE_LTRREADING |
                      DATE_RTLREADING | DATE_AUTOLAYOUT | LOCALE_NOUSEROVERRIDE;
  const DWORD kinds = flags & (DATE_SHORTDATE | DATE_LONGDATE | DATE_YEARMONTH);
  // kinds & (kinds - 1) is nonzero when more than one bit is set, so the three kinds exclude each
  // other. With none set, DatePattern returns the short form.
  if ((flags & ~known) != 0 || (kinds & (kinds - 1)) != 0 ||
      (flags & (DATE_LTRREADING | DATE_RTLREADING)) == (DATE_LTRREADING | DATE_RTLREADING)) {
    return Fail(ERROR_INVALID_FLAGS);
  }
  if (format != nullptr) return Fail(ERROR_NOT_SUPPORTED);  // no caller passes a picture
  SYSTEMTIME st;
  if (date != nullptr) {
    st = *date;
  } else {
    GetLocalTime(&st);
  }
  if (!ValidDate(st)) return Fail(ERROR_INVALID_PARAMETER);
  const TimeLocale loc(locale);
  if (!loc.Valid()) return Fail(ERROR_INVALID_PARAMETER);
  return Deliver(loc.Format(DatePattern(loc, flags), FieldsOf(st)), dateStr, dateCount);
}

int GetTimeFormatW(LCID locale, DWORD flags, const SYSTEMTIME* time, LPCWSTR format, LPWSTR timeStr, int timeCount) {
  if (timeCount < 0 || (timeCount > 0 && timeStr == nullptr)) return Fail(ERROR_INVALID_PARAMETER);
  const DWORD known =
      TIME_NOMINUTESORSECONDS | TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT | LOCALE_NOUSEROVERRIDE;
  if ((flags & ~known) != 0) return Fail(ERROR_INVALID_FLAGS);
  if (format != nullptr) return Fail(ERROR_NOT_SUPPORTED);
  SYSTEMTIME st;
  if (time != nullptr) {
    // A copy, because the date part may be replaced below and the caller's structure must stay as
    // it is.
    st = *time;
  } else {
    GetLocalTime(&st);
  }
  if (!ValidTime(st)) return Fail(ERROR_INVALID_PARAMETER);
  if (!ValidDate(st)) {
    // Only the time of day is shown; any day will do for the conversion.
    st.wYear = 2000;
    st.wMonth = 1;
    st.wDay = 1;
  }
  const TimeLocale loc(locale);
  if (!loc.Valid()) return Fail(ERROR_INVALID_PARAMETER);
  return Deliver(loc.Format(TimePattern(loc, flags), FieldsOf(st)), timeStr, timeCount);
}
