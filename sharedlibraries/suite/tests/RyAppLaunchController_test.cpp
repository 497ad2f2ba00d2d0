/*
 * Drives the launch gate from two sides: controllers made in this process, and a gate program run
 * as child processes that print one line and, unless told to exit, keep their mutexes until their
 * input is closed. Children take the registry and session folders from environment variables set
 * by the fixture. The tests compare result bits with the counter texts in the registry. A child's
 * line has to be read before the next step, because it marks the point where its check or hold is
 * complete.
 */
#include <RyAppLaunchController.h>
#include <RySuiteRegistry.h>

#include <win32/registry.h>
#include <win32/sync.h>
#include <win32/unicode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child_process.h"
#include "temp_folder.h"

namespace {

using testing_support::ChildProcess;

// Spelled out here and not built with the suite's path functions, so a changed location in the
// suite code makes the counter checks fail.
constexpr const char16_t* kStatisticsData = u"Software\\Kelm Corporation\\QVL\\StatisticsInformation\\AccumulatedData";

std::string Utf8(const ZuString& text) { return win32::Utf16ToUtf8(text.GetString()); }

// Each test is its own login session (a private runtime folder) with its
// own registry, and runs the gate program from a copy of its own, so that
// the program's instance names are this test's alone.
class LaunchGate : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(temp_.Path().empty());
    std::filesystem::create_directory(temp_.Native("session"));
    // A runtime folder named by XDG_RUNTIME_DIR has to be accessible to its owner alone, mode
    // 0700.
    std::filesystem::permissions(temp_.Native("session"), std::filesystem::perms::owner_all);
    ::setenv("RAVELIN_REGISTRY_DIR", temp_.Native("registry").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", temp_.Native("session").c_str(), 1);
    gate_ = temp_.Native("gate");
    std::filesystem::copy_file(std::string(RAVELIN_TEST_BIN_DIR) + "/launch_gate_child", gate_);
    // Comes after the environment is set, since it writes to the registry named there. With the
    // settings marked done, the first-run check finds nothing unless a test clears the flag.
    SetFirstRunDone(true);
  }
  void TearDown() override {
    ::unsetenv("RAVELIN_REGISTRY_DIR");
    ::unsetenv("XDG_RUNTIME_DIR");
    // Children inherit the environment, so values left here would reach the programs of later
    // tests.
    for (const char* name : {"RY_SETTINGS_LOG", "RY_SETTINGS_SET", "RY_SETTINGS_EXIT"}) ::unsetenv(name);
  }

  static void PutDword(HKEY root, const std::u16string& path, const char16_t* name, DWORD value) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
    RegCloseKey(key);
  }
  static void PutText(HKEY root, const std::u16string& path, const char16_t* name, const std::u16string& text) {
    HKEY key = nullptr;
    ASSERT_EQ(
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    // The size is in bytes and includes the terminating zero: "1.0" has 3 units, so (3 + 1) * 2 =
    // 8.
    RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>((text.size() + 1) * 2));
    RegCloseKey(key);
  }
  static void SetFirstRunDone(bool done) {
    // The path runs through the browser's version, which is the default "1.0" because no test
    // registers one.
    PutDword(HKEY_CURRENT_USER, RyGetConfigurationKeyPath(u"QVL", u"Browser", ZuString()).GetString(),
             u"LaunchedFirstSetting", done ? 1 : 0);
  }
  // The gate program doubles as the suite's settings tool.
  void RegisterSettingsTool() {
    // Follows the lookup of RyGetProductExePath: CurrentVersion names the sub-key, whose folder
    // and ExeName join to the copy made in SetUp.
    const std::u16string product = u"Software\\Kelm Corporation\\QVL\\SettingsTool";
    PutText(HKEY_LOCAL_MACHINE, product, u"CurrentVersion", u"1.0");
    PutText(HKEY_LOCAL_MACHINE, product + u"\\1.0", u"InstalledLocation", temp_.Wide());
    PutText(HKEY_LOCAL_MACHINE, product + u"\\1.0", u"ExeName", u"gate");
  }
  // The two markers tell a missing key from a missing value, so a test can show that nothing at
  // all was counted.
  static std::string Counter(const char16_t* name) {
    ZuRegistry key;
    if (key.Open(kStatisticsData, ZuRegistry_CurrentUser, ZuRegistry_Read) != ZU_OK) return "<no key>";
    return key.HasValue(name) ? Utf8(key.GetString(name)) : "<none>";
  }
  static std::string Guid() {
    ZuRegistry key;
    if (key.Open(u"Software\\Kelm Corporation\\QVL\\StatisticsInformation", ZuRegistry_CurrentUser, ZuRegistry_Read) !=
        ZU_OK) {
      return "";
    }
    return Utf8(key.GetString(u"GUID"));
  }

  std::unique_ptr<ChildProcess> Gate(const std::vector<std::string>& args) {
    std::vector<std::string> argv{gate_};
    argv.insert(argv.end(), args.begin(), args.end());
    return std::make_unique<ChildProcess>(argv);
  }

  testing_support::TempFolder temp_;
  std::string gate_;
};

}  // namespace

