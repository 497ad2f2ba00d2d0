// The client with the real engine, loaded by name from the folder it is
// given as the program's: movies made with ffmpeg convert through it, and
// its sink's events reach the owner on this thread, in order.
#include <CommonEventSink.h>
#include <Convert.h>
#include <ConvertLog.h>
#include <DraskellConv.h>
#include <ToolRunner.h>
#include <temp_folder.h>

#include <ZuPath.h>
#include <win32/file.h>
#include <win32/ids.h>
#include <win32/registry.h>
#include <win32/unicode.h>
#include <win32ui/messages.h>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

using testing_support::TempFolder;

constexpr char16_t kSuiteKey[] = u"SOFTWARE\\Kelm Corporation\\QVL";
constexpr char16_t kConfigKey[] = u"Software\\Kelm Corporation\\QVL\\Ravelin\\1.0";

bool SetMachineValue(const char16_t* keyPath, const char16_t* name, DWORD type, const void* data, DWORD bytes) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyPath, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &key, nullptr) !=
      ERROR_SUCCESS) {
    return false;
  }
  const LONG result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), bytes);
  RegCloseKey(key);
  return result == ERROR_SUCCESS;
}
bool SetMachineString(const char16_t* keyPath, const char16_t* name, const std::u16string& text) {
  return SetMachineValue(keyPath, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(char16_t)));
}
bool SetMachineDword(const char16_t* keyPath, const char16_t* name, DWORD value) {
  return SetMachineValue(keyPath, name, REG_DWORD, &value, sizeof(value));
}

// Runs this thread's queue until done() or the time is up.
bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
  }
}

std::string CurrentFolder() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof(buffer)) != nullptr ? buffer : "";
}

// What the owner heard, with the thread it heard it on.
class Owner final : public IConverterEvents {
 public:
  struct Heard {
    bool progress;
    int value;
    DWORD thread;
  };
  int OnConverterEvent(IUnknown*, CommonEventCode code) override {
    heard.push_back({false, code, GetCurrentThreadId()});
    return 0;
  }
  int OnConverterProgress(IUnknown*, int percent) override {
    heard.push_back({true, percent, GetCurrentThreadId()});
    return 0;
  }
  std::vector<int> Events() const {
    std::vector<int> events;
    for (const Heard& h : heard) {
      if (!h.progress) events.push_back(h.value);
    }
    return events;
  }
  bool Ended() const {
    const std::vector<int> events = Events();
    return !events.empty() && events.back() != CommonEventStarted;
  }
  std::vector<Heard> heard;
};

class ConvertClient : public testing::Test {
 protected:
  void SetUp() override {
    ::setenv("RAVELIN_REGISTRY_DIR", registry.Path().c_str(), 1);
    // The engine's log and temporary files go below this test's own folder.
    ::setenv("TMPDIR", temp.Path().c_str(), 1);
    // The suite's components (the frame converter) are in the build's
    // program folder.
    ASSERT_TRUE(SetMachineString(kSuiteKey, u"InstalledLocation", win32::PathFromNative(RAVELIN_BIN_DIR)));
  }
  void TearDown() override {
    if (client != nullptr) client->Destroy();
    ::unsetenv("RAVELIN_REGISTRY_DIR");
    ::unsetenv("TMPDIR");
  }

  // A client of the engine in folder (the program's folder by default).
  IConvert* Make(const std::string& folder = RAVELIN_BIN_DIR "/") {
    if (client != nullptr) client->Destroy();
    client = new CDraskellConv(new CCommonEventSink(&owner), ZuString(win32::PathFromNative(folder).c_str()));
    return client;
  }

