// The job manager's world for its tests: the real main dialog (its
// template, its MainAppState handlers, the Qt backend offscreen) hidden on
// the test's thread, a FAT image chosen as the frame's drive, an engine
// stand-in that answers on the dialog's thread as the engine does, and a
// record of what the dialog was told.
#pragma once

#include <ContentMgr.h>
#include <MainDialog.h>
#include <PhotoExport.h>
#include <UiStrings.h>
#include <WorkingFolder.h>

#include <ZuFormatType.h>
#include <ZuPath.h>

#include <win32/module.h>
#include <win32/unicode.h>
#include <win32/volume.h>
#include <win32ui/dialog.h>
#include <win32ui/messages.h>
#include <win32ui/ui_messages.h>
#include <win32ui/window.h>
#include <win32ui/window_pos.h>

#include <gtest/gtest.h>
#include <mounted_volume.h>
#include <temp_folder.h>

#include <dirent.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace jobtest {

inline ZuString Z(const std::string& native) { return ZuString(win32::PathFromNative(native).c_str()); }
inline std::string N(const ZuString& s) { return win32::PathToNative(s.GetString()); }
inline std::string U8(const std::u16string& s) { return win32::Utf16ToUtf8(s); }

inline std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteBytes(const std::string& path, size_t size, char seed) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(seed + (i * 7 + i / 4093) % 26));
}

// The names in a folder, sorted; empty when it cannot be read.
inline std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

inline bool Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; }

// Pictures and movies made by the ffmpeg command line; empty when it cannot.
inline bool MakeJpeg(const std::string& path, const char* colour) {
  return Shell(std::string("ffmpeg -nostdin -y -f lavfi -i color=c=") + colour + ":s=64x48 -frames:v 1 '" + path + "'");
}
inline bool MakeMjpegAvi(const std::string& path) {
  return Shell("ffmpeg -nostdin -y -f lavfi -i testsrc=size=320x240:rate=30 -t 0.4 -c:v mjpeg '" + path + "'");
}

// Stands in for the engine client: records the calls, writes its output
// file in the working folder when started, and reports on the dialog's
// thread through posted messages, as the engine's callback window does. As
// the client promises, a conversion given up (its output path not had) is
// heard no more.
class FakeEngine final : public IConvert {
 public:
  enum class Ending { kComplete, kFail, kUntilStopped, kNoOutputPath, kCompleteThenStopped };

  explicit FakeEngine(std::string outputFixture) : fixture_(std::move(outputFixture)) {
    static const bool registered = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = &FakeEngine::Proc;
      wc.lpszClassName = u"JobTestEngine";
      return RegisterClassExW(&wc) != 0;
    }();
    if (registered) {
      window_ = CreateWindowExW(0, u"JobTestEngine", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
      SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
  }

  IConverterEvents* owner = nullptr;
  std::deque<Ending> script;  // one per Start; kComplete once it is empty
  std::vector<std::string> calls;
  ConvertOutputProperty lastProperty;
  ConvertInputInfo lastInput;
  std::string lastFolder;

  HRESULT Start() override {
    calls.push_back("Start");
    ending_ = script.empty() ? Ending::kComplete : script.front();
    if (!script.empty()) script.pop_front();
    ++conversion_;
    output_ = lastFolder + N(ZuPathGetFileTitle(lastInput.path)) + ".avi";
    std::ofstream(output_, std::ios::binary) << ReadAll(fixture_);
    running_ = true;
    if (ending_ == Ending::kNoOutputPath) return S_OK;
    Post({0, CommonEventStarted});
    Post({1, 0});
    Post({1, 50});
    if (ending_ == Ending::kComplete || ending_ == Ending::kCompleteThenStopped) {
      Post({1, 100});
      Post({0, CommonEventCompleted});
    } else if (ending_ == Ending::kFail) {
      Post({0, CommonEventFailed});
    }
    // A stop that comes after the completion was posted ends it twice.
    if (ending_ == Ending::kCompleteThenStopped) Post({0, CommonEventFailed});
    return S_OK;
  }
  HRESULT Stop() override {
    calls.push_back("Stop");
    if (running_ && ending_ != Ending::kNoOutputPath) Post({0, CommonEventFailed});
    running_ = false;
    return S_OK;
  }
  HRESULT SetInputFileInfo(const ConvertInputInfo* info) override {
    lastInput = *info;
    return S_OK;
  }
  HRESULT SetOutputFileProperty(const ConvertOutputProperty* property) override {
    lastProperty = *property;
    return S_OK;
  }
  HRESULT SetOutputFilePath(const char16_t* path) override {
    lastFolder = N(ZuPathGetFolder(ZuString(path)));
    return S_OK;
  }
  HRESULT GetOutputFilePath(ZuString* out) override {
    if (ending_ == Ending::kNoOutputPath) return E_FAIL;
    *out = Z(output_);
    return S_OK;
  }
  HRESULT IsReady() override { return window_ != nullptr ? S_OK : E_FAIL; }
  void Destroy() override {
    if (window_ != nullptr) DestroyWindow(window_);
    delete this;
  }

 private:
  struct Event {
    int progress;  // 0: an event, 1: a percentage
    int value;
  };
  void Post(const Event& e) {
    PostMessageW(window_, WM_APP + 1 + e.progress, static_cast<WPARAM>(e.value), static_cast<LPARAM>(conversion_));
  }
  static LRESULT CALLBACK Proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<FakeEngine*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self == nullptr || self->owner == nullptr || (msg != WM_APP + 1 && msg != WM_APP + 2)) {
      return DefWindowProcW(hwnd, msg, wParam, lParam);
    }
    if (lParam != self->conversion_) return 0;  // an earlier conversion's
    if (msg == WM_APP + 1) {
      if (static_cast<int>(wParam) != CommonEventStarted) self->running_ = false;
      self->owner->OnConverterEvent(nullptr, static_cast<CommonEventCode>(wParam));
    } else {
      self->owner->OnConverterProgress(nullptr, static_cast<int>(wParam));
    }
    return 0;
  }

  std::string fixture_;
  HWND window_ = nullptr;
  Ending ending_ = Ending::kComplete;
  std::string output_;
  bool running_ = false;
  LPARAM conversion_ = 0;
};