TEST_F(LaunchGate, OfTwoProgramsStartedAtOnceOnePassesAndTheOtherIsRefused) {
  // The flags are hexadecimal text: 3 asks for the own-instance bit 0x1 and the other-session bit
  // 0x2.
  auto first = Gate({"check", "3", "Ravelin"});
  auto second = Gate({"check", "3", "Ravelin"});
  std::vector<std::string> results{first->ReadLine(), second->ReadLine()};
  // Which of the two wins is not fixed, so the lines are sorted before they are compared.
  std::sort(results.begin(), results.end());
  // The refused one finds its own instance and the machine-wide name taken.
  EXPECT_EQ(results, (std::vector<std::string>{"result 0000", "result 0003"}));
  EXPECT_EQ(Counter(u"Ravelin"), "1") << "only the launch that passed is counted";
  // Both stay alive up to here. A winner that ended earlier would free the names and could let the
  // other one pass too.
  first->CloseStdin();
  second->CloseStdin();
  EXPECT_EQ(first->Wait(), 0);
  EXPECT_EQ(second->Wait(), 0);
  EXPECT_EQ(Gate({"check", "3", "Ravelin", "exit"})->ReadLine(), "result 0000") << "free once both ended";
}

TEST_F(LaunchGate, AGateWhoseOwnerWasKilledIsFreeAgain) {
  auto owner = Gate({"check", "3", "Ravelin"});
  ASSERT_EQ(owner->ReadLine(), "result 0000");
  EXPECT_EQ(Gate({"check", "3", "Ravelin", "exit"})->ReadLine(), "result 0003");
  // A killed process cannot release its mutexes itself, so the next check passes only if its end
  // alone frees the names.
  owner->Kill();
  EXPECT_EQ(owner->Wait(), -1);
  EXPECT_EQ(Gate({"check", "3", "Ravelin", "exit"})->ReadLine(), "result 0000");
  // Two checks passed; the refused one between them adds nothing.
  EXPECT_EQ(Counter(u"Ravelin"), "2");
}

TEST_F(LaunchGate, ConcurrentLaunchesAreEachCountedOnce) {
  constexpr int kRounds = 3;
  constexpr int kAtOnce = 8;
  for (int round = 0; round < kRounds; ++round) {
    std::vector<std::unique_ptr<ChildProcess>> launches;
    // Flags 0 ask for no mutex check, so all eight may pass together. They are all started before
    // the first line is read, which lets their counter updates overlap.
    for (int i = 0; i < kAtOnce; ++i) launches.push_back(Gate({"check", "0", "Ravelin", "exit"}));
    for (auto& launch : launches) EXPECT_EQ(launch->ReadLine(), "result 0000");
    for (auto& launch : launches) EXPECT_EQ(launch->Wait(), 0);
  }
  // 3 rounds of 8 launches must give "24"; a lost update would leave a smaller number.
  EXPECT_EQ(Counter(u"Ravelin"), std::to_string(kRounds * kAtOnce));
  // A braced GUID has 32 hex digits, 4 hyphens and 2 braces, 38 characters in all.
  EXPECT_EQ(Guid().size(), 38u) << "one identifier, made once";
}

TEST_F(LaunchGate, SecondControllerInTheProcessFindsItsOwnInstance) {
  RyAppLaunchController first;
  // Preset to a value that no check here answers with, so the comparison below shows that result
  // was really written.
  uint32_t result = 0xFFFF;
  EXPECT_TRUE(first.CanLaunch(u"Ravelin", &result, LaunchCheck_OwnInstance, false));
  EXPECT_EQ(result, 0u);
  {
    // The first controller still lives and holds the name, so the second finds it taken although
    // both belong to one process.
    RyAppLaunchController second;
    EXPECT_FALSE(second.CanLaunch(u"Ravelin", &result, LaunchCheck_OwnInstance, false));
    EXPECT_EQ(result, LaunchCheck_OwnInstance);
    EXPECT_TRUE(second.CanLaunch(u"Ravelin", nullptr, 0, false)) << "nothing asked, nothing found";
  }
  // One count comes from the first controller and one from the second's check without flags; its
  // refused check adds none.
  EXPECT_EQ(Counter(u"Ravelin"), "2");
}

