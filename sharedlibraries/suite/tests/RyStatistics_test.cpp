/*
 * Checks the launch counters, the start date and the identifier that the statistics functions keep
 * in the user's registry. Each test gets an empty store in a temporary folder, calls the
 * functions, and then reads the stored texts directly with Read, or plants odd ones first with
 * Write. Counters and start date live under AccumulatedData, the identifier one level above.
 */
#include <RyStatistics.h>

#include <ZuDateTime.h>

#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "temp_folder.h"

namespace {

constexpr const char16_t* kKey = u"Software\\Kelm Corporation\\QVL\\StatisticsInformation";
constexpr const char16_t* kData = u"Software\\Kelm Corporation\\QVL\\StatisticsInformation\\AccumulatedData";

std::string Utf8(const ZuString& text) { return win32::Utf16ToUtf8(text.GetString()); }

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case hexadecimal digits.
bool IsRegistryGuid(const std::string& text) {
  // Dots stand for digits and the rest must match exactly: 32 digits, 4 hyphens and 2 braces make
  // 38 characters.
  const std::string shape = "{........-....-....-....-............}";
  if (text.size() != shape.size()) return false;
  for (size_t i = 0; i < shape.size(); ++i) {
    const bool digit = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'A' && text[i] <= 'F');
    if (shape[i] == '.' ? !digit : text[i] != shape[i]) return false;
  }
  return true;
}

class RyStatistics : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("RAVELIN_REGISTRY_DIR", temp_.Native("registry").c_str(), 1); }
  void TearDown() override { ::unsetenv("RAVELIN_REGISTRY_DIR"); }

  static std::string Read(const char16_t* path, const char16_t* name) {
    // A missing key and a missing value give different texts, so a test can tell that nothing was
    // created at all.
    ZuRegistry key;
    if (key.Open(path, ZuRegistry_CurrentUser, ZuRegistry_Read) != ZU_OK) return "<no key>";
    return key.HasValue(name) ? Utf8(key.GetString(name)) : "<none>";
  }
  static void Write(const char16_t* path, const char16_t* name, const char16_t* text) {
    ZuRegistry key;
    // Opening with write access also creates the key, which lets tests plant values in an empty
    // store.
    ASSERT_EQ(key.Open(path, ZuRegistry_CurrentUser, ZuRegistry_Read | ZuRegistry_Write), ZU_OK);
    ASSERT_EQ(key.SetString(name, text), ZU_OK);
  }

  testing_support::TempFolder temp_;
};

}  // namespace

TEST_F(RyStatistics, FirstLaunchMakesIdentifierStartDateAndCounter) {
  const ZuDateTime today = ZuDateTime::GetCurrentTime();
  RyRecordLaunchStatistics(u"Ravelin");
  EXPECT_EQ(Read(kData, u"Ravelin"), "1");
  char date[16];
  std::snprintf(date, sizeof date, "%04d/%02d/%02d", today.GetYear(), today.GetMonth(), today.GetDay());
  EXPECT_EQ(Read(kData, u"StartDate"), date);
  EXPECT_EQ(Read(kKey, u"GUID"), "<none>") << "the identifier is the gate's to make";

  // The first call creates and stores the identifier; the second must return the same one.
  const std::string guid = Utf8(RyGetStatisticsGuid());
  EXPECT_TRUE(IsRegistryGuid(guid)) << guid;
  EXPECT_EQ(Utf8(RyGetStatisticsGuid()), guid) << "made once";
  EXPECT_EQ(Read(kKey, u"GUID"), guid);

  RyRecordLaunchStatistics(u"Ravelin");
  EXPECT_EQ(Read(kData, u"Ravelin"), "2");
  EXPECT_EQ(Read(kData, u"StartDate"), date);
}

TEST_F(RyStatistics, StoredValuesOfEveryShape) {
  struct Case {
    const char16_t* stored;
    std::string counted;
  };
  // Counters are stored as text. Leading blanks are skipped and reading stops at the first
  // character that is no digit, so "  7 launches" counts as 7 and becomes 8. Text without a number
  // counts as 0.
  const Case cases[] = {
      {u"41", "42"},
      {u"not a number", "1"},
      {u"", "1"},
      {u"  7 launches", "8"},
      {u"-3", "-2"},
      {u"2147483646", "2147483647"},
      {u"2147483647", "2147483647"},  // stops at the top instead of wrapping
      {u"99999999999999999999", "2147483647"},
  };
  for (const Case& c : cases) {
    Write(kData, u"Ravelin", c.stored);
    RyIncrementStatisticsCounter(u"Ravelin");
    EXPECT_EQ(Read(kData, u"Ravelin"), c.counted) << win32::Utf16ToUtf8(c.stored);
  }
  Write(kData, u"StartDate", u"");
  Write(kKey, u"GUID", u"");
  // Counting anything also repairs the start date, so an unrelated counter name will do.
  RyIncrementStatisticsCounter(u"Other");
  EXPECT_EQ(Read(kData, u"StartDate").size(), 10u) << "an empty date is written again";
  EXPECT_EQ(Utf8(RyGetStatisticsGuid()).size(), 38u) << "an empty identifier is made again";
}

TEST_F(RyStatistics, AnnounceIsNeverCounted) {
  RyRecordLaunchStatistics(u"Announce");
  // Not even the key exists afterwards, so the start date was not written either.
  EXPECT_EQ(Read(kData, u"Announce"), "<no key>");
  // A null key and one that was not opened must both be tolerated; returning at all is the check.
  RyRecordStatisticsStartDate(nullptr);
  ZuRegistry closed;
  RyRecordStatisticsStartDate(&closed);
}
