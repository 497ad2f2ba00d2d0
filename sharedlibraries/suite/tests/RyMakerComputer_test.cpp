/*
 * Runs the manufacturer check as a thread routine and looks at the answer it leaves in its
 * argument. One test feeds it vendor files from a temporary folder, the other asks the real
 * machine.
 */
#include <RyMakerComputer.h>

#include <wmi/wbem.h>

#include <win32/handle.h>
#include <win32/sync.h>
#include <win32/thread.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "temp_folder.h"

namespace {

// Runs the test on a thread of its own, as the suite does.
RyMakerComputerTest RunOnThread(const char16_t* makerName) {
  // The struct carries the name in and the answer out, so its fields are read after the wait.
  RyMakerComputerTest test;
  test.makerName = makerName;
  HANDLE thread = CreateThread(nullptr, 0, IsMakerComputer, &test, 0, nullptr);
  EXPECT_NE(thread, nullptr);
  if (thread != nullptr) {
    EXPECT_EQ(WaitForSingleObject(thread, 10000), WAIT_OBJECT_0);
    // Starting at 1 keeps a failed query from looking like a clean exit.
    DWORD code = 1;
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 0u);
    CloseHandle(thread);
  }
  return test;
}

}  // namespace

TEST(MakerComputer, ComparesTheManufacturerFromAFixture) {
  testing_support::TempFolder temp;
  struct Case {
    const char* vendorFile;  // nullptr: no DMI folder at all
    const char16_t* maker;
    bool answered;
    bool isMaker;
  };
  // Trailing blanks are dropped, but case and the whole name must match. A blank vendor equals no
  // maker, not even an empty name, yet still counts as answered.
  const Case cases[] = {
      {"Kelm Corporation\n", u"Kelm Corporation", true, true},
      {"Kelm Corporation \t \n", u"Kelm Corporation", true, true},
      {"KELM CORPORATION\n", u"Kelm Corporation", true, false},
      {"Kelm Corporation Ltd\n", u"Kelm Corporation", true, false},
      {"\n", u"", true, false},
      {nullptr, u"Kelm Corporation", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.vendorFile ? c.vendorFile : "(no DMI data)");
    if (c.vendorFile != nullptr) {
      temp.Write("sys_vendor", c.vendorFile);
      wmi::SetDmiFolder(temp.Path().c_str());
    } else {
      wmi::SetDmiFolder(temp.Native("none").c_str());
    }
    const RyMakerComputerTest test = RunOnThread(c.maker);
    EXPECT_EQ(test.answered, c.answered);
    EXPECT_EQ(test.isMakerComputer, c.isMaker);
  }
  // The folder setting outlives this test, so it is reset before the next one asks the real
  // machine.
  wmi::SetDmiFolder(nullptr);
}

TEST(MakerComputer, AnswersForThisMachine) {
  // The manufacturer depends on the host, so only the unanswered case has a fixed expectation.
  const RyMakerComputerTest test = RunOnThread(u"Kelm Corporation");
  std::printf("this machine: %s\n",
              test.answered ? ("manufacturer \"" + win32::Utf16ToUtf8(test.manufacturer.GetString()) + "\"").c_str()
                            : "no manufacturer readable");
  if (!test.answered) {
    EXPECT_FALSE(test.isMakerComputer);
    EXPECT_TRUE(test.manufacturer.IsEmpty());
  }
}