TEST_F(LaunchGate, StatisticsOnlyForANamedLaunchThatAsksForThem) {
  RyAppLaunchController controller;
  EXPECT_TRUE(controller.CanLaunch(u"Ravelin", nullptr, 0, true));
  EXPECT_TRUE(controller.CanLaunch(ZuString(), nullptr, 0, false));
  EXPECT_EQ(Guid().size(), 38u) << "the identifier is made all the same";
  // Not even the key is made: the first call sets noStatistics and the second has an empty name,
  // so neither reaches the increment.
  EXPECT_EQ(Counter(u"Ravelin"), "<no key>");
}

TEST_F(LaunchGate, RunningInstallerOrCameraViewerRefusesAndOnlyAnOwnedMutexCounts) {
  struct Case {
    const char* name;
    uint32_t flag;
  };
  const Case cases[] = {{"Global\\KelmQVLInstallerMutex", LaunchCheck_SuiteInstaller},
                        {"KelmGlimmarViewerApplicationMutex", LaunchCheck_CameraViewer}};
  SetFirstRunDone(false);  // the programs' checks come first: no settings tool is run
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      auto program = Gate({"hold", c.name});
      // The child has to own the mutex before the controller tries it; its line says that it does.
      ASSERT_EQ(program->ReadLine(), "held");
      RyAppLaunchController controller;
      uint32_t result = 0;
      EXPECT_FALSE(controller.CanLaunch(u"Ravelin", &result, c.flag | LaunchCheck_OwnInstance, false));
      // The own-instance bit was asked for too and must stay clear. The first-run bit is missing
      // although the settings are undone, which shows that the check ended before that step.
      EXPECT_EQ(result, c.flag);
      if (c.flag == LaunchCheck_SuiteInstaller) {
        EXPECT_EQ(controller.GetInstallerMutex(), nullptr);
      }
    }
    // The name exists but nobody owns it: not running.
    const std::u16string wide = win32::Utf8ToUtf16(c.name);
    HANDLE left = CreateMutexW(nullptr, FALSE, wide.c_str());
    ASSERT_NE(left, nullptr);
    RyAppLaunchController controller;
    uint32_t result = 0;
    // Nothing stops the check early this time, so it reaches the first-run step, which needs the
    // flag for a clean result.
    SetFirstRunDone(true);
    EXPECT_TRUE(controller.CanLaunch(u"Ravelin", &result, c.flag, false));
    if (c.flag == LaunchCheck_SuiteInstaller) {
      EXPECT_NE(controller.GetInstallerMutex(), nullptr) << "kept";
    }
    EXPECT_EQ(WaitForSingleObject(left, 0), WAIT_OBJECT_0) << "released again";
    ReleaseMutex(left);
    CloseHandle(left);
    // Cleared again because the held half of the next case relies on undone settings.
    SetFirstRunDone(false);
  }
}

TEST_F(LaunchGate, FirstRunSettingsMustBeCompletedByTheTool) {
  struct Case {
    const char* what;
    bool registered;
    const char* exitCode;
    const char* setsFlag;
    uint32_t result;
  };
  // A clean result needs both exit code 0 and the flag set. The unregistered case has to stay
  // first: registration is not undone between cases, so any later one would find the tool.
  const Case cases[] = {
      {"no settings tool", false, "0", "1", LaunchCheck_FirstRunSettings},
      {"tool ends well but sets nothing", true, "0", "0", LaunchCheck_FirstRunSettings},
      {"tool sets the flag but fails", true, "3", "1", LaunchCheck_FirstRunSettings},
      {"tool completes the settings", true, "0", "1", 0},
  };
  const std::string log = temp_.Native("settings.log");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The tool of an earlier case may have set the flag; without this reset the next check would
    // not need to run the tool.
    SetFirstRunDone(false);
    // A log left by the case before would pass for a run of the tool in this one.
    std::filesystem::remove(log);
    if (c.registered) RegisterSettingsTool();
    ::setenv("RY_SETTINGS_LOG", log.c_str(), 1);
    ::setenv("RY_SETTINGS_EXIT", c.exitCode, 1);
    ::setenv("RY_SETTINGS_SET", c.setsFlag, 1);
    RyAppLaunchController controller;
    uint32_t result = 0xFFFF;
    EXPECT_EQ(controller.CanLaunch(u"Ravelin", &result, LaunchCheck_OwnInstance, false), c.result == 0);
    EXPECT_EQ(result, c.result);
    // The log holds the arguments the tool was started with, and its absence shows that no tool
    // ran.
    EXPECT_EQ(temp_.Exists("settings.log") ? temp_.Read("settings.log") : "<not run>",
              c.registered ? "/browser /easymode" : "<not run>");
  }
  // Of the four cases only the last passes, so one launch is counted.
  EXPECT_EQ(Counter(u"Ravelin"), "1");
}