  // A clip of seconds at width × height with sound, as an MP4.
  void MakeClip(const std::string& name, int seconds, const std::string& size) {
    const std::string ffmpeg = engine_testing::FindTool("ffmpeg");
    if (ffmpeg.empty()) GTEST_SKIP() << "ffmpeg is needed to make the clip";
    const std::string duration = std::to_string(seconds);
    ASSERT_TRUE(
        engine_testing::RunTool(ffmpeg, {"-nostdin",  "-v",
                                         "error",     "-y",
                                         "-f",        "lavfi",
                                         "-i",        "testsrc2=size=" + size + ":rate=30:duration=" + duration,
                                         "-f",        "lavfi",
                                         "-i",        "sine=frequency=440:sample_rate=48000:duration=" + duration,
                                         "-c:v",      "libx264",
                                         "-preset",   "ultrafast",
                                         "-pix_fmt",  "yuv420p",
                                         "-c:a",      "aac",
                                         "-shortest", work.Native(name)}))
        << "ffmpeg could not make the clip";
  }

  // The calls the job manager makes for one movie, up to the start.
  void Describe(const std::string& clip, const std::string& outputName) {
    ConvertInputInfo info;
    info.path = ZuString(work.Wide(clip).c_str());
    info.fileType = 0x20001102;
    info.shootingDate = ZuDateTime(45000.5);
    ASSERT_EQ(client->SetInputFileInfo(&info), S_OK);
    ConvertOutputProperty property;
    property.fileType = 0x20001203;
    property.bitrate = 500000;
    property.width = 720;
    property.height = 540;
    property.framerate = 30000;
    ASSERT_EQ(client->SetOutputFileProperty(&property), S_OK);
    ASSERT_EQ(client->SetOutputFilePath(output.Wide(outputName).c_str()), S_OK);
  }

  std::string OutputPath() {
    ZuString path;
    EXPECT_EQ(client->GetOutputFilePath(&path), S_OK);
    return win32::PathToNative(path.GetString());
  }

  TempFolder registry;
  TempFolder temp;
  TempFolder work;
  TempFolder output;
  Owner owner;
  IConvert* client = nullptr;
};

TEST_F(ConvertClient, AMovieConvertsIntoTheFolderWithItsEventsInOrderOnThisThread) {
  MakeClip("clip.mp4", 2, "320x240");
  const std::string before = CurrentFolder();
  ASSERT_EQ(Make()->IsReady(), S_OK);
  // The engine was made in the suite's folder; ours is given back.
  EXPECT_EQ(CurrentFolder(), before);
  Describe("clip.mp4", "clip.avi");
  ASSERT_EQ(client->Start(), S_OK);
  // The engine names the file in the folder it was given.
  const std::string path = OutputPath();
  EXPECT_EQ(ZuPathGetFolder(ZuString(win32::PathFromNative(path).c_str())), ZuString(output.WideFolder().c_str()));
  EXPECT_EQ(path.substr(path.size() - 4), ".avi");
  ASSERT_TRUE(PumpUntil([&] { return owner.Ended(); }, 60000));

  EXPECT_EQ(owner.Events(), (std::vector<int>{CommonEventStarted, CommonEventCompleted}));
  ASSERT_FALSE(owner.heard.empty());
  EXPECT_FALSE(owner.heard.front().progress);
  int last = -1;
  for (const Owner::Heard& h : owner.heard) {
    EXPECT_EQ(h.thread, GetCurrentThreadId());
    if (!h.progress) continue;
    EXPECT_GE(h.value, last);
    EXPECT_LE(h.value, 100);
    last = h.value;
  }
  EXPECT_EQ(last, 100);
  struct stat written {};
  ASSERT_EQ(::stat(path.c_str(), &written), 0);
  EXPECT_GT(written.st_size, 10000);
}

TEST_F(ConvertClient, AStoppedConversionEndsAsFailed) {
  MakeClip("long.mp4", 10, "1280x720");
  ASSERT_EQ(Make()->IsReady(), S_OK);
  Describe("long.mp4", "long.avi");
  ASSERT_EQ(client->Start(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return !owner.Events().empty(); }, 30000));
  EXPECT_EQ(client->Stop(), S_OK);
  ASSERT_TRUE(PumpUntil([&] { return owner.Ended(); }, 30000));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(owner.Events(), (std::vector<int>{CommonEventStarted, CommonEventFailed}));
}

