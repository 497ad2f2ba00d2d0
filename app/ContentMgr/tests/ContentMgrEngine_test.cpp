// The job manager with the real conversion client and engine, loaded by name
// from the program's folder: a movie converted into the wide box and
// written, a broken one refused.
#include "job_window.h"

#include <CommonEventSink.h>
#include <DraskellConv.h>

#include <win32/registry.h>

#include <unistd.h>

namespace {

using namespace jobtest;

// The sink is made before the job manager it reports to.
class ToJobManager final : public IConverterEvents {
 public:
  IConverterEvents* to = nullptr;
  int OnConverterEvent(IUnknown* job, CommonEventCode code) override {
    return to != nullptr ? to->OnConverterEvent(job, code) : 0;
  }
  int OnConverterProgress(IUnknown* job, int percent) override {
    return to != nullptr ? to->OnConverterProgress(job, percent) : 0;
  }
};

bool SetSuiteFolder(const std::u16string& folder) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"SOFTWARE\\Kelm Corporation\\QVL", 0, nullptr, 0, KEY_READ | KEY_WRITE,
                      nullptr, &key, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  const LONG r = RegSetValueExW(key, u"InstalledLocation", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()),
                                static_cast<DWORD>((folder.size() + 1) * sizeof(char16_t)));
  RegCloseKey(key);
  return r == ERROR_SUCCESS;
}

class JobWithEngine : public JobWorld {
 protected:
  void SetUp() override {
    char cwd[4096];
    cwd_ = ::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "";
    JobWorld::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_TRUE(SetSuiteFolder(win32::PathFromNative(RAVELIN_BIN_DIR)));
    // The window is opened again with the real client in place of the
    // stand-in.
    state_->CloseJobManager();
    engine_ = nullptr;
    IConvert* client = new CDraskellConv(new CCommonEventSink(&forward_),
                                         ZuString(win32::PathFromNative(RAVELIN_BIN_DIR "/").c_str()));
    ASSERT_EQ(client->IsReady(), S_OK) << "no engine in " RAVELIN_BIN_DIR;
    state_->OpenJobManager(client);
    Mgr()->SetPauses(5, 50);
    forward_.to = Mgr();
  }
  void TearDown() override {
    JobWorld::TearDown();
    // Binding the engine moves into the suite's folder.
    if (!cwd_.empty() && ::chdir(cwd_.c_str()) != 0) ADD_FAILURE() << "cannot go back to " << cwd_;
  }

  ToJobManager forward_;
  std::string cwd_;
};

TEST_F(JobWithEngine, AMovieIsConvertedToTheWideBoxAndABrokenOneIsRefused) {
  const std::string clip = folder_.Native("clip.mp4");
  ASSERT_TRUE(
      Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=1280x720:rate=25 -f lavfi -i sine=frequency=440 -t 1 "
            "-c:v mpeg4 -c:a aac -shortest '" +
            clip + "'"));
  ContentItem movie = Item(1, clip, 0x20031100, true, true);
  const std::string broken = folder_.Native("broken.mp4");
  WriteBytes(broken, 20000, 'x');
  ContentItem bad = Item(2, broken, 0x20031100, true, true);
  const ContentItem photo = Photo(3, "after.jpg");
  RunJob({movie, bad, photo}, 120000);

  const std::vector<std::string> names = Names(Drive());
  EXPECT_NE(std::find(names.begin(), names.end(), "clip.avi"), names.end()) << ::testing::PrintToString(names);
  EXPECT_NE(std::find(names.begin(), names.end(), "after.jpg"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "broken.avi"), names.end());
  // A Motion-JPEG AVI, as the format checker finds it, in the wide box at
  // 30 frames a second (its main header: microseconds a frame, width,
  // height).
  const std::string avi = ReadAll(Drive("clip.avi"));
  ASSERT_GT(avi.size(), 72u);
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  EXPECT_EQ(avi.substr(24, 4), "avih");
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(static_cast<unsigned char>(avi[at])) |
           static_cast<uint32_t>(static_cast<unsigned char>(avi[at + 1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(avi[at + 2])) << 16 |
           static_cast<uint32_t>(static_cast<unsigned char>(avi[at + 3])) << 24;
  };
  EXPECT_EQ(u32(32), 33333u);
  EXPECT_EQ(u32(64), 704u);
  EXPECT_EQ(u32(68), 396u);
  EXPECT_TRUE(IsSupportedMovieFile(Z(Drive("clip.avi"))));
  const std::vector<std::string> status = Texts(9);
  EXPECT_NE(std::find(status.begin(), status.end(), Ui(JobText_MainConvertErr)), status.end());
  EXPECT_NE(std::find(status.begin(), status.end(), "Converting (100%) movie 1 of 3..."), status.end());
  EXPECT_EQ(Texts(10), std::vector<std::string>{"2 items copied, 1 could not be copied."});
  EXPECT_EQ(WorkingFiles(), std::vector<std::string>{});
  EXPECT_EQ(ReadAll(broken).size(), 20000u);
}

}  // namespace