TEST_F(LaunchGate, MediaAccessHeldElsewhereRefusesAndIsKeptWhileRunning) {
  struct Case {
    const char* name;
    uint32_t flag;
  };
  const Case cases[] = {{"Local_KelmQVLMediaAccessMutex", LaunchCheck_LocalMediaAccess},
                        {"Global\\KelmQVLMediaAccessMutex", LaunchCheck_GlobalMediaAccess}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    {
      // This block has to end the holder before the same name is tried again below.
      auto other = Gate({"hold", c.name});
      ASSERT_EQ(other->ReadLine(), "held");
      RyAppLaunchController controller;
      uint32_t result = 0;
      EXPECT_FALSE(controller.CanLaunch(u"Ravelin", &result, c.flag, false));
      EXPECT_EQ(result, c.flag);
    }
    RyAppLaunchController controller;
    // Unlike the installer and viewer mutexes, which are released after the try, a media-access
    // mutex stays owned after a check that passes.
    EXPECT_TRUE(controller.CanLaunch(u"Ravelin", nullptr, c.flag, false));
    // While this controller lives, another program is refused.
    EXPECT_EQ(Gate({"check", c.flag == LaunchCheck_LocalMediaAccess ? "10000" : "20000", "", "exit"})->ReadLine(),
              c.flag == LaunchCheck_LocalMediaAccess ? "result 10000" : "result 20000");
  }
}

TEST_F(LaunchGate, AnInstanceInAnotherUsersSessionIsReported) {
  // Changing to another user id takes root, and setpriv does the change.
  if (::geteuid() != 0 || ::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "needs root and setpriv";
  // The other user (nobody) runs the same program with a registry of its own.
  const std::string registry = temp_.Native("nobody-registry");
  ::setenv("RAVELIN_REGISTRY_DIR", registry.c_str(), 1);
  // Written while the variable names the other user's registry, so that program finds its
  // first-run settings done. The variable then returns to this test's own registry.
  SetFirstRunDone(true);
  ::setenv("RAVELIN_REGISTRY_DIR", temp_.Native("registry").c_str(), 1);
  // Root made these files, so the other user must be given them to write its counters. The
  // temporary folder also has to be opened to it, or it could not reach the registry or the
  // program.
  ASSERT_EQ(std::system(("chown -R 65534:65534 '" + registry + "'").c_str()), 0);
  ::chmod(temp_.Path().c_str(), 0755);
  // Runs the same file, so both users derive the same names from its path. The empty
  // XDG_RUNTIME_DIR keeps it out of this test's session, and without "exit" it holds its names
  // until its input is closed.
  ChildProcess other(
      {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", gate_, "check", "3", "Ravelin"},
      {"XDG_RUNTIME_DIR=", "RAVELIN_REGISTRY_DIR=" + registry});
  const std::string passed = other.ReadLine();
  if (passed.empty()) GTEST_SKIP() << "the program cannot run as nobody";
  ASSERT_EQ(passed, "result 0000");
  // Bit 0x1 is clear because the instance name is free in this session; bit 0x2 is set because the
  // other user's program holds the machine-wide name.
  EXPECT_EQ(Gate({"check", "3", "Ravelin", "exit"})->ReadLine(), "result 0002") << "free in this session only";
  // Flag 1 alone does not ask about other sessions, so the same situation passes.
  EXPECT_EQ(Gate({"check", "1", "Ravelin", "exit"})->ReadLine(), "result 0000");
  other.CloseStdin();
  EXPECT_EQ(other.Wait(), 0);
  // With the other program ended the machine-wide name is free, and the full check passes.
  EXPECT_EQ(Gate({"check", "3", "Ravelin", "exit"})->ReadLine(), "result 0000");
}
