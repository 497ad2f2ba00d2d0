// The job manager's side of the main window: starting a job with the
// dropped items, the messages the worker sends, the suite watch of timer 2
// and the job's part of closing.
#include "MainDialog.h"

#include "AppHelpers.h"
#include "CLogger.h"
#include "StartUp.h"
#include "UiStrings.h"

#include <ContentMgr.h>
#include <Transport.h>

#include <win32ui/dialog.h>
#include <win32ui/messages.h>
#include <win32ui/ui_messages.h>

#include <memory>

// What the job manager asks of the program, and what the window owns for
// it.
struct JobSide final : IContentMgrOwner {
  explicit JobSide(MainAppState* owner) : app(owner) {}

  std::u16string UiText(int id) override { return UiString(id); }
  // Answers from the window's flag, which costs nothing; the next method looks through the running
  // processes.
  bool SuiteBrowserRunning() override { return app->suiteBrowserRunning; }
  bool ScanSuiteBrowserProcess() override { return IsProcessRunning(GetStartupState().suiteBrowserExe); }
  // Asked afresh on each call, so a drive chosen later is seen without a new owner object.
  ZuString DriveRoot() override { return app->ChosenDrive().GetTransportTarget().root; }
  // The text is passed as an argument and not as the format, so a percent sign in a file name is
  // printed as it is.
  void Log(const char* function, const std::string& text) override {
    CLogger::GetInstance()->Log("ContentMgr", 0, function, "%s", text.c_str());
  }

  MainAppState* app;
  // Null when it could not be created. CloseJobManager releases it; the destructor of this struct
  // does not.
  ITransport* transport = nullptr;
  std::unique_ptr<CContentMgr> mgr;
};

void MainAppState::OpenJobManager(IConvert* convert) {
  if (job_ != nullptr) {
    // The window keeps its first manager, so a client passed to a second call has no taker and is
    // destroyed here.
    if (convert != nullptr) convert->Destroy();
    return;
  }
  job_ = new JobSide(this);
  if (!CreateTransport(&job_->transport, 0, &chosenDrive_)) job_->transport = nullptr;
  job_->mgr = std::make_unique<CContentMgr>(job_, convert);
  // The callbacks look the manager up on each call and do nothing when there is none.
  parts_.driveChosen = [this](bool driveValid) {
    if (CContentMgr* mgr = JobManager()) mgr->SetDriveMissing(driveValid);
  };
  parts_.stopJobs = [this] {
    if (CContentMgr* mgr = JobManager()) {
      // The current item is cancelled and the queue emptied first, so that there is nothing left
      // to go on to when Stop is called.
      mgr->CancelCurrentItem();
      mgr->ClearQueue();
      mgr->Stop(500);
    }
  };
}

void MainAppState::CloseJobManager() {
  if (job_ == nullptr) return;
  // The worker stops before the engine client and the transport go.
  job_->mgr.reset();
  if (job_->transport != nullptr) job_->transport->Release();
  parts_.driveChosen = nullptr;
  parts_.stopJobs = nullptr;
  // Goes last: the manager was given this object as its owner and may still call it while it is
  // being destroyed.
  delete job_;
  job_ = nullptr;
}

CContentMgr* MainAppState::JobManager() const { return job_ != nullptr ? job_->mgr.get() : nullptr; }

void MainAppState::OnJobMessage(UINT msg) {
  CContentMgr* mgr = JobManager();
  if (mgr == nullptr) return;
  switch (msg) {
    case kMsgConvertOnGui: mgr->ConvertCurrentItem(); break;
    case kMsgCancelCurrent: mgr->CancelCurrentItem(); break;
    case kMsgEmptyQueue:
      mgr->ClearQueue();
      mgr->Stop(INFINITE);
      break;
    default: break;
  }
}

void MainAppState::OnJobTimer() {
  CContentMgr* mgr = JobManager();
  if (mgr == nullptr) return;
  const bool wasRunning = mgr->IsSuiteBrowserRunning() != 0;
  mgr->CheckSuiteBrowserProcess();
  // Closes only on the change from running to gone, so a browser that was not running before this
  // check does not close the window. Posted, not sent, so this method has finished with mgr before
  // the closing begins.
  if (wasRunning && mgr->IsSuiteBrowserRunning() == 0) PostMessageW(window_, WM_CLOSE, 0, 0);
}

void MainAppState::StartConversion(ContentItemMap& items) {
  if (items.empty()) return;
  CContentMgr* mgr = JobManager();
  if (mgr == nullptr) {
    // Emptied here too: callers may count on an empty map whether or not a job could start.
    items.clear();
    return;
  }
  dropArea_.SetFade(true, jobRunning ? 200 : 500, 1000);
  statusDone = false;
  // A running job keeps its bar position; only its range grows below.
  if (!jobRunning) SendDlgItemMessageW(window_, kIdProgress, PBM_SETPOS, 0, 0);
  const std::u16string adding = FormatWithNumber(UiString(Str_MainToAdd), static_cast<int64_t>(items.size()));
  SetStatusText(adding);
  {
    // Held for the assignment alone. The mutex is not recursive, so a call that takes it again
    // must stay outside this block.
    std::lock_guard<std::mutex> guard(textLock_);
    statusBuffer_ = adding;
  }
  statusDelay1 = 750;
  statusDelay2 = 1000;
  dropArea_.SetState(3);
  StartStatusRestore();

  for (const auto& entry : items) mgr->AddContent(entry.second);
  items.clear();
  // Each item is worth 100 steps: with 3 items queued and 2 added the range ends at 500. Set after
  // the adding, so that the total includes the new items.
  SendDlgItemMessageW(window_, kIdProgress, PBM_SETRANGE32, 0, static_cast<LPARAM>(mgr->GetTotalCount()) * 100);

  JobSettings settings;
  settings.photoBoxWidth = static_cast<uint32_t>(GetPhotoBoxWidth());
  // Width 320 gives height 240 and 640 gives 480; for other widths the height is 0.
  settings.photoBoxHeight = settings.photoBoxWidth == 320 ? 240 : settings.photoBoxWidth == 640 ? 480 : 0;
  settings.option = static_cast<uint32_t>(option);
  settings.folderText = folderText.c_str();
  mgr->SetJob(settings, window_, job_->transport);
  mgr->Start();
}

unsigned MainAppState::JobTotalCount() const {
  CContentMgr* mgr = JobManager();
  return mgr != nullptr ? mgr->GetTotalCount() : 0u;
}