// What the dialog was told, in the order it handled it.
struct Told {
  int element;
  LPARAM value;
  std::string text;  // elements 9, 10 and 22
};

// A FAT image mounted as the frame's drive, and the main dialog with the
// job manager, hidden.
class JobWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    setenv("RAVELIN_REGISTRY_DIR", folder_.Native("registry").c_str(), 1);
    const std::string why = testing_support::FatSupport();
    if (!why.empty()) GTEST_SKIP() << why;
    if (!Shell("command -v ffmpeg")) GTEST_SKIP() << "ffmpeg is missing";
    ASSERT_EQ(LoadUiStringsFrom(win32::PathFromNative(RAVELIN_SOURCE_DIR "/app/RavelinStrings.xml")), S_OK);
    point_ = std::make_unique<testing_support::MountPoint>("job");
    volume_ =
        std::make_unique<testing_support::FatVolume>(folder_.Native("frame.img"), "FRAME", "0badf00d", Megabytes());
    ASSERT_TRUE(volume_->Mount(point_->Path()));
    root_ = point_->Root();
    ASSERT_TRUE(ChooseDrive());
    ASSERT_TRUE(MakeMjpegAvi(folder_.Native("engine-output.avi")));
    engine_ = new FakeEngine(folder_.Native("engine-output.avi"));
    OpenWindow();
  }
  void TearDown() override {
    if (dialog_ != nullptr) {
      state_->CloseJobManager();
      state_->DropArea().Detach();
      DestroyWindow(dialog_);
    }
    current_ = nullptr;
    state_.reset();
  }
  virtual int Megabytes() const { return 8; }

  bool ChooseDrive() {
    const std::u16string root = win32::PathFromNative(root_);
    const int slot = win32::DriveSlotOfPath(root);
    win32::DriveIdentity identity;
    if (slot < 0 || !win32::GetDriveIdentity(slot, &identity)) return false;
    chosen_ = {ZuString(root.c_str()), identity};
    state_ = std::make_unique<MainAppState>();
    state_->ChosenDrive().Set(chosen_.root, chosen_.identity);
    return true;
  }

  void OpenWindow() {
    const HINSTANCE module = GetModuleHandleW(nullptr);
    RegisterMainDialogResources(module);
    current_ = this;
    dialog_ = CreateDialogParamW(module, MAKEINTRESOURCEW(kMainDialogResource), nullptr, &DialogProc, 0);
    ASSERT_NE(dialog_, nullptr);
    ShowWindow(dialog_, SW_HIDE);
    state_->HandleMessage(dialog_, WM_NULL, 0, 0);  // the state learns its window
    Mgr()->SetPauses(5, 50);
    engine_->owner = Mgr();
    HWND progress = GetDlgItem(dialog_, kIdProgress);
    formerProgress_ =
        reinterpret_cast<WNDPROC>(SetWindowLongPtrW(progress, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&ProgressProc)));
  }

  CContentMgr* Mgr() { return state_->JobManager(); }

  // A source file of the job, and the item the intake would make of it.
  ContentItem Photo(int key, const std::string& name, const char* colour = "red") {
    const std::string path = folder_.Native(name);
    EXPECT_TRUE(MakeJpeg(path, colour));
    return Item(key, path, 0x10000100, false, false);
  }
  ContentItem Item(int key, const std::string& path, ZuFormatType type, bool movie, bool convert) {
    ContentItem item;
    item.key = key;
    item.sourcePath = Z(path);
    item.title = ZuPathGetFileTitle(item.sourcePath);
    item.isMovie = movie ? 1 : 0;
    item.needsConversion = convert ? 1 : 0;
    item.declaredType = type;
    item.wide = movie ? 1 : 0;
    item.aspectX = movie ? 16 : 0;
    item.aspectY = movie ? 9 : 0;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) item.size = static_cast<uint64_t>(st.st_size);
    return item;
  }
  ContentItem Movie(int key, const std::string& name) {
    const std::string path = folder_.Native(name);
    WriteBytes(path, 3000, 'm');  // the engine stand-in never reads it
    return Item(key, path, 0x20021100, true, true);
  }

  // Hands the items over as the intake does and runs the dialog's loop
  // until the job has ended and the dialog has taken every message.
  void RunJob(std::vector<ContentItem> items, int timeoutMs = 60000) {
    ContentItemMap map;
    for (ContentItem& item : items) map.emplace(item.key, item);
    state_->StartConversion(map);
    EXPECT_TRUE(map.empty());
    EXPECT_TRUE(PumpUntil([&] { return !Mgr()->IsRunning(); }, timeoutMs)) << "the job did not end";
    PumpFor(150);
  }

  static bool PumpUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
      if (std::chrono::steady_clock::now() > until) return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
      MSG msg;
      while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    }
    return true;
  }
  static void PumpFor(int ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    PumpUntil([&] { return std::chrono::steady_clock::now() > until; }, ms + 1000);
  }

  // The texts of one element, in order.
  std::vector<std::string> Texts(int element) const {
    std::vector<std::string> out;
    for (const Told& t : told_) {
      if (t.element == element) out.push_back(t.text);
    }
    return out;
  }
  bool WasTold(int element, LPARAM value) const {
    for (const Told& t : told_) {
      if (t.element == element && t.value == value) return true;
    }
    return false;
  }
  int Count(int element) const {
    return static_cast<int>(
        std::count_if(told_.begin(), told_.end(), [&](const Told& t) { return t.element == element; }));
  }
  std::string Ui(int id) const { return U8(UiString(id)); }
  std::string Drive(const std::string& name = "") const { return root_ + "QVL/" + name; }
  static std::vector<std::string> WorkingFiles() {
    ZuString folder;
    if (!GetWorkingFolder(&folder)) return {"<no working folder>"};
    return Names(N(folder));
  }

  static INT_PTR CALLBACK DialogProc(HWND dialog, UINT msg, WPARAM wParam, LPARAM lParam) {
    JobWorld* self = current_;
    if (self == nullptr) return FALSE;
    if (msg == WM_INITDIALOG) {
      // The window without the start-up around it (no suite browser).
      self->state_->OpenJobManager(self->engine_);
      self->state_->DropArea().Attach(GetDlgItem(dialog, kIdDropArea));
      return TRUE;
    }
    if (msg == kMsgElementUpdate) {
      Told t{static_cast<int>(wParam), lParam, {}};
      if ((wParam == 9 || wParam == 10 || wParam == 22) && lParam != 0) {
        t.text = U8(reinterpret_cast<const char16_t*>(lParam));
      }
      self->told_.push_back(t);
      if (self->onTold) self->onTold(t);
    }
    self->state_->HandleMessage(dialog, msg, wParam, lParam);
    return FALSE;
  }
  static LRESULT CALLBACK ProgressProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
    JobWorld* self = current_;
    if (self != nullptr && msg == PBM_SETPOS) {
      self->positions_.push_back(static_cast<int>(wParam));
      if (self->onPosition) self->onPosition(static_cast<int>(wParam));
    }
    if (self != nullptr && msg == PBM_SETRANGE32) self->range_ = static_cast<int>(lParam);
    return CallWindowProcW(self != nullptr ? self->formerProgress_ : DefWindowProcW, hwnd, msg, wParam, lParam);
  }

  static inline JobWorld* current_ = nullptr;
  testing_support::TempFolder folder_;
  std::unique_ptr<testing_support::MountPoint> point_;
  std::unique_ptr<testing_support::FatVolume> volume_;
  std::string root_;
  TransportTarget chosen_;
  std::unique_ptr<MainAppState> state_;
  FakeEngine* engine_ = nullptr;  // owned by the job manager once the window opens
  HWND dialog_ = nullptr;
  WNDPROC formerProgress_ = nullptr;
  std::vector<Told> told_;
  std::vector<int> positions_;
  int range_ = -1;
  std::function<void(const Told&)> onTold;
  std::function<void(int)> onPosition;
};

class SmallJobWorld : public JobWorld {
  int Megabytes() const override { return 1; }
};

}  // namespace jobtest