TEST_F(ConvertClient, AConversionStoppedBeforeTheNextStartsIsNeverHeard) {
  MakeClip("long.mp4", 10, "1280x720");
  MakeClip("short.mp4", 1, "320x240");
  ASSERT_EQ(Make()->IsReady(), S_OK);
  // The first movie is cancelled at once and the next one started before
  // the first one's STARTED and STOPPED are dispatched.
  Describe("long.mp4", "long.avi");
  ASSERT_EQ(client->Start(), S_OK);
  ASSERT_EQ(client->Stop(), S_OK);
  Describe("short.mp4", "short.avi");
  ASSERT_EQ(client->Start(), S_OK);
  const std::string path = OutputPath();
  ASSERT_TRUE(PumpUntil([&] { return owner.Ended(); }, 60000));
  PumpUntil([] { return false; }, 300);
  EXPECT_EQ(owner.Events(), (std::vector<int>{CommonEventStarted, CommonEventCompleted}));
  struct stat written {};
  EXPECT_EQ(::stat(path.c_str(), &written), 0) << path;
}

TEST_F(ConvertClient, OutputFolderAndPropertyRules) {
  ASSERT_EQ(Make()->IsReady(), S_OK);
  EXPECT_EQ(client->SetOutputFilePath(nullptr), E_FAIL);
  EXPECT_EQ(client->SetOutputFilePath(output.Wide("missing/clip.avi").c_str()), E_FAIL);
  EXPECT_EQ(client->SetOutputFilePath(u"clip.avi"), E_FAIL);
  // Only the folder counts: the file need not exist.
  EXPECT_EQ(client->SetOutputFilePath(output.Wide("any name.avi").c_str()), S_OK);
  EXPECT_EQ(client->SetInputFileInfo(nullptr), E_FAIL);
  EXPECT_EQ(client->SetOutputFileProperty(nullptr), E_FAIL);
  EXPECT_EQ(client->GetOutputFilePath(nullptr), E_FAIL);
  // The engine refuses a size of 0; the answer is the overwrite switch's.
  ConvertOutputProperty refused;
  refused.bitrate = 500000;
  refused.framerate = 30000;
  EXPECT_EQ(client->SetOutputFileProperty(&refused), S_OK);
  // No input yet: the engine's own answer comes back unchanged.
  EXPECT_EQ(client->Start(), static_cast<HRESULT>(0xA0041100u));
}

TEST_F(ConvertClient, WithoutAnEngineEveryCallFails) {
  TempFolder empty;
  TempFolder elsewhere;
  struct Case {
    const char* what;
    std::string programFolder;
    std::u16string suiteFolder;
  };
  const Case cases[] = {
      // The library is taken from the program's folder, not the suite's.
      {"no library in the program's folder", empty.Path() + "/", win32::PathFromNative(RAVELIN_BIN_DIR)},
      {"the suite folder is missing", RAVELIN_BIN_DIR "/", elsewhere.Wide("missing")},
  };
  const std::string before = CurrentFolder();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(SetMachineString(kSuiteKey, u"InstalledLocation", c.suiteFolder));
    Make(c.programFolder);
    EXPECT_EQ(client->IsReady(), E_FAIL);
    EXPECT_EQ(CurrentFolder(), before);
    ConvertInputInfo info;
    ConvertOutputProperty property;
    ZuString path;
    EXPECT_EQ(client->SetInputFileInfo(&info), E_FAIL);
    EXPECT_EQ(client->SetOutputFileProperty(&property), E_FAIL);
    EXPECT_EQ(client->SetOutputFilePath(output.Wide("clip.avi").c_str()), E_FAIL);
    EXPECT_EQ(client->Start(), E_FAIL);
    EXPECT_EQ(client->GetOutputFilePath(&path), E_FAIL);
    EXPECT_EQ(client->Stop(), E_FAIL);
  }
}

