// The parameter dictionary and the readings of its values.
#include "ConversionSettings.h"
#include "LibraryState.h"
#include <temp_folder.h>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

namespace {

using tesvane::LibraryState;

// Checks how LibraryState stores named text values and how its readers turn them into integers,
// qualities and frame rates. Every test builds its own LibraryState, so no value carries over from
// one to the next. Text is interpreted when it is read, not when it is set, so an unusable value
// is stored as it is and the reader decides between a default, a zero and a failure.
TEST(Parameters, StoreReplaceAndRead) {
  testing_support::TempFolder folder;
  LibraryState state(folder.WideFolder());
  EXPECT_FALSE(state.GetParameter(u"_quality"));
  state.SetParameter(u"_quality", u"0.5");
  state.SetParameter(u"_quality", u"0.9");
  EXPECT_EQ(state.GetParameter(u"_quality").value(), u"0.9");
  // A null name is ignored, while a null value is stored as empty text, so that name exists
  // afterwards.
  state.SetParameter(nullptr, u"ignored");
  state.SetParameter(u"empty", nullptr);
  EXPECT_EQ(state.GetParameter(u"empty").value(), u"");

  int value = -1;
  EXPECT_FALSE(state.GetIntParameter(u"_preroll", &value));
  state.SetParameter(u"_preroll", u"  -12abc");
  // Leading blanks are skipped, the sign is taken and reading stops at the first non-digit, which
  // leaves -12.
  ASSERT_TRUE(state.GetIntParameter(u"_preroll", &value));
  EXPECT_EQ(value, -12);
  state.SetParameter(u"_preroll", u"none");
  // Text without a number still counts as found and reads as 0. Only the missing name above
  // returned false.
  ASSERT_TRUE(state.GetIntParameter(u"_preroll", &value));
  EXPECT_EQ(value, 0);
}

TEST(Parameters, QualityReadsInTheCLocaleForm) {
  // Unlike the integer reading, text without a number is a failure here. So are a value too large
  // for a double (1e999), nan and a doubled sign, while trailing text as in 0.25x is tolerated.
  const struct {
    const char16_t* text;
    bool read;
    double value;
  } cases[] = {
      {u"0.9", true, 0.9}, {u" +0.25x", true, 0.25}, {u"1e-1", true, 0.1}, {u"abc", false, 0},
      {u"", false, 0},     {u"1e999", false, 0},     {u"nan", false, 0},   {u"+-1", false, 0},
  };
  for (const auto& c : cases) {
    double value = -1;
    EXPECT_EQ(tesvane::ReadReal(c.text, &value), c.read) << win32::Utf16ToUtf8(c.text);
    if (c.read) {
      EXPECT_DOUBLE_EQ(value, c.value);
    }
  }

  LibraryState state(u"/nonexistent/");
  // A missing quality and an unreadable one both give the default of 0.75.
  EXPECT_DOUBLE_EQ(tesvane::GetEncoderQuality(state), 0.75);
  state.SetParameter(u"_quality", u"bad");
  EXPECT_DOUBLE_EQ(tesvane::GetEncoderQuality(state), 0.75);
  state.SetParameter(u"_quality", u"0.9");
  EXPECT_DOUBLE_EQ(tesvane::GetEncoderQuality(state), 0.9);
  // A program that set a decimal-comma locale still gets 0.9.
  if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr) {
    EXPECT_DOUBLE_EQ(tesvane::GetEncoderQuality(state), 0.9);
    // The locale belongs to the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_NUMERIC, "C");
  }
}

TEST(Parameters, FrameRateNeedsBothParameters) {
  LibraryState state(u"/nonexistent/");
  int num = 0, den = 0;
  tesvane::GetOutputFrameRate(state, &num, &den);
  EXPECT_EQ(num, 30000);
  EXPECT_EQ(den, 1000);
  state.SetParameter(u"_framerate", u"25000");
  tesvane::GetOutputFrameRate(state, &num, &den);
  // The rate alone is not paired with the default base, which would have given 25000 / 1000 = 25
  // frames a second. Both numbers fall back together to 30000 / 1000 = 30.
  EXPECT_EQ(num, 30000);
  state.SetParameter(u"_framerate_base", u"1001");
  tesvane::GetOutputFrameRate(state, &num, &den);
  EXPECT_EQ(num, 25000);
  EXPECT_EQ(den, 1001);
  // A base of zero would be a division by zero for whoever uses the pair, so it too brings back
  // both defaults.
  state.SetParameter(u"_framerate_base", u"0");
  tesvane::GetOutputFrameRate(state, &num, &den);
  EXPECT_EQ(num, 30000);
  EXPECT_EQ(den, 1000);
}

TEST(Parameters, SeveralThreadsSetAndReadAtOnce) {
  testing_support::TempFolder folder;
  LibraryState state(folder.WideFolder());
  constexpr int kThreads = 8;
  constexpr int kRounds = 300;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&state, t] {
      // Each thread has a name only it writes, from pa to ph, so it must read back exactly what it
      // just stored. The name shared has eight writers, so its value is not checked.
      const std::u16string own = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + t));
      for (int i = 0; i < kRounds; ++i) {
        const std::u16string value = win32::Utf8ToUtf16(std::to_string(i));
        state.SetParameter(own.c_str(), value.c_str());
        state.SetParameter(u"shared", value.c_str());
        int read = -1;
        EXPECT_TRUE(state.GetIntParameter(own, &read));
        EXPECT_EQ(read, i);
        (void)state.IsFrameLogEnabled();
        // One thread opens the log in round 150 while the others keep writing, so LogText is
        // exercised before, during and after the opening.
        if (t == 0 && i == kRounds / 2) state.SetParameter(u"_log", u"1");
        state.LogText(u"line");
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    const std::u16string own = u"p" + std::u16string(1, static_cast<char16_t>(u'a' + t));
    EXPECT_EQ(state.GetParameter(own).value(), u"299");
  }
  EXPECT_TRUE(state.IsLogOpen());
}

}  // namespace
