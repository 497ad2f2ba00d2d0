/*
 * Checks Windows-style date and time formatting, the mapping between locale names and LCIDs, and
 * the errors for bad flags, sizes and dates. The plain tests work inside this process: a
 * LocaleEnvironment sets the locale variables, then Date or Time formats the fixed moment from
 * Sample. The GeneratedLocales tests build a real locale with localedef, run the separate
 * nls_probe program under it and compare the key=value lines it prints. Environment variables
 * belong to the whole process, so LocaleEnvironment has to be constructed before the calls that
 * depend on it.
 */
#include <win32/error.h>
#include <win32/nls.h>

#include <gtest/gtest.h>
#include <temp_folder.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The values are picked to make mistakes visible: a one-digit month and day show zero padding
// (07/01), and hour 13 tells a 24-hour clock from a 12-hour one (01 PM).
SYSTEMTIME Sample() {
  SYSTEMTIME st{};
  st.wYear = 2008;
  st.wMonth = 7;
  st.wDay = 1;
  st.wDayOfWeek = 5;  // wrong on purpose: the day of the week is computed
  st.wHour = 13;
  st.wMinute = 30;
  st.wSecond = 45;
  return st;
}

// Sets the locale variables for one test and puts the old values back.
class LocaleEnvironment {
 public:
  // All three variables are cleared first, so that LC_ALL alone decides the locale; with a null
  // argument none of them stays set.
  explicit LocaleEnvironment(const char* lcAll) {
    for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
      const char* v = std::getenv(name);
      saved_[name] = v != nullptr ? std::make_pair(true, std::string(v)) : std::make_pair(false, std::string());
      unsetenv(name);
    }
    if (lcAll != nullptr) setenv("LC_ALL", lcAll, 1);
  }
  ~LocaleEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value.first) {
        setenv(name.c_str(), value.second.c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  // The flag tells a variable that was unset from one that was set to an empty string; the
  // destructor unsets the first kind and restores the second.
  std::map<std::string, std::pair<bool, std::string>> saved_;
};

// A failed call returns 0 and leaves nothing usable in the buffer, so a marker text is returned
// instead and the comparison in the test fails readably.
std::u16string Date(LCID lcid, DWORD flags) {
  const SYSTEMTIME st = Sample();
  char16_t buffer[256];
  return GetDateFormatW(lcid, flags, &st, nullptr, buffer, 256) > 0 ? buffer : u"<fail>";
}

std::u16string Time(LCID lcid, DWORD flags) {
  const SYSTEMTIME st = Sample();
  char16_t buffer[256];
  return GetTimeFormatW(lcid, flags, &st, nullptr, buffer, 256) > 0 ? buffer : u"<fail>";
}

TEST(Nls, CLocaleTexts) {
  LocaleEnvironment env("C");
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
  // The texts are computed while the array is initialized, so env must already exist at this
  // point.
  struct Case {
    std::u16string got;
    std::u16string want;
  } cases[] = {
      {Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE), u"07/01/2008"},  // always four year digits
      {Date(LOCALE_USER_DEFAULT, 0), u"07/01/2008"},
      {Date(LOCALE_USER_DEFAULT, DATE_LONGDATE), u"Tuesday, July 1, 2008"},
      {Date(LOCALE_USER_DEFAULT, DATE_YEARMONTH), u"July 2008"},
      {Date(LOCALE_INVARIANT, DATE_SHORTDATE), u"07/01/2008"},
      {Time(LOCALE_USER_DEFAULT, 0), u"13:30:45"},
      {Time(LOCALE_USER_DEFAULT, TIME_NOSECONDS), u"13:30"},
      {Time(LOCALE_USER_DEFAULT, TIME_NOMINUTESORSECONDS), u"13"},
      {Time(LOCALE_USER_DEFAULT, TIME_NOSECONDS | TIME_NOTIMEMARKER | TIME_FORCE24HOURFORMAT), u"13:30"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// A well-formed locale name that is not installed must format like "C" instead of failing, and its
// unknown language also maps to 0x0409.
TEST(Nls, MissingLocaleFormatsAsC) {
  LocaleEnvironment env("xx_YY.UTF-8");
  EXPECT_EQ(Date(LOCALE_USER_DEFAULT, DATE_SHORTDATE), u"07/01/2008");
  EXPECT_EQ(GetUserDefaultLCID(), 0x0409u);
}

// The encoding and the modifier play no part: "de_DE.UTF-8@euro" gives 0x0407. An unknown country
// falls back to the language's main entry (fr_XX gives 0x040C), and an unknown language to 0x0409.
TEST(Nls, LocaleIdsFromNames) {
  struct Case {
    const char* name;
    LCID lcid;
  } cases[] = {
      {"C", 0x0409},           {"POSIX", 0x0409},       {"C.UTF-8", 0x0409},
      {"en_US.UTF-8", 0x0409}, {"en_GB.UTF-8", 0x0809}, {"de_DE.UTF-8@euro", 0x0407},
      {"de_AT", 0x0C07},       {"ja_JP.eucJP", 0x0411}, {"fr_XX.UTF-8", 0x040C},
      {"no_NO", 0x0414},       {"qq_QQ", 0x0409},
  };
  for (const auto& c : cases) EXPECT_EQ(win32::LcidFromLocaleName(c.name), c.lcid) << c.name;
  EXPECT_STREQ(win32::LocaleNameFromLcid(0x0407), "de_DE.UTF-8");
  EXPECT_EQ(win32::LocaleNameFromLcid(0x7777), nullptr);
  LocaleEnvironment env("de_CH.UTF-8");
  // A language id holds the sublanguage above the low ten bits: Swiss German is (2 << 10) | 0x07,
  // which is 0x0807.
  EXPECT_EQ(GetUserDefaultLangID(), 0x0807);
}

TEST(Nls, SizesFlagsAndBadInput) {
  LocaleEnvironment env("C");
  const SYSTEMTIME st = Sample();
  // A size of 0 asks for the length needed: "07/01/2008" has 10 characters, and the terminator
  // makes it 11.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, nullptr, 0), 11);
  char16_t small[5];
  // Cleared first, so that the error read below must come from the failing call.
  SetLastError(0);
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, small, 5), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char16_t buffer[64];
  // The short and the long form exclude each other, so asking for both is a flag error.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE | DATE_LONGDATE, &st, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0x100, &st, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_FLAGS);
  // A caller's own picture string is refused with its own error code instead of being ignored.
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &st, u"yyyy", buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // 31 June does not exist, although 31 and 6 are each in range; the day has to be checked against
  // its month.
  SYSTEMTIME bad = st;
  bad.wDay = 31;
  bad.wMonth = 6;
  EXPECT_EQ(GetDateFormatW(LOCALE_USER_DEFAULT, 0, &bad, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  bad = st;
  // Hours run from 0 to 23, so 24 is the first value out of range.
  bad.wHour = 24;
  EXPECT_EQ(GetTimeFormatW(LOCALE_USER_DEFAULT, 0, &bad, nullptr, buffer, 64), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A null time means the current moment, whose text changes, so just the success of the call is
  // checked.
  EXPECT_GT(GetDateFormatW(LOCALE_USER_DEFAULT, DATE_SHORTDATE, nullptr, nullptr, buffer, 64), 0);
}

// Runs a program with extra environment variables and returns its output.
std::string RunProgram(const std::string& program, const std::vector<std::string>& environment) {
  int out[2];
  if (pipe(out) != 0) return "<pipe>";
  const pid_t pid = fork();
  if (pid == 0) {
    // The write end becomes standard output; both original descriptors are then closed, so the new
    // program holds no extra copy of the pipe.
    dup2(out[1], 1);
    close(out[0]);
    close(out[1]);
    // putenv keeps the pointer instead of copying the text. That works here because the strings
    // live in the child's memory until execl replaces it.
    for (const std::string& e : environment) putenv(const_cast<char*>(e.c_str()));
    execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
    // Reached only when execl fails. _exit leaves without running the exit handlers and buffer
    // flushes inherited from the test process.
    _exit(127);
  }
  // The parent's copy of the write end must go, or the read loop below would never see the end of
  // the output.
  close(out[1]);
  std::string text;
  char buffer[4096];
  // The output is drained before waitpid; waiting first could hang with a child that is blocked on
  // a full pipe.
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return text;
}

std::map<std::string, std::string> Lines(const std::string& text) {
  std::map<std::string, std::string> values;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // The split is at the first '=', so a value may contain more of them. Lines without one are
    // dropped, and a repeated key keeps its last value.
    const size_t eq = line.find('=');
    if (eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return values;
}

// Locales built at test time into a private folder (LOCPATH).
class GeneratedLocales : public ::testing::Test {
 protected:
  void SetUp() override {
    if (access("/usr/bin/localedef", X_OK) != 0) GTEST_SKIP() << "localedef is not installed";
    if (access("/usr/share/i18n/locales/de_DE", R_OK) != 0) {
      GTEST_SKIP() << "the locale sources are not installed";
    }
    ASSERT_FALSE(locales_.Path().empty());
  }

  // Builds one locale (about two seconds) and runs the probe under it.
  std::map<std::string, std::string> Probe(const char* name) {
    // glibc looks for the value of LC_ALL as a folder below LOCPATH, so the output folder and the
    // variable share this name.
    const std::string locale = std::string(name) + ".UTF-8";
    const std::string command =
        std::string("localedef -i ") + name + " -f UTF-8 '" + locales_.Native(locale) + "' >/dev/null 2>&1";
    // GTEST_SKIP returns from a void function and cannot be used here, so the reason travels back
    // under the key "skip" and the test itself skips.
    if (std::system(command.c_str()) != 0) return {{"skip", "localedef failed for " + locale}};
    // glibc leaks a few bytes in every locale load from LOCPATH; that is no
    // fault of the probe.
    return Lines(RunProgram(std::string(RAVELIN_TEST_BIN_DIR) + "/nls_probe",
                            {"LOCPATH=" + locales_.Path(), "LC_ALL=" + locale, "ASAN_OPTIONS=detect_leaks=0"}));
  }

  // gtest creates a new fixture object for each test, so no test sees a locale built by another.
  testing_support::TempFolder locales_;
};

TEST_F(GeneratedLocales, GermanDatesTimesAndDecimalComma) {
  auto v = Probe("de_DE");
  if (v.count("skip") != 0) GTEST_SKIP() << v["skip"];
  EXPECT_EQ(v["short"], "01.07.2008");
  EXPECT_EQ(v["long"], "Dienstag, 1. Juli 2008");
  EXPECT_EQ(v["yearmonth"], "Juli 2008");
  EXPECT_EQ(v["time"], "13:30:45");
  EXPECT_EQ(v["nosec"], "13:30");
  EXPECT_EQ(v["hours"], "13");
  EXPECT_EQ(v["langid"], "0407");
  // The C locale's decimal point, both ways.
  EXPECT_EQ(v["real"], "0,100000000000000");
  // The two halves swap between the locales: here the first keeps its fraction, under en_US the
  // second does.
  EXPECT_EQ(v["wtof"], "1,5|1");
}

TEST_F(GeneratedLocales, AmericanTwelveHourClock) {
  auto v = Probe("en_US");
  if (v.count("skip") != 0) GTEST_SKIP() << v["skip"];
  EXPECT_EQ(v["short"], "07/01/2008");
  EXPECT_EQ(v["long"], "Tuesday, July 1, 2008");
  EXPECT_EQ(v["time"], "01:30:45 PM");
  EXPECT_EQ(v["nosec"], "01:30 PM");
  EXPECT_EQ(v["hours"], "01 PM");
  EXPECT_EQ(v["h24"], "13:30:45");
  EXPECT_EQ(v["h24nosec"], "13:30");
  EXPECT_EQ(v["langid"], "0409");
  EXPECT_EQ(v["real"], "0.100000000000000");
  EXPECT_EQ(v["wtof"], "1|1.5");
}

}  // namespace