std::vector<std::string> g_logLines;
void KeepLogLine(const char* source, int, const char* function, const char* text) {
  g_logLines.push_back(std::string(source) + " " + function + ": " + text);
}

TEST_F(ConvertClient, LogLinesNameTheirFunctionAndCarryPathsAsUtf8) {
  SetConvertLogWriter(&KeepLogLine);
  ASSERT_EQ(Make()->IsReady(), S_OK);
  ConvertInputInfo info;
  info.path = ZuString(work.Wide("clïp ✓.mp4").c_str());
  (void)client->SetInputFileInfo(&info);
  SetConvertLogWriter(nullptr);
  const auto has = [](const std::string& line) {
    for (const std::string& l : g_logLines) {
      if (l == line) return true;
    }
    return false;
  };
  EXPECT_TRUE(has("CDraskellConv CreateDraskell: hr = 0"));
  EXPECT_TRUE(has("CDraskellConv Advise: hr = 0"));
  EXPECT_TRUE(has("CDraskellConv CDraskellConv::SetInputFileInfo: stInfo.pFilePath = " + work.Native("clïp ✓.mp4")));
  const size_t count = g_logLines.size();
  (void)client->Stop();
  EXPECT_EQ(g_logLines.size(), count) << "nothing is written once the writer is gone";
}

// The engine log shows the parameters the engine was given: it opens at
// "_log" and lists every pair it holds. The library opens its log once per
// process, so the check runs in a child of its own.
TEST_F(ConvertClient, ParametersComeFromTheConfigurationKeyOnlyWhenItHasTheGate) {
  const std::string log = temp.Native("ravelin-" + std::to_string(::geteuid()) + "/tesvane.log");
  const auto logText = [&] {
    FILE* file = std::fopen(log.c_str(), "rb");
    if (file == nullptr) return std::string();
    std::u16string text;
    for (int lo; (lo = std::fgetc(file)) != EOF;) {
      const int hi = std::fgetc(file);
      if (hi == EOF) break;
      text.push_back(static_cast<char16_t>(lo | (hi << 8)));
    }
    std::fclose(file);
    return win32::Utf16ToUtf8(text);
  };
  const auto check = [&] {
    std::string wrong;
    const auto expect = [&](bool ok, const std::string& what) {
      if (!ok) wrong += what + "\n";
    };
    expect(SetMachineString(kConfigKey, u"_log", u"1") && SetMachineString(kConfigKey, u"Probe", u"value") &&
               SetMachineString(kConfigKey, u"Empty", u"") && SetMachineDword(kConfigKey, u"Number", 7),
           "the key could not be written");
    expect(Make()->IsReady() == S_OK, "no engine");
    expect(logText().empty(), "no \"_config\": no parameter at all, yet the log has: " + logText());

    // The gate counts whatever its type; only string values are passed.
    expect(SetMachineDword(kConfigKey, u"_config", 1) && Make()->IsReady() == S_OK, "no engine with the gate");
    std::string text = logText();
    expect(text.find("\"_log\" : \"1\"") != std::string::npos, "\"_log\" missing: " + text);
    expect(text.find("\"Probe\" : \"value\"") != std::string::npos, "\"Probe\" missing: " + text);
    expect(text.find("\"Empty\" : \"\"") != std::string::npos, "\"Empty\" missing: " + text);
    expect(text.find("Number") == std::string::npos, "a number was passed: " + text);
    expect(text.find("_config") == std::string::npos, "a number gate was passed: " + text);

    // A string gate is passed itself.
    expect(SetMachineString(kConfigKey, u"_config", u"on") && Make()->IsReady() == S_OK, "no engine");
    text = logText();
    expect(text.find("\"_config\" : \"on\"") != std::string::npos, "the string gate is missing: " + text);
    std::fputs(wrong.c_str(), stderr);
    return wrong.empty() ? 0 : 1;
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(check()), testing::ExitedWithCode(0), "");
}

}  // namespace
