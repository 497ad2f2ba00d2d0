// The program started as a user starts it, without a display: message
// boxes then go to its standard error.
#include "program_folder.h"
#include "text_pattern.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <filesystem>
#include <fstream>

namespace {

using apptest::ProgramFolder;
using apptest::ReadAll;
namespace fs = std::filesystem;

// The day's log in the folder the program ran in (empty when none).
std::string LogOf(const ProgramFolder& folder) {
  for (const auto& e : fs::directory_iterator(folder.Path("cwd"))) {
    if (e.path().filename().string().rfind("Log(", 0) == 0) return ReadAll(e.path().string());
  }
  return "";
}

std::string ForwardingFile(const ProgramFolder& folder) {
  for (const auto& e : fs::recursive_directory_iterator(folder.Path("data"))) {
    if (e.path().filename() == "KelmQVLLbExporterTemp.dat") return e.path().string();
  }
  return "";
}

void SetLogFlag(const ProgramFolder& folder, const char* value) {
  ASSERT_EQ(folder
                .Run({folder.Bin() + "/ravelin-reg", "add", "HKLM\\Software\\Kelm Corporation\\Kelm Fennick", "/v",
                      "LogFlag", "/t", "REG_DWORD", "/d", value, "/f"})
                .code,
            0);
}

// Each missing piece stops the start with its own message, and the
// program ends with 0 as on every path.
TEST(RavelinStart, EachMissingPieceHasItsOwnMessage) {
  const struct {
    const char* name;
    void (*prepare)(ProgramFolder&);
    const char* message;
  } cases[] = {
      {"no string file", [](ProgramFolder& f) { fs::remove(f.Bin() + "/RavelinStrings.xml"); },
       "Module required to start Ravelin for KVR-H300/H410 does not exist."},
      {"a string file that does not load",
       [](ProgramFolder& f) { std::ofstream(f.Bin() + "/RavelinStrings.xml") << "<plist><dict><key>"; },
       "Module required to start Ravelin for KVR-H300/H410 does not exist."},
      {"no browser", [](ProgramFolder& f) { ASSERT_TRUE(f.MarkFirstRunDone()); },
       "The photo suite's browser is not installed."},
      {"the browser's file is gone",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         fs::remove(f.Bin() + "/ravelin-suite-browser");
       },
       "The photo suite's browser is not installed."},
      {"an old suite",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         std::ofstream(f.Bin() + "/suite/Version.txt") << "5.5.99.99999\r\n";
       },
       "This version of the photo suite is too old"},
      {"no suite version",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         fs::remove(f.Bin() + "/suite/Version.txt");
       },
       "This version of the photo suite is too old"},
      {"no engine",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         fs::remove(f.Bin() + "/Tesvane.so");
       },
       "Ravelin's conversion engine is missing or too old."},
      {"an engine that is no library",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         fs::remove(f.Bin() + "/Tesvane.so");
         std::ofstream(f.Bin() + "/Tesvane.so") << "not a library";
       },
       "Ravelin's conversion engine is missing or too old."},
      {"an engine of version 0.9",
       [](ProgramFolder& f) {
         ASSERT_TRUE(f.SetUpSuite());
         ASSERT_TRUE(f.MarkFirstRunDone());
         fs::remove(f.Bin() + "/Tesvane.so");
         fs::copy_file(RAVELIN_TEST_BIN_DIR "/dll_version_module.so", f.Bin() + "/Tesvane.so");
       },
       "Ravelin's conversion engine is missing or too old."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ProgramFolder folder;
    c.prepare(folder);
    const ProgramFolder::Result r = folder.RunProgram();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.code, 0);
    EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
  }
}

// Without the first-run settings and without a tool to make them the
// program ends silently; with the suite's tool it runs it and goes on (to
// the next missing piece here).
TEST(RavelinStart, FirstRunSettingsComeFromTheSuitesTool) {
  {
    ProgramFolder folder;
    const ProgramFolder::Result r = folder.RunProgram();
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.errors.find("Ravelin"), std::string::npos) << r.errors;
  }
  ProgramFolder folder;
  ASSERT_TRUE(folder.SetUpSuite());
  fs::remove(folder.Bin() + "/Tesvane.so");
  const ProgramFolder::Result r = folder.RunProgram();
  EXPECT_EQ(r.code, 0);
  EXPECT_NE(r.errors.find("conversion engine is missing"), std::string::npos) << r.errors;
}

// A second start hands its command line to the first and ends; an empty
// command line or a hand-over still pending is not sent. The first
// instance closes 1.5 s after the browser has gone.
TEST(RavelinStart, ASecondStartHandsOverItsCommandLine) {
  ProgramFolder folder;
  ASSERT_TRUE(folder.SetUpSuite());
  SetLogFlag(folder, "0x05");
  folder.SetEnv("RAVELIN_BROWSER_EXIT_AFTER_MS", "9000");
  folder.OfferDriveFolder();  // lists are taken only with a drive to write to
  const std::string firstErrors = folder.Path("first.txt");
  const pid_t first = folder.StartFirstInstance({folder.Bin() + "/ravelin"}, firstErrors);
  ASSERT_GT(first, 0) << ReadAll(firstErrors);
  ASSERT_NE(LogOf(folder).find("main window open"), std::string::npos);

  const ProgramFolder::Result second =
      folder.Run({folder.Bin() + "/ravelin", "/browser", "/input", "/tmp/my photos/list.xml"}, 20000);
  EXPECT_EQ(second.code, 0);
  EXPECT_NE(LogOf(folder).find("command line handed over: /browser /input \"/tmp/my photos/list.xml\""),
            std::string::npos)
      << LogOf(folder);
  EXPECT_EQ(ForwardingFile(folder), "") << "the first instance consumed it";

  const ProgramFolder::Result empty = folder.Run({folder.Bin() + "/ravelin"}, 20000);
  EXPECT_EQ(empty.code, 0);
  EXPECT_EQ(ForwardingFile(folder), "");

  // A hand-over that is still pending is never replaced.
  fs::path pending;
  for (const auto& e : fs::recursive_directory_iterator(folder.Path("data"))) {
    if (e.is_directory()) pending = e.path();
  }
  if (pending.empty()) pending = folder.Path("data");
  const std::string path = (pending / "KelmQVLLbExporterTemp.dat").string();
  std::ofstream(path) << "pending";
  const ProgramFolder::Result third = folder.Run({folder.Bin() + "/ravelin", "/browser", "/input", "x.xml"}, 20000);
  EXPECT_EQ(third.code, 0);
  EXPECT_EQ(ReadAll(path), "pending");
  fs::remove(path);
  const std::string log = LogOf(folder);
  EXPECT_EQ(log.find("x.xml"), std::string::npos);
  EXPECT_NE(log.find("command line not handed over"), std::string::npos) << log;

  // The browser stand-in ends after 9 s; the window closes 1.5 s later.
  const ProgramFolder::Result end = ProgramFolder::Wait(first, firstErrors, 30000);
  EXPECT_FALSE(end.timedOut);
  EXPECT_EQ(end.code, 0);
  const std::string finalLog = LogOf(folder);
  EXPECT_NE(finalLog.find("the suite browser has gone; closing in 1500 ms"), std::string::npos) << finalLog;
  EXPECT_TRUE(apptest::AnyLineMatches(finalLog, "######################### LOG END [*"));
  EXPECT_TRUE(apptest::AnyLineMatches(finalLog, "[@@:@@:@@.@@@] : main window open"));
}

}  // namespace
